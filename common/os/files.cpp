#include "os/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace omu {

namespace {

os::Report* files_trace = nullptr;

}  // namespace

void set_files_trace(os::Report* trace) {
    files_trace = trace;
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

os::Fd open_regular_file(const std::string& path) {
    // Non-blocking so that a FIFO without a writer does not hold the open.
    os::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return {};
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
    return fd;
}

File open_regular_stream(const std::string& path) {
    os::Fd fd = open_regular_file(path);
    if (!fd) return nullptr;
    File f(::fdopen(fd.get(), "r"));
    if (f) fd.release();
    return f;
}

std::optional<std::vector<std::uint8_t>> read_file_prefix(const std::string& path,
                                                          std::size_t max) {
    const os::Fd fd = open_regular_file(path);
    if (!fd) return std::nullopt;
    std::vector<std::uint8_t> bytes(max);
    std::size_t n = 0;
    while (n < max) {
        const ssize_t r = ::read(fd.get(), bytes.data() + n, max - n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n += static_cast<std::size_t>(r);
    }
    bytes.resize(n);
    return bytes;
}

std::optional<std::string> read_small_text(const std::string& path, std::size_t max) {
    auto bytes = read_file_prefix(path, max);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

namespace {

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t w = ::write(fd, bytes.data(), bytes.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(w));
    }
    return true;
}

// Where a target's temporary files live, and how they are named: hidden (device listings skip
// names that begin with "."), and carrying the writer's pid, so that a leftover can be told from
// the file of a writer that still runs.
struct TempNames {
    std::string dir;     // "" or ending with "/"
    std::string prefix;  // "." + target name + "."
    static constexpr std::string_view suffix = ".tmp";

    explicit TempNames(const std::string& path) {
        const auto slash = path.rfind('/');
        const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
        dir = path.substr(0, base);
        prefix = "." + path.substr(base) + ".";
    }
    const char* directory() const { return dir.empty() ? "." : dir.c_str(); }
    std::string for_pid(pid_t pid) const {
        return dir + prefix + std::to_string(pid) + std::string(suffix);
    }
    // The writer's pid when name is one of this target's temporary files.
    std::optional<pid_t> pid_of(std::string_view name) const {
        if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
        const std::string_view digits =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        pid_t pid = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || pid <= 0)
            return std::nullopt;
        return pid;
    }
};

bool process_runs(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Removes the temporary files of killed writers of this target. Those of writers that still
// run, and those of other targets, stay.
void remove_leftovers(const TempNames& names) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(names.directory()), &::closedir);
    if (!dir) return;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir.get())) {
        const auto pid = names.pid_of(entry->d_name);
        if (pid && (*pid == self || !process_runs(*pid)))
            ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
}

// The fallback when no replacement file can stand in for the target: truncate it and write the
// whole content with one write, so that a kill leaves a short file, never a mixed one.
bool rewrite_in_place(const std::string& path, std::span<const std::uint8_t> bytes) {
    const os::Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    if (::ftruncate(fd.get(), 0) != 0) return false;
    if (!bytes.empty()) {
        ssize_t w = 0;
        do {
            w = ::write(fd.get(), bytes.data(), bytes.size());
        } while (w < 0 && errno == EINTR);
        if (w < 0) return false;
        if (static_cast<std::size_t>(w) != bytes.size()) {
            errno = EIO;
            return false;
        }
    }
    if (::fsync(fd.get()) != 0) return false;
    if (files_trace != nullptr) files_trace->line(path + " rewritten in place");
    return true;
}

}  // namespace

bool write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes,
                       std::optional<unsigned int> mode) {
    const TempNames names(path);
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    // Whoever could not have written the target in place may not replace it either.
    if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;

    remove_leftovers(names);
    const std::string tmp = names.for_pid(::getpid());
    // 0666 as fopen creates a file: the umask applies to a new file without a mode.
    os::Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) {
        // A directory the process may not create files in: a web user saving into a
        // directory it does not own.
        if (exists && (errno == EACCES || errno == EPERM)) return rewrite_in_place(path, bytes);
        return false;
    }
    const auto discard = [&tmp] {
        const int e = errno;
        ::unlink(tmp.c_str());
        errno = e;
    };

    if (exists) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            discard();
            return false;
        }
        // fchown clears set-id bits, so the mode follows it.
        if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) &&
            ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
            fd.reset();
            discard();
            return rewrite_in_place(path, bytes);
        }
        mode = old.st_mode & 07777;
    }
    const bool ok = (!mode || ::fchmod(fd.get(), static_cast<mode_t>(*mode)) == 0) &&
                    write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        discard();
        return false;
    }
    // Make the rename itself durable.
    const os::Fd dir(::open(names.directory(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return true;
}

bool write_file_atomic(const std::string& path, std::string_view text,
                       std::optional<unsigned int> mode) {
    return write_file_atomic(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

int leading_int(const char* text) {
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

float leading_float(std::string_view text) {
    static_assert(std::numeric_limits<float>::is_iec559);
    const auto digit = [text](std::size_t k) {
        return k < text.size() && text[k] >= '0' && text[k] <= '9';
    };
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const std::size_t start = i;
    std::size_t digits = 0;
    for (; digit(i); ++i) ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; digit(i); ++i) ++digits;
    if (digits == 0) return 0.0f;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t k = i + 1;
        if (k < text.size() && (text[k] == '-' || text[k] == '+')) ++k;
        if (digit(k)) {
            i = k;
            while (digit(i)) ++i;
        }
    }
    // Through double, as the device has always converted its decimal texts.
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + i, v);
    if (ec != std::errc() || end != text.data() + i) return 0.0f;
    const float f = static_cast<float>(negative ? -v : v);
    return std::isfinite(f) ? f : 0.0f;
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!plain) return false;
    }
    return true;
}

}  // namespace omu
