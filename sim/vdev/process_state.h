// What a Process owns: the relay process that joined the device's namespaces and waits for the
// program, the program's host pid, its pipes (or its terminal's master) and the thread that
// collects its output.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "os/fd.h"
#include "vdev/device.h"

namespace omu::vdev {

struct Process::State {
    ~State();
    void read_output();
    // Collects the relay's status (it mirrors the program's); true once it has ended.
    bool reap(int options);
    // Waits until the program's output has been read to its end, or timeout has passed (a child
    // it left behind may hold the pipes).
    void wait_for_eof(std::chrono::milliseconds timeout);

    pid_t relay = -1;
    pid_t pid = -1;
    // On a terminal, in and out_r are the master (two descriptors) and err_r is not open.
    bool terminal = false;
    bool at_line_start = true;  // what was typed so far ends at a line's end
    os::Fd in;
    os::Fd out_r;
    os::Fd err_r;
    os::Fd stop_r;
    os::Fd stop_w;
    std::thread reader;
    std::mutex m;
    std::condition_variable cv;
    std::string out;
    std::string err;
    std::string all;
    bool eof = false;
    std::optional<int> status;
};

}  // namespace omu::vdev
