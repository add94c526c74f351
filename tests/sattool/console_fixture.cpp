/*
 * Runs the service console against fakes and scratch files, so that tests can check what it
 * prints, what it writes and what it asks of its host. The ConsoleFixture constructor lays out
 * zero-filled settings files and resets the global signal flags. run_console or run_entry then
 * rewinds the typed keys, builds a new Console and captures stdout while it runs. FakeKeyboard
 * picks the signal handler by looking at the host it points to, and FakeHost logs its calls in
 * order for the test to compare afterwards.
 */
#include "console_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "byte_functions.h"

namespace omu::test {

std::vector<Sent> sent(const std::vector<MasterRequest>& requests) {
    std::vector<Sent> out;
    for (const auto& r : requests) out.push_back({r.cmd, r.cmdv, r.ec});
    return out;
}

// Values keep their low byte. The index is not checked, so the list must fit the payload.
sat::Payload payload(std::initializer_list<int> bytes) {
    sat::Payload p{};
    std::size_t i = 0;
    for (const int b : bytes) p[i++] = static_cast<std::uint8_t>(b);
    return p;
}

// Returns at most max characters, stopping after a newline, and nullopt when there is nothing to
// return.
std::optional<std::string> FakeKeyboard::read(std::size_t max) {
    std::string text;
    while (text.size() < max && pos < keys.size()) {
        const char c = keys[pos++];
        if (c == '\x03') {
            if (host != nullptr && host->interrupt_installed) {
                sattool::intHandler(SIGINT);
                continue;
            }
            // The read is interrupted: nothing after the key is read.
            sattool::endHandler(SIGINT);
            // Text typed before the key is still returned, and later keys stay for the next read.
            break;
        }
        text.push_back(c);
        if (c == '\n') break;
    }
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<sattool::BusLine> FakeHost::take_bus() {
    // Runs before the bus is granted or refused, so a file changed here already differs when the
    // console goes on.
    if (on_take) on_take();
    daemon_running = false;
    if (bus_held_elsewhere) {
        events.emplace_back("busy");
        return std::nullopt;
    }
    events.emplace_back("take");
    holds_bus = true;
    return line;
}

void FakeHost::release_bus() {
    events.emplace_back("release");
    holds_bus = false;
}

void FakeHost::start_daemon(bool pt100) {
    // The daemon waits for the lock: started while the console holds it, it would never poll.
    if (holds_bus) ADD_FAILURE() << "sat.out started while the console holds the bus";
    events.emplace_back(pt100 ? "start --PT100" : "start");
    daemon_running = true;
    daemon_pt100 = pt100;
}

void FakeHost::memory_refresh(std::span<std::uint8_t, IMAGE_SIZE> data_array) {
    // Counted before the callback, so on_refresh sees 1 during the first copy, and what it sets is
    // part of that same copy.
    ++refreshes;
    if (on_refresh) on_refresh(image);
    std::ranges::copy(image, data_array.begin());
}

void FakeHost::sleep_interval(std::int64_t seconds, long nanoseconds) {
    events.push_back("sleep " + std::to_string(seconds) + " " + std::to_string(nanoseconds));
    clock_.t += static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
}

int FakeHost::run_tar(const std::vector<std::string>& args) {
    std::string e = "tar";
    for (const auto& a : args) e += " " + a;
    events.push_back(e);
    return tar_status;
}

void FakeHost::install_interrupt_handler() {
    events.emplace_back("handler");
    interrupt_installed = true;
}

void FakeHost::set_value(int s, int ch, int value) {
    const std::size_t pos =
        sat_channel_offset(static_cast<std::size_t>(s), static_cast<std::size_t>(ch));
    image[pos] = signed_integer_to_byte_h(value);
    image[pos + 1] = signed_integer_to_byte_l(value);
}

StdoutCapture::StdoutCapture() {
    // Text still buffered belongs to the old stdout; without this flush it would land in the
    // capture.
    std::fflush(stdout);
    saved_ = ::dup(1);
    file_ = std::tmpfile();
    ::dup2(::fileno(file_), 1);
}

StdoutCapture::~StdoutCapture() {
    // Must come before descriptor 1 is restored, or the buffered rest would reach the real stdout.
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    std::fclose(file_);
}

std::string StdoutCapture::text() {
    std::fflush(stdout);
    std::string out;
    // Descriptor 1 shares this file's offset, so reading through to EOF also puts the position
    // back at the end for later output.
    std::rewind(file_);
    for (int c = std::getc(file_); c != EOF; c = std::getc(file_))
        out.push_back(static_cast<char>(c));
    return out;
}

ConsoleFixture::ConsoleFixture() {
    dir.write("sat.omu", std::vector<std::uint8_t>(sat::SAT_OMU_SIZE, 0));
    dir.write("sat_user.omu", std::vector<std::uint8_t>(sat::SAT_OMU_SIZE, 0));
    dir.write("sat_f_r.omu", std::vector<std::uint8_t>(sat::SAT_F_R_SIZE, 0));
    paths.sat_omu = dir.file("sat.omu");
    paths.sat_user_omu = dir.file("sat_user.omu");
    paths.sat_f_r_omu = dir.file("sat_f_r.omu");
    paths.sat_dir = dir.path() + "/sat/";
    paths.download_dir = dir.path() + "/download";
    // These flags are globals, so a signal raised in one test would otherwise carry over into the
    // next.
    sattool::keepRunning = 1;
    sattool::endSignal = 0;
    keys.host = &host;
}

void ConsoleFixture::write_sat_omu(const sat::SatOmuBytes& bytes) const {
    dir.write("sat.omu", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

sat::SatOmuBytes ConsoleFixture::sat_omu_bytes() const {
    const auto v = sat_omu();
    sat::SatOmuBytes b{};
    std::copy_n(v.begin(), std::min(v.size(), b.size()), b.begin());
    return b;
}

std::string ConsoleFixture::run_console(std::string typed, sattool::Options options) {
    keys.keys = std::move(typed);
    keys.pos = 0;
    console = std::make_unique<sattool::Console>(keys, bus, host, clock, options, paths);
    StdoutCapture out;
    status = console->run();
    return out.text();
}

std::string ConsoleFixture::run_entry(int choice, std::string typed, sattool::Options options) {
    closing.reset();
    exit_status.reset();
    ended_by_input = false;
    keys.keys = std::move(typed);
    keys.pos = 0;
    console = std::make_unique<sattool::Console>(keys, bus, host, clock, options, paths);
    try {
        {
            // The output of the loads is caught apart and dropped, so the returned text starts
            // with the entry itself.
            StdoutCapture loads;
            console->menu_pass_loads();
        }
        StdoutCapture out;
        try {
            closing = console->run_choice(choice);
        } catch (const sattool::EndOfInput&) {
            ended_by_input = true;
            console->end_of_input();
        } catch (const sattool::ConsoleExit& e) {
            exit_status = e.status;
        }
        return out.text();
    } catch (const sattool::ConsoleExit& e) {
        // Reached when the loads end the console: no entry ran, so there is no text to return.
        exit_status = e.status;
        return {};
    }
}

}  // namespace omu::test
