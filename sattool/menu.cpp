// The console's start-up questions and its menu passes.
#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>

#include "sattool/console.h"
#include "sattool/entries.h"

namespace omu::sattool {

namespace {

// Menu lines shared by the groups of several satellite types, spacing as the technicians know it.
constexpr const char* L135 = " 135 set AI default value nel satellite Y";
constexpr const char* L136 = " 136 set satellite Y on rotary switch ID check";
constexpr const char* L165 = " 165 invia HW, S/N al satellite Y";
constexpr const char* L160 = "     160 invia Label, HW, S/N al satellite Y";
constexpr const char* L71 = "  71 change mode di tutti i canali del satellite Y ";
constexpr const char* L150 = " 150 invia fune e rotomedia al satellite Y";
constexpr const char* L170 =
    " 170 invia numero campioni, pr6, freq di campionamento al satellite Y";
constexpr const char* L70 = "  70 reset valori OFFSET e CALIB nel EEPROM del satellite Y ";
constexpr const char* L110 =
    "    110 set offset del satY per azzerare il valore mostrato nel modbus";
constexpr const char* L10 =
    "     10 Set offset e offset_user all CH all mode del satY a ZERO nel "
    "sat.omu e nel sat_user.omu";
constexpr const char* L90 = "        90 set offset modeX CH_X del satY a ZERO nel sat.omu";
constexpr const char* L40 =
    "     40 Set non linearita' +-10V +-2Volt +-20mA all CH all mode del "
    "satY a ZERO nel sat.omu";
constexpr const char* L101 =
    "    101 reset non linearita' degli 8 Canali del satY modeZ nel sat.omu";
constexpr const char* L100 = "       100 reset non linearita' CH_X del satY modeZ nel sat.omu";
constexpr const char* EXTRA = "\n EXTRA";
constexpr const char* OFFSET = "  OFFSET";
constexpr const char* NON_LINEARITY = "  NON LINEARITA'";
constexpr const char* OLD_CALIBRATION = "  CALIBRAZIONE OLD";

void print_lines(std::initializer_list<const char*> lines) {
    for (const char* line : lines) std::puts(line);
}

// Some menu lines are one string literal on two source lines.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
void print_group(int type) {
    // The type decides only which lines are printed. find_entry does not look at it, so a choice
    // from another type's group still runs when typed.
    switch (type) {
        case sat::TYPE_AI:
            print_lines({"\nSAT AI",
                         L135,
                         L136,
                         L165,
                         L160,
                         " 300 Calibrazione +-10V satellite Y",
                         " 310 Calibrazione +-2V satellite Y",
                         " 320 Calibrazione +-20mA satellite Y",
                         " 140 invia valori AI calib e offset salvati nel sat.omu al satellite Y",
                         " 340 Export Calibrazione satellite Y on Download folder",
                         EXTRA,
                         L71,
                         L150,
                         L170,
                         L70,
                         OFFSET,
                         L110,
                         L10,
                         L90,
                         NON_LINEARITY,
                         L40,
                         L101,
                         L100,
                         OLD_CALIBRATION,
                         "    130 calibra contemporaneamente gli 8 Canali del satY nel sat.omu "
                         "per AI",
                         "       120 calibra CH_X del satY nel sat.omu per AI"});
            break;
        case sat::TYPE_OUT:
            print_lines({"\nSAT RELE'", " 134 set RELE' default value nel satellite Y", L136, L165,
                         L160, " 175 invia HW version alla Daughter board del satellite rele Y",
                         " 189 Test Connettori RELE satellite Y", " 190 Test FW RELE satellite Y",
                         " 192 All Channels On default per satellite Y",
                         " 194 All Channels Off default per satellite Y"});
            break;
        case sat::TYPE_PT100:
            print_lines({"\nSAT PT100",
                         L135,
                         L136,
                         L165,
                         L160,
                         EXTRA,
                         L71,
                         L150,
                         L170,
                         L70,
                         "  80 invia valori OFFSET MODE 3, CALIB MODE 3, REF MODE 3, salvati nel "
                         "sat.omu nel EEPROM del satellite Y ",
                         OFFSET,
                         L110,
                         L10,
                         "        20 set offset mode3(+-2volt) CH_X del satY a ZERO nel sat.omu",
                         L90,
                         NON_LINEARITY,
                         L40,
                         L101,
                         "        50 reset non linearita' CH_X del satY mode3 nel sat.omu",
                         L100,
                         OLD_CALIBRATION,
                         "        60 calibra CH_X del satY mode3 nel sat.omu per PT100"});
            break;
        // Any other number typed at the type question, such as 7, is kept and leads here: the menu
        // then shows just its common lines.
        default:
            break;
    }
}
// NOLINTEND(bugprone-suspicious-missing-comma)

const Entry* find_entry(int choice) {
    // Searches the modules in this order and takes the first match, so a number used twice would
    // hide the later entry.
    for (const auto list : {service_entries(), info_entries(), calibration_entries()}) {
        const auto it = std::ranges::find(list, choice, &Entry::choice);
        // The address points into the module's own table, not into the local span, so those tables
        // must outlive the call, as the constexpr one in info.cpp does.
        if (it != list.end()) return &*it;
    }
    return nullptr;
}

}  // namespace

void Console::print_menu() const {
    print_lines({"", "Menu", "\nINFO", "   5 Send CMD generico to satellite Y",
                 " 180 Lettura info dal satellite Y", " 200 Test comunicazione con satellite Y",
                 " 210 Test comunicazione con satellite rele Y"});
    print_group(sat_type_choice_);
    print_lines({"\n   1 cambia tipo di satellite"});
    // These two texts end without a line feed so that the cursor waits behind the question; the
    // read that follows in run flushes them.
    std::printf("ATTENZIONE: il processo sat.out deve essere attivo.");
    std::printf("Scegli numero e premi invio(0 per uscire):");
}

void Console::ask_type() {
    std::puts(
        "\nScegliere la tipologia di satellite\n1 per SAT AI\n2 per SAT PT100\n3 per SAT OUT "
        "(Rele)\n(solo enter per AI)");
    // Stored without a range check. The value lasts until choice 1 asks again, because a menu pass
    // does not reset it.
    sat_type_choice_ = read_number_from_stdin(1);
    echo(sat_type_choice_);
}

// Runs before each menu, so an entry starts from the files as they are now rather than from the
// previous pass. Changes left unsaved in the working copy are lost here.
void Console::menu_pass_loads() {
    std::printf("\nDefault ID num del satellite = %d\n", options_.sat_num_default);
    if (!read_settings()) {
        std::puts("Configuration error");
        // Goes straight to the handler in run, which returns this status without the closing texts
        // and without touching the daemon.
        throw ConsoleExit{0};
    }
    if (!read_settings_fune_rotom()) {
        std::puts("Read Fune and Rotomedia Configuration error");
        throw ConsoleExit{0};
    }
    // The console works only with satellites whose values are in the integer layout.
    bool any_float = false;
    // Goes through all satellites before ending, so the technician gets the full list of those to
    // change in one go. Index 0 is satellite 1.
    for (std::size_t s = 0; s < sat::SATS; ++s) {
        if (!sat::sat_float_layout(sat::sat_record(tables_, s).sat_float_array())) continue;
        std::printf("Disabilitare il float del sat:%d\n", static_cast<int>(s) + 1);
        any_float = true;
    }
    // A shell sees this status as 255, since only its low eight bits are passed on.
    if (any_float) throw ConsoleExit{-1};
    read_working_copy();
}

// Fills the copy the entries edit. A missing file and a short one both end the console, with
// different statuses, so no entry runs on a partly read copy.
void Console::read_working_copy() {
    std::puts("\nLeggo il file sat.omu");
    const sat::Load r = sat::load_settings_file(paths_.sat_omu, work_);
    if (r == sat::Load::missing) {
        std::puts("fp == null");
        throw ConsoleExit{0};
    }
    if (r == sat::Load::short_file) {
        // The accented letter in ISO-8859-1, as the device's terminals show it.
        std::printf("errore nella lettura del file sat.omu la lunghezza \xE8 sbagliata");
        throw ConsoleExit{-1};
    }
    // The baseline for salva_file_satomu, which saves the records that differ from it. It has to
    // be set together with work_, or old differences would be taken for the technician's changes.
    read_ = work_;
}

// Runs one choice and says how it closes. Only BusBusy is caught here; EndOfInput and ConsoleExit
// pass through to run and end the console.
Closing Console::run_choice(int choice) {
    if (choice == 1) {
        ask_type();
        return Closing::prompt;
    }
    // Accepted without doing anything: it leads to the closing prompt instead of the wrong-choice
    // message.
    if (choice == 30) return Closing::prompt;
    if (const Entry* entry = find_entry(choice)) {
        try {
            return entry->run(*this);
        } catch (const BusBusy&) {
            // stop_sat has already told the technician that the bus is taken, so nothing more is
            // printed.
            return Closing::prompt;
        }
    }
    std::printf("scelta sbagliata!\n");
    return Closing::prompt;
}

void Console::end_of_input() {
    // Nothing more is sent: the daemon only gets back to its normal mode.
    try {
        // The order of the two tests matters. A PT100 daemon is first stopped by taking the bus,
        // and the second test then starts it in normal mode; joined with an else, the restart
        // would be left out. A daemon in the running state is not touched.
        if (daemon_ == DaemonState::pt100) take_bus_or_throw();
        if (daemon_ == DaemonState::stopped) release_and_start(false);
    } catch (const BusBusy&) {
        // Its holder starts the daemon again.
    }
}

// Asks the type once, then loops over load, menu, choice and closing prompt. The loop is left by
// choice 0 or by an exception, and the handlers below turn the exception into the exit status.
int Console::run() {
    int status = 0;
    try {
        if (!options_.b_stampa_iniz)
            std::puts(
                "\nPer visualizzare i valori dei files di configurazione\nusare il parametro "
                "da riga di comando -allvalues\nes: sattool.out -allvalues");
        std::puts(
            "\nPer utilizzare un Default ID num del satellite diverso da 1\nusare il "
            "parametro da riga di comando -satnum <ID>\nes: sattool.out -satnum 3");
        ask_type();
        for (;;) {
            menu_pass_loads();
            print_menu();
            const int choice = read_number_from_stdin(0);
            // Enter alone also ends the console, because the default passed above is 0.
            if (choice == 0) break;
            // An entry that returns Closing::menu goes directly to the next pass without waiting
            // for Enter.
            if (run_choice(choice) == Closing::prompt) {
                std::printf("\nPremere enter quando fatto:");
                wait_enter();
            }
        }
    } catch (const EndOfInput& e) {
        end_of_input();
        // Follows the shell's convention: SIGINT (2) gives 130 and SIGTERM (15) gives 143. At a
        // plain end of input the signal is 0 and the status stays 0.
        if (e.signal != 0) status = 128 + e.signal;
    } catch (const ConsoleExit& e) {
        // Some of the texts printed before such an end have no line feed, so they are pushed out
        // here.
        std::fflush(stdout);
        return e.status;
    }
    std::printf("BYE!\n");
    std::puts("sattool.out END");
    std::fflush(stdout);
    return status;
}

}  // namespace omu::sattool
