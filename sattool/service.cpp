// The entries that write parameters into a satellite's own memory (calibration pages, identity,
// label, sampling and filter parameters, the default sets) and the relay tests. None of them
// changes a file: what they send lives only in the satellite.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "os/byte_functions.h"
#include "os/text_format.h"
#include "sat/protocol.h"
#include "sattool/entries.h"

namespace omu::sattool {

namespace {

using sat::Cmd;

constexpr int STEP_PAUSE_MS = 100;
// label_data writes up to this many bytes into a sat::Data, so it must not exceed the size of that
// type.
constexpr std::size_t LABEL_SIZE = 16;

constexpr const char* HW_TITLE = "\nhw version, inserire sequenzialmente il major, minor e sub";
// Every text passed to ask_satellite holds exactly one %d, the satellite taken on a bare enter.
// Keep that single placeholder when rewording.
constexpr const char* CAL_PROMPT =
    "Scegli il SATELLITE a cui inviare i parametri di calibrazione (1 to 9) (solo enter per %d) "
    "?:";
constexpr const char* DEFAULTS_PROMPT = "Scegli il SATELLITE (1 to 9)(solo enter per %d) ?:";
constexpr const char* RELAY_PROMPT = "Scegli il SATELLITE da testare (1 to 9) (solo enter %d) ?:";
constexpr const char* POWER_CYCLE = "spegnere e riaccendere il satellite rele per provare";

// --- acknowledgement and result lines ---

void line_p(int n, int param) {
    // What stands after "param" depends on the caller: the page for calibration, 213 for the relay
    // defaults, and a fixed 1 or 2 for the other writes. It is not always the command value sent.
    std::printf("SAT[%d] param:%d ACK\n", n, param);
}
void line_q(int n, int cmd, int cmdv) {
    std::printf("SAT[%d] cmd:%d cmdv:%d ACK\n", n, cmd, cmdv);
}
void line_r(int n, int cmd) {
    std::printf("SAT[%d] cmd:%d ACK\n", n, cmd);
}
void line_s(int n, int cmd, int cmdv) {
    std::printf("SAT[%d] cmd:%d cmd_value:%d ACK\n", n, cmd, cmdv);
}

// The relay lines: the head (E, F or G) with the satellite and the exchange counter, then the
// sixteen answer bytes.
enum class Line { e, f, g };
// The number printed as cmdv is the exchange counter, not the command value of 213; in read_back
// it equals the page as well. Heads E and F differ only in the second blank after the bracket.
void relay_line(Line line, int n, int ec, const sat::Payload& b) {
    switch (line) {
        case Line::e:
            std::printf("SAT[%d]  send result cmdv:%d ", n, ec);
            break;
        case Line::f:
            std::printf("SAT[%d] send result cmdv:%d ", n, ec);
            break;
        case Line::g:
            std::printf("SAT[%d] Rele Pages cmdv:%d ", n, ec);
            break;
    }
    print_values(b);
}

// --- request data ---

// A 16-bit value in request data: low byte first.
void put16(sat::Data& data, std::size_t at, int v) {
    // 300 is 0x012C, so 0x2C goes to at and 0x01 to at + 1. The caller must keep both positions
    // inside the data.
    data[at] = signed_integer_to_byte_l(v);
    data[at + 1] = signed_integer_to_byte_h(v);
}

// Fills the whole block, which gives a blank label with ' ' and one common level for all the relay
// outputs with 1 or 2.
sat::Data filled(std::uint8_t value) {
    sat::Data data{};
    data.fill(value);
    return data;
}

// --- calibration pages from the working copy ---

// The file stores its 16-bit values high byte first, the pages want them low byte first.
void put_swapped(sat::Data& page, std::size_t at, const sat::ConstSatRecord& rec, std::size_t pos) {
    // Bytes 01 2C at pos in the record become 2C 01 at position at in the page. The value is never
    // assembled, so its sign plays no part.
    page[at] = rec.bytes()[pos + 1];
    page[at + 1] = rec.bytes()[pos];
}

// Pages 1..6: one value per channel, the offsets (odd pages) or the deviations (even pages) of
// the mode (page + 1) / 2.
sat::Data channel_page(const sat::ConstSatRecord& rec, int page) {
    // The integer division pairs the pages: page 3 gives 4 / 2 = 2 and page 4 gives 5 / 2 = 2, so
    // both belong to mode 2, the first with its offsets and the second with its deviations.
    const int group = (page + 1) / 2;
    sat::Data data{};
    for (int ch = 0; ch < static_cast<int>(sat::CHANNELS); ++ch) {
        const std::size_t pos =
            page % 2 == 1 ? sat::offset_pos(group, ch) : sat::cal_val_pos(group, ch);
        // Channel ch takes bytes 2 * ch and 2 * ch + 1, so channel 3 lands at 6 and 7.
        put_swapped(data, 2 * static_cast<std::size_t>(ch), rec, pos);
    }
    return data;
}

// The satellite keeps one reference per mode: channel 0's.
sat::Data reference_page(const sat::ConstSatRecord& rec, int first_group) {
    // The slot depends on the mode and not on first_group: mode 3 is at bytes 4 and 5 in either
    // case. With first_group 3 the slots of modes 1 and 2 stay zero in the page that is sent.
    sat::Data data{};
    for (int group = first_group; group <= 3; ++group)
        put_swapped(data, 2 * static_cast<std::size_t>(group - 1), rec, sat::cal_ref_pos(group, 0));
    return data;
}

sat::ConstSatRecord stored_record(Console& console, int n) {
    const sat::SatOmuBytes& copy = console.working_copy();
    // Satellites count from 1 and records from 0, so satellite 9 reads record 8. n must be at
    // least 1, since 0 would turn into a huge unsigned index; callers test refused(n) first.
    return sat::sat_record(copy, static_cast<std::size_t>(n - 1));
}

void send_page(Console& console, int n, const char* title, int page, const sat::Data& data) {
    std::puts(title);
    // A page not answered with OK only lacks its ACK line. The caller carries on with the next
    // page, so the operator has to look for the missing line.
    if (console.sat_set_cal_values(n, page, 1, data) == sat::OK) line_p(n, page);
}

void zero_pages(Console& console, int n) {
    const sat::Data zeros{};
    for (int p = 1; p <= sat::CALIBRATION_PAGES; ++p) {
        if (console.sat_set_cal_values(n, p, 1, zeros) == sat::OK) line_p(n, p);
        console.pause_ms(STEP_PAUSE_MS);
    }
}

Closing reset_calibration_pages(Console& console) {
    std::puts("\nSCELTO reset valori OFFSET e CALIB nel satellite Y ");
    const int n = console.ask_satellite(CAL_PROMPT, false);
    // Each entry stops before its first write and starts again after its last exchange. A new
    // early return therefore belongs above the stop, or the satellites would stay stopped.
    console.stop_sat();
    console.pause_ms(1000);
    zero_pages(console, n);
    console.start_sat();
    return Closing::prompt;
}

Closing send_ai_calibration(Console& console) {
    std::puts("\nSCELTO invia valori AI calib e offset salvati nel sat.omu al satellite Y");
    const int n = console.ask_satellite(
        "Scegli il SATELLITE a cui inviare i parametri di calibrazione (1 to 9)(solo enter per %d) "
        "?:",
        false);
    // The pages come from the satellite's record: without one nothing is sent.
    if (refused(n)) return Closing::prompt;
    const auto rec = stored_record(console, n);
    console.stop_sat();
    constexpr std::array<const char*, 6> titles{
        "\nInvio OFFSET MODE1", "\nInvio CALIB(SCOSTAMENTO) MODE1",
        "\nInvio OFFSET MODE2", "\nInvio CALIB(SCOSTAMENTO) MODE2",
        "\nInvio OFFSET MODE3", "\nInvio CALIB(SCOSTAMENTO) MODE3"};
    for (int page = 1; page <= 6; ++page)
        send_page(console, n, titles[static_cast<std::size_t>(page - 1)], page,
                  channel_page(rec, page));
    send_page(console, n, "\nInvio REF MODE 1, 2, 3", sat::REFERENCE_PAGE, reference_page(rec, 1));
    console.start_sat();
    return Closing::prompt;
}

Closing send_pt100_calibration(Console& console) {
    std::puts(
        "\nSCELTO invia OFFSET MODE 3, CALIB MODE 3, REF MODE 3, salvati nel sat.omu al "
        "satellite Y");
    const int n = console.ask_satellite(CAL_PROMPT, false);
    if (refused(n)) return Closing::prompt;
    const auto rec = stored_record(console, n);
    console.stop_sat();
    // On a PT100 channel the mode-3 offset is X1, the deviation X2 and the reference Y1, Y2.
    send_page(console, n, "\nInvio OFFSET MODE3", 5, channel_page(rec, 5));
    send_page(console, n, "\nInvio CALIB(SCOSTAMENTO) MODE3", 6, channel_page(rec, 6));
    send_page(console, n, "\nInvio REF MODE3", sat::REFERENCE_PAGE, reference_page(rec, 3));
    console.start_sat();
    return Closing::prompt;
}

// --- identity, label, sampling and filters ---

void send_rope(Console& console, int n, const std::array<int, 4>& rope) {
    std::puts("\nInvio fune");
    sat::Data data{};
    for (std::size_t k = 0; k < rope.size(); ++k) put16(data, 2 * k, rope[k]);
    if (console.sat_set_values(n, Cmd::rope_write, 1, 1, data) == sat::OK) line_p(n, 1);
}

void send_rolling(Console& console, int n, const char* title, int length, int gap) {
    std::puts(title);
    sat::Data data{};
    put16(data, 0, length);
    put16(data, 2, gap);
    if (console.sat_set_values(n, Cmd::rolling_average_write, 1, 1, data) == sat::OK) line_p(n, 2);
}

Closing send_rope_and_rolling(Console& console) {
    std::puts("\nSCELTO invia fune e rotomedia al satellite Y");
    const int n = console.ask_satellite(
        "Scegli il SATELLITE a cui inviare la fune (1 to 9) (solo enter per %d) ?:", true);
    // A braced list is evaluated from left to right, so the four questions appear in this order
    // and each answer lands in its own slot. Ordinary function arguments would not guarantee that.
    const std::array<int, 4> rope{console.ask("fune   0 (solo enter per 10):", 10),
                                  console.ask("fune +-1 (solo enter per 50):", 50),
                                  console.ask("fune +-2 (solo enter per 30):", 30),
                                  console.ask("fune +-3 (solo enter per 30):", 30)};
    const int length = console.ask("lungh array rotomedia (solo enter per 20):", 20);
    const int gap = console.ask("gap_salto_rotomedia (solo enter per 0):", 0);
    // All answers are in before the stop, so the satellites are held only for the writes and not
    // while the operator types.
    console.stop_sat();
    send_rope(console, n, rope);
    send_rolling(console, n, "\nInvio rotomedia", length, gap);
    console.start_sat();
    return Closing::prompt;
}

// Holds the numbers as typed; they are cut to bytes only in send_hw_serial. send_hw_serial_label
// also needs the full serial for its label text.
struct HwSerial {
    int major;
    int minor;
    int sub;
    int serial;
};

HwSerial ask_hw_serial(Console& console) {
    std::puts(HW_TITLE);
    HwSerial v{};
    v.major = console.ask("hw_major (solo enter per 0):", 0);
    v.minor = console.ask("hw_minor (solo enter per 1):", 1);
    v.sub = console.ask("hw_sub (solo enter per 4):", 4);
    v.serial = console.ask("QM serialnumb (inserire solo il valore numerico senza zeri):", 0);
    return v;
}

void send_hw_serial(Console& console, int n, const HwSerial& v) {
    std::puts("\nInvio hw version e qm serial number");
    sat::Data data{};
    data[0] = low_byte(v.major);
    data[1] = low_byte(v.minor);
    data[2] = low_byte(v.sub);
    data[3] = low_byte(v.serial >> 8);
    data[4] = low_byte(v.serial);
    if (console.sat_set_values(n, Cmd::hw_serial_write, 1, 1, data) == sat::OK) line_p(n, 1);
}

// A label as the satellite stores it: 16 characters, blanks after the text.
sat::Data label_data(const std::string& text) {
    // Starting from blanks does the padding, and the loop bound cuts longer text at 16 characters.
    // No terminating zero is stored, so the result must not be handled as a C string.
    sat::Data data = filled(' ');
    for (std::size_t i = 0; i < text.size() && i < LABEL_SIZE; ++i)
        data[i] = static_cast<std::uint8_t>(text[i]);
    return data;
}

void send_label(Console& console, int n, const sat::Data& label) {
    std::puts("\nInvio label");
    if (console.sat_set_values(n, Cmd::label_write, 1, 1, label) == sat::OK) line_p(n, 2);
}

Closing send_label_hw_serial(Console& console) {
    std::puts("\nSCELTO invia Label, HW, S/N al satellite Y");
    const int n = console.ask_satellite("Scegli il SATELLITE (1 to 9) (solo enter %d) ?:", true);
    const HwSerial v = ask_hw_serial(console);
    // fputs adds no newline, unlike puts, which keeps the cursor behind the prompt while the label
    // is typed.
    std::fputs("label max 16 character:", stdout);
    const sat::Data label = label_data(console.read_text_line(LABEL_SIZE));
    console.stop_sat();
    send_hw_serial(console, n, v);
    send_label(console, n, label);
    console.start_sat();
    return Closing::prompt;
}

Closing send_hw_serial_label(Console& console) {
    std::puts("\nSCELTO invia HW, S/N al satellite Y");
    const int n = console.ask_satellite(
        "Scegli il SATELLITE a cui inviare HW e S/N  (1 to 9) (solo enter %d) ?:", true);
    const HwSerial v = ask_hw_serial(console);
    console.stop_sat();
    send_hw_serial(console, n, v);
    std::string text;
    // The serial is padded to five digits, so 42 gives QM-DEV00042, 11 characters that label_data
    // extends with blanks. Even a ten-digit number just fits, at 6 + 10 = 16.
    appendf(text, "QM-DEV%05d", v.serial);
    const sat::Data label = label_data(text);
    std::printf("Label will be:\"");
    // Printed byte by byte because the label has no terminator; the padding blanks show up between
    // the quotes.
    for (const auto c : label) std::putchar(c);
    std::printf("\"");
    send_label(console, n, label);
    // Reads the satellite back after both writes and before start_sat, so the operator sees the
    // result while the satellites are still held.
    print_info_satellite(console, n);
    console.start_sat();
    return Closing::prompt;
}

// The frequency, the number of samples and PR6, each in its command value.
void send_single(Console& console, int n, int cmd, int value) {
    sat::Payload b{};
    if (console.sat_set_single_values(n, cmd, value, 1, b) == sat::OK) line_p(n, 1);
    console.pause_ms(STEP_PAUSE_MS);
}

Closing send_sampling(Console& console) {
    std::puts("\nSCELTO invia numero campioni, pr6, freq di campionamento al satellite Y");
    const int n = console.ask_satellite(
        "Scegli il SATELLITE a cui inviare la fune (1 to 9) (solo enter per %d) ?:", true);
    const int samples = console.ask("num_campioni (2 to 16 solo pari) (solo enter per 16):", 16);
    const int pr6 = console.ask("pr6 (0 to 100) (solo enter per 77):", 77);
    const int frequency = console.ask("freq_campionamento (50, 60 ) (solo enter per 50):", 50);
    console.stop_sat();
    std::printf("\nInvio freq_campionamento:%d\n", frequency);
    send_single(console, n, Cmd::frequency_write, frequency);
    std::printf("\nInvio num_campioni:%d\n", samples);
    send_single(console, n, Cmd::samples_write, samples);
    std::printf("\nInvio pr6:%d\n", pr6);
    send_single(console, n, Cmd::pr6_write, pr6);
    console.start_sat();
    return Closing::prompt;
}

Closing send_daughter_hw(Console& console) {
    std::puts("\nSCELTO invia HW version alla Daughter board del satellite rele Y");
    const int n = console.ask_satellite(
        "Scegli il SATELLITE a cui inviare HW version  (1 to 9) (solo enter %d) ?:", true);
    std::puts(HW_TITLE);
    sat::Data data{};
    data[0] = low_byte(console.ask("hw_major (solo enter per 0):", 0));
    data[1] = low_byte(console.ask("hw_minor (solo enter per 0):", 0));
    data[2] = low_byte(console.ask("hw_sub (solo enter per 3):", 3));
    console.stop_sat();
    std::puts("\nInvio hw version");
    if (console.sat_set_values(n, Cmd::relay_page_write, sat::RELAY_DAUGHTER_PAGE, 1, data) ==
        sat::OK)
        line_s(n, Cmd::relay_page_write, sat::RELAY_DAUGHTER_PAGE);
    console.start_sat();
    return Closing::prompt;
}

// --- default parameter sets ---

void default_single(Console& console, int n, int cmd, int value) {
    sat::Payload b{};
    if (console.sat_set_single_values(n, cmd, value, 1, b) == sat::OK) line_r(n, cmd);
    console.pause_ms(STEP_PAUSE_MS);
}

void default_relay_set(Console& console, int n, int cmdv, const sat::Data& data) {
    if (console.sat_set_values(n, Cmd::relay_page_write, cmdv, 1, data) == sat::OK)
        line_p(n, Cmd::relay_page_write);
    console.pause_ms(STEP_PAUSE_MS);
}

void default_set(Console& console, bool relay, int restart_wait_ms) {
    const int n = console.ask_satellite(DEFAULTS_PROMPT, false);
    console.stop_sat();

    std::puts("\nInvio hw version=0.1.4 e qm serial number=0");
    sat::Data identity{};
    identity[1] = 1;
    identity[2] = 4;
    if (console.sat_set_values(n, Cmd::hw_serial_write, 1, 1, identity) == sat::OK)
        line_q(n, Cmd::hw_serial_write, 1);
    console.pause_ms(STEP_PAUSE_MS);

    std::printf("\nInvio freq_campionamento:%d\n", 50);
    default_single(console, n, Cmd::frequency_write, 50);
    std::printf("\nInvio num_campioni:%d\n", 16);
    default_single(console, n, Cmd::samples_write, 16);
    std::printf("\nInvio pr6:%d\n", 77);
    default_single(console, n, Cmd::pr6_write, 77);

    std::puts("\nInvio label");
    if (console.sat_set_values(n, Cmd::label_write, 1, 1, filled(' ')) == sat::OK)
        line_q(n, Cmd::label_write, 1);
    console.pause_ms(STEP_PAUSE_MS);

    std::printf("\nInvio Frame Delay msec:%d\n", 50);
    default_single(console, n, Cmd::frame_delay_write, 50);

    send_rope(console, n, {10, 50, 30, 30});
    console.pause_ms(STEP_PAUSE_MS);
    send_rolling(console, n, "\nInvio rotomedia e gap", 20, 0);
    console.pause_ms(STEP_PAUSE_MS);

    zero_pages(console, n);

    if (relay) {
        default_relay_set(console, n, sat::RELAY_OUTPUTS_PAGE, sat::Data{});
        default_relay_set(console, n, sat::RELAY_DEFAULTS_PAGE, sat::Data{});
        sat::Data daughter{};
        daughter[2] = 4;
        default_relay_set(console, n, sat::RELAY_DAUGHTER_PAGE, daughter);
    }

    std::printf("\nRiavvio il sat num:%d\nAttendo 5 secondi", n);
    sat::Payload b{};
    if (console.sat_set_single_values(n, Cmd::restart, 1, 1, b) == sat::OK) line_r(n, Cmd::restart);
    console.pause_ms(STEP_PAUSE_MS);
    // Longer than the text says: the satellite must have booted before it is read back.
    console.pause_ms(restart_wait_ms);
    print_info_satellite(console, n);
    console.start_sat();
}

Closing relay_defaults(Console& console) {
    std::puts("\nSCELTO set Rele' default value nel satellite Y");
    default_set(console, true, 9000);
    return Closing::prompt;
}

Closing analog_defaults(Console& console) {
    std::puts("\nSCELTO set AI default value nel satellite Y");
    default_set(console, false, 8000);
    return Closing::prompt;
}

// --- rotary-switch ID check ---

Closing rotary_switch_check(Console& console) {
    std::puts("\nSCELTO set satellite Y on rotary switch ID check");
    const int n =
        console.ask_satellite("Scegli il SATELLITE (1 to 9) (solo enter per %d) ?:", false);
    console.stop_sat();
    std::printf("\nInvio ID check mode");
    sat::Payload b{};
    if (console.sat_set_single_values(n, Cmd::id_check, 1, 1, b) == sat::OK)
        line_q(n, Cmd::id_check, 1);
    console.install_interrupt();
    std::puts("Premere CTRL-C per interrompere");
    // In this mode the satellite sends its switch position by itself, as answers to counter 1.
    while (console.keep_running()) {
        sat::SlavePdu pdu{};
        if (console.read_pdu_slave(n, 1, pdu, 300) == sat::OK) {
            if (pdu[3] == sat::NACK) std::printf("sat:%d NACK\n", n);
            std::printf("Switch ID:%d\n", pdu[sat::PAYLOAD_OFFSET]);
        }
        console.pause_ms(200);
    }
    console.start_sat();
    return Closing::prompt;
}

// --- relay tests ---

// Pages 1..3 (commanded outputs, actual status, default status), each with its own counter.
void read_back(Console& console, int n) {
    for (int p = 1; p <= 3; ++p) {
        sat::Payload b{};
        if (console.sat_read_values(n, Cmd::relay_page_read, p, low_byte(p), b) == sat::OK)
            relay_line(Line::g, n, p, b);
        console.pause_ms(STEP_PAUSE_MS);
    }
}

// Command 213 value 1 with its answer, the result line, the pause and the read-back.
void set_outputs(Console& console, int n, Line head, int ec, const sat::Data& data) {
    sat::Payload b{};
    if (console.sat_set_e_read_values(n, Cmd::relay_page_write, sat::RELAY_OUTPUTS_PAGE,
                                      low_byte(ec), data, b) == sat::OK)
        relay_line(head, n, ec, b);
    console.pause_ms(STEP_PAUSE_MS);
    read_back(console, n);
}

// Command 213 value 3, line Q as the technicians know it (13 for 213), the pause and read-back.
void set_defaults(Console& console, int n, const sat::Data& data) {
    if (console.sat_set_values(n, Cmd::relay_page_write, sat::RELAY_DEFAULTS_PAGE, 1, data) ==
        sat::OK)
        line_q(n, 13, sat::RELAY_DEFAULTS_PAGE);
    console.pause_ms(STEP_PAUSE_MS);
    read_back(console, n);
}

void power_cycle_prompt(Console& console) {
    std::printf("%s", POWER_CYCLE);
    std::printf("\nPremere enter quando fatto:");
    // The satellites remain stopped during this wait, since the test calls it between stop_sat and
    // start_sat.
    console.wait_enter();
}

void connector_prompt(Console& console) {
    std::printf("Eseguire il test dei connettori");
    std::printf("\nPremere enter quando fatto (CTRL-C per interrompere):");
    console.wait_enter();
}

Closing relay_connector_test(Console& console) {
    std::puts("\nSCELTO Test connettori RELE satellite Y");
    const int n = console.ask_satellite(RELAY_PROMPT, true);
    console.stop_sat();
    console.install_interrupt();
    std::puts("Premere CTRL-C per interrompere");
    // keep_running is tested only here, so a round once begun goes on through its switch-off half
    // before the loop can end.
    while (console.keep_running()) {
        std::puts("Accendo tutti i led");
        set_outputs(console, n, Line::e, 1, filled(1));
        connector_prompt(console);
        std::puts("\nSpengo tutti i led");
        set_outputs(console, n, Line::e, 1, sat::Data{});
        connector_prompt(console);
    }
    console.start_sat();
    return Closing::prompt;
}

Closing relay_firmware_test(Console& console) {
    std::puts("\nSCELTO Test FW RELE satellite Y");
    const int n = console.ask_satellite(RELAY_PROMPT, true);
    console.stop_sat();

    // Outputs on one after the other, then off in the same order, each with its own counter.
    sat::Data data{};
    for (const std::uint8_t level : {std::uint8_t{1}, std::uint8_t{0}}) {
        std::puts(level == 1 ? "Accendo i led in sequenza" : "Spengo i led in sequenza");
        for (int k = 1; k <= 8; ++k) {
            data[2 * static_cast<std::size_t>(k - 1)] = level;
            sat::Payload b{};
            if (console.sat_set_e_read_values(n, Cmd::relay_page_write, sat::RELAY_OUTPUTS_PAGE,
                                              low_byte(k), data, b) == sat::OK)
                relay_line(Line::f, n, k, b);
            console.pause_ms(STEP_PAUSE_MS);
            read_back(console, n);
            console.pause_ms(STEP_PAUSE_MS);
            std::puts("");
        }
    }

    std::puts("Accendo tutti i led");
    set_outputs(console, n, Line::e, 9, filled(1));
    console.pause_ms(1000);
    std::puts("\nSpengo tutti i led");
    set_outputs(console, n, Line::e, 9, sat::Data{});

    std::puts("Default status tutto on");
    set_defaults(console, n, filled(1));
    power_cycle_prompt(console);

    std::puts("Default status tutto off");
    set_defaults(console, n, sat::Data{});
    power_cycle_prompt(console);

    std::puts("Default status last value");
    set_defaults(console, n, filled(2));
    console.pause_ms(STEP_PAUSE_MS);

    std::puts("Accendo solo CH2,4");
    sat::Data two_and_four{};
    two_and_four[2] = 1;
    two_and_four[6] = 1;
    set_outputs(console, n, Line::g, 1, two_and_four);
    power_cycle_prompt(console);

    std::puts("Default status tutto off");
    set_defaults(console, n, sat::Data{});
    console.pause_ms(STEP_PAUSE_MS);

    std::puts("Spengo tutti i led");
    set_outputs(console, n, Line::g, 1, sat::Data{});

    console.start_sat();
    return Closing::prompt;
}

Closing relay_all_on_default(Console& console) {
    std::puts("\nSCELTO Default status tutto on satellite Y");
    const int n = console.ask_satellite(RELAY_PROMPT, true);
    console.stop_sat();
    std::puts("Default status tutto on");
    // Two independent writes: value 3 fixes the status after power-up, value 1 switches the
    // outputs now. Without the second the relays would keep their present state until the next
    // power cycle.
    set_defaults(console, n, filled(1));
    std::puts("Accendo tutti i led");
    set_outputs(console, n, Line::e, 1, filled(1));
    console.start_sat();
    return Closing::prompt;
}

Closing relay_all_off_default(Console& console) {
    std::puts("\nSCELTO Default status tutto OFF satellite Y");
    const int n = console.ask_satellite(RELAY_PROMPT, true);
    console.stop_sat();
    std::puts("Default status tutto off");
    // The same pair of writes as in relay_all_on_default with zeros, default status first and
    // present outputs second.
    set_defaults(console, n, sat::Data{});
    console.pause_ms(STEP_PAUSE_MS);
    std::puts("Spengo tutti i led");
    set_outputs(console, n, Line::g, 1, sat::Data{});
    console.start_sat();
    return Closing::prompt;
}

// Pairs each entry number with its function. The array size is written by hand: an extra row does
// not compile, but a missing one leaves an empty Entry at the end, so change the 15 along with the
// rows.
constexpr std::array<Entry, 15> entries{{
    {70, reset_calibration_pages},
    {80, send_pt100_calibration},
    {134, relay_defaults},
    {135, analog_defaults},
    {136, rotary_switch_check},
    {140, send_ai_calibration},
    {150, send_rope_and_rolling},
    {160, send_label_hw_serial},
    {165, send_hw_serial_label},
    {170, send_sampling},
    {175, send_daughter_hw},
    {189, relay_connector_test},
    {190, relay_firmware_test},
    {192, relay_all_on_default},
    {194, relay_all_off_default},
}};

}  // namespace

// The span stays valid for the whole run because the table has static storage.
std::span<const Entry> service_entries() {
    return entries;
}

}  // namespace omu::sattool
