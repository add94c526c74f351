// The calibration entries: they change a satellite's modes, offsets and non-linearity entries in
// the working copy of sat.omu, partly typed, partly from the values the running daemon shows,
// save it and restart the daemon so that it applies them.
#include <array>
#include <cstdint>
#include <cstdio>

#include "byte_functions.h"
#include "entries.h"
#include "files.h"
#include "os/file_lock.h"

namespace omu::sattool {

namespace {

// The %d is a placeholder that ask_satellite fills with the default satellite. The text goes out
// through fputs and is never used as a printf format.
constexpr const char* SAT_PROMPT = "Scegli il SATELLITE (1 to 9) (solo enter per %d) ?:";
constexpr const char* CH_PROMPT = "Scegli CH (1 to 8)?:";
constexpr const char* MODE_PROMPT = "Scegli MODE [1(+-10V); 2(+-20mA); 3(+-2V))?:";
constexpr const char* SAVE_ERROR = "Error while saving settings.. Please try again. \n";

// Channels of a satellite, counted as the prompts count them.
constexpr int CHANNELS = static_cast<int>(sat::CHANNELS);

void print_mode(int mode) {
    std::printf("\nmode attualmente impostato nel satellite [1(+-10V); 2(+-20mA); 3(+-2V)]:%d\n",
                mode);
}

// The prompts accept whatever number is typed, so this test stands between the answer and the
// table positions. Channels are 1..8 here; the code behind it works with 0..7.
bool channel_in_range(int channel) {
    return channel >= 1 && channel <= CHANNELS;
}
bool mode_in_range(int mode) {
    return mode >= 1 && mode <= 3;
}

// A position in the file as the technician sees it printed (pos_buffer).
int pos_buffer(int s, std::size_t offset) {
    // The satellite index s counts from 0, so for satellite 1 the position equals the offset
    // inside the record. For satellite 2 it is one whole record further.
    return static_cast<int>(static_cast<std::size_t>(s) * sat::SAT_RECORD_SIZE + offset);
}

// The record is a view into the working copy, so writing through it changes what salva_file_satomu
// will save. It does not change what table_mode and table_offset return; those read the tables
// loaded by read_settings.
sat::SatRecord record(Console& console, int s) {
    return sat::sat_record(console.working_copy(), static_cast<std::size_t>(s));
}

// Position of the channel's high byte in the acquisition image; the low byte is at the next
// position. It uses the same sat_channel_offset as Console::shown_value, so printed positions
// match the bytes that were read.
int image_pos(int s, int ch) {
    return static_cast<int>(
        sat_channel_offset(static_cast<std::size_t>(s), static_cast<std::size_t>(ch)));
}

// A computed correction that does not fit the file's signed 16-bit field would wrap into a
// wrong value of the opposite sign: the channel keeps its old one instead.
bool fits_16_bits(long long v, int ch) {
    // Both limits are valid values. An offset in effect of 30000 with a shown value of -5000 gives
    // 35000, which is refused; stored in 16 bits it would read back as -30536.
    if (v >= -32768 && v <= 32767) return true;
    // The measurement lines before it end without a line feed.
    std::putchar('\n');
    std::printf("CH%d: valore %lld fuori dai 16 bit, non modificato\n", ch + 1, v);
    return false;
}

// stop_sat waits 200 ms after the kill and start_sat 200 ms before the launch, so with the 100 ms
// here the daemon is down for about 500 ms.
void restart_short(Console& console) {
    console.stop_sat();
    console.pause_ms(100);
    console.start_sat();
}

// With the waits inside stop_sat and start_sat the daemon is down for about 1400 ms. The PT100
// entry and the steps of the guided calibrations use this longer gap.
void restart_long(Console& console) {
    console.stop_sat();
    console.pause_ms(1000);
    console.start_sat();
}

// The file must be written before the restart, because the new daemon process is what applies it.
// A failed save only prints its message; the restart still follows.
void save_and_restart_short(Console& console) {
    console.salva_file_satomu();
    restart_short(console);
}

// Clears a channel's non-linearity entry (reference and deviation) in a group.
void zero_entry(Console& console, int s, int ch, int group) {
    // The entry is four consecutive bytes: the reference, high byte first, then the deviation in
    // the same order. The group must be 1..3 and ch 0..7, which the callers check before calling.
    const std::size_t p = sat::cal_ref_pos(group, ch);
    const auto bytes = record(console, s).bytes();
    for (std::size_t k = 0; k < 4; ++k) bytes[p + k] = 0;
    const int n = s + 1;
    std::printf("set HIGH REF ADC SAT%d, CH%d, pos_buffer:%d to ZERO\n", n, ch + 1,
                pos_buffer(s, p));
    std::printf("set LOW REF ADC SAT%d, CH%d, pos_buffer:%d to ZERO\n", n, ch + 1,
                pos_buffer(s, p + 1));
    std::printf("set HIGH VAL ADC SAT%d, CH%d, pos_buffer:%d to ZERO\n", n, ch + 1,
                pos_buffer(s, p + 2));
    std::printf("set LOW VAL ADC SAT%d, CH%d, pos_buffer:%d to ZERO\n", n, ch + 1,
                pos_buffer(s, p + 3));
}

// Clears a channel's offset in a group.
void zero_offset(Console& console, int s, int ch, int group) {
    // An offset is two bytes, high first, and both must be cleared for the 16-bit value to be 0.
    // The other groups of the channel keep their offsets.
    const std::size_t p = sat::offset_pos(group, ch);
    auto bytes = record(console, s).bytes();
    for (std::size_t k = 0; k < 2; ++k) {
        bytes[p + k] = 0;
        std::printf("set OFFSET ADC SAT%d, CH%d, pos_buffer:%d to ZERO\n", s + 1, ch + 1,
                    pos_buffer(s, p + k));
    }
    std::puts("\nOffset impostato");
}

// The offsets of all modes (bytes 17..64) of a record, one line per byte.
void zero_offsets(sat::SatRecord rec, int s, bool user) {
    // The 48 bytes are 3 modes of 8 channels with 2 bytes each, and the loop stops just before the
    // non-linearity tables. The record may belong to the working copy or to the sat_user.omu
    // buffer; user and s only affect the printed lines.
    for (std::size_t p = sat::SAT_CH_OFFSETS; p < sat::SAT_CAL; ++p) {
        rec.bytes()[p] = 0;
        if (user)
            std::printf("set OFFSET USER SAT%d, pos_buffer:%d to ZERO\n", s + 1, pos_buffer(s, p));
        else
            std::printf("set OFFSET SAT%d, pos_buffer:%d to ZERO\n", s + 1, pos_buffer(s, p));
    }
}

// The offsets that make each channel show 0 (after may_measure): the offset in effect minus the
// value shown. The
// offset fields are those the console counts for the mode (5 and 6 as 1 and 2); a mode-4
// channel, counted in group 1 by the daemon, keeps its bytes.
void offset_step(Console& console, int s) {
    for (int ch = 0; ch < CHANNELS; ++ch) {
        const int o = console.table_offset(s, ch);
        std::printf("\n Offset sat_num:%d ch_n:%d = %d", s, ch, o);
        const int mode = console.table_mode(s, ch);
        const int shown_mode = mode == 5 ? 1 : mode == 6 ? 2 : mode;
        std::printf("\n Type_no sat_num:%d ch_n:%d = %d", s, ch, shown_mode);
        // Channel 0 reads the copy that may_measure took just before.
        if (ch > 0) console.memory_refresh();
        const int v = console.shown_value(s, ch);
        std::printf("\n Current value %d-%d = %d", s, ch, v);
        const int group = Console::offset_group(mode);
        const long long offset = static_cast<long long>(o) - v;
        if (group == 0 || !fits_16_bits(offset, ch)) continue;
        record(console, s).set_sat_ch_offset(group, ch, static_cast<int>(offset));
        const int p = pos_buffer(s, sat::offset_pos(group, ch));
        std::printf("\nModifico i dati negli offset: %d - %d con il val: %d\n\n", p, p + 1,
                    static_cast<int>(offset));
    }
}

// A channel's non-linearity entry from the reference r and the value shown v: the daemon then
// scales the same input to show r. Only modes 1..3 have an entry of their own.
void store_entry(Console& console, int s, int ch, int mode, long long r, long long d) {
    // The parameter d is the reference minus the value shown. All tests come before the first
    // write, so an entry is never left with a new reference and an old deviation. Modes 5 and 6
    // share offset fields with 1 and 2 but are not stored here.
    if (!mode_in_range(mode) || !fits_16_bits(r, ch) || !fits_16_bits(d, ch)) return;
    const auto rec = record(console, s);
    rec.set_sat_cal_ref(mode, ch, static_cast<int>(r));
    rec.set_sat_cal_val(mode, ch, static_cast<int>(d));
}

// A channel that is off has nothing to calibrate: the console ends before the save.
void end_at_channel_off(int mode) {
    // The exception leaves the whole entry, so neither the save nor the restart that would follow
    // is reached.
    if (mode == 0) throw ConsoleExit{0};
}

// All eight channels against one reference, from one copy of the image: the one may_measure
// took.
void non_linearity_step(Console& console, int s, int r) {
    for (int ch = 0; ch < CHANNELS; ++ch) {
        const int mode = console.table_mode(s, ch);
        end_at_channel_off(mode);
        const int v = console.shown_value(s, ch);
        const long long d = static_cast<long long>(r) - v;
        const int p = image_pos(s, ch);
        std::printf("\nchannel[%d], ai_value:%d, current value[%d][%d]: %lld", ch, v, p, p + 1, d);
        store_entry(console, s, ch, mode, r, d);
    }
}

// --- zeroing and mode entries ---

Closing zero_offsets_and_user_offsets(Console& console) {
    std::puts(
        "\nScelto Set offset e offset_user all CH all mode del satY a ZERO nel sat.omu e nel "
        "sat_user.omu");
    const int n = console.ask_satellite(SAT_PROMPT, false);
    const int s = n - 1;
    const bool in_range = sat_in_range(n);
    if (in_range) {
        zero_offsets(record(console, s), s, false);
        std::printf("\nOffset impostato\n");
    }

    std::puts("\nLeggo il file sat_user.omu");
    // Held from the read to the replace, so that no other writer's change is lost.
    os::Fd user_lock = os::lock_settings_file(console.paths().sat_user_omu, console.clock());
    sat::SatOmuBytes user{};
    switch (sat::load_settings_file(console.paths().sat_user_omu, user)) {
        case sat::Load::missing:
            std::puts("fp == null");
            throw ConsoleExit{0};
        case sat::Load::short_file:
            // The accented letter in ISO-8859-1, as the device's terminals show it.
            std::puts("errore nella lettura del file sat_user.omu la lunghezza \xE8 sbagliata");
            throw ConsoleExit{-1};
        case sat::Load::ok:
        case sat::Load::long_file:
            break;
    }
    if (in_range) {
        zero_offsets(sat::sat_record(user, static_cast<std::size_t>(s)), s, true);
        std::printf("\nOffset user impostato\n");
    }
    std::puts("\nSalvo nel file sat_user.omu");
    if (user_lock && write_file_atomic(console.paths().sat_user_omu, user))
        std::printf("Done\n");
    else
        std::printf("%s", SAVE_ERROR);
    user_lock.reset();
    save_and_restart_short(console);
    return Closing::prompt;
}

Closing zero_mode3_offset(Console& console) {
    std::puts("\nSCELTO set offset mode3(+-2volt) CH_X del satY a ZERO nel sat.omu ");
    const int n = console.ask_satellite(SAT_PROMPT, false);
    const int channel = console.ask(CH_PROMPT, 1);
    // Group 3 is the +-2V mode. Both questions are asked before the range test, and an answer out
    // of range leaves the record unchanged while the save and restart still run.
    if (sat_in_range(n) && channel_in_range(channel)) zero_offset(console, n - 1, channel - 1, 3);
    save_and_restart_short(console);
    return Closing::prompt;
}

Closing zero_non_linearity_tables(Console& console) {
    std::puts(
        "\nSCELTO set non linearita' +-10V +-2Volt +-20mA all CH all mode del satY a ZERO "
        "nel sat.omu");
    const int n = console.ask_satellite(SAT_PROMPT, false);
    if (sat_in_range(n)) {
        const int s = n - 1;
        const auto bytes = record(console, s).bytes();
        // The non-linearity tables run from SAT_CAL to the end of the record, so this clears
        // references and deviations of all three modes and leaves the modes and offsets before
        // them alone.
        for (std::size_t p = sat::SAT_CAL; p < sat::SAT_RECORD_SIZE; ++p) {
            bytes[p] = 0;
            std::printf("set CAL ADC SAT%d, pos_buffer:%d to ZERO\n", n, pos_buffer(s, p));
        }
        std::puts("\nNon linearita' impostata");
    }
    save_and_restart_short(console);
    return Closing::prompt;
}

Closing zero_mode3_entry(Console& console) {
    std::puts("\nSCELTO reset non linearita' CH_X del satY mode3 nel sat.omu");
    const int n = console.ask_satellite(SAT_PROMPT, true);
    const int channel = console.ask(CH_PROMPT, 1);
    Console::echo(channel);
    if (sat_in_range(n) && channel_in_range(channel)) zero_entry(console, n - 1, channel - 1, 3);
    save_and_restart_short(console);
    return Closing::prompt;
}

Closing zero_offset_of_mode(Console& console) {
    std::puts("\nSCELTO set offset modeX CH_X del satY a ZERO nel sat.omu ");
    const int n = console.ask_satellite(SAT_PROMPT, false);
    const int channel = console.ask(CH_PROMPT, 1);
    const int mode = console.ask(MODE_PROMPT, 1);
    // The typed mode 1..3 is used directly as the group number, so no conversion with offset_group
    // is needed. The test must hold before a position is computed from it.
    if (sat_in_range(n) && channel_in_range(channel) && mode_in_range(mode))
        zero_offset(console, n - 1, channel - 1, mode);
    save_and_restart_short(console);
    return Closing::prompt;
}

Closing zero_entry_of_mode(Console& console) {
    std::puts("\nSCELTO reset non linearita' CH_X del satY modeX nel sat.omu");
    const int n = console.ask_satellite(SAT_PROMPT, false);
    const int channel = console.ask(CH_PROMPT, 1);
    const int mode = console.ask(MODE_PROMPT, 1);
    if (sat_in_range(n) && channel_in_range(channel) && mode_in_range(mode))
        zero_entry(console, n - 1, channel - 1, mode);
    save_and_restart_short(console);
    return Closing::prompt;
}

Closing zero_entries_of_mode(Console& console) {
    std::puts("\nSCELTO reset non linearita' degli 8 canali del satY modeZ nel sat.omu");
    const int n = console.ask_satellite(SAT_PROMPT, true);
    const int mode = console.ask(MODE_PROMPT, 1);
    // The mode is tested once for all eight channels, since it selects the group in which
    // zero_entry computes each position.
    if (sat_in_range(n) && mode_in_range(mode))
        for (int ch = 0; ch < CHANNELS; ++ch) zero_entry(console, n - 1, ch, mode);
    save_and_restart_short(console);
    return Closing::prompt;
}

Closing change_mode(Console& console) {
    std::puts("\nSCELTO change mode di tutti i canali del satellite Y ");
    const int n = console.ask_satellite(
        "Scegli il SATELLITE a cui cambiare il mode di tutti i canali (1 to 9) (solo enter per "
        "%d) ?:",
        false);
    const int mode = console.ask(MODE_PROMPT, 1);
    if (sat_in_range(n)) {
        // Only the mode bytes change. Offsets and non-linearity entries are kept per mode, so
        // those of the previous mode stay in the record and are found again on switching back.
        const auto rec = record(console, n - 1);
        for (int ch = 0; ch < CHANNELS; ++ch)
            rec.set_sat_ch_mode(ch, static_cast<std::uint8_t>(mode & 0xFF));
    }
    save_and_restart_short(console);
    return Closing::prompt;
}

// --- measuring entries ---

Closing zero_shown_values(Console& console) {
    std::puts("\nSCELTO set offset del satY per azzerare il valore mostrato nel modbus");
    std::puts("\nil mode e' quello attualmente impostato nel satellite");
    const int n = console.ask_satellite(SAT_PROMPT, false);
    if (refused(n) || !console.may_measure(n - 1)) return Closing::prompt;
    print_mode(console.table_mode(n - 1, 0));
    offset_step(console, n - 1);
    save_and_restart_short(console);
    return Closing::prompt;
}

Closing calibrate_channel(Console& console) {
    std::puts("\nSCELTO calibra CH_X del satY nel sat.omu per AI");
    const int n = console.ask_satellite(SAT_PROMPT, true);
    const int channel = console.ask(CH_PROMPT, 1);
    Console::echo(channel);
    const int r = console.ask("Valore del multimetro?:", 0);
    Console::echo(r);
    if (refused(n)) return Closing::prompt;
    if (channel_in_range(channel)) {
        const int s = n - 1;
        const int ch = channel - 1;
        const int mode = console.table_mode(s, ch);
        print_mode(mode);
        end_at_channel_off(mode);
        if (!console.may_measure(s)) return Closing::prompt;
        const long long d = static_cast<long long>(r) - console.shown_value(s, ch);
        const int p = image_pos(s, ch);
        std::printf("\ncurrent value[%d][%d]: %lld", p, p + 1, d);
        store_entry(console, s, ch, mode, r, d);
    }
    save_and_restart_short(console);
    return Closing::prompt;
}

Closing calibrate_eight_channels(Console& console) {
    std::puts("\nSCELTO calibra 8 canali del satY nel sat.omu per AI");
    const int n = console.ask_satellite(SAT_PROMPT, true);
    const int r = console.ask("Valore del multimetro?:", 0);
    Console::echo(r);
    if (refused(n) || !console.may_measure(n - 1)) return Closing::prompt;
    print_mode(console.table_mode(n - 1, 0));
    non_linearity_step(console, n - 1, r);
    save_and_restart_short(console);
    return Closing::prompt;
}

// Back to the daemon in normal mode with nothing saved (the next menu pass reads sat.omu again).
Closing abandon_pt100(Console& console) {
    restart_long(console);
    return Closing::prompt;
}

// PT100 two-point line of one channel: the daemon in PT100 mode shows resistances, and the
// readings at the calibrator's two resistances become the line's X1 and X2.
Closing calibrate_pt100(Console& console) {
    std::puts("\nSCELTO calibra CH_X del satY mode3 nel sat.omu per PT100");
    console.stop_sat();
    console.start_sat_pt100();
    std::puts("aspettare stabilita' dei valori");
    const int n = console.ask_satellite(SAT_PROMPT, true);
    if (refused(n)) {
        restart_long(console);
        return Closing::prompt;
    }
    const int channel = console.ask(CH_PROMPT, 1);
    Console::echo(channel);
    const int y1 =
        console.ask("Inserisci valore intero in Ohm di Y1(valore voluto(calibratore) es. 80):", 80);
    const int y2 = console.ask(
        "Inserisci valore intero in Ohm di Y2(valore voluto(calibratore) es. 220):", 220);

    if (channel_in_range(channel)) {
        const int s = n - 1;
        const int ch = channel - 1;
        const auto bytes = record(console, s).bytes();
        // Whole ohms, one byte each: Y2 in the reference's first byte, Y1 in its second.
        const std::size_t ref = sat::cal_ref_pos(3, ch);
        bytes[ref] = static_cast<std::uint8_t>(y2 & 0xFF);
        bytes[ref + 1] = static_cast<std::uint8_t>(y1 & 0xFF);
        std::printf("set REF High ADC SAT%d, CH%d, pos_buffer:%d to %d  byte:%d\n", n, ch + 1,
                    pos_buffer(s, ref), y2, bytes[ref]);
        std::printf("set REF Low ADC SAT%d, CH%d, pos_buffer:%d to %d byte:%d\n", n, ch + 1,
                    pos_buffer(s, ref + 1), y1, bytes[ref + 1]);
        std::puts("\nREF impostato");

        // The reading's two image bytes, high first, as the file keeps 16-bit values.
        // Without a daemon that measures, nothing is saved and the daemon runs as before.
        const auto take_reading = [&](std::size_t at, const char* name) {
            if (!console.may_measure(s)) return false;
            const auto pos = static_cast<std::size_t>(image_pos(s, ch));
            bytes[at] = console.data_array()[pos];
            bytes[at + 1] = console.data_array()[pos + 1];
            std::printf("set HIGH %s ADC SAT%d, CH%d, pos_buffer:%d to %d\n", name, n, ch + 1,
                        pos_buffer(s, at), bytes[at]);
            std::printf("set LOW %s ADC SAT%d, CH%d, pos_buffer:%d to %d\n", name, n, ch + 1,
                        pos_buffer(s, at + 1), bytes[at + 1]);
            std::printf("set %s ADC SAT%d, CH%d, to %d\n", name, n, ch + 1,
                        bytes_to_signed_integer(bytes[at], bytes[at + 1]));
            return true;
        };
        std::printf("\nImposta valore %d(X1) su calibratore e premi invio", y1);
        console.wait_enter();
        if (!take_reading(sat::offset_pos(3, ch), "X1")) return abandon_pt100(console);
        std::puts("\nX1 impostato");
        std::printf("Imposta valore %d(X2) su calibratore e premi invio", y2);
        console.wait_enter();
        if (!take_reading(sat::cal_val_pos(3, ch), "X2")) return abandon_pt100(console);
        std::puts("\nX2 impostato");
    }
    console.salva_file_satomu();
    restart_long(console);
    return Closing::prompt;
}

// --- guided calibrations ---

struct Procedure {
    const char* title;
    // Written to all eight channels at the start, and also the group whose entries are cleared
    // when the full-scale step is repeated. It must be 1..3, since store_entry ignores other
    // modes.
    int mode;
    int reference;  // in the units of the value shown
    const char* instruction;
    // Asked before the offset step; an answer of 1 returns to the menu whichever wording the text
    // uses.
    const char* first_prompt;
};

// A reference of 10000 for 10 V means that one unit of the value shown is 1 mV.
constexpr Procedure VOLT_10{
    "\nSCELTO Calibrazione +-10V satellite Y", 1, 10000,
    "\nConnect Calibrator to V+ omu connector, recall preset 1, set +10Volt",
    "\nPremere enter quando fatto (1=annulla):"};
// The unit is 1 mV here too, so 2 V is 2000.
constexpr Procedure VOLT_2{"\nSCELTO Calibrazione +-2V satellite Y", 3, 2000,
                           "\nConnect Calibrator to mV+ omu connector, recall preset 2, set +2Volt",
                           "\nPremere enter quando fatto (1=esci):"};
// Here 2000 stands for 20 mA, so one unit is 0.01 mA.
constexpr Procedure MA_20{
    "\nSCELTO Calibrazione +-20mA satellite Y", 2, 2000,
    "\nConnect Calibrator to I omu connector, recall preset 3, set +20mA to calibrator",
    "\nPremere enter quando fatto (1=esci):"};

// Each step starts from the file just saved, so that it sees what the daemon applies.
void reload_tables(Console& console) {
    // On failure the tables keep their earlier content, which may not match what the daemon runs
    // with, so the console ends instead of measuring against them.
    if (console.read_settings()) return;
    std::puts("Read sat.omu Configuration error");
    throw ConsoleExit{0};
}

// Zero with the inputs open, then full scale from the calibrator, all eight channels; between
// the steps the daemon runs with what is saved so far, for checking on the Modbus side.
Closing guided_calibration(Console& console, const Procedure& p) {
    std::puts(p.title);
    const int n = console.ask_satellite("Scegli SAT (1 to 9) (solo enter per %d) ?:", true);
    if (refused(n)) return Closing::prompt;
    const int s = n - 1;

    const auto rec = record(console, s);
    for (int ch = 0; ch < CHANNELS; ++ch)
        rec.set_sat_ch_mode(ch, static_cast<std::uint8_t>(p.mode));
    console.salva_file_satomu();
    restart_long(console);
    reload_tables(console);
    std::printf("\nMode attualmente impostato nel satellite [1(+-10V); 2(+-20mA); 3(+-2V)]:%d\n",
                console.table_mode(s, 0));

    std::puts("\nScollegare tutti i canali per eseguire il set dell'offset");
    if (console.ask(p.first_prompt, 0) == 1) return Closing::menu;

    for (;;) {
        reload_tables(console);
        if (!console.may_measure(s)) return Closing::prompt;
        offset_step(console, s);
        std::puts("\nSalvo valori nel file sat.omu");
        console.salva_file_satomu();
        restart_long(console);
        std::puts("\nCheck offset on modbus");
        const int answer = console.ask("\nPremere enter quando fatto (1=esci; 2=ripeti):", 0);
        if (answer == 1) return Closing::menu;
        if (answer == 0) break;
    }

    std::puts(p.instruction);
    std::puts("\nVerify on modbus");
    if (console.ask("\nPremere enter quando fatto (1=esci):", 0) == 1) return Closing::menu;

    for (;;) {
        reload_tables(console);
        if (!console.may_measure(s)) return Closing::prompt;
        non_linearity_step(console, s, p.reference);
        std::puts("\nSalvo valori nel file sat.omu");
        console.salva_file_satomu();
        restart_long(console);
        std::puts("\nCheck non linearity on modbus");
        const int answer = console.ask("\nPremere enter quando fatto (2=ripeti):", 0);
        if (answer == 0 || answer == 1) break;
        if (answer == 2) {
            std::puts("\nReset non linearita'");
            for (int ch = 0; ch < CHANNELS; ++ch) zero_entry(console, s, ch, p.mode);
            save_and_restart_short(console);
        }
    }
    console.stop_sat();
    console.start_sat();
    return Closing::prompt;
}

Closing calibrate_10v(Console& console) {
    return guided_calibration(console, VOLT_10);
}
Closing calibrate_2v(Console& console) {
    return guided_calibration(console, VOLT_2);
}
Closing calibrate_20ma(Console& console) {
    return guided_calibration(console, MA_20);
}

// Each row ties the number of a menu entry to its function. The array size is written out: a row
// too many does not compile, while a size larger than the number of rows leaves value-initialised
// entries at the end.
constexpr std::array<Entry, 15> entries{{
    {10, zero_offsets_and_user_offsets},
    {20, zero_mode3_offset},
    {40, zero_non_linearity_tables},
    {50, zero_mode3_entry},
    {60, calibrate_pt100},
    {71, change_mode},
    {90, zero_offset_of_mode},
    {100, zero_entry_of_mode},
    {101, zero_entries_of_mode},
    {110, zero_shown_values},
    {120, calibrate_channel},
    {130, calibrate_eight_channels},
    {300, calibrate_10v},
    {310, calibrate_2v},
    {320, calibrate_20ma},
}};

}  // namespace

// The span refers to a constant array with static storage, so it stays valid for the whole run and
// the caller owns nothing.
std::span<const Entry> calibration_entries() {
    return entries;
}

}  // namespace omu::sattool
