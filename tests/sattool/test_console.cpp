// The console's frame: command line, input convention, start-up, menu pass and its ends.
#include <gmock/gmock.h>

#include "console_fixture.h"

using namespace omu;
using namespace omu::sattool;
using testing::HasSubstr;
using testing::Not;

namespace {

// Checks the console's frame on fakes, from the command line up to the leaving message. The parser
// is called directly. The number prompt is driven through a Console built for each string of keys,
// and the remaining tests run the whole console and look at its output and status. Keys are typed
// in advance, so their order has to match the prompts: satellite type first, then the menu choice,
// then the enter that closes an entry. Settings files stay as they were left between two runs of
// the same test.
TEST(SattoolCommandLine, ExactlyOneFormIsRecognised) {
    struct Case {
        std::vector<const char*> args;
        bool version;
        bool allvalues;
        int satnum;
        // True as soon as the option has a value, even one that is not accepted: "-satnum 0" gives
        // satellite 1 with this flag set, while "-satnum" alone gives satellite 1 with it clear.
        bool satnum_given;
    };
    // A form counts by its number of arguments as well as its text. "--version" is matched
    // anywhere inside a single argument but is ignored when a second one follows, and "-allvalues"
    // is likewise lost before "-satnum". The number is read from the leading digits, so "12abc" is
    // 12, and a result of 0 falls back to 1.
    const std::vector<Case> cases = {
        {{"--version"}, true, false, 1, false},
        {{"x--versionx"}, true, false, 1, false},
        {{"--version", "extra"}, false, false, 1, false},
        {{"-allvalues"}, false, true, 1, false},
        {{"-satnum", "3"}, false, false, 3, true},
        {{"--satnum", "12abc"}, false, false, 12, true},
        {{"-satnum", "0"}, false, false, 1, true},
        {{"-satnum", "abc"}, false, false, 1, true},
        {{"-satnum"}, false, false, 1, false},
        {{"-allvalues", "-satnum"}, false, false, 1, false},
        {{}, false, false, 1, false},
    };
    for (const auto& c : cases) {
        // The program name takes the first place, so the empty case calls the parser with a count
        // of 1.
        std::vector<const char*> argv{"sattool.out"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CommandLine cl = parse_command_line(static_cast<int>(argv.size()), argv.data());
        const std::string what = argv.size() > 1 ? argv[1] : "(none)";
        EXPECT_EQ(cl.version, c.version) << what;
        EXPECT_EQ(cl.options.b_stampa_iniz, c.allvalues) << what;
        EXPECT_EQ(cl.options.sat_num_default, c.satnum) << what;
        EXPECT_EQ(cl.options.b_sat_num_default, c.satnum_given) << what;
    }
}

struct ReadNumber : test::ConsoleFixture {
    // The numbers successive prompts read from the keys, with default 7; -999 for the end.
    std::vector<int> read_all(std::string typed) {
        // The key source is rewound and the Console rebuilt for every string, so unread characters
        // of one case cannot answer the prompts of the next.
        keys.keys = std::move(typed);
        keys.pos = 0;
        console = std::make_unique<Console>(keys, bus, host, clock, Options{}, paths);
        std::vector<int> got;
        test::StdoutCapture quiet;
        try {
            // The limit of ten ends the loop even if the prompt never reports the end of input.
            // Such a result would lack the closing -999 and fail the comparison.
            for (int i = 0; i < 10; ++i) got.push_back(console->read_number_from_stdin(7));
        } catch (const EndOfInput&) {
            got.push_back(-999);
        }
        return got;
    }
};

// A read stops at the line feed or after eight characters, and what is left answers the next
// prompt. Twenty digits therefore give 12345678, 90123456 and, with the line feed, 7890. An empty
// line gives the default 7, but text without a number gives 0, not the default.
TEST_F(ReadNumber, EightCharactersAReadTheRestForTheNextPrompt) {
    struct Case {
        std::string typed;
        std::vector<int> numbers;
    };
    const std::vector<Case> cases = {
        {"\n", {7, -999}},
        {"abc\n", {0, -999}},
        {"42\n\n", {42, 7, -999}},
        {"  -15x\n", {-15, -999}},
        {"12345678\n", {12345678, 7, -999}},   // 8 characters: the line feed is the next answer
        {"123456789\n", {12345678, 9, -999}},  // 9: the ninth is the next answer
        {"12345678901234567890\n", {12345678, 90123456, 7890, -999}},  // 20
        {"5", {5, -999}},  // a last line without its line feed
        {"", {-999}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all(c.typed), c.numbers) << c.typed;
}

struct ConsoleRun : test::ConsoleFixture {};

TEST_F(ConsoleRun, EnterAloneAtTheMenuEndsTheConsole) {
    // The first enter takes type 1, the second is an empty answer at the menu and counts as 0.
    const std::string out = run_console("\n\n");
    EXPECT_EQ(status, 0);
    EXPECT_THAT(out, HasSubstr("(solo enter per AI)\nScelto:1\n"));
    EXPECT_THAT(out, HasSubstr("\nDefault ID num del satellite = 1\n"));
    EXPECT_THAT(out,
                HasSubstr("Scegli numero e premi invio(0 per uscire):BYE!\nsattool.out END\n"));
    EXPECT_THAT(out, HasSubstr("usare il parametro da riga di comando -allvalues"));
    // No host action at all: without an entry chosen, the daemon is neither stopped nor started.
    EXPECT_TRUE(host.events.empty());
}

TEST_F(ConsoleRun, ChoiceThirtyGoesStraightToTheClosingPrompt) {
    // The keys are type, choice 30, the enter of the closing prompt, then 0 to leave. Choice 30
    // prints no text of its own, unlike 31, which is reported as wrong before the same prompt.
    const std::string out = run_console("\n30\n\n0\n");
    EXPECT_THAT(out, HasSubstr("(0 per uscire):\nPremere enter quando fatto:\nDefault ID"));
    const std::string wrong = run_console("\n31\n\n0\n");
    EXPECT_THAT(wrong,
                HasSubstr("(0 per uscire):scelta sbagliata!\n\nPremere enter quando fatto:"));
}

TEST_F(ConsoleRun, FloatFlagInAnyRecordStopsBeforeTheMenu) {
    // Records are counted from 0 and shown from 1, so 15 and 3 appear as 16 and 4. They are
    // reported in ascending order whatever the order they were set in, and the value 2 counts as a
    // set flag just as 1 does.
    sat::SatOmuBytes b{};
    sat::sat_record(b, 15).set_sat_float_array(1);  // not even installed
    sat::sat_record(b, 3).set_sat_float_array(2);
    write_sat_omu(b);
    const std::string out = run_console("\n\n");
    EXPECT_EQ(status, -1);
    EXPECT_THAT(out,
                HasSubstr("Disabilitare il float del sat:4\nDisabilitare il float del sat:16\n"));
    EXPECT_THAT(out, Not(HasSubstr("Menu")));
}

TEST_F(ConsoleRun, SettingsFilesThatCannotServe) {
    struct Case {
        const char* file;
        std::size_t size;  // 0: removed
        int status;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"sat.omu", 0, 0, "fp == null\nConfiguration error\n"},
        {"sat.omu", 2575, 0, "Configuration error\n"},
        {"sat_f_r.omu", 220, 0, "Read Fune and Rotomedia Configuration error\n"},
        {"sat_f_r.omu", 0, 0, "Read Fune and Rotomedia Configuration error\n"},
    };
    for (const auto& c : cases) {
        // Both files are restored to their full sizes, 2576 and 221 bytes, before one of them is
        // spoiled, so a case cannot fail because of the file damaged in the previous one.
        test::ConsoleFixture::dir.write("sat.omu", std::vector<std::uint8_t>(2576, 0));
        test::ConsoleFixture::dir.write("sat_f_r.omu", std::vector<std::uint8_t>(221, 0));
        if (c.size == 0)
            std::remove(dir.file(c.file).c_str());
        else
            dir.write(c.file, std::vector<std::uint8_t>(c.size, 0));
        // These keys would also carry a successful start to its end, so a file accepted by mistake
        // shows up as a missing message.
        const std::string out = run_console("\n\n");
        EXPECT_EQ(status, c.status) << c.file << " " << c.size;
        EXPECT_THAT(out, HasSubstr(c.text)) << c.file << " " << c.size;
    }
}

TEST_F(ConsoleRun, MenuOfEachType) {
    const std::string ai = run_console("1\n\n");
    EXPECT_THAT(ai, HasSubstr("\nSAT AI\n 135 set AI default value nel satellite Y\n"));
    EXPECT_THAT(ai, HasSubstr("\n     160 invia Label, HW, S/N al satellite Y\n"));
    EXPECT_THAT(ai, HasSubstr("\n  71 change mode di tutti i canali del satellite Y \n"));
    EXPECT_THAT(ai, HasSubstr("       120 calibra CH_X del satY nel sat.omu per AI\n\n   1 cambia "
                              "tipo di satellite\nATTENZIONE: il processo sat.out deve essere "
                              "attivo.Scegli numero e premi invio(0 per uscire):"));
    EXPECT_THAT(ai, HasSubstr("\nMenu\n\nINFO\n   5 Send CMD generico to satellite Y\n"));
    const std::string relay = run_console("3\n\n");
    EXPECT_THAT(relay, HasSubstr("\nSAT RELE'\n 134 set RELE' default value nel satellite Y\n"));
    EXPECT_THAT(relay, Not(HasSubstr("\nSAT AI\n")));
    const std::string pt100 = run_console("2\n\n");
    EXPECT_THAT(pt100, HasSubstr("\n  OFFSET\n    110 set offset del satY per azzerare il valore "
                                 "mostrato nel modbus\n     10 Set offset"));
    EXPECT_THAT(pt100, HasSubstr("        60 calibra CH_X del satY mode3 nel sat.omu per PT100\n"));
    // A type without a group of its own still gets the common entries: 210 is followed directly by
    // entry 1.
    const std::string none = run_console("7\n\n");
    EXPECT_THAT(none, HasSubstr("210 Test comunicazione con satellite rele Y\n\n   1 cambia"));
}

}  // namespace
