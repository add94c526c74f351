/*
 * Builds a simulated device from a temporary directory and a bubblewrap sandbox, and runs programs
 * inside it. The constructor fills the directory, starts the sandbox and keeps descriptors of its
 * namespaces; then, if asked, it starts the simulated hardware as a program of the device. Later
 * calls join those namespaces to start programs, open sockets or read shared memory, while files
 * are reached from outside through host_path. A program is run by a relay process that joins the
 * device, forks it and mirrors its exit status. Teardown goes in reverse: hardware, sandbox,
 * descriptors, directory.
 */
#include "vdev/device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "os/files.h"
#include "process_state.h"
#include "scenario.h"

// The harness's own environment, which start takes as the base of a program's environment.
extern char** environ;

namespace omu::vdev {

namespace fs = std::filesystem;

namespace {

#ifndef OMU_DEVICE_TREE
// These four may be set on the compiler's command line; the fallbacks keep the file compiling when
// they are not.
#define OMU_DEVICE_TREE ""
#endif
#ifndef OMU_VHW_PATH
#define OMU_VHW_PATH ""
#endif
#ifndef OMU_TEST_LAUNCHER
#define OMU_TEST_LAUNCHER ""
#endif
#ifndef OMU_BUILD_DIR
#define OMU_BUILD_DIR ""
#endif

// Reads errno, so it has to come directly after the call that failed, before another call can
// overwrite it.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Index 0 is the read end, 1 the write end. Both are close-on-exec, so a program gets only an end
// that the child duplicates or unmarks on purpose.
std::array<int, 2> make_pipe() {
    std::array<int, 2> p{};
    if (::pipe2(p.data(), O_CLOEXEC) != 0) fail("pipe");
    return p;
}

// Machine field of an ELF file, 0 when the file is not ELF.
unsigned elf_machine(const std::string& path) {
    // The first 20 bytes reach just past the machine field; a shorter file counts as not ELF.
    std::ifstream f(path, std::ios::binary);
    std::array<unsigned char, 20> h{};
    if (!f.read(reinterpret_cast<char*>(h.data()), h.size())) return 0;
    if (h[0] != 0x7f || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return 0;
    // The field is at bytes 18 and 19, low byte first: 0xB7 0x00 gives 183, AArch64.
    return static_cast<unsigned>(h[18]) | static_cast<unsigned>(h[19]) << 8;
}

// Searches the harness's PATH, not that of the program to be started. Empty when no directory
// holds an executable of that name.
std::string find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Closes first to last inclusive. Where the kernel lacks close_range the loop closes one by one;
// it stops at 4095 because last may be ~0U.
void close_gap(unsigned first, unsigned last) {
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
    for (unsigned fd = first; fd <= last && fd < 4096; ++fd) ::close(static_cast<int>(fd));
}

// The simulated sysfs GPIO files rely on file modes (see the hardware host), which root obeys
// only without these capabilities; the programs keep all others.
void drop_file_mode_override() {
    // Root regains at execve what the bounding set allows, so the capability is dropped there as
    // well as from the process's current sets. This must run in the child just before execve,
    // since it cannot be undone.
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
        // Pid 0 means the caller. Version 3 of the interface splits each set over two 32-bit
        // words, hence the array of two.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        std::array<__user_cap_data_struct, 2> data{};
        if (::syscall(SYS_capget, &header, data.data()) != 0) continue;
        // CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2, so the masks are 0x2 and 0x4, both
        // in word 0.
        const auto bit = 1u << (cap % 32);
        auto& word = data[static_cast<std::size_t>(cap / 32)];
        word.effective &= ~bit;
        word.permitted &= ~bit;
        word.inheritable &= ~bit;
        ::syscall(SYS_capset, &header, data.data());
    }
}

// A process that still runs (not gone, not a zombie waiting for its parent).
bool alive(pid_t pid) {
    // When the process is gone the file cannot be opened, getline fails and the answer is false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The name in parentheses may itself hold spaces or a ')', so the last one counts. In "12 (a)
    // b) S 1" the state letter stands two characters after it.
    const auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// Reads until pattern is seen in what fd delivers, or the time-out. Returns what was read.
std::string read_until(int fd, const std::string& pattern, std::chrono::milliseconds timeout) {
    // The result may lack the pattern, after a time-out or an early end of file, so callers have
    // to look for it themselves.
    std::string text;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (text.find(pattern) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the loop head, where the deadline decides
        // whether to go on.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        std::array<char, 512> buf{};
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        text.append(buf.data(), static_cast<std::size_t>(n));
    }
    return text;
}

// Runs f on a thread of its own that has joined a namespace of the device (network and IPC
// namespaces are per thread), so the rest of the process is untouched.
template <class F>
auto in_namespace(int nsfd, int nstype, F&& f) {
    using R = decltype(f());
    // The result starts out default-constructed, so f's return type must allow that. f must not
    // throw: an exception that leaves a thread's function ends the whole process.
    R result{};
    bool joined = false;
    std::thread t([&] {
        if (::setns(nsfd, nstype) != 0) return;
        joined = true;
        result = f();
    });
    // After the join the thread is finished, so joined and result can be read without a lock.
    t.join();
    if (!joined) fail("setns");
    return result;
}

// Closes every descriptor from 3 up except keep (called between fork and exec).
void keep_only(std::array<int, 4> keep) {
    // Sorting lets one pass close the gaps between the kept descriptors. Keeping {5, 5, 5, 9}
    // closes 3-4, then 6-8, then everything from 10. Duplicates do occur: with a terminal, stdin,
    // stdout and stderr are the same descriptor.
    std::sort(keep.begin(), keep.end());
    unsigned from = 3;
    for (const int fd : keep) {
        const auto k = static_cast<unsigned>(fd);
        if (k > from) close_gap(from, k - 1);
        from = std::max(from, k + 1);
    }
    close_gap(from, ~0U);
}

// A terminal for a program: a pty of the device's own /dev/pts (so that ttyname and tty(1) name
// it there), master for the harness, slave for the program. Settings: see StartOptions.
struct Terminal {
    os::Fd master;
    os::Fd slave;
};

// Goes through the anchor's root directory to reach the device's own pts instance. O_NOCTTY keeps
// the terminal from becoming the harness's controlling terminal.
Terminal open_terminal(pid_t anchor) {
    Terminal t;
    const std::string ptmx = "/proc/" + std::to_string(anchor) + "/root/dev/pts/ptmx";
    t.master.reset(::open(ptmx.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!t.master) fail("open " + ptmx);
    // The slave cannot be opened while the pair is still locked.
    if (::unlockpt(t.master.get()) != 0) fail("unlockpt");
    // ptsname names the slave as the device sees it.
    std::array<char, 64> name{};
    if (::ptsname_r(t.master.get(), name.data(), name.size()) != 0) fail("ptsname");
    // With anchor 1234 and the name /dev/pts/0 this gives /proc/1234/root/dev/pts/0.
    const std::string slave = "/proc/" + std::to_string(anchor) + "/root" + name.data();
    t.slave.reset(::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!t.slave) fail("open " + slave);
    termios tio{};
    if (::tcgetattr(t.slave.get(), &tio) != 0) fail("tcgetattr");
    // With flow control off, Ctrl-S and Ctrl-Q reach the program as plain bytes. ICRNL, set below,
    // turns a typed carriage return into the line feed that ends a line.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | ISTRIP | INLCR | IGNCR | IUTF8);
    tio.c_iflag |= ICRNL;
    // Without output processing a line feed stays one byte, so the harness reads exactly what the
    // program wrote.
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8 | CREAD;
    // Echo is off, otherwise the input sent by the harness would come back mixed into the
    // program's output.
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | NOFLSH | TOSTOP);
    // Input is handed over line by line. Byte 0x03 raises SIGINT in the foreground group and 0x04
    // on an empty line reads as end of file.
    tio.c_lflag |= ICANON | ISIG | IEXTEN;
    tio.c_cc[VINTR] = 0x03;
    tio.c_cc[VEOF] = 0x04;
    if (::tcsetattr(t.slave.get(), TCSANOW, &tio) != 0) fail("tcsetattr");
    winsize ws{};
    // A new pty reports a size of 0 by 0, so programs that ask for it get 80 by 24.
    ws.ws_row = 24;
    ws.ws_col = 80;
    if (::ioctl(t.slave.get(), TIOCSWINSZ, &ws) != 0) fail("TIOCSWINSZ");
    return t;
}

}  // namespace

// Splits at '|' rather than at spaces, so a word may contain spaces; empty words are dropped.
// start takes an empty list to mean that programs run without an emulator.
std::vector<std::string> launcher() {
    std::vector<std::string> words;
    std::stringstream s(OMU_TEST_LAUNCHER);
    for (std::string w; std::getline(s, w, '|');)
        if (!w.empty()) words.push_back(w);
    return words;
}

// The order matters: the directories and scenario files must exist before the sandbox binds them,
// and the hardware host is itself started inside the sandbox.
Device::Device(DeviceOptions opts) : opts_(std::move(opts)) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the X's in place, so it needs this writable string, which then holds the
    // real path.
    std::string templ =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/omu-vdev.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) fail("mkdtemp");
    dir_ = templ;
    root_ = dir_ + "/root";
    try {
        const std::string tree = opts_.tree.empty() ? OMU_DEVICE_TREE : opts_.tree;
        if (!tree.empty() && fs::exists(tree))
            fs::copy(tree, root_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // bwrap refuses to bind a source that does not exist, so both directories are made even
        // when no tree was copied.
        fs::create_directories(root_ + "/home/omu");
        fs::create_directories(root_ + "/var/www");

        // base goes to scenario_files together with the text: the private directory for an inline
        // scenario, the file's own directory for one read from a file.
        std::string scenario = opts_.scenario;
        std::string base = dir_;
        if (!opts_.scenario_file.empty()) {
            const auto text = read_small_text(opts_.scenario_file, 1 << 22);
            if (!text) throw std::runtime_error("cannot read scenario " + opts_.scenario_file);
            scenario = *text;
            base = fs::absolute(opts_.scenario_file).parent_path().string();
        }
        // The seed goes in before the copy is written, so the hardware host and the files written
        // below work from the same text.
        if (opts_.seed) scenario = scenario_with_seed(scenario, *opts_.seed);
        if (!write_file_atomic(dir_ + "/scenario.cfg", scenario))
            throw std::runtime_error("cannot write the scenario copy");
        // The sandbox is not running yet, so host_path can resolve only paths under /home/omu and
        // /var/www at this point.
        for (const auto& f : scenario_files(scenario, base)) write_file(f.path, f.bytes);

        start_sandbox();
        if (opts_.hardware) start_hardware();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the processes and
        // the directory are cleaned up here.
        stop();
        throw;
    }
}

Device::~Device() {
    stop();
}

// Serves both the destructor and a failed constructor, so it copes with a device that is only
// partly built. What it has released it marks as gone, and a second call finds nothing to do.
void Device::stop() {
    hw_.reset();
    if (bwrap_pid_ > 0) {
        // The sandbox's processes die with its first process (die-with-parent, then the PID
        // namespace goes down with its init).
        ::kill(bwrap_pid_, SIGKILL);
        ::waitpid(bwrap_pid_, nullptr, 0);
        // Only bwrap is a child that waitpid can reap. The anchor's end has to be watched for, so
        // that its processes no longer use the directory when it is removed.
        wait_until([&] { return !alive(anchor_pid_); }, 5s);
        bwrap_pid_ = -1;
    }
    // An open descriptor keeps its namespace alive even after the last process has left it.
    ns_.clear();
    // Any non-empty value of OMU_VDEV_KEEP, "0" included, leaves the directory on disk.
    const char* keep = std::getenv("OMU_VDEV_KEEP");
    if (!dir_.empty() && (keep == nullptr || *keep == 0)) {
        // The error_code form does not throw on a file that cannot be removed, which matters
        // because this also runs in the destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    dir_.clear();
}

void Device::start_sandbox() {
    // bwrap applies these in order, so a tmpfs must come before the binds placed inside it. dir_
    // comes after /tmp, which would otherwise hide it, and keeps its path, so the scenario copy
    // and the control socket have the same name inside and outside.
    std::vector<std::string> args = {"bwrap",
                                     "--ro-bind",
                                     "/",
                                     "/",
                                     "--tmpfs",
                                     "/home",
                                     "--bind",
                                     root_ + "/home/omu",
                                     "/home/omu",
                                     "--tmpfs",
                                     "/var",
                                     "--bind",
                                     root_ + "/var/www",
                                     "/var/www",
                                     "--dir",
                                     "/var/tmp",
                                     "--dev",
                                     "/dev",
                                     "--proc",
                                     "/proc",
                                     "--tmpfs",
                                     "/tmp",
                                     "--bind",
                                     dir_,
                                     dir_};
    // The build (programs that are not part of the device, the hardware host) may live under
    // a directory the sandbox covers with a tmpfs.
    std::vector<std::string> binds = opts_.binds;
    if (std::string(OMU_BUILD_DIR) != "") binds.emplace_back(OMU_BUILD_DIR);
    for (const auto& b : binds) {
        // A missing source would make bwrap fail as a whole, so it is left out.
        if (!fs::exists(b)) continue;
        const std::string abs = fs::canonical(b).string();
        args.insert(args.end(), {"--ro-bind", abs, abs});
    }
    args.insert(args.end(), {"--unshare-ipc", "--unshare-pid"});
    if (!opts_.host_network) args.emplace_back("--unshare-net");
    // The pipes are made before the last arguments because the number of info's write end goes on
    // the command line. bwrap writes its JSON to info; the shell's "ready" goes to the other pipe.
    const auto info = make_pipe();
    const auto ready = make_pipe();
    // The shell runs only after bwrap has set up the mounts, so its "ready" shows that the sandbox
    // can be used. It then becomes a sleep that stays as the anchor, the process whose /proc
    // entries lead into the device.
    args.insert(args.end(), {"--die-with-parent", "--info-fd", std::to_string(info[1]), "--",
                             "/bin/sh", "-c", "echo ready; exec sleep infinity"});

    // Built before the fork, so the child has nothing left to allocate. The pointers refer to
    // args, which must not change from here on.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    bwrap_pid_ = ::fork();
    if (bwrap_pid_ < 0) fail("fork");
    // info's write end loses its close-on-exec mark so that bwrap inherits it under the number
    // given above; ready becomes standard output.
    if (bwrap_pid_ == 0) {
        ::fcntl(info[1], F_SETFD, 0);
        ::dup2(ready[1], 1);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    ::close(info[1]);
    ::close(ready[1]);
    // The parent's write ends are closed by now, so a bwrap that fails at once shows as end of
    // file instead of using up the ten seconds.
    os::Fd info_r(info[0]);
    os::Fd ready_r(ready[0]);
    const std::string json = read_until(info_r.get(), "}", 10s);
    const std::string started = read_until(ready_r.get(), "ready", 10s);
    std::smatch m;
    static const std::regex child(R"("child-pid"\s*:\s*([0-9]+))");
    if (!std::regex_search(json, m, child) || started.find("ready") == std::string::npos)
        throw std::runtime_error("the sandbox did not start (bwrap as root is needed): " + json);
    anchor_pid_ = std::stoi(m[1]);
    // The descriptors are opened once and used for later joins. With host_network the net entry is
    // simply the namespace shared with the harness, so callers need no special case.
    for (const auto& [type, name] :
         {std::pair{CLONE_NEWIPC, "ipc"}, std::pair{CLONE_NEWNET, "net"},
          std::pair{CLONE_NEWPID, "pid"}, std::pair{CLONE_NEWNS, "mnt"}}) {
        const std::string p = "/proc/" + std::to_string(anchor_pid_) + "/ns/" + name;
        os::Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) fail("open " + p);
        ns_[type] = std::move(fd);
    }
}

// Needs a running sandbox, because the hardware host is started like any other program of the
// device. hw_env_ is filled only once it has reported ready.
void Device::start_hardware() {
    const std::string vhw = OMU_VHW_PATH;
    if (vhw.empty()) throw std::runtime_error("the simulated hardware is not built here");
    control_socket_ = dir_ + "/control.sock";
    StartOptions o;
    o.hardware_env = false;
    // The harness's TMPDIR may name a directory that does not exist in the sandbox; /tmp does.
    o.env["TMPDIR"] = "/tmp";
    hw_ = std::make_unique<Process>(
        start({vhw, "--scenario", dir_ + "/scenario.cfg", "--control", control_socket_}, o));
    static const std::regex ready(R"(ready UMOCKDEV_DIR=(\S+))");
    if (!hw_->wait_for_output(ready, 15s))
        throw std::runtime_error("the simulated hardware did not start: " + hw_->output());
    std::smatch m;
    // wait_for_output only tells that the line has come, so the output is searched again for the
    // directory in it.
    const std::string out = hw_->output();
    std::regex_search(out, m, ready);
    hw_env_["UMOCKDEV_DIR"] = m[1];
    hw_env_["LD_PRELOAD"] = "libumockdev-preload.so.0";
    // Sanitizer builds: the preload comes before the ASan runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options already set are kept in front, separated by a colon: "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0".
    hw_env_["ASAN_OPTIONS"] =
        std::string(asan != nullptr && *asan != 0 ? asan + std::string(":") : "") +
        "verify_asan_link_order=0";
}

// Maps a path as the device sees it to one the harness can open. The two bound directories resolve
// under root_, so they work before the sandbox is up; other paths need a running anchor.
std::string Device::host_path(const std::string& device_path) const {
    if (device_path.rfind("/home/omu", 0) == 0 || device_path.rfind("/var/www", 0) == 0)
        return root_ + device_path;
    // Elsewhere (the private /tmp) through the sandbox's own view.
    return "/proc/" + std::to_string(anchor_pid_) + "/root" + device_path;
}

void Device::write_file(const std::string& device_path, std::string_view bytes) const {
    const std::string p = host_path(device_path);
    fs::create_directories(fs::path(p).parent_path());
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    // Data and programs are written with the same mode, which has the execute bits that a program
    // needs.
    if (!write_file_atomic(p, data, 0755)) throw std::runtime_error("cannot write " + device_path);
}

// Throws when the file cannot be opened, whereas an empty file gives an empty string.
std::string Device::read_file(const std::string& device_path) const {
    std::ifstream f(host_path(device_path), std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + device_path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Device::file_exists(const std::string& device_path) const {
    return omu::file_exists(host_path(device_path));
}

// Strings, paths and descriptors are prepared before the fork: the harness has reader threads, and
// a child forked from a threaded process should not allocate memory. The call returns once the
// program's pid is known, and throws if that fails.
Process Device::start(std::vector<std::string> argv, const StartOptions& opts) {
    if (argv.empty()) throw std::invalid_argument("nothing to start");
    // Programs built for the target run through the cross build's emulator.
    const auto prefix = launcher();
    if (!prefix.empty()) {
        const std::string& p = argv[0];
        // A bare name is looked up on the harness's PATH, an absolute path in the device, and a
        // relative one from the program's working directory.
        std::string host = p.find('/') == std::string::npos ? find_in_path(p)
                           : p[0] == '/'                    ? host_path(p)
                                                            : host_path(opts.cwd + "/" + p);
        // The emulator is put in front only for a binary of the harness's own machine type.
        // Scripts give 0 and run directly, as do tools built for another machine.
        if (elf_machine(host) != 0 && elf_machine(host) == elf_machine("/proc/self/exe"))
            argv.insert(argv.begin(), prefix.begin(), prefix.end());
    }

    // Later layers win: the harness's environment, then the hardware's variables, then those given
    // by the caller.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    if (hw_ && opts.hardware_env)
        for (const auto& [k, v] : hw_env_) env[k] = v;
    for (const auto& [k, v] : opts.env) env[k] = v;
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> cargv;
    std::vector<char*> cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env_text) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    // execve does not search PATH, so the places to try are listed here from the program's own
    // PATH: "sh" with "/usr/bin:/bin" gives /usr/bin/sh, then /bin/sh.
    std::string path_env = env.contains("PATH") ? env["PATH"] : "/usr/bin:/bin";
    std::vector<std::string> candidates;
    if (argv[0].find('/') != std::string::npos) {
        candidates.push_back(argv[0]);
    } else {
        std::stringstream dirs(path_env);
        for (std::string d; std::getline(dirs, d, ':');) candidates.push_back(d + "/" + argv[0]);
    }
    const std::string cwd = opts.cwd;
    const bool under_hardware = hw_ && opts.hardware_env;
    const std::array<int, 4> ns_order{CLONE_NEWIPC, CLONE_NEWNET, CLONE_NEWPID, CLONE_NEWNS};
    std::array<int, 4> nsfd{};
    for (std::size_t i = 0; i < ns_order.size(); ++i) nsfd[i] = ns(ns_order[i]);

    // The program's stdin, stdout and stderr: three pipes, or one terminal.
    Terminal term;
    os::Fd term_in;
    std::array<int, 2> in{-1, -1};
    std::array<int, 2> out{-1, -1};
    std::array<int, 2> err{-1, -1};
    if (opts.terminal) {
        term = open_terminal(anchor_pid_);
        // Input and output each own a descriptor of the master, so closing one leaves the other
        // open.
        term_in.reset(::fcntl(term.master.get(), F_DUPFD_CLOEXEC, 0));
        if (!term_in) fail("dup");
    } else {
        in = make_pipe();
        out = make_pipe();
        err = make_pipe();
    }
    const bool terminal = opts.terminal;
    const int child_in = terminal ? term.slave.get() : in[0];
    const int child_out = terminal ? term.slave.get() : out[1];
    const int child_err = terminal ? term.slave.get() : err[1];
    // Through report the relay sends the program's pid back to the harness.
    const auto report = make_pipe();
    const auto stop = make_pipe();
    // Under an emulator the relay cannot join a mount namespace itself (the emulator runs
    // threads of its own), so the host's nsenter joins and forks for it.
    const bool emulated = !launcher().empty();
    // nsenter joins the same four namespaces as ns_order; --wdns sets the working directory after
    // it has entered them.
    std::vector<std::string> nsenter_args = {
        "nsenter",       "-t", std::to_string(anchor_pid_), "-i", "-n", "-p", "-m",
        "--wdns=" + cwd, "--"};
    if (emulated && terminal) {
        // nsenter's child becomes the program: setsid(1) makes it a session leader on the
        // terminal (it is no group leader, so setsid execs without a fork of its own).
        const std::string setsid = find_in_path("setsid");
        if (setsid.empty()) throw std::runtime_error("a terminal under the emulator needs setsid");
        nsenter_args.insert(nsenter_args.end(), {setsid, "--ctty"});
    }
    nsenter_args.insert(nsenter_args.end(), argv.begin(), argv.end());
    std::vector<char*> nsenter_argv;
    for (auto& a : nsenter_args) nsenter_argv.push_back(a.data());
    nsenter_argv.push_back(nullptr);
    const pid_t relay = ::fork();
    if (relay < 0) fail("fork");
    if (relay == 0) {
        // The relay: joins the device, starts the program, reports its pid and mirrors its end.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (emulated) {
            ::dup2(child_in, 0);
            ::dup2(child_out, 1);
            ::dup2(child_err, 2);
            ::execve("/usr/bin/nsenter", nsenter_argv.data(), cenv.data());
            _exit(127);
        }
        // Joining the PID namespace affects only children forked later, which is why the relay has
        // to fork once more to put the program into it.
        for (std::size_t i = 0; i < nsfd.size(); ++i)
            if (::setns(nsfd[i], ns_order[i]) != 0) _exit(126);
        // Comes after the joins because cwd is a path in the device. A missing directory falls
        // back to the root.
        if (::chdir(cwd.c_str()) != 0 && ::chdir("/") != 0) _exit(126);
        // Only the program's own pipe ends (or terminal) stay open: any other copy (another
        // program's input, the sandbox's pipes) would keep an end of file from arriving.
        keep_only({child_in, child_out, child_err, report[1]});
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(child_in, 0);
            ::dup2(child_out, 1);
            ::dup2(child_err, 2);
            // A session of its own with the terminal as its controlling terminal: its group is
            // the foreground group that Ctrl-C signals.
            if (terminal && (::setsid() < 0 || ::ioctl(0, TIOCSCTTY, 0) != 0)) {
                const char msg[] = "cannot take the terminal\n";
                [[maybe_unused]] const ssize_t w = ::write(2, msg, sizeof msg - 1);
                _exit(126);
            }
            if (under_hardware) drop_file_mode_override();
            // A blocked signal mask survives execve. The live view's stop signals must be blocked
            // for its sigtimedwait, and a program that inherited this could not be interrupted by
            // them.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            // execve returns only when it fails, so the loop moves on to the next candidate.
            for (const auto& c : candidates) ::execve(c.c_str(), cargv.data(), cenv.data());
            // Standard error is already the program's, so this text reaches the harness as program
            // output.
            const char msg[] = "cannot start the program\n";
            [[maybe_unused]] const ssize_t w = ::write(2, msg, sizeof msg - 1);
            _exit(127);
        }
        // The relay itself stays in the harness's PID namespace, so this number is one that the
        // harness can signal.
        [[maybe_unused]] const ssize_t w = ::write(report[1], &child, sizeof child);
        ::close(child_in);
        // With a terminal the three are one descriptor, which was just closed.
        if (!terminal) {
            ::close(child_out);
            ::close(child_err);
        }
        ::close(report[1]);
        int st = 0;
        while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
        }
        // The relay ends itself with the program's signal, so that the harness's wait sees the
        // same kind of end.
        if (WIFSIGNALED(st)) {
            ::signal(WTERMSIG(st), SIG_DFL);
            ::kill(::getpid(), WTERMSIG(st));
        }
        // The second value is used only if that signal did not end the relay: SIGTERM, 15, then
        // gives 143.
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    }
    // The harness's copies of the program's ends must go too, or its reader would not see the end
    // of the output.
    if (terminal) {
        term.slave.reset();
    } else {
        for (int fd : {in[0], out[1], err[1]}) ::close(fd);
    }
    ::close(report[1]);
    auto s = std::make_unique<Process::State>();
    s->relay = relay;
    // A terminal carries standard output and standard error in one stream, so err_r stays unset.
    if (terminal) {
        s->terminal = true;
        s->in = std::move(term_in);
        s->out_r = std::move(term.master);
    } else {
        s->in.reset(in[1]);
        s->out_r.reset(out[0]);
        s->err_r.reset(err[0]);
    }
    s->stop_r.reset(stop[0]);
    s->stop_w.reset(stop[1]);
    os::Fd report_r(report[0]);
    // The state lives on the heap, so this pointer stays valid when its ownership passes to the
    // Process below. The reader starts before the wait for the pid, so the message of a failed
    // start is collected as well.
    Process::State* raw = s.get();
    s->reader = std::thread([raw] { raw->read_output(); });
    pid_t child = -1;
    pollfd p{report_r.get(), POLLIN, 0};
    if (emulated) {
        // nsenter's only child is the program.
        const std::string children =
            "/proc/" + std::to_string(relay) + "/task/" + std::to_string(relay) + "/children";
        wait_until(
            [&] {
                std::ifstream f(children);
                return static_cast<bool>(f >> child) || s->reap(WNOHANG);
            },
            10s);
        // A program that could not start has come and gone already: its status is the relay's.
        s->pid = child > 0 ? child : s->status ? relay : -1;
    } else if (::poll(&p, 1, 10000) == 1 &&
               ::read(report_r.get(), &child, sizeof child) == static_cast<ssize_t>(sizeof child)) {
        s->pid = child;
    }
    // The relay is ended and its output read to the end first, so that the exception can carry the
    // program's message. The lock is needed because the reader thread fills the same text.
    if (s->pid <= 0) {
        ::kill(relay, SIGKILL);
        s->reap(0);
        s->wait_for_eof(1s);
        std::lock_guard lock(s->m);
        throw std::runtime_error("cannot start " + argv[0] + " in the device: " + s->all);
    }
    return Process(std::move(s));
}

// Feeds the whole input, closes it so that a program reading to the end can finish, then waits.
RunResult Device::run(std::vector<std::string> argv, const std::string& stdin_text,
                      std::chrono::milliseconds timeout, const StartOptions& opts) {
    Process p = start(std::move(argv), opts);
    p.write_input(stdin_text);
    p.close_input();
    RunResult r;
    r.status = p.wait_exit(timeout);
    // After a time-out the status stays empty, which also compares unequal to 0, so a caller
    // testing for "not 0" sees a failure. The short wait lets the last output arrive.
    if (!r.status) {
        p.signal(SIGKILL);
        p.s_->wait_for_eof(1s);
    }
    r.out = p.out();
    r.err = p.err();
    r.output = p.output();
    return r;
}

std::optional<std::vector<std::uint8_t>> Device::read_shm(key_t key, std::size_t size) const {
    return in_namespace(
        ns(CLONE_NEWIPC), CLONE_NEWIPC, [&]() -> std::optional<std::vector<std::uint8_t>> {
            // Size 0 and no flags look up an existing segment without creating one.
            const int id = ::shmget(key, 0, 0);
            if (id < 0) return std::nullopt;
            // Never read past a segment smaller than asked for.
            shmid_ds ds{};
            if (::shmctl(id, IPC_STAT, &ds) != 0) return std::nullopt;
            // Asking for 4096 bytes of a 1000-byte segment returns 1000, so the caller has to
            // check the size of the result.
            size = std::min(size, static_cast<std::size_t>(ds.shm_segsz));
            void* addr = ::shmat(id, nullptr, SHM_RDONLY);
            // shmat's error is the address -1.
            void* const failed = reinterpret_cast<void*>(-1);  // NOLINT(performance-no-int-to-ptr)
            if (addr == failed) return std::nullopt;
            const auto* bytes = static_cast<const std::uint8_t*>(addr);
            std::vector<std::uint8_t> copy(bytes, bytes + size);
            ::shmdt(addr);
            return copy;
        });
}

// A socket belongs to the network namespace it was created in, so it keeps working in the device's
// network after the thread that made it has ended.
os::Fd Device::tcp_socket() const {
    return os::Fd(in_namespace(ns(CLONE_NEWNET), CLONE_NEWNET,
                               [] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }));
}

// Connects to the device's own loopback address. A refused connection gives an empty descriptor
// rather than an exception, which the live view's client tests for.
os::Fd Device::connect_tcp(std::uint16_t port) const {
    const int fd = in_namespace(ns(CLONE_NEWNET), CLONE_NEWNET, [&] {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    });
    return os::Fd(fd);
}

bool Device::port_listening(std::uint16_t port) const {
    // The listening sockets of the device's network, without connecting to them.
    std::ifstream tcp("/proc/" + std::to_string(anchor_pid_) + "/net/tcp");
    std::string line;
    // The first line holds the column headings.
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream l(line);
        std::string slot, local, remote, state;
        l >> slot >> local >> remote >> state;
        const auto colon = local.find(':');
        if (state == "0A" && colon != std::string::npos &&
            std::stoul(local.substr(colon + 1), nullptr, 16) == port)
            return true;
    }
    return false;
}

// Calling this without hardware is a caller's mistake, hence logic_error; has_hardware tells
// beforehand.
std::string Device::control(const std::string& line) const {
    if (!hw_) throw std::logic_error("the device has no simulated hardware");
    return control_request(control_socket_, line);
}

// Uses one connection per request: the line goes out, the sending side is shut down to mark its
// end, and the answer is read until the peer closes.
std::string control_request(const std::string& socket_path, const std::string& line) {
    // Through a descriptor of the directory, so that a long path still fits sockaddr_un.
    const fs::path p(socket_path);
    os::Fd dir(::open(p.parent_path().c_str(), O_PATH | O_CLOEXEC));
    if (!dir) fail("open " + p.parent_path().string());
    const std::string name =
        "/proc/self/fd/" + std::to_string(dir.get()) + "/" + p.filename().string();
    os::Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The terminating zero has to fit as well, so a name as long as the whole array is already too
    // long.
    if (name.size() >= sizeof a.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(a.sun_path, name.c_str(), name.size() + 1);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        fail("connect " + socket_path);
    const std::string request = line + "\n";
    if (::write(s.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        fail("write control");
    ::shutdown(s.get(), SHUT_WR);
    std::string answer;
    for (;;) {
        pollfd pf{s.get(), POLLIN, 0};
        // The ten seconds apply to each wait for data, not to the answer as a whole.
        if (::poll(&pf, 1, 10000) != 1) throw std::runtime_error("control: no answer to " + line);
        std::array<char, 4096> buf{};
        const ssize_t n = ::read(s.get(), buf.data(), buf.size());
        if (n <= 0) break;
        answer.append(buf.data(), static_cast<std::size_t>(n));
    }
    return answer;
}

}  // namespace omu::vdev
