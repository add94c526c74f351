/*
 * Links the calibration entries to the keyboard, the daemon, the bus and the settings files. An
 * entry that talks to the bus first calls stop_sat, which takes the bus and keeps its line data
 * for the requests that follow, and start_sat gives the bus back and runs the daemon again. Three
 * images of sat.omu are kept apart: tables_ is what read_settings last loaded, work_ is merged
 * into the file on saving, and read_ is the state that tells which records of work_ changed.
 * Values shown by the daemon come from data_array_, a copy that is only as fresh as the last
 * memory_refresh.
 */
#include "sattool/console.h"

#include <algorithm>
#include <cstdio>

#include "os/byte_functions.h"
#include "os/cli.h"
#include "os/file_lock.h"
#include "os/files.h"
#include "sat/names.h"
#include "sattool/entries.h"

namespace omu::sattool {

// 1 until intHandler clears it. volatile sig_atomic_t lets a signal handler write it while
// ordinary code reads it.
volatile std::sig_atomic_t keepRunning = 1;

extern "C" void intHandler(int) {
    keepRunning = 0;
}

volatile std::sig_atomic_t endSignal = 0;

// Only stores the signal number, since throwing or printing inside a signal handler is not
// allowed. check_end turns it into EndOfInput at the next point where the console can stop.
extern "C" void endHandler(int sig) {
    endSignal = sig;
}

namespace {

constexpr const char* MEASURE_REFUSED =
    "sat.out non attivo o satellite in errore: nessuna misura\n";

}  // namespace

// Options count only with the exact number of arguments: -satnum without its number, or with
// something after it, leaves the defaults in place.
CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine cl;
    if (argc == 2 && cli::has_option(argv[1], "--version")) {
        cl.version = true;
    } else if (argc == 2 && cli::has_option(argv[1], "-allvalues")) {
        cl.options.b_stampa_iniz = true;
    } else if (argc == 3 && cli::has_option(argv[1], "-satnum")) {
        cl.options.b_sat_num_default = true;
        const int n = leading_int(argv[2]);
        // 0 becomes satellite 1. Other numbers pass unchecked, so the range test is left to
        // whoever uses the default.
        cl.options.sat_num_default = n == 0 ? 1 : n;
    }
    return cl;
}

// Returns true, after telling the technician, when n cannot be used. Entries call it before they
// turn n into the index n - 1.
bool refused(int n) {
    if (sat_in_range(n)) return false;
    std::printf("SAT %d fuori range (1..16)\n", n);
    return true;
}

void print_values(const sat::Payload& b) {
    std::printf("values:");
    for (std::size_t i = 0; i < 16; ++i) std::printf(i == 0 ? "%d" : " %d", b[i]);
    std::printf("\n");
}

const char* sat_type_conversion(int type) {
    // The pointer goes out without a length, so the names must end in a null character and outlive
    // this call.
    return sat::type_name(type).data();
}

Console::Console(Keyboard& keys, sat::Bus& bus, Host& host, os::Clock& clock, Options options,
                 Paths paths)
    : keys_(keys),
      bus_(bus),
      host_(host),
      clock_(clock),
      options_(options),
      paths_(std::move(paths)) {
    // The console's command-1 read waits as long as a write and reports as the other requests.
    bus_.adc_timeout_ms = sat::WRITE_TIMEOUT_MS;
    bus_.adc_read_text = false;
}

// --- input convention ---

void Console::check_end() const {
    // The signal number travels in the exception, which sets this end apart from a plain end of
    // input, thrown without one.
    if (endSignal != 0) throw EndOfInput{endSignal};
}

// Enter alone gives def, a typed number its value: with def 80, "\n" returns 80 and "12\n" returns
// 12. No range is checked here. End of input is thrown, never returned as a number.
int Console::read_number_from_stdin(int def) {
    // Prompts end without a line feed, so without the flush they could stay in the buffer while
    // the console waits.
    std::fflush(stdout);
    check_end();
    const auto text = keys_.read(8);
    // The signal may have arrived during the wait. Testing it before the missing text keeps its
    // number in the exception.
    check_end();
    if (!text) throw EndOfInput{};
    // Remembers that the answer's line feed is still to come, so that read_text_line can drop the
    // rest of that line first.
    line_open_ = text->empty() || text->back() != '\n';
    if (!text->empty() && (*text)[0] == '\n') return def;
    std::string digits = *text;
    std::erase(digits, '\n');
    return leading_int(digits);
}

int Console::ask(const char* prompt, int def) {
    std::fputs(prompt, stdout);
    return read_number_from_stdin(def);
}

// Whatever is typed is ignored, but a signal or the end of input still ends the wait with an
// exception.
void Console::wait_enter() {
    read_number_from_stdin(0);
}

// Returns the line without its line feed, cut to max characters.
std::string Console::read_text_line(std::size_t max) {
    std::fflush(stdout);
    check_end();
    // What an over-long answer left on its line belongs to that answer.
    while (line_open_) {
        const auto rest = keys_.read(8);
        check_end();
        if (!rest) throw EndOfInput{};
        line_open_ = rest->empty() || rest->back() != '\n';
    }
    // The whole line is read, but only its first max characters are kept.
    std::string line;
    // Separates an end of input before anything was read, which is thrown, from one after a
    // partial line, which is returned as it stands.
    bool any = false;
    for (;;) {
        const auto part = keys_.read(8);
        check_end();
        if (!part) {
            if (!any) throw EndOfInput{};
            break;
        }
        any = true;
        const bool ends = !part->empty() && part->back() == '\n';
        const std::string_view text(part->data(), part->size() - (ends ? 1 : 0));
        // Adds only what still fits: with max 10 and pieces of 8 characters, the first adds 8, the
        // second 10 - 8 = 2 and later ones none.
        line.append(text.substr(0, max - std::min(max, line.size())));
        if (ends) break;
    }
    return line;
}

// The answer is returned unchecked, even when it is the default, so callers must test its range
// before indexing with it.
int Console::ask_satellite(const char* prompt, bool echo_it) {
    // The prompt names the default where it holds "%d".
    std::string text = prompt;
    // The default is put in as text and the result printed with fputs, so the prompt is never used
    // as a format string.
    if (const auto at = text.find("%d"); at != std::string::npos)
        text.replace(at, 2, std::to_string(options_.sat_num_default));
    std::fputs(text.c_str(), stdout);
    const int n = read_number_from_stdin(options_.sat_num_default);
    if (echo_it) echo(n);
    return n;
}

void Console::echo(int value) {
    std::printf("Scelto:%d\n", value);
}

// --- daemon control ---

void Console::pause_ms(int ms) {
    clock_.sleep_us(static_cast<unsigned int>(ms) * 1000U);
}

// On success the daemon counts as stopped and the bus belongs to this console. On failure BusBusy
// leaves the entry before it sends anything.
void Console::take_bus_or_throw() {
    std::puts("stop sat.out");
    const auto line = host_.take_bus();
    if (!line) {
        // The holder (the panel, another console) starts the daemon again when it is done.
        daemon_ = DaemonState::running;
        std::printf("bus occupato da un altro programma: nessun invio\n");
        throw BusBusy{};
    }
    // The requests pass on these autosensing and gpio_exist values, so they must come after a
    // successful take.
    line_ = *line;
    daemon_ = DaemonState::stopped;
    pause_ms(200);
}

void Console::release_and_start(bool pt100) {
    pause_ms(200);
    std::puts(pt100 ? "run sat.out in mode --PT100, su modbus ora valori in centesimi di Ohm"
                    : "run sat.out");
    // The bus is released before the start because the running daemon holds it itself.
    host_.release_bus();
    host_.start_daemon(pt100);
    daemon_ = pt100 ? DaemonState::pt100 : DaemonState::running;
}

void Console::stop_sat() {
    check_end();
    take_bus_or_throw();
}

// Unlike stop_sat and start_sat_pt100, this does not look for an end signal, so the normal daemon
// can still be started after one has arrived.
void Console::start_sat() {
    release_and_start(false);
}

void Console::start_sat_pt100() {
    check_end();
    release_and_start(true);
}

// --- bus requests ---

int Console::sat_read_adc_values(int n, std::uint8_t ec, sat::Payload& out) {
    // A pending end signal is thrown before the request goes out, so it does not cut an exchange
    // short. The requests below do the same.
    check_end();
    return sat::sat_read_adc_values(bus_, low_byte(n), ec, out, line_.autosensing,
                                    line_.gpio_exist);
}

int Console::sat_read_values(int n, int cmd, int cmdv, std::uint8_t ec, sat::Payload& out) {
    check_end();
    return sat::sat_read_values(bus_, low_byte(n), low_byte(cmd), low_byte(cmdv), ec, out,
                                line_.autosensing, line_.gpio_exist);
}

int Console::sat_set_single_values(int n, int cmd, int cmdv, std::uint8_t ec, sat::Payload& out) {
    check_end();
    return sat::sat_set_single_values(bus_, low_byte(n), low_byte(cmd), low_byte(cmdv), ec, out,
                                      line_.autosensing, line_.gpio_exist);
}

int Console::sat_set_values(int n, int cmd, int cmdv, std::uint8_t ec, const sat::Data& data) {
    check_end();
    return sat::sat_set_values(bus_, low_byte(n), low_byte(cmd), low_byte(cmdv), ec, data,
                               line_.autosensing, line_.gpio_exist);
}

int Console::sat_set_cal_values(int n, int page, std::uint8_t ec, const sat::Data& data) {
    check_end();
    return sat::sat_set_cal_values(bus_, low_byte(n), low_byte(page), ec, data, line_.autosensing,
                                   line_.gpio_exist);
}

int Console::sat_set_e_read_values(int n, int cmd, int cmdv, std::uint8_t ec, const sat::Data& data,
                                   sat::Payload& out) {
    check_end();
    return sat::sat_set_e_read_values(bus_, low_byte(n), low_byte(cmd), low_byte(cmdv), ec, data,
                                      out, line_.autosensing, line_.gpio_exist);
}

// Here the caller chooses the wait, and the line data from take_bus is not used.
int Console::read_pdu_slave(int n, std::uint8_t ec, sat::SlavePdu& out, int timeout_ms) {
    check_end();
    return sat::read_pdu_slave(bus_, low_byte(n), ec, out, timeout_ms);
}

// --- settings and image ---

bool Console::read_settings() {
    // Loaded into a local image first, so a failed read leaves tables_ as it was. work_ and read_
    // are not touched in either case.
    sat::SatOmuBytes loaded{};
    const sat::Load r = sat::load_settings_file(paths_.sat_omu, loaded);
    if (r == sat::Load::missing) std::puts("fp == null");
    // A file longer than expected is accepted. A short one fails without a message, which is left
    // to the caller.
    if (r != sat::Load::ok && r != sat::Load::long_file) return false;
    tables_ = loaded;
    if (options_.b_stampa_iniz) print_settings_echo();
    return true;
}

// Follows read_settings, except that a missing file is not reported either.
bool Console::read_settings_fune_rotom() {
    sat::SatFrBytes loaded{};
    const sat::Load r = sat::load_settings_file(paths_.sat_f_r_omu, loaded);
    if (r != sat::Load::ok && r != sat::Load::long_file) return false;
    fr_tables_ = loaded;
    if (options_.b_stampa_iniz) print_rope_echo();
    return true;
}

void Console::print_settings_echo() const {
    for (std::size_t s = 0; s < sat::SATS; ++s) {
        const auto rec = sat::sat_record(tables_, s);
        const int n = static_cast<int>(s) + 1;
        // Start of the record in the whole file: for SAT3, s is 2 and base is two record sizes.
        // Adding a field's offset gives the printed pos_buffer.
        const int base = static_cast<int>(s * sat::SAT_RECORD_SIZE);
        std::printf("ADC SAT%d enable:%d \n", n, rec.sat_id());
        std::printf("SAT%d sat_num_cicli:%d  pos_buffer:%d \n", n, rec.sat_number_of_samples(),
                    base + static_cast<int>(sat::SAT_NUMBER_OF_SAMPLES));
        std::printf("SAT%d type:%d  pos_buffer:%d \n", n, rec.sat_type(),
                    base + static_cast<int>(sat::SAT_TYPE));
        std::printf("SAT%d float:%d  pos_buffer:%d \n", n, rec.sat_float_array(),
                    base + static_cast<int>(sat::SAT_FLOAT_ARRAY));
        std::puts("");
    }
    // Channel details are printed for the first nine satellites, while the loop above covers all
    // sat::SATS records.
    for (std::size_t s = 0; s < 9; ++s) {
        const auto rec = sat::sat_record(tables_, s);
        const int n = static_cast<int>(s) + 1;
        const int base = static_cast<int>(s * sat::SAT_RECORD_SIZE);
        for (int ch = 0; ch < 8; ++ch)
            std::printf("OPERATING MODE ADC SAT%d , pos_buffer:%d  channel:%d = %d\n", n,
                        base + static_cast<int>(sat::SAT_CH_MODE) + ch, ch, rec.sat_ch_mode(ch));
        std::puts("");
        for (int m = 1; m <= 3; ++m)
            for (int ch = 0; ch < 8; ++ch) {
                const std::size_t pos = sat::offset_pos(m, ch);
                // Shows the signed value beside its raw bytes, high byte first: HIGH:ff LOW:9c
                // goes with DEC:-100.
                std::printf(
                    "OFFSET ADC SAT%d , pos_buffer:%d, mode:%d  channel:%d = DEC:%d - "
                    "HIGH:%x LOW:%x \n",
                    n, base + static_cast<int>(pos), m, ch, rec.sat_ch_offset(m, ch),
                    rec.bytes()[pos], rec.bytes()[pos + 1]);
            }
        std::puts("");
        constexpr std::array<const char*, 3> names{"VG", "CC", "VP"};
        for (int m = 1; m <= 3; ++m) {
            // pos_buff is the position of the reference (rif). The deviation (nlv), though printed
            // first, lies two bytes further on.
            for (int ch = 0; ch < 8; ++ch)
                std::printf("%s sat%d ch:%d pos_buff:%d nlv:%d rif:%d\n",
                            names[static_cast<std::size_t>(m - 1)], n, ch,
                            base + static_cast<int>(sat::cal_ref_pos(m, ch)),
                            rec.sat_cal_val(m, ch), rec.sat_cal_ref(m, ch));
            std::puts("");
        }
    }
}

// Satellites are counted from 0 here, unlike in the settings echo, which counts from 1.
void Console::print_rope_echo() const {
    for (std::size_t s = 0; s < sat::SATS; ++s) {
        const auto rec = sat::fr_record(fr_tables_, s);
        const int i = static_cast<int>(s);
        std::printf("\nLENGTH_HALF_ROPE_0[%d]: %d \n", i, rec.length_half_rope(0));
        std::printf("LENGTH_HALF_ROPE_1[%d]: %d \n", i, rec.length_half_rope(1));
        std::printf("LENGTH_HALF_ROPE_2[%d]: %d \n", i, rec.length_half_rope(2));
        std::printf("LENGTH_HALF_ROPE_3[%d]: %d \n", i, rec.length_half_rope(3));
        std::printf("LUNGH_ARRAY_MEDIA[%d]: %d \n", i, rec.lungh_array_media());
        std::printf("GAP_SALTA_ROTOMEDIA[%d]: %d \n", i, rec.gap_salta_rotomedia());
    }
}

// Merges by whole records: if this console changed satellite 2 and the panel satellite 5, the file
// ends up with both. If both changed the same satellite, this console's record replaces the other
// entirely.
void Console::salva_file_satomu() {
    check_end();
    std::puts("\nSalvo nel file sat.omu");
    // Another writer (the panel, the daemon's recall) may have changed other records since the
    // working copy was read: only the records changed here replace theirs.
    const os::Fd lock = os::lock_settings_file(paths_.sat_omu, clock_);
    sat::SatOmuBytes file{};
    // A lock that could not be had is treated like a missing file, so nothing is written without
    // it. The lock lasts until the function returns, covering read, merge and write.
    const sat::Load r = lock ? sat::load_settings_file(paths_.sat_omu, file) : sat::Load::missing;
    if (r != sat::Load::ok && r != sat::Load::long_file) {
        std::printf("Error while saving settings.. Please try again. \n");
        return;
    }
    for (std::size_t s = 0; s < sat::SATS; ++s) {
        const auto mine = sat::sat_record(work_, s).bytes();
        if (std::ranges::equal(mine, sat::sat_record(read_, s).bytes())) continue;
        std::ranges::copy(mine, sat::sat_record(file, s).bytes().begin());
    }
    if (write_file_atomic(paths_.sat_omu, file)) {
        // Both copies take the merged file, so the next save compares against what is now on disk.
        // After a failed write they stay as they were, and the changes still count as unsaved.
        work_ = file;
        read_ = file;
        std::printf("Done\n");
    } else {
        std::printf("Error while saving settings.. Please try again. \n");
    }
}

// True only if the daemon holds the bus and the satellite's status is 0. It also refreshes
// data_array_, so callers can use shown_value right after it. s is not checked here: the entries
// reject a bad number with refused first.
bool Console::may_measure(int s) {
    if (host_.daemon_holds_bus()) {
        memory_refresh();
        const auto at = data_array_.begin() +
                        static_cast<std::ptrdiff_t>(sat_block_offset(static_cast<std::size_t>(s)));
        // Status 0 is four zero bytes in either layout.
        if (std::all_of(at, at + SLOT_SIZE, [](std::uint8_t b) { return b == 0; })) return true;
    }
    std::printf("%s", MEASURE_REFUSED);
    return false;
}

// Modes 5 and 6 share the offset fields of 1 and 2. 0 means no offset field, as for mode 0 or 4,
// and must not be used as a group.
int Console::offset_group(int mode) {
    if (mode >= 1 && mode <= 3) return mode;
    if (mode == 5) return 1;
    if (mode == 6) return 2;
    return 0;
}

// Reads the file as last loaded, not the changes in work_: a new mode shows up here only after a
// save and another read_settings.
int Console::table_mode(int s, int ch) const {
    return sat::sat_record(tables_, static_cast<std::size_t>(s)).sat_ch_mode(ch);
}

// A channel whose mode has no offset field counts as having offset 0.
int Console::table_offset(int s, int ch) const {
    const int group = offset_group(table_mode(s, ch));
    return group == 0
               ? 0
               : sat::sat_record(tables_, static_cast<std::size_t>(s)).sat_ch_offset(group, ch);
}

void Console::memory_refresh() {
    host_.memory_refresh(data_array_);
}

// Reads the last copy without refreshing it, so several channels can be taken from one moment. The
// high byte comes first: 0x03 and 0xE8 give 1000.
int Console::shown_value(int s, int ch) const {
    // The position is computed from these arguments and used on the array unchecked, so a bad pair
    // has to stop here.
    if (s < 0 || s >= static_cast<int>(sat::SATS) || ch < 0 || ch >= 8)
        throw std::out_of_range("satellite channel");
    const std::size_t pos =
        sat_channel_offset(static_cast<std::size_t>(s), static_cast<std::size_t>(ch));
    return bytes_to_signed_integer(data_array_[pos], data_array_[pos + 1]);
}

void Console::install_interrupt() {
    // Reset before the handler is installed: the other way round, an interrupt arriving in between
    // would be overwritten and lost.
    keepRunning = 1;
    host_.install_interrupt_handler();
}

}  // namespace omu::sattool
