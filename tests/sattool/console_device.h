// sattool.out in a virtual device: on a terminal (stdin and stdout a pty), the bus daemon
// running, the simulated satellites of the scenario on the bus.
//
//   ConsoleDevice d(R"(satellites = ( { address = 1; type = "AI"; } );)", settings);
//   d.start();                       // sat.out, then sattool.out on the terminal
//   d.answer("1\n", "(0 per uscire):");   // type keys, wait for the screen's next text
//   auto frames = d.frames();        // what the satellites received since the last call
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "sat/settings.h"

namespace omu::test {

// The record of the satellite at address n (index n - 1) in a settings file: installed, with its
// type, number of samples and the modes of its channels.
void install(sat::SatOmuBytes& settings, int n, int type,
             const std::array<std::uint8_t, 8>& modes = {1, 1, 1, 1, 1, 1, 1, 1}, int samples = 16);

class ConsoleDevice {
  public:
    // satellites: the scenario's satellites list (libconfig text, "satellites = (...);"), or
    // empty; sat_omu: the settings file the device starts with (sat_f_r.omu and sat_user.omu
    // are zero-filled at their sizes).
    ConsoleDevice(const std::string& satellites, const sat::SatOmuBytes& sat_omu);

    // Starts sat.out (when daemon is true) and waits until it polls, then sattool.out with args
    // on the terminal, and waits for its first question (the satellite type).
    void start(const std::vector<std::string>& args = {}, bool daemon = true);

    // start(), then the satellite type: the console waits at its menu.
    void start_at_menu(int type);
    // One entry from the menu with all its answers: the screen from the choice to the closing
    // prompt. The frame log is taken before; the console is back at the menu afterwards.
    std::string run_entry(int choice, const std::string& answers,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // The screen has a mark: the end of the text last waited for. answer types keys, then waits
    // as wait_screen does. False (with the screen in the test's log) when the text did not come
    // within timeout.
    bool answer(const std::string& keys, const std::string& text,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for text after the mark, then moves the mark past it.
    bool wait_screen(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The screen since the console started, and since the mark.
    std::string screen() const;
    std::string screen_since_mark() const;
    // The interrupt key (Ctrl-C) on the terminal.
    void interrupt();
    // A signal to the console (a dropped session: SIGHUP).
    void signal(int sig);
    // End of input on the terminal (at the start of a line).
    void end_input();
    // The console's exit status once it has ended.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // Frames the satellites received since the previous call (the log is taken).
    std::vector<harness::SatFrame> frames();
    // True while a sat.out runs in the device; with pt100, only one started with --PT100.
    bool daemon_running(bool pt100 = false);
    // The command lines of the sat.out processes in the device (from /proc/PID/cmdline, the
    // arguments joined by blanks).
    std::vector<std::string> daemon_command_lines();
    // Waits until a sat.out runs and has written the satellite area at least once more.
    bool wait_daemon_polling(std::chrono::milliseconds timeout = std::chrono::seconds(15));

    harness::Device& device() { return dev_; }
    sat::SatOmuBytes sat_omu() const;

  private:
    harness::Device dev_;
    std::optional<harness::Process> daemon_;
    std::optional<harness::Process> console_;
    std::size_t mark_ = 0;
};

}  // namespace omu::test
