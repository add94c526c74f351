/*
 * Writes the event list and the next Id as files in the caller's directory, sets the library's two
 * global file names to them and has it create the event memory while standard output is diverted.
 */
#include "event_bench.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>

#include "device/events.h"

namespace omu::bench {

std::string make_event_memory(const test::TempDir& dir, const std::string& list, int next_id) {
    if (::unshare(CLONE_NEWIPC) != 0) return "needs a private IPC namespace (run as root)";
    dir.write("events", list);
    dir.write("events_next_id", std::to_string(next_id));
    // The library keeps the pointers.
    static std::string list_path;
    static std::string next_path;
    list_path = dir.file("events");
    next_path = dir.file("events_next_id");
    event_list_filename = list_path.c_str();
    next_id_filename = next_path.c_str();
    // Keep the creation message out of the report.
    std::fflush(stdout);
    // Flushing before each switch of descriptor 1 keeps earlier output visible and sends the
    // library's buffered message to /dev/null.
    const int saved = ::dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    const int created = create_event_memory();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(null_fd);
    return created == 1 ? "" : "event memory not created";
}

}  // namespace omu::bench
