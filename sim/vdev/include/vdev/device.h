// A virtual device: the installed device tree in a sandbox of its own (mount view with /home/omu,
// /var/www and a private /tmp, private IPC, PID and network namespaces), optionally with the
// simulated hardware (satellite bus, converters, GPIO driver and sysfs GPIO).
//
// All programs of one device share one set of namespaces: the sandbox holds an anchor process,
// and every program is started by joining that anchor's namespaces, so that the device's
// programs see each other's shared memory and process names and nothing of other devices.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/fd.h"

namespace omu::vdev {

using namespace std::chrono_literals;

// Polls cond until it holds or timeout has passed; true when it held.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

struct DeviceOptions {
    std::string scenario;               // scenario text (libconfig syntax), or
    std::string scenario_file;          // a scenario file on the host
    bool hardware = false;              // simulated bus, converters and GPIO (native builds only)
    bool host_network = false;          // share the host's network (a demo reachable from the host)
    std::string tree;                   // installed device tree; empty: the build's device-tree
    std::vector<std::string> binds;     // further host paths visible at the same path, read-only
    std::optional<std::uint64_t> seed;  // replaces the scenario's seed

    DeviceOptions& with_scenario(std::string text) {
        scenario = std::move(text);
        return *this;
    }
    DeviceOptions& with_scenario_file(std::string path) {
        scenario_file = std::move(path);
        return *this;
    }
    DeviceOptions& with_hardware(bool on = true) {
        hardware = on;
        return *this;
    }
    DeviceOptions& with_host_network(bool on = true) {
        host_network = on;
        return *this;
    }
};

// One program running in a device. Its standard output and error are captured; started with
// StartOptions::terminal, its standard input, output and error are one terminal instead.
class Process {
  public:
    Process() = default;
    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    ~Process();  // kills the program if it still runs

    pid_t pid() const;  // host pid of the program
    bool running();
    // Standard output and error as they arrived, interleaved. On a terminal both are the one
    // screen stream: out() is output() and err() stays empty.
    std::string output() const;
    std::string out() const;
    std::string err() const;
    bool wait_for_output(const std::regex& pattern, std::chrono::milliseconds timeout) const;
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const;
    // The same, for text that begins at or after offset mark of output(): screens repeat their
    // texts, so take mark = output().size() before the keys and wait for what comes next.
    bool wait_for_output_after(std::size_t mark, const std::regex& pattern,
                               std::chrono::milliseconds timeout) const;
    bool wait_for_output_after(std::size_t mark, const std::string& text,
                               std::chrono::milliseconds timeout) const;
    // True once the output has ended: the program and everything that inherited its output (or
    // its terminal) have closed it. A detached child with its own stdio does not hold it.
    bool wait_for_output_end(std::chrono::milliseconds timeout) const;
    // On a terminal the text is typed: the line discipline edits it and hands complete lines to
    // a canonical-mode reader.
    void write_input(std::string_view text);
    // End of input. On a terminal this types the EOF character (Ctrl-D, 0x04), and a second one
    // when the text typed so far ends inside a line, as a technician would: the reader sees the
    // end of input when it reads at a fresh line, as a canonical-mode reader does. The terminal
    // stays open, so more input can still be typed afterwards.
    void close_input();
    // Types the interrupt character (Ctrl-C, 0x03) on the terminal: the line discipline sends
    // SIGINT to the terminal's foreground process group (the program's, not its detached
    // children's) and discards input typed ahead. Only with StartOptions::terminal.
    void send_interrupt();
    void signal(int sig);
    // Exit status, or 128 + signal number for a program ended by a signal; std::nullopt when it
    // still runs after timeout. Once it has ended, its output is collected to the end (unless a
    // child it left behind keeps the pipes open past a second).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

    struct State;

  private:
    friend class Device;
    explicit Process(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

struct RunResult {
    std::optional<int> status;  // std::nullopt: killed after the time-out
    std::string out;
    std::string err;
    std::string output;  // both, interleaved
};

struct StartOptions {
    std::map<std::string, std::string> env;  // added to (or replacing) the inherited environment
    std::string cwd = "/home/omu";
    bool hardware_env = true;  // run under the hardware preload when the device has hardware
    // Run on a terminal, as on the device's shell: a pty of the device's own /dev/pts is the
    // program's stdin, stdout and stderr and its controlling terminal; the program leads a
    // session of its own, its process group in the foreground. The terminal is canonical with
    // signals (Ctrl-C is SIGINT, Ctrl-D the end of input, CR of the Enter key becomes "\n"),
    // echo off so that the output is only what the program writes, and output passed byte for
    // byte (no "\r" added, 8-bit bytes as they are); no flow control keys; 80x24.
    bool terminal = false;

    StartOptions& with_terminal(bool on = true) {
        terminal = on;
        return *this;
    }
};

class Device {
  public:
    explicit Device(DeviceOptions opts = {});
    ~Device();  // stops everything the device runs and removes its directory
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Host directory of the device; "/home/omu/x" and "/var/www/x" map into its root.
    const std::string& dir() const { return dir_; }
    std::string host_path(const std::string& device_path) const;
    void write_file(const std::string& device_path, std::string_view bytes) const;
    std::string read_file(const std::string& device_path) const;
    bool file_exists(const std::string& device_path) const;

    // Starts argv inside the device (device programs and host tools alike).
    Process start(std::vector<std::string> argv, const StartOptions& opts = {});
    RunResult run(std::vector<std::string> argv, const std::string& stdin_text = {},
                  std::chrono::milliseconds timeout = 10s, const StartOptions& opts = {});

    // Segment contents in the device's IPC namespace (at most the segment's size); std::nullopt
    // when no such segment.
    std::optional<std::vector<std::uint8_t>> read_shm(key_t key, std::size_t size) const;
    // A TCP socket of the device's network, not yet connected (for connects of one's own, such
    // as many at once).
    os::Fd tcp_socket() const;
    // A socket connected to 127.0.0.1:port in the device's network; -1 when refused.
    os::Fd connect_tcp(std::uint16_t port) const;
    bool port_listening(std::uint16_t port) const;

    // Control channel of the simulated hardware (needs hardware): one command, its answer.
    std::string control(const std::string& line) const;
    const std::string& control_socket() const { return control_socket_; }
    bool has_hardware() const { return hw_ != nullptr; }
    // The sandbox's first process (host pid): /proc/PID/ns/ names the device's namespaces.
    pid_t sandbox_pid() const { return anchor_pid_; }

  private:
    void start_sandbox();
    void stop();
    void start_hardware();
    int ns(int type) const { return ns_.at(type).get(); }

    DeviceOptions opts_;
    std::string dir_;
    std::string root_;
    std::string control_socket_;
    pid_t bwrap_pid_ = -1;
    pid_t anchor_pid_ = -1;     // the sandbox's first process (host pid)
    std::map<int, os::Fd> ns_;  // CLONE_NEW* -> namespace descriptor
    std::map<std::string, std::string> hw_env_;
    std::unique_ptr<Process> hw_;
};

// One command on a control socket: connects, sends the line, returns the whole answer.
std::string control_request(const std::string& socket_path, const std::string& line);

// The program prefix for programs built for the target (the cross build's emulator), or empty.
std::vector<std::string> launcher();

}  // namespace omu::vdev
