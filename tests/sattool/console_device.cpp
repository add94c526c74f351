/*
 * Drives sattool.out on a terminal in a virtual device, next to a running bus daemon and simulated
 * satellites. Input is paired with waiting: keys are typed, then the output is searched from a
 * mark, which moves past each text found, so an earlier occurrence of the same prompt cannot
 * satisfy a later wait. The start functions must come before anything that touches the console,
 * since its process does not exist until then. Failed waits are recorded as test failures but do
 * not stop the test.
 */
#include "console_device.h"

#include <algorithm>

namespace omu::test {

using namespace std::chrono_literals;

// Writes through a view of the record at index n - 1, so n must be at least 1. Bytes not named
// here keep their values.
void install(sat::SatOmuBytes& settings, int n, int type, const std::array<std::uint8_t, 8>& modes,
             int samples) {
    const auto rec = sat::sat_record(settings, static_cast<std::size_t>(n - 1));
    rec.set_sat_id(static_cast<std::uint8_t>(n));
    rec.set_sat_number_of_samples(static_cast<std::uint8_t>(samples));
    rec.set_sat_type(static_cast<std::uint8_t>(type));
    for (int ch = 0; ch < 8; ++ch) rec.set_sat_ch_mode(ch, modes[static_cast<std::size_t>(ch)]);
}

// The settings are passed with an explicit length because they contain NUL bytes.
ConsoleDevice::ConsoleDevice(const std::string& satellites, const sat::SatOmuBytes& sat_omu)
    : dev_(harness::DeviceOptions().with_hardware().with_scenario(satellites)) {
    dev_.write_file(
        sat::SAT_OMU_PATH,
        std::string_view(reinterpret_cast<const char*>(sat_omu.data()), sat_omu.size()));
    dev_.write_file(sat::SAT_USER_OMU_PATH, std::string(sat::SAT_OMU_SIZE, '\0'));
    dev_.write_file(sat::SAT_F_R_OMU_PATH, std::string(sat::SAT_F_R_SIZE, '\0'));
}

void ConsoleDevice::start(const std::vector<std::string>& args, bool daemon) {
    if (daemon) {
        daemon_.emplace(dev_.start({"/home/omu/sat.out"}));
        // The console is started even when this fails, so its screen can still be looked at.
        if (!wait_daemon_polling())
            ADD_FAILURE() << "sat.out does not poll:\n" << daemon_->output();
    }
    std::vector<std::string> argv{"/home/omu/sattool.out"};
    argv.insert(argv.end(), args.begin(), args.end());
    console_.emplace(dev_.start(argv, harness::StartOptions().with_terminal()));
    // The output of a new process starts empty, so a mark from an earlier console would point past
    // its beginning.
    mark_ = 0;
    wait_screen("(solo enter per AI)");
}

void ConsoleDevice::start_at_menu(int type) {
    start();
    answer(std::to_string(type) + "\n", "(0 per uscire):");
}

std::string ConsoleDevice::run_entry(int choice, const std::string& answers,
                                     std::chrono::milliseconds timeout) {
    // Remembered before the choice is typed, so the returned text includes the echo and all
    // questions.
    const std::size_t from = screen().size();
    // Empties the log, so the caller's next frames() holds the traffic of this entry.
    frames();
    answer(std::to_string(choice) + "\n", "?:");
    answer(answers, "\nPremere enter quando fatto:", timeout);
    std::string out = screen().substr(from);
    answer("\n", "(0 per uscire):");
    return out;
}

bool ConsoleDevice::wait_screen(const std::string& text, std::chrono::milliseconds timeout) {
    if (!console_->wait_for_output_after(mark_, text, timeout)) {
        ADD_FAILURE() << "no \"" << text << "\" on the screen after:\n" << screen_since_mark();
        return false;
    }
    // The wait has succeeded, so find cannot miss. A text of 10 characters found at 140 puts the
    // mark at 150.
    mark_ = console_->output().find(text, mark_) + text.size();
    return true;
}

bool ConsoleDevice::answer(const std::string& keys, const std::string& text,
                           std::chrono::milliseconds timeout) {
    console_->write_input(keys);
    return wait_screen(text, timeout);
}

std::string ConsoleDevice::screen() const {
    return console_->output();
}

std::string ConsoleDevice::screen_since_mark() const {
    const std::string all = console_->output();
    return mark_ < all.size() ? all.substr(mark_) : std::string();
}

void ConsoleDevice::interrupt() {
    console_->send_interrupt();
}

void ConsoleDevice::signal(int sig) {
    console_->signal(sig);
}

void ConsoleDevice::end_input() {
    console_->close_input();
}

std::optional<int> ConsoleDevice::wait_exit(std::chrono::milliseconds timeout) {
    return console_->wait_exit(timeout);
}

std::vector<harness::SatFrame> ConsoleDevice::frames() {
    return harness::sat_frames(dev_.control("sat log take"));
}

bool ConsoleDevice::daemon_running(bool pt100) {
    harness::StartOptions plain;
    plain.hardware_env = false;
    // The option is an argument and not part of the process name, so the search has to cover the
    // full command line with -f.
    const auto r = pt100 ? dev_.run({"pgrep", "-f", "sat.out --PT100"}, {}, 5s, plain)
                         : dev_.run({"pgrep", "-x", "sat.out"}, {}, 5s, plain);
    return r.status == 0;
}

std::vector<std::string> ConsoleDevice::daemon_command_lines() {
    harness::StartOptions plain;
    plain.hardware_env = false;
    const auto r = dev_.run({"/bin/sh", "-c",
                             "for p in $(pgrep -x sat.out); do tr '\\0' ' ' < /proc/$p/cmdline; "
                             "echo; done"},
                            {}, 5s, plain);
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Takes lines that end in a newline; the script's echo supplies one for each process.
    for (std::size_t nl; (nl = r.output.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(r.output.substr(at, nl - at));
    return lines;
}

bool ConsoleDevice::wait_daemon_polling(std::chrono::milliseconds timeout) {
    const auto polls = [&] {
        // Reads the log without taking it, so the frames stay available for frames(). The count of
        // command 1 has to grow from its value at the call, which old polls cannot bring about.
        const auto frames = harness::sat_frames(dev_.control("sat log"));
        return std::count_if(frames.begin(), frames.end(),
                             [](const harness::SatFrame& f) { return f.cmd == 1; });
    };
    const auto before = polls();
    return harness::wait_until([&] { return polls() > before && daemon_running(); }, timeout);
}

sat::SatOmuBytes ConsoleDevice::sat_omu() const {
    const std::string text = dev_.read_file(sat::SAT_OMU_PATH);
    sat::SatOmuBytes b{};
    // A short file leaves the rest of the array zero, and a long one is cut at the array's size.
    std::copy_n(text.begin(), std::min(text.size(), b.size()), b.begin());
    return b;
}

}  // namespace omu::test
