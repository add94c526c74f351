/*
 * Runs the host side of a started program: collecting its output, feeding its input and learning
 * how it ended. A reader loop polls the output descriptors, appends to buffers under one mutex and
 * notifies a condition variable, on which the output waits sleep. The exit status takes another
 * path: it comes from reaping a relay process, which ends after the program and passes its result
 * on, while signals go to the program's own pid. The end of output and the end of the program are
 * therefore separate events, and waiting for the exit joins the two.
 */
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "process_state.h"
#include "vdev/device.h"

namespace omu::vdev {

// The condition is tested before the clock, so a zero timeout still gives one test. It runs on the
// caller's thread about every 2 ms, and a slow condition can overrun the timeout.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(2ms);
    }
}

void Process::State::read_output() {
    std::array<pollfd, 3> fds{
        {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}, {stop_r.get(), POLLIN, 0}}};
    // A terminal is one stream (out_r); pipes are two.
    int open_streams = (out_r ? 1 : 0) + (err_r ? 1 : 0);
    std::array<char, 4096> buf{};
    while (open_streams > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A stop request is looked at before the data, so output still unread at that moment is
        // dropped.
        if (fds[2].revents != 0) break;
        for (std::size_t i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            // A terminal's master reads EIO once nobody holds the terminal any more.
            const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            // Taken only after the read, so that waiting callers hold up the appending but not the
            // read itself.
            std::lock_guard lock(m);
            if (n <= 0) {
                // poll skips negative descriptors, so the ended stream no longer wakes the loop
                // while the other one goes on.
                fds[i].fd = -1;
                --open_streams;
            } else {
                (i == 0 ? out : err).append(buf.data(), static_cast<std::size_t>(n));
                all.append(buf.data(), static_cast<std::size_t>(n));
            }
            cv.notify_all();
        }
    }
    // Also reached after a stop or a failed poll, so that nobody waits for an end that will not
    // come.
    std::lock_guard lock(m);
    eof = true;
    cv.notify_all();
}

// Options are those of waitpid: WNOHANG only asks, 0 blocks. The status is kept because a child
// can be reaped only once; later calls answer from it. A relay exiting with 3 gives 3, one killed
// by SIGKILL (9) gives 128 + 9 = 137.
bool Process::State::reap(int options) {
    if (status) return true;
    int st = 0;
    const pid_t r = ::waitpid(relay, &st, options);
    if (r != relay) return false;
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
}

void Process::State::wait_for_eof(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m);
    cv.wait_for(lock, timeout, [&] { return eof; });
}

Process::State::~State() {
    if (relay > 0 && !reap(WNOHANG)) {
        ::kill(pid, SIGKILL);
        // The relay ends as soon as it has reaped the program. Killed before that, it leaves the
        // program to the sandbox's init, which then takes seconds to go down with the device.
        if (!wait_until([&] { return reap(WNOHANG); }, 1s)) {
            ::kill(relay, SIGKILL);
            reap(0);
        }
    }
    // The reader polls without a timeout, so a byte on the stop pipe has to wake it. It must be
    // joined before the buffers, mutex and descriptors it uses are destroyed.
    if (reader.joinable()) {
        const char c = 0;
        [[maybe_unused]] const ssize_t w = ::write(stop_w.get(), &c, 1);
        reader.join();
    }
}

Process::Process(std::unique_ptr<State> state) : s_(std::move(state)) {}
// Moving hands over only the pointer; the State keeps its address. The source is left without one
// and may then only be assigned to or destroyed.
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

pid_t Process::pid() const {
    return s_->pid;
}

bool Process::running() {
    return !s_->reap(WNOHANG);
}

std::string Process::output() const {
    std::lock_guard lock(s_->m);
    return s_->all;
}
std::string Process::out() const {
    std::lock_guard lock(s_->m);
    return s_->out;
}
std::string Process::err() const {
    std::lock_guard lock(s_->m);
    return s_->err;
}

bool Process::wait_for_output(const std::regex& pattern, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(s_->m);
    // The search runs with the mutex held and starts over on the whole text at each wake-up.
    return s_->cv.wait_for(lock, timeout, [&] { return std::regex_search(s_->all, pattern); });
}

bool Process::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
    return wait_for_output_after(0, text, timeout);
}

bool Process::wait_for_output_after(std::size_t mark, const std::regex& pattern,
                                    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(s_->m);
    return s_->cv.wait_for(lock, timeout, [&] {
        // A mark past the end is no valid iterator position; the wait goes on until the output has
        // grown that far.
        if (mark > s_->all.size()) return false;
        // The text before mark still counts for anchors such as ^ and \b.
        const auto flags =
            mark > 0 ? std::regex_constants::match_prev_avail : std::regex_constants::match_default;
        return std::regex_search(s_->all.cbegin() + static_cast<std::ptrdiff_t>(mark),
                                 s_->all.cend(), pattern, flags);
    });
}

bool Process::wait_for_output_after(std::size_t mark, const std::string& text,
                                    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(s_->m);
    // find gives npos for a mark beyond the end, so no separate check is needed here.
    return s_->cv.wait_for(lock, timeout,
                           [&] { return s_->all.find(text, mark) != std::string::npos; });
}

bool Process::wait_for_output_end(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(s_->m);
    return s_->cv.wait_for(lock, timeout, [&] { return s_->eof; });
}

void Process::write_input(std::string_view text) {
    std::size_t done = 0;
    while (s_->in && done < text.size()) {
        const ssize_t w = ::write(s_->in.get(), text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += static_cast<std::size_t>(w);
    }
    // Remembered for close_input: after "ab" the line is open and two Ctrl-D are needed, after
    // "ab\n" one. Empty text leaves the state as it was.
    if (!text.empty()) {
        const char last = text.back();
        // After Ctrl-C the line discipline has discarded the pending line.
        s_->at_line_start = last == '\n' || last == '\r' || last == '\x04' || last == '\x03';
    }
}

void Process::close_input() {
    if (!s_->terminal) {
        s_->in.reset();
        return;
    }
    // The first Ctrl-D inside a line only hands that line to the reader.
    write_input(s_->at_line_start ? "\x04" : "\x04\x04");
}

void Process::send_interrupt() {
    if (!s_->terminal) throw std::logic_error("send_interrupt needs StartOptions::terminal");
    write_input("\x03");
}

void Process::signal(int sig) {
    // Reaping first keeps the signal from going to a pid that may have been reused after the
    // program ended.
    if (!s_->reap(WNOHANG)) ::kill(s_->pid, sig);
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
    // The timeout covers the exit alone; collecting the output can add up to a second.
    if (!wait_until([&] { return s_->reap(WNOHANG); }, timeout)) return std::nullopt;
    // The reader may still be behind the program's last writes.
    s_->wait_for_eof(1s);
    return s_->status;
}

}  // namespace omu::vdev
