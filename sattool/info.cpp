// The entries that only read or test a satellite: the information page, the generic command, the
// two communication tests and the export of the calibration files.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "os/text_format.h"
#include "sat/protocol.h"
#include "sattool/entries.h"

namespace omu::sattool {

namespace {

using sat::Cmd;
using sat::payload_word;

// Runs the menu entries that question or exercise one satellite, and the export that packs the
// calibration files into an archive. A handler gets its satellite number first, brackets its bus
// requests with stop_sat and start_sat, and shows an answer's fields when the request returned
// sat::OK; the two communication tests print a line after a failed request too. The menu finds the
// handlers through the table behind info_entries. An exception thrown between stop_sat and
// start_sat skips the restart here, and Console::run and run_choice deal with it.
constexpr int PAGES = 9;
constexpr int PAGE_PAUSE_MS = 100;

// The type is taken from the record at the time of the call, and a number other than 1, 2 or 3
// gives "da definire".
const char* type_name(const sat::IdentityRecord& id) {
    return sat_type_conversion(id.type());
}

// Shared by the information page and the export. Call it only after an identity_read that returned
// OK, because it prints the record without a check. The serial is padded to five digits, so 42
// shows as QM-DEV00042.
void print_versions_serial_gender(int n, const sat::IdentityRecord& id) {
    const auto fw = id.fw();
    const auto hw = id.hw();
    std::printf("SAT[%d] FW ver:%d.%d.%d\n", n, fw[0], fw[1], fw[2]);
    std::printf("SAT[%d] HW ver:%d.%d.%d\n", n, hw[0], hw[1], hw[2]);
    std::printf("SAT[%d] Quarmel S/N:QM-DEV%05d\n", n, id.serial());
    std::printf("SAT[%d] Gender:%d (%s)\n", n, id.type(), type_name(id));
}

// The four 16-bit values at the head of an answer, as the generic command shows them.
void print_value_lines(const char* name, const sat::Payload& b) {
    // Value k takes bytes 2k and 2k+1, low byte first, so the four lines cover bytes 0 to 7 and
    // the rest of the answer is not shown.
    for (std::size_t k = 0; k < 4; ++k)
        std::printf("  %s:%d low:%d high:%d value(16bit):%d\n", name, static_cast<int>(k), b[2 * k],
                    b[2 * k + 1], payload_word(b, 2 * k));
}

Closing information_page(Console& console) {
    std::puts("\nSCELTO Lettura info dal satellite Y");
    const int n = console.ask_satellite(
        "Scegli il SATELLITE da cui prelevare le info (1 to 9) (solo enter %d) ?:", true);
    // Stopped only after the satellite number is in, so the daemon is not down while the
    // technician thinks. If another program holds the bus this throws BusBusy and the two calls
    // below are skipped.
    console.stop_sat();
    print_info_satellite(console, n);
    console.start_sat();
    return Closing::prompt;
}

// --- generic command ---

template <std::size_t N>
bool among(const std::array<int, N>& list, int cmd) {
    return std::ranges::find(list, cmd) != list.end();
}

// Commands for which the technician is asked a CMDV. A command left out of this list goes out with
// CMDV 1, so a new command that takes a page or a value must be added here as well as to one of
// the lists below.
constexpr std::array<int, 9> ASKS_CMDV{
    Cmd::samples_write,    Cmd::pr6_write,         Cmd::frequency_write,
    Cmd::relay_page_read,  Cmd::frame_delay_write, Cmd::id_check,
    Cmd::calibration_read, Cmd::calibration_write, Cmd::relay_page_write};
// Commands whose only parameter is the CMDV, with no data to type. first_start_clear and restart
// are not in ASKS_CMDV and therefore go out with 1.
constexpr std::array<int, 7> SINGLE_SETS{
    Cmd::samples_write,     Cmd::pr6_write, Cmd::frequency_write, Cmd::frame_delay_write,
    Cmd::first_start_clear, Cmd::id_check,  Cmd::restart};
// Commands that go through sat_read_values. The lists are disjoint, and generic_command relies on
// that to pick one call per command.
constexpr std::array<int, 7> READS{
    Cmd::label_read,           Cmd::identity_read, Cmd::relay_page_read, Cmd::frame_delay_read,
    Cmd::rolling_average_read, Cmd::rope_read,     Cmd::calibration_read};
// Commands for which data is typed before sending; typed_pairs says how much.
constexpr std::array<int, 6> DATA_SETS{Cmd::calibration_write,     Cmd::hw_serial_write,
                                       Cmd::label_write,           Cmd::rope_write,
                                       Cmd::rolling_average_write, Cmd::relay_page_write};

// How many 16-bit values the technician types for a command with data.
int typed_pairs(int cmd, int cmdv) {
    // A calibration write depends on its page: the reference page takes four values, the other
    // pages take the eight of the last line. The number of questions is twice the result, since
    // low and high bytes are typed separately.
    if (cmd == Cmd::rope_write || (cmd == Cmd::calibration_write && cmdv == sat::REFERENCE_PAGE))
        return 4;
    if (cmd == Cmd::hw_serial_write) return 3;
    if (cmd == Cmd::rolling_average_write) return 2;
    return 8;
}

// Chooses the request by looking the command up in the lists above: ADC read, single set or read,
// then data set. Only a request that returns OK prints an answer, and each branch runs on to the
// same pause and daemon start.
Closing generic_command(Console& console) {
    std::puts("\nSCELTO Send CMD to satellite Y");
    const int n = console.ask_satellite(
        "Scegli il SATELLITE a cui inviare il comando (1 to 9) (solo enter %d) ?:", true);
    const int cmd = console.ask("Scegli il Command number CMD (solo enter CMD=10) ?:", 10);
    Console::echo(cmd);
    // The value sent when the command is not in ASKS_CMDV.
    int cmdv = 1;
    if (among(ASKS_CMDV, cmd)) {
        cmdv = console.ask("Inserisci il CMDV (solo enter CMDV=1) ?:", 1);
        Console::echo(cmdv);
    }
    // The command and CMDV are known by now, but the data bytes of a DATA_SETS command are still
    // typed with the daemon stopped. If the input ends there, EndOfInput leaves this function and
    // Console::end_of_input starts the daemon.
    console.stop_sat();
    // The satellite acknowledges the byte that went out.
    const int sent_cmdv = low_byte(cmdv);
    // Starts at zero and is filled by whichever request the branches below make.
    sat::Payload b{};
    if (cmd == Cmd::adc_values_read) {
        if (console.sat_read_adc_values(n, 1, b) == sat::OK) {
            std::printf("SAT[%d] cmd:%d \n", n, Cmd::adc_values_read);
            print_value_lines("CH", b);
        }
    } else if (among(SINGLE_SETS, cmd) || among(READS, cmd)) {
        // Both kinds of command return their answer in b, so they share the printing below and
        // differ only in the call.
        const int r = among(SINGLE_SETS, cmd) ? console.sat_set_single_values(n, cmd, cmdv, 1, b)
                                              : console.sat_read_values(n, cmd, cmdv, 1, b);
        if (r == sat::OK) {
            // Shows the byte that was sent, not the number typed: 257 appears as 1 and -1 as 255.
            std::printf("SAT[%d] CMD:%d CMDV:%d ACK\n", n, cmd, sent_cmdv);
            print_value_lines("PDUS", b);
        }
    } else if (among(DATA_SETS, cmd)) {
        // Zeroed first, so bytes beyond the typed pairs go out as zero; with two pairs only bytes
        // 0 to 3 can differ from it.
        sat::Data data{};
        const int pairs = typed_pairs(cmd, cmdv);
        // Pair k fills bytes 2k (low) and 2k+1 (high). To send 300 the technician types 44 and
        // then 1, as 44 + 256 * 1 = 300. A number above 255 keeps only its low eight bits, so
        // typing 300 as the low byte also stores 44.
        for (int k = 0; k < pairs; ++k) {
            const auto at = 2 * static_cast<std::size_t>(k);
            std::printf("Inserisci  PDUMaster:%d low (solo enter ZERO)?:", k);
            data[at] = low_byte(console.read_number_from_stdin(0));
            std::printf("Inserisci  PDUMaster:%d High (solo enter ZERO)?:", k);
            data[at + 1] = low_byte(console.read_number_from_stdin(0));
        }
        if (console.sat_set_e_read_values(n, cmd, cmdv, 1, data, b) == sat::OK) {
            std::printf("SAT[%d] cmd:%d cmdv:%d ACK\n", n, cmd, sent_cmdv);
            print_value_lines("PDUS", b);
        }
    } else {
        // Nothing is sent for such a command. The CMDV shown is 1, because the commands that ask
        // for another value are all in the lists above. The line has no line feed of its own; the
        // closing prompt in run begins with one.
        std::printf("SAT[%d] CMD:%d CMDV:%d    comando non supportato", n, cmd, cmdv);
    }
    // Leaves the bus quiet for 100 ms before the daemon is started, after a failed request too.
    console.pause_ms(PAGE_PAUSE_MS);
    console.start_sat();
    return Closing::prompt;
}

// --- communication tests ---

struct Interval {
    std::int64_t seconds = 0;
    // Stays below one second: the largest remainder, 999999 microseconds, gives 999999000.
    long nanoseconds = 0;
};

// The answers shared by both tests. A count of zero or less makes the loops run no pass, though
// the daemon is still stopped and started.
struct TestPlan {
    int n;
    int count;
    Interval interval;
};

// The questions of both tests. The ranges the prompts name are not enforced, but a negative
// interval is none, and microseconds are split so that no unit overflows.
TestPlan ask_test_plan(Console& console) {
    TestPlan plan{};
    plan.n = console.ask_satellite(
        "Scegli il SATELLITE con cui comunicare (1 to 9) (solo enter per %d) ?:", true);
    plan.count = console.ask("num di richieste?(1-10000) (solo enter per 10):", 10);
    Console::echo(plan.count);
    const int unit = console.ask(
        "intervallo tra una richiesta in secondi o microsec?(0 microsecondi, 1 secondi) "
        "(solo enter per secondi):",
        1);
    Console::echo(unit);
    // Only 0 selects microseconds; any other answer is taken as seconds.
    if (unit == 0) {
        const int us = std::max(
            console.ask(
                "intervallo tra una richiesta e l'altra?(1-2'000'000 microsec) (solo enter per "
                "200'000 microsec):",
                200000),
            0);
        Console::echo(us);
        // Splits the total into whole seconds and the rest: 2500000 microseconds become 2 s and
        // 500000 * 1000 = 500000000 ns.
        plan.interval = {us / 1000000, static_cast<long>(us % 1000000) * 1000L};
    } else {
        const int s = std::max(
            console.ask(
                "intervallo tra una richiesta e l'altra?(1-2'000'000 sec) (solo enter per 1 "
                "sec):",
                1),
            0);
        Console::echo(s);
        plan.interval = {s, 0};
    }
    return plan;
}

// A signal cuts the sleep short, so with a long interval the interrupt key still takes effect at
// once: the caller's loop tests keep_running next.
void wait_interval(Console& console, const Interval& i) {
    console.host().sleep_interval(i.seconds, i.nanoseconds);
}

// Repeats the identity request up to count times and prints one line per request with its result.
// A failure does not end the loop, which lets the technician see how often the satellite misses.
Closing communication_test(Console& console) {
    std::puts("\nSCELTO test comunicazione con il satellite Y");
    const TestPlan plan = ask_test_plan(console);
    // From here on the interrupt key ends the test, not the console with the daemon stopped.
    console.install_interrupt();
    console.stop_sat();
    std::printf("\nInfo Satellite ID:%d; USE CTRL C per stop\n", plan.n);
    // A failed request leaves the last answer in place: its fields are shown again.
    sat::Payload b{};
    // Made once, before the first answer, and read again in each pass. This works only because the
    // record looks into b rather than holding a copy, so b must stay the buffer the request fills.
    const sat::IdentityRecord id(b);
    // keep_running is tested before each request, so an interrupt lets the current pass print its
    // line and then ends the loop.
    for (int i = 0; i < plan.count && console.keep_running(); ++i) {
        const int r = console.sat_read_values(plan.n, Cmd::identity_read, 1, 1, b);
        const auto fw = id.fw();
        const auto hw = id.hw();
        std::printf(
            "SAT[%d] result:%d FW ver:%d.%d.%d  HW ver:%d.%d.%d S/N:QM-DEV%05d  "
            "Gender:%d (%s)\n",
            plan.n, r, fw[0], fw[1], fw[2], hw[0], hw[1], hw[2], id.serial(), id.type(),
            type_name(id));
        wait_interval(console, plan.interval);
    }
    // Reached after the last request and after an interrupt alike, so the daemon comes back in
    // both cases.
    console.start_sat();
    return Closing::prompt;
}

// All outputs on, then all off.
constexpr std::array<std::uint8_t, 2> LED_LEVELS{1, 0};

// One count is an on and an off frame, so the default of 10 sends 20 frames, with the interval
// after each of them.
Closing relay_communication_test(Console& console) {
    std::puts("\nSCELTO test comunicazione con il satellite rele Y");
    const TestPlan plan = ask_test_plan(console);
    // From here on the interrupt key ends the test, not the console with the daemon stopped.
    console.install_interrupt();
    console.stop_sat();
    std::printf("\nSatellite ID:%d all LED On all LED Off; USE CTRL C per stop\n", plan.n);
    sat::Payload b{};
    for (int i = 0; i < plan.count && console.keep_running(); ++i) {
        for (const std::uint8_t level : LED_LEVELS) {
            // Tested here as well as in the outer loop, so an interrupt during the wait after the
            // first frame stops the test before the second is sent.
            if (!console.keep_running()) break;
            sat::Data data{};
            data.fill(level);
            const int r = console.sat_set_e_read_values(plan.n, Cmd::relay_page_write,
                                                        sat::RELAY_OUTPUTS_PAGE, 1, data, b);
            std::printf("SAT[%d]  send result:%d cmdv:%d ", plan.n, r, 1);
            // Printed whatever the result was; until a request has succeeded these are the zeros b
            // started with.
            print_values(b);
            wait_interval(console, plan.interval);
        }
    }
    console.start_sat();
    return Closing::prompt;
}

// --- export ---

Closing export_calibration(Console& console) {
    std::puts("\nSCELTO Export Calibrazione satelliti on Download folder");
    const int n = console.ask_satellite("Scegli SAT (1 to 9) (solo enter per %d) ?:", true);
    std::printf("\nInfo Satellite ID:%d\n", n);
    // The only exchange of this entry: the daemon pauses for it like for every other.
    console.stop_sat();
    sat::Payload b{};
    const int r = console.sat_read_values(n, Cmd::identity_read, 1, 1, b);
    const sat::IdentityRecord id(b);
    if (r == sat::OK) print_versions_serial_gender(n, id);
    // The daemon can run again before the archive is made, since tar works on files and does not
    // need the bus.
    console.start_sat();
    // An unknown satellite still gets its archive, under a name that says so.
    const char* type = r == sat::OK ? type_name(id) : sat_type_conversion(0);
    const int serial = r == sat::OK ? id.serial() : 0;
    std::string archive;
    // With type "AI" and serial 42 the name ends in sat_AI_qmdev00042.tar.gz. Without an answer it
    // is "sat_da definire_qmdev00000.tar.gz"; the space does no harm because the name is passed to
    // tar as one argument. A second export under the same name replaces the first.
    appendf(archive, "%s/sat_%s_qmdev%05d.tar.gz", console.paths().download_dir.c_str(), type,
            serial);
    const std::vector<std::string> args{"-cz",
                                        "-f",
                                        archive,
                                        console.paths().sat_dir,
                                        console.paths().sat_omu,
                                        console.paths().sat_f_r_omu};
    const int status = console.host().run_tar(args);
    if (status == 0)
        std::printf("\nbackup tarature exported into %s\n", archive.c_str());
    else
        std::printf("\nexport non riuscito, tar:%d\n", status);
    return Closing::prompt;
}

// Choice numbers must be unique across the three modules, because the menu runs the first match.
// The text a technician sees is kept separately in menu.cpp, so a new entry needs a line there
// too.
constexpr std::array<Entry, 5> entries{{
    {5, generic_command},
    {180, information_page},
    {200, communication_test},
    {210, relay_communication_test},
    {340, export_calibration},
}};

}  // namespace

std::span<const Entry> info_entries() {
    return entries;
}

// Expects the caller to have stopped the daemon, and leaves starting it to the caller. Each block
// is a request of its own that reuses b: one that fails leaves out its lines and the page goes on
// with the next.
void print_info_satellite(Console& console, int n) {
    std::printf("\nInfo Satellite ID:%d\n", n);
    sat::Payload b{};

    if (console.sat_read_values(n, Cmd::identity_read, 1, 1, b) == sat::OK) {
        const sat::IdentityRecord id(b);
        print_versions_serial_gender(n, id);
        std::printf("SAT[%d] Numero campioni:%d\n", n, id.samples());
        std::printf("SAT[%d] PR6:%d\n", n, id.pr6());
        std::printf("SAT[%d] Sampling Freq:%d\n", n, id.frequency());
        std::printf("SAT[%d] Build Version:%d\n", n, id.build());
        std::printf("SAT[%d] Libero:%d\n", n, id.spare());
    }
    console.pause_ms(PAGE_PAUSE_MS);

    if (console.sat_read_values(n, Cmd::frame_delay_read, 1, 1, b) == sat::OK) {
        std::printf("SAT[%d] Send Frame Delay msec:%d\n", n, b[0]);
        std::printf("SAT[%d] Flag First Start:%d (%s)\n", n, b[16],
                    b[16] == sat::FIRST_START ? "YES" : "NO");
    }
    console.pause_ms(PAGE_PAUSE_MS);

    if (console.sat_read_values(n, Cmd::label_read, 1, 1, b) == sat::OK) {
        std::printf("SAT[%d] Label:", n);
        // The label is shown as numbers and then as characters, so bytes that do not print can
        // still be read.
        for (std::size_t i = 0; i < 16; ++i) std::printf("%d ", b[i]);
        std::putchar('\'');
        for (std::size_t i = 0; i < 16; ++i) std::putchar(b[i]);
        std::printf("'\n");
    }
    console.pause_ms(PAGE_PAUSE_MS);

    if (console.sat_read_values(n, Cmd::rolling_average_read, 1, 1, b) == sat::OK)
        std::printf("SAT[%d] Rotomedia  length:%d gap:%d\n", n, sat::rolling_length(b),
                    sat::rolling_gap(b));
    console.pause_ms(PAGE_PAUSE_MS);

    if (console.sat_read_values(n, Cmd::rope_read, 1, 1, b) == sat::OK)
        std::printf("SAT[%d] Fune +-0:%d +-1:%d +-2:%d +-3:%d \n", n, sat::rope_half_length(b, 0),
                    sat::rope_half_length(b, 1), sat::rope_half_length(b, 2),
                    sat::rope_half_length(b, 3));
    console.pause_ms(PAGE_PAUSE_MS);

    std::puts(
        "SAT Pages\ncmdv:1 Offset Mode1 (10V) (Ch1 low, Ch1 high, Ch2 low, Ch2 high, ...)\n"
        "cmdv:2 Calib Mode1\ncmdv:3 Offset Mode2 (20mA) \ncmdv:4 Calib Mode2\n"
        "cmdv:5 Offset Mode3 (2V) \ncmdv:6 Calib Mode3\ncmdv:7 Offset Mode4 (digital)\n"
        "cmdv:8 Calib Mode4\n"
        "cmdv:9 Calib Ref (Mode1 low, mode1 high, Mode2 low , mode2 high, ..)");
    // The page number is sent as the CMDV and again, through low_byte, as the ec argument; the
    // single requests above pass 1 there.
    for (int p = 1; p <= PAGES; ++p) {
        if (console.sat_read_values(n, Cmd::calibration_read, p, low_byte(p), b) == sat::OK) {
            std::printf("SAT[%d] Param Tarat cmdv:%d ", n, p);
            print_values(b);
        }
        console.pause_ms(PAGE_PAUSE_MS);
    }

    std::puts("");
    if (console.sat_read_values(n, Cmd::relay_page_read, sat::RELAY_CONTROLLER_PAGE, 1, b) ==
        sat::OK) {
        std::printf("SAT[%d] rele FW ver:%d.%d.%d\n", n, b[0], b[1], b[2]);
        std::printf("SAT[%d] rele FW Build ver:%d\n", n, sat::relay_controller_build(b));
    }
    if (console.sat_read_values(n, Cmd::relay_page_read, sat::RELAY_DAUGHTER_PAGE, 1, b) == sat::OK)
        std::printf("SAT[%d] rele DaughterBoard HW ver:%d.%d.%d\n", n, b[0], b[1], b[2]);

    std::puts(
        "SAT Rele Pages\ncmdv:1 Output fire (0:off 1:ON)\ncmdv:2 Actual status (0:off 1:ON)\n"
        "cmdv:3 Default Status (0:off 1:ON)\ncmdv:4 Pic Info\ncmdv:5 Daughter Board Info");
    // Runs to PAGES like the calibration loop, past the five pages named in the heading; a page
    // whose read does not return OK prints nothing. The satellite's type is not looked at before
    // these requests.
    for (int p = 1; p <= PAGES; ++p) {
        if (console.sat_read_values(n, Cmd::relay_page_read, p, low_byte(p), b) == sat::OK) {
            std::printf("SAT[%d] Rele Pages cmdv:%d ", n, p);
            print_values(b);
        }
        console.pause_ms(PAGE_PAUSE_MS);
    }
}

}  // namespace omu::sattool
