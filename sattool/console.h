// The service console: the technician's satellite tool on the device's shell.
//
// The console shares the satellite bus with the bus daemon sat.out: it stops the daemon before
// its own exchanges and starts it again afterwards, and restarts it after every change of
// sat.omu so that the daemon reloads it. All of it runs on seams (keyboard, bus, host, clock),
// so the whole console is driven by fakes in unit tests and by one byte stream in the fuzzer.
//
// Control flow out of an entry: an end of input, or a signal that ends the console (SIGINT
// before an entry took the interrupt key, SIGHUP, SIGTERM), throws EndOfInput (nothing more is
// sent or saved: the console makes sure the daemon runs in normal mode and ends as with choice
// 0, with 128 + the signal's number after a signal); a bus that another program holds throws
// BusBusy, which ends the entry; an end the console's texts name ("Configuration error", a
// float satellite, ...) throws ConsoleExit with the exit status.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "os/clock.h"
#include "sat/bus.h"
#include "sat/settings.h"
#include "shared_memory.h"

namespace omu::sattool {

inline constexpr const char* VERSION = "0.0.24";

// The technician's keyboard: standard input in its stdio buffer.
class Keyboard {
  public:
    virtual ~Keyboard() = default;
    // One read of at most max characters, ending after a line feed; std::nullopt at end of
    // input. Characters beyond max stay for the next read.
    virtual std::optional<std::string> read(std::size_t max) = 0;
};

// The board's line case from its property file (GPIO_EXIST, AUTOSENSING): how the frames are
// sent. Until the file has been read, the line is left alone.
struct BusLine {
    int gpio_exist = 0;
    int autosensing = 1;
};

// What the console does to the device beside the bus.
class Host {
  public:
    virtual ~Host() = default;
    // Stops every sat.out and takes the bus's one-master lock, then readies the direction line
    // as the property file says; the line case, or std::nullopt when another program holds the
    // bus (the console then sends nothing).
    virtual std::optional<BusLine> take_bus() = 0;
    // Lets go of the direction line and of the lock: just before the daemon is started again.
    virtual void release_bus() = 0;
    // Starts /home/omu/sat.out (with --PT100 in PT100 mode) detached from the console.
    virtual void start_daemon(bool pt100) = 0;
    // True when a daemon holds the one-master lock (tried without waiting).
    virtual bool daemon_holds_bus() = 0;
    // memory_refresh: a copy of the whole acquisition image under its semaphore.
    virtual void memory_refresh(std::span<std::uint8_t, IMAGE_SIZE> data_array) = 0;
    // Sleeps an interval of the communication tests; a signal ends it early.
    virtual void sleep_interval(std::int64_t seconds, long nanoseconds) = 0;
    // Runs /bin/tar with these arguments; its exit status, or -1 when it could not run.
    virtual int run_tar(const std::vector<std::string>& args) = 0;
    // Installs intHandler for the interrupt signal (it only clears keepRunning).
    virtual void install_interrupt_handler() = 0;
};

// The files the console reads and writes (the device's paths unless a test moves them).
struct Paths {
    std::string sat_omu = sat::SAT_OMU_PATH;
    std::string sat_user_omu = sat::SAT_USER_OMU_PATH;
    std::string sat_f_r_omu = sat::SAT_F_R_OMU_PATH;
    std::string sat_dir = "/home/omu/sat/";
    std::string download_dir = "/var/www/download";
};

struct Options {
    int sat_num_default = 1;
    bool b_sat_num_default = false;
    bool b_stampa_iniz = false;  // "-allvalues"
};

// The command line: the version request or the options. Exactly one form is recognised.
struct CommandLine {
    bool version = false;
    Options options;
};
CommandLine parse_command_line(int argc, const char* const* argv);

struct EndOfInput {
    int signal = 0;  // the signal that ended the console, 0 at the end of input
};
struct BusBusy {};
struct ConsoleExit {
    int status;
};

// keepRunning: cleared by intHandler from the signal context.
extern volatile std::sig_atomic_t keepRunning;
extern "C" void intHandler(int);
// endSignal: the signal that ends the console, set by endHandler from the signal context; the
// console's reads and requests see it.
extern volatile std::sig_atomic_t endSignal;
extern "C" void endHandler(int sig);

// How an entry ends: with the closing "Premere enter" prompt, or straight back to the menu (a
// guided calibration abandoned with 1).
enum class Closing { prompt, menu };

// The daemon as the console left it.
enum class DaemonState { running, stopped, pt100 };

class Console {
  public:
    Console(Keyboard& keys, sat::Bus& bus, Host& host, os::Clock& clock, Options options,
            Paths paths = {});

    // Start-up from the hints on (the program has attached the image and opened the port) and
    // the menu passes until choice 0 or an end; the exit status.
    int run();

    // --- input convention ---
    // read_number_from_stdin: Enter alone gives def; otherwise the leading integer of up to 8
    // characters. Standard output is flushed first. Throws EndOfInput.
    int read_number_from_stdin(int def);
    // Prints the prompt as it stands, then read_number_from_stdin(def).
    int ask(const char* prompt, int def);
    // Waits for a line (the confirmation prompts); throws EndOfInput.
    void wait_enter();
    // Drops what is left of a line longer than a read, then reads the next whole line (the
    // label of entry 160): at most max characters are kept. Throws EndOfInput.
    std::string read_text_line(std::size_t max);
    // Prints the prompt (its "%d" shows sat_num_default) and reads the
    // satellite number, sat_num_default on Enter; echo prints "Scelto:%d\n".
    int ask_satellite(const char* prompt, bool echo);
    static void echo(int value);

    // --- daemon control ---
    // stop_sat: the daemon stopped and the bus taken; throws BusBusy after "bus occupato da
    // un altro programma: nessun invio\n" when another program holds the bus.
    void stop_sat();
    void start_sat();
    void start_sat_pt100();
    DaemonState daemon_state() const { return daemon_; }
    void pause_ms(int ms);

    // --- bus requests (the line driven as the property file says; results as sat/bus.h) ---
    int sat_read_adc_values(int n, std::uint8_t ec, sat::Payload& out);
    int sat_read_values(int n, int cmd, int cmdv, std::uint8_t ec, sat::Payload& out);
    int sat_set_single_values(int n, int cmd, int cmdv, std::uint8_t ec, sat::Payload& out);
    int sat_set_values(int n, int cmd, int cmdv, std::uint8_t ec, const sat::Data& data);
    int sat_set_cal_values(int n, int page, std::uint8_t ec, const sat::Data& data);
    int sat_set_e_read_values(int n, int cmd, int cmdv, std::uint8_t ec, const sat::Data& data,
                              sat::Payload& out);
    // read_pdu_slave for frames a satellite sends by itself (rotary-switch ID check).
    int read_pdu_slave(int n, std::uint8_t ec, sat::SlavePdu& out, int timeout_ms);

    // --- settings and image ---
    // read_settings: the tables from sat.omu (at least 2576 bytes). Prints "fp == null" when
    // the file cannot be opened; false on any failure.
    bool read_settings();
    // salva_file_satomu: under the file's lock, sat.omu read again and the records the entries
    // changed in the working copy since it was read put into it, then replaced atomically; the
    // working copy is then that file.
    void salva_file_satomu();
    // Measuring entries read the values a running daemon shows: true when a daemon holds the
    // bus and, in the copy of the image it then takes (memory_refresh), satellite s (index) has
    // status 0; otherwise the refusal is printed.
    bool may_measure(int s);
    // The working copy of sat.omu (read at every menu pass) and the tables.
    sat::SatOmuBytes& working_copy() { return work_; }
    const sat::SatOmuBytes& tables() const { return tables_; }
    const sat::SatFrBytes& rope_tables() const { return fr_tables_; }
    // The channel's mode in the tables and its offset as the console counts it (modes 5 and 6
    // as 1 and 2; 0 in any other mode but 1..3).
    int table_mode(int s, int ch) const;
    int table_offset(int s, int ch) const;
    static int offset_group(int mode);
    // memory_refresh into data_array, and a channel's value in it (integer layout).
    void memory_refresh();
    const std::array<std::uint8_t, IMAGE_SIZE>& data_array() const { return data_array_; }
    int shown_value(int s, int ch) const;

    // --- keepRunning loops ---
    void install_interrupt();
    bool keep_running() const { return keepRunning != 0; }

    int sat_num_default() const { return options_.sat_num_default; }
    const Paths& paths() const { return paths_; }
    Host& host() { return host_; }
    os::Clock& clock() { return clock_; }

    // --- the steps of a menu pass, for run() and the tests of single entries ---
    // Loads both settings files into the tables, checks the float flags and reads the working
    // copy; throws ConsoleExit where the console ends.
    void menu_pass_loads();
    void print_menu() const;
    Closing run_choice(int choice);
    // After an end of input: the daemon back in its normal mode, nothing sent.
    void end_of_input();

  private:
    void ask_type();
    void read_working_copy();
    bool read_settings_fune_rotom();
    void print_settings_echo() const;
    void print_rope_echo() const;
    // Throws EndOfInput once a signal has ended the console.
    void check_end() const;
    void take_bus_or_throw();
    void release_and_start(bool pt100);

    Keyboard& keys_;
    sat::Bus& bus_;
    Host& host_;
    os::Clock& clock_;
    Options options_;
    Paths paths_;
    int sat_type_choice_ = 1;
    bool line_open_ = false;  // the last read stopped before the end of its line
    DaemonState daemon_ = DaemonState::running;
    sat::SatOmuBytes tables_{};
    sat::SatFrBytes fr_tables_{};
    sat::SatOmuBytes work_{};
    sat::SatOmuBytes read_{};  // sat.omu as the working copy was read or last saved
    BusLine line_{};
    std::array<std::uint8_t, IMAGE_SIZE> data_array_{};
};

// Satellite type names: 1 "AI", 2 "PT100", 3 "OUT", any other "da definire".
const char* sat_type_conversion(int type);

}  // namespace omu::sattool
