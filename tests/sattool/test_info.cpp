// The information page, the generic command, the communication tests and the export, on fakes.
#include <gmock/gmock.h>

#include "console_fixture.h"

using namespace omu;
using namespace omu::sattool;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

using test::payload;
using test::sent;
using test::Sent;

// FW 1.2.3, HW 0.1.4, serial 258, AI, 16 samples, PR6 77, 50 Hz, build 7, spare 9.
const sat::Payload IDENTITY = payload({1, 2, 3, 0, 1, 4, 1, 2, 1, 16, 77, 50, 0, 7, 9});

// Lets a test turn chosen requests into refusals while the satellite goes on answering the others
// from its pages.
struct InfoFixture : test::ConsoleFixture {
    // The satellite at address refuses (code 21) the requests that refuse picks.
    void refuse(test::FakeSatellite& sat, std::uint8_t address,
                const std::function<bool(const test::MasterRequest&)>& refuse) {
        // Keeps a copy of the responder in place so that the new one can wrap it. Call refuse
        // after the satellite has been created; the wrapper also holds a reference to that
        // satellite, so it must not be used once the satellite is gone.
        auto answer = serial.respond;
        serial.respond = [&sat, address, answer, refuse](const test::MasterRequest& r) {
            if (r.address != address || !refuse(r)) return answer(r);
            // The wrapped responder is bypassed for a refused request, so it has to be recorded
            // here; otherwise the counts and sequences checked by the tests would miss it.
            sat.requests.push_back(r);
            return std::vector<test::FakeSerial::Chunk>{
                {test::slave_answer(address, sat::NACK, r.ec), 0.005}};
        };
    }
};

// --- information page ---

TEST_F(InfoFixture, InformationPageOfAnAnalogSatellite) {
    test::FakeSatellite sat(serial, 3);
    // The identity page carries its two-byte numbers high byte first: the serial bytes 1 and 2
    // give 1 * 256 + 2 = 258, shown as QM-DEV00258, and the build bytes 0 and 7 give 7.
    sat.pages[{10, 1}] = IDENTITY;
    // The first byte is the frame delay, 40, and the last one given is the first-start flag, where
    // 255 is shown as YES.
    sat.pages[{15, 1}] = payload({40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255});
    sat.pages[{6, 1}] =
        payload({'Q', 'M', '-', '7', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '});
    // These pages are low byte first, unlike the identity page: 0x2C, 0x01 is 0x012C = 300 for the
    // length, and 0x10, 0x27 on the next page is 0x2710 = 10000.
    sat.pages[{197, 1}] = payload({0x2C, 0x01, 2, 0});
    sat.pages[{198, 1}] = payload({10, 0, 50, 0, 30, 0, 0x10, 0x27});
    // Calibration pages are printed as single bytes and not joined into words, so 0x10, 0x27
    // appears as 16 39.
    sat.pages[{199, 9}] = payload({0x10, 0x27, 0xD0, 0x07, 0xE8, 0x03});
    // An analog satellite refuses the relay pages. The refusals leave no line in the output, where
    // the relay legend is followed directly by the daemon's restart.
    refuse(sat, 3, [](const test::MasterRequest& r) { return r.cmd == 13; });

    const std::string out = run_entry(180, "3\n");
    // Compares the whole text, so the order of the sections is fixed as well. Calibration pages 1
    // to 8 were not filled in above and come back as zeros.
    EXPECT_EQ(out,
              "\nSCELTO Lettura info dal satellite Y\n"
              "Scegli il SATELLITE da cui prelevare le info (1 to 9) (solo enter 1) ?:Scelto:3\n"
              "stop sat.out\n"
              "\nInfo Satellite ID:3\n"
              "SAT[3] FW ver:1.2.3\nSAT[3] HW ver:0.1.4\nSAT[3] Quarmel S/N:QM-DEV00258\n"
              "SAT[3] Gender:1 (AI)\nSAT[3] Numero campioni:16\nSAT[3] PR6:77\n"
              "SAT[3] Sampling Freq:50\nSAT[3] Build Version:7\nSAT[3] Libero:9\n"
              "SAT[3] Send Frame Delay msec:40\nSAT[3] Flag First Start:255 (YES)\n"
              "SAT[3] Label:81 77 45 55 32 32 32 32 32 32 32 32 32 32 32 32 'QM-7            '\n"
              "SAT[3] Rotomedia  length:300 gap:2\n"
              "SAT[3] Fune +-0:10 +-1:50 +-2:30 +-3:10000 \n"
              "SAT Pages\n"
              "cmdv:1 Offset Mode1 (10V) (Ch1 low, Ch1 high, Ch2 low, Ch2 high, ...)\n"
              "cmdv:2 Calib Mode1\ncmdv:3 Offset Mode2 (20mA) \ncmdv:4 Calib Mode2\n"
              "cmdv:5 Offset Mode3 (2V) \ncmdv:6 Calib Mode3\ncmdv:7 Offset Mode4 (digital)\n"
              "cmdv:8 Calib Mode4\n"
              "cmdv:9 Calib Ref (Mode1 low, mode1 high, Mode2 low , mode2 high, ..)\n"
              "SAT[3] Param Tarat cmdv:1 values:0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
              "SAT[3] Param Tarat cmdv:2 values:0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
              "SAT[3] Param Tarat cmdv:3 values:0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
              "SAT[3] Param Tarat cmdv:4 values:0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
              "SAT[3] Param Tarat cmdv:5 values:0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
              "SAT[3] Param Tarat cmdv:6 values:0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
              "SAT[3] Param Tarat cmdv:7 values:0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
              "SAT[3] Param Tarat cmdv:8 values:0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
              "SAT[3] Param Tarat cmdv:9 values:16 39 208 7 232 3 0 0 0 0 0 0 0 0 0 0\n"
              "\n"
              "SAT Rele Pages\ncmdv:1 Output fire (0:off 1:ON)\ncmdv:2 Actual status (0:off 1:ON)\n"
              "cmdv:3 Default Status (0:off 1:ON)\ncmdv:4 Pic Info\ncmdv:5 Daughter Board Info\n"
              "run sat.out\n");
    EXPECT_THAT(host.events, ElementsAre("take", "release", "start"));
    // Each page goes with its own exchange counter, except the two relay information reads.
    std::vector<Sent> expected{{10, 1, 1}, {15, 1, 1}, {6, 1, 1}, {197, 1, 1}, {198, 1, 1}};
    for (int p = 1; p <= 9; ++p) expected.push_back({199, p, p});
    // Relay pages 4 and 5 are read ahead of the others for the version lines, both with counter 1.
    // The loop below asks for them again, this time with their own numbers as counters.
    expected.push_back({13, 4, 1});
    expected.push_back({13, 5, 1});
    for (int p = 1; p <= 9; ++p) expected.push_back({13, p, p});
    EXPECT_EQ(sent(sat.requests), expected);
}

// A relay satellite has no calibration pages and only five relay pages: it refuses the rest and
// the page shows what it has.
TEST_F(InfoFixture, InformationPageOfARelaySatelliteAsksEveryPage) {
    test::FakeSatellite sat(serial, 2);
    // The first three bytes are the firmware version 2.1.0, and the last two the build, high byte
    // first: 0x01, 0x05 is 256 + 5 = 261.
    sat.pages[{13, 4}] = payload({2, 1, 0, 0x01, 0x05});
    sat.pages[{13, 5}] = payload({0, 0, 4});
    sat.pages[{13, 2}] = payload({1, 0, 1});
    // Refuses all nine calibration pages and relay pages 6 to 9, which leaves relay pages 1 to 5
    // to be answered.
    refuse(sat, 2, [](const test::MasterRequest& r) {
        return r.cmd == 199 || (r.cmd == 13 && r.cmdv > 5);
    });
    const std::string out = run_entry(180, "2\n");
    EXPECT_THAT(out, Not(HasSubstr("Param Tarat")));
    EXPECT_THAT(out, HasSubstr("ver:0.0.0\nSAT[2] HW ver:0.0.0\nSAT[2] Quarmel S/N:QM-DEV00000\n"
                               "SAT[2] Gender:0 (da definire)\n"));
    EXPECT_THAT(out, HasSubstr("SAT[2] Flag First Start:0 (NO)\n"));
    EXPECT_THAT(out, HasSubstr("mode2 high, ..)\n\nSAT[2] rele FW ver:2.1.0\n"
                               "SAT[2] rele FW Build ver:261\n"
                               "SAT[2] rele DaughterBoard HW ver:0.0.4\nSAT Rele Pages\n"));
    EXPECT_THAT(out,
                HasSubstr("SAT[2] Rele Pages cmdv:2 values:1 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0\n"));
    EXPECT_THAT(out, HasSubstr("SAT[2] Rele Pages cmdv:5 values:0 0 4 0"));
    EXPECT_THAT(out, Not(HasSubstr("Rele Pages cmdv:6")));
    EXPECT_THAT(out, Not(HasSubstr("NACK")));
    int relay_pages = 0;
    for (const auto& r : sat.requests) relay_pages += r.cmd == 13 ? 1 : 0;
    // Two early information reads plus nine pages make 11. The four refused pages are included: a
    // refusal does not stop the page from asking for the next one.
    EXPECT_EQ(relay_pages, 11);
}

// No satellite: every read gives up after its time-out and the page shows only its legends.
TEST_F(InfoFixture, InformationPageOfAnAbsentSatellite) {
    // No satellite is created here, so nothing answers. The elapsed time is taken from the
    // fixture's clock and should come to 3.75 + 2.3 + 0.4 = 6.45 seconds; a read that was repeated
    // or given up early would move it beyond the tolerance.
    const double before = clock.t;
    const std::string out = run_entry(180, "\n");
    EXPECT_THAT(out, HasSubstr("\nInfo Satellite ID:1\nSAT Pages\n"));
    EXPECT_THAT(out, HasSubstr("mode2 high, ..)\n\nSAT Rele Pages\n"));
    EXPECT_THAT(out, Not(HasSubstr("SAT[1]")));
    EXPECT_THAT(host.events, ElementsAre("take", "release", "start"));
    // 25 reads of 150 ms, 23 pauses of 100 ms and the daemon's two 200 ms waits.
    EXPECT_NEAR(clock.t - before, 25 * 0.150 + 23 * 0.100 + 0.4, 0.05);
}

// --- generic command ---

TEST_F(InfoFixture, GenericCommandByClass) {
    // The keys give the satellite and the command, then the CMDV and data bytes where that command
    // asks for them. An empty line takes the default, so "4\n\n" is command 10 to satellite 4.
    struct Case {
        std::string keys;
        Sent request;
        std::vector<int> data;  // the request's data bytes from the front, the rest zero
        const char* shown;
    };
    // Answers are shown as words with the low byte first: 1 and 2 make 1 + 2 * 256 = 513. A typed
    // CMDV or data byte is cut to its low byte, so 300 goes out as 44 and 264 as 8. The number of
    // bytes asked for depends on the command: 6 for 201, 4 for 204, 8 for 203 and for 200 with
    // CMDV 9, and 16 for 200 with CMDV 2 and for 213.
    const std::vector<Case> cases = {
        {"4\n\n",
         {10, 1, 1},
         {},
         "SAT[4] CMD:10 CMDV:1 ACK\n  PDUS:0 low:1 high:2 value(16bit):513\n"
         "  PDUS:1 low:3 high:0 value(16bit):3\n"},
        {"4\n1\n", {1, 0, 1}, {}, "SAT[4] cmd:1 \n  CH:0 low:1 high:2 value(16bit):513\n"},
        {"4\n3\n300\n", {3, 44, 1}, {}, "Inserisci il CMDV (solo enter CMDV=1) ?:Scelto:300\n"},
        {"4\n3\n300\n", {3, 44, 1}, {}, "SAT[4] CMD:3 CMDV:44 ACK\n  PDUS:0"},
        {"4\n16\n", {16, 1, 1}, {}, "Scelto:16\nstop sat.out\nSAT[4] CMD:16 CMDV:1 ACK\n"},
        {"4\n100\n", {100, 1, 1}, {}, "SAT[4] CMD:100 CMDV:1 ACK\n"},
        {"4\n199\n\n", {199, 1, 1}, {}, "SAT[4] CMD:199 CMDV:1 ACK\n"},
        {"4\n201\n1\n2\n3\n4\n5\n6\n",
         {201, 1, 1},
         {1, 2, 3, 4, 5, 6},
         "Scelto:201\nstop sat.out\nInserisci  PDUMaster:0 low (solo enter ZERO)?:Inserisci  "
         "PDUMaster:0 High (solo enter ZERO)?:Inserisci  PDUMaster:1 low"},
        {"4\n204\n20\n\n\n1\n", {204, 1, 1}, {20, 0, 0, 1}, "SAT[4] cmd:204 cmdv:1 ACK\n"},
        {"4\n203\n1\n2\n3\n4\n5\n6\n7\n264\n",
         {203, 1, 1},
         {1, 2, 3, 4, 5, 6, 7, 8},
         "Inserisci  PDUMaster:3 High"},
        {"4\n200\n9\n1\n2\n3\n4\n5\n6\n7\n8\n",
         {200, 9, 1},
         {1, 2, 3, 4, 5, 6, 7, 8},
         "SAT[4] cmd:200 cmdv:9 ACK\n"},
        {"4\n200\n2\n9\n" + std::string(15, '\n'),
         {200, 2, 1},
         {9},
         "Inserisci  PDUMaster:7 High (solo enter ZERO)?:SAT[4] cmd:200 cmdv:2 ACK\n"},
        {"4\n213\n3\n" + std::string(15, '\n') + "2\n",
         {213, 3, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
         "SAT[4] cmd:213 cmdv:3 ACK\n"},
    };
    for (const auto& c : cases) {
        host.events.clear();
        // A new satellite for each case, so its request list starts empty and the check for
        // exactly one request covers this case alone.
        test::FakeSatellite sat(serial, 4);
        // Fills every command and CMDV pair that the cases can reach, including CMDV 0, which
        // command 1 sends, and 44, which is what remains of 300.
        for (const int cmd : {1, 3, 10, 16, 100, 199, 200, 201, 203, 204, 213})
            for (const int cmdv : {0, 1, 2, 3, 9, 44})
                sat.pages[{static_cast<std::uint8_t>(cmd), static_cast<std::uint8_t>(cmdv)}] =
                    payload({1, 2, 3});
        const std::string out = run_entry(5, c.keys);
        EXPECT_THAT(out, HasSubstr(c.shown)) << c.keys;
        ASSERT_EQ(sat.requests.size(), 1u) << c.keys;
        EXPECT_EQ(sent(sat.requests)[0], c.request) << c.keys;
        // Commands from 200 up carry 16 data bytes however few were asked for; lower ones carry
        // none. A new case below 200 must leave its data list empty, because the copy that follows
        // would write past the end of an empty vector.
        std::vector<std::uint8_t> data(c.request.cmd >= 200 ? 16 : 0, 0);
        std::copy(c.data.begin(), c.data.end(), data.begin());
        EXPECT_EQ(sat.requests[0].data, data) << c.keys;
        EXPECT_THAT(host.events, ElementsAre("take", "release", "start")) << c.keys;
        EXPECT_EQ(closing, Closing::prompt);
    }
}

TEST_F(InfoFixture, GenericCommandUnsupportedSendsNothingButPausesTheDaemon) {
    test::FakeSatellite sat(serial, 1);
    const std::string out = run_entry(5, "\n2\n");
    EXPECT_THAT(out, HasSubstr("(solo enter CMD=10) ?:Scelto:2\nstop sat.out\n"
                               "SAT[1] CMD:2 CMDV:1    comando non supportato"));
    // The command is rejected before its CMDV is asked for, yet after the daemon was stopped, so
    // the take, release and start still have to appear.
    EXPECT_THAT(out, Not(HasSubstr("Inserisci il CMDV")));
    EXPECT_TRUE(sat.requests.empty());
    EXPECT_THAT(host.events, ElementsAre("take", "release", "start"));
    // A command number that only matches in its low byte is not that command.
    run_entry(5, "\n266\n");
    EXPECT_TRUE(sat.requests.empty());
}

// Covers the three ways an exchange can fail to complete: a refusal, no answer, and input that
// ends before all the values have been typed.
TEST_F(InfoFixture, GenericCommandFailures) {
    test::FakeSatellite sat(serial, 1);
    refuse(sat, 1, [](const test::MasterRequest& r) { return r.cmd == 3 || r.cmd == 201; });
    EXPECT_THAT(run_entry(5, "\n3\n\n"), HasSubstr("stop sat.out\nsat:1 NACK\nrun sat.out\n"));
    // A refused read and a refused write with data show nothing but the daemon's lines.
    EXPECT_THAT(run_entry(5, "\n201\n\n\n\n\n\n\n"),
                HasSubstr("PDUMaster:2 High (solo enter ZERO)?:run sat.out\n"));
    // Nothing answers at address 7, so the result is the error number -1 and not the NACK line of
    // a refusal.
    EXPECT_THAT(run_entry(5, "7\n1\n"), HasSubstr("stop sat.out\nsat:7 errore:-1\nrun sat.out\n"));
    // The end of the input in the middle of the values: nothing goes out, the daemon runs again.
    host.events.clear();
    // The refused requests above were recorded too, so the list must be emptied before it can show
    // that the unfinished command sent nothing.
    sat.requests.clear();
    // Command 202 gets only two values before the keys run out. Half a set of data must not go
    // out, but the bus has already been taken, so it has to be released and the daemon started
    // again.
    run_entry(5, "\n202\n1\n2\n");
    EXPECT_TRUE(ended_by_input);
    EXPECT_TRUE(sat.requests.empty());
    EXPECT_THAT(host.events, ElementsAre("take", "release", "start"));
}

// --- communication tests ---

TEST_F(InfoFixture, CommunicationTestToAnAbsentSatelliteBackToBack) {
    // The keys choose satellite 5, three requests, microseconds as the unit and an interval of 0.
    // A wait follows each request, the last one included, even when it has no length, hence three
    // "sleep 0 0" events.
    const std::string out = run_entry(200, "5\n3\n0\n0\n");
    EXPECT_THAT(out, HasSubstr("\nSCELTO test comunicazione con il satellite Y\n"
                               "Scegli il SATELLITE con cui comunicare (1 to 9) (solo enter per 1) "
                               "?:Scelto:5\nnum di richieste?(1-10000) (solo enter per 10):"
                               "Scelto:3\n"));
    const std::string shown =
        "SAT[5] result:-1 FW ver:0.0.0  HW ver:0.0.0 S/N:QM-DEV00000  Gender:0 (da definire)\n";
    EXPECT_THAT(out, HasSubstr("stop sat.out\n\nInfo Satellite ID:5; USE CTRL C per stop\n" +
                               shown + shown + shown + "run sat.out\n"));
    // The interrupt handler is in place before the bus is taken, so the key cannot end the program
    // while the daemon is stopped.
    EXPECT_THAT(host.events, ElementsAre("handler", "take", "sleep 0 0", "sleep 0 0", "sleep 0 0",
                                         "release", "start"));
}

TEST_F(InfoFixture, CommunicationTestShowsTheLastAnswerAfterAFailure) {
    test::FakeSatellite sat(serial, 1);
    sat.pages[{10, 1}] = IDENTITY;
    // Only the second request goes unanswered. Its line shows result -1 beside the fields of the
    // first answer, so the result alone tells whether a line is fresh.
    sat.silent = [](std::size_t n, const test::MasterRequest&) { return n == 1; };
    const std::string out = run_entry(200, "\n3\n\n\n");
    EXPECT_THAT(out, HasSubstr("SAT[1] result:0 FW ver:1.2.3  HW ver:0.1.4 S/N:QM-DEV00258  "
                               "Gender:1 (AI)\nSAT[1] result:-1 FW ver:1.2.3  HW ver:0.1.4 "
                               "S/N:QM-DEV00258  Gender:1 (AI)\nSAT[1] result:0 FW"));
    EXPECT_EQ(sent(sat.requests), (std::vector<Sent>{{10, 1, 1}, {10, 1, 1}, {10, 1, 1}}));
}

TEST_F(InfoFixture, CommunicationTestIntervals) {
    struct Case {
        std::string keys;  // unit, then the interval
        const char* sleep;
    };
    // The events give seconds and nanoseconds. In microseconds, 2500000 splits into 2 s and 500000
    // us, which is 500000000 ns; the default of 200000 becomes 200000000 ns. Negative values count
    // as 0, while values above the limit named in the prompt are taken as typed.
    const std::vector<Case> cases = {
        {"\n\n", "sleep 1 0"},
        {"1\n2000000\n", "sleep 2000000 0"},
        {"1\n-4\n", "sleep 0 0"},
        {"0\n\n", "sleep 0 200000000"},
        {"0\n2500000\n", "sleep 2 500000000"},
        {"0\n99999999\n", "sleep 99 999999000"},
        {"0\n-1\n", "sleep 0 0"},
        {"7\n3\n", "sleep 3 0"},  // any unit but 0 counts as seconds
    };
    for (const auto& c : cases) {
        host.events.clear();
        run_entry(200, "\n1\n" + c.keys);
        EXPECT_THAT(host.events, ElementsAre("handler", "take", c.sleep, "release", "start"))
            << c.keys;
    }
    // The unit chosen first decides the wording, range and default of the second question, so both
    // variants of the prompt are checked.
    const std::string out = run_entry(200, "\n1\n0\n5\n");
    EXPECT_THAT(out, HasSubstr("(0 microsecondi, 1 secondi) (solo enter per secondi):Scelto:0\n"
                               "intervallo tra una richiesta e l'altra?(1-2'000'000 microsec) "
                               "(solo enter per 200'000 microsec):Scelto:5\n"));
    EXPECT_THAT(run_entry(200, "\n1\n\n\n"),
                HasSubstr("intervallo tra una richiesta e l'altra?(1-2'000'000 sec) (solo enter "
                          "per 1 sec):Scelto:1\n"));
}

// The interrupt key during the test ends it at the next request; the daemon runs again.
TEST_F(InfoFixture, CommunicationTestsEndOnTheInterruptKey) {
    for (const int choice : {200, 210}) {
        test::FakeSatellite sat(serial, 1);
        sat.silent = [](std::size_t n, const test::MasterRequest&) {
            // Raised during the third request, which is still answered. Entry 210 sends two
            // requests a round, so it must stop between the all-on and the all-off of its second
            // round.
            if (n == 2) intHandler(SIGINT);
            return false;
        };
        host.events.clear();
        // Asks for 10000 repetitions without a pause, so that only the interrupt can explain an
        // end after three requests.
        const std::string out = run_entry(choice, "\n10000\n0\n0\n");
        EXPECT_EQ(sat.requests.size(), 3u) << choice;
        EXPECT_EQ(host.events.back(), "start") << choice;
        EXPECT_EQ(host.events.front(), "handler") << choice;
        EXPECT_THAT(out, testing::EndsWith("run sat.out\n")) << choice;
        // The flag stays at 0 after the test ends. The run below therefore starts with it still
        // cleared, and its two requests show that an entry sets it again for itself.
        EXPECT_EQ(keepRunning, 0);
    }
    // The next test runs again whatever the key left.
    test::FakeSatellite sat(serial, 1);
    run_entry(200, "\n2\n0\n0\n");
    EXPECT_EQ(sat.requests.size(), 2u);
}

TEST_F(InfoFixture, RelayCommunicationTestAlternatesAllOnAllOff) {
    test::FakeSatellite sat(serial, 2);
    // The answer differs from the sixteen equal bytes that are sent, so the printed values prove
    // that the line shows what was received and not what was sent.
    sat.pages[{213, 1}] = payload({1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Two rounds of all on and all off make four requests, each followed by its own wait of one
    // second.
    const std::string out = run_entry(210, "2\n2\n1\n\n");
    EXPECT_THAT(out, HasSubstr("\nSCELTO test comunicazione con il satellite rele Y\n"));
    EXPECT_THAT(out, HasSubstr("stop sat.out\n\nSatellite ID:2 all LED On all LED Off; USE CTRL C "
                               "per stop\nSAT[2]  send result:0 cmdv:1 values:1 1 1 1 1 1 1 1 0 0 "
                               "0 0 0 0 0 0\n"));
    ASSERT_EQ(sat.requests.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sent({sat.requests[i]})[0], (Sent{213, 1, 1}));
        EXPECT_EQ(sat.requests[i].data, std::vector<std::uint8_t>(16, i % 2 == 0 ? 1 : 0));
    }
    EXPECT_THAT(host.events, ElementsAre("handler", "take", "sleep 1 0", "sleep 1 0", "sleep 1 0",
                                         "sleep 1 0", "release", "start"));
    // Absent: the failed requests print their result with the bytes last received (none).
    const std::string absent = run_entry(210, "9\n1\n0\n0\n");
    // A single round still prints two failed lines, one for the all-on request and one for the
    // all-off.
    EXPECT_THAT(absent, HasSubstr("SAT[9]  send result:-1 cmdv:1 values:0 0 0 0 0 0 0 0 0 0 0 0 0 "
                                  "0 0 0\nSAT[9]  send result:-1 cmdv:1 values:0 0"));
}

// --- export ---

TEST_F(InfoFixture, ExportNamesTheArchiveAfterTheSatellite) {
    test::FakeSatellite sat(serial, 6);
    sat.pages[{10, 1}] = IDENTITY;
    const std::string out = run_entry(340, "6\n");
    // The name is built from the type and the serial number in the identity page, with the serial
    // in lower case and without its hyphen: AI and QM-DEV00258 give sat_AI_qmdev00258.
    const std::string archive = paths.download_dir + "/sat_AI_qmdev00258.tar.gz";
    EXPECT_EQ(out,
              "\nSCELTO Export Calibrazione satelliti on Download folder\n"
              "Scegli SAT (1 to 9) (solo enter per 1) ?:Scelto:6\n"
              "\nInfo Satellite ID:6\nstop sat.out\n"
              "SAT[6] FW ver:1.2.3\nSAT[6] HW ver:0.1.4\nSAT[6] Quarmel S/N:QM-DEV00258\n"
              "SAT[6] Gender:1 (AI)\nrun sat.out\n"
              "\nbackup tarature exported into " +
                  archive + "\n");
    // The bus is released and the daemon started before tar runs, so measuring is not held up
    // while the archive is written.
    EXPECT_THAT(host.events, ElementsAre("take", "release", "start",
                                         "tar -cz -f " + archive + " " + paths.sat_dir + " " +
                                             paths.sat_omu + " " + paths.sat_f_r_omu));
    EXPECT_EQ(sent(sat.requests), (std::vector<Sent>{{10, 1, 1}}));
}

TEST_F(InfoFixture, ExportOfAnUnknownSatelliteAndAFailedArchive) {
    // No satellite answers here, which does not stop the export: the archive is named from an
    // undefined type and serial 00000, and tar is still run as the fourth event. Its nonzero
    // status then replaces the success line with the failure line.
    host.tar_status = 2;
    const std::string out = run_entry(340, "\n");
    EXPECT_THAT(out, HasSubstr("\nInfo Satellite ID:1\nstop sat.out\nrun sat.out\n"
                               "\nexport non riuscito, tar:2\n"));
    EXPECT_THAT(out, Not(HasSubstr("backup tarature")));
    ASSERT_EQ(host.events.size(), 4u);
    EXPECT_THAT(host.events[3], HasSubstr("tar -cz -f " + paths.download_dir +
                                          "/sat_da definire_qmdev00000.tar.gz "));
    // A negative status takes the same failure path as a positive one, so the check must be for
    // anything other than 0.
    host.tar_status = -1;
    EXPECT_THAT(run_entry(340, "\n"), HasSubstr("\nexport non riuscito, tar:-1\n"));
}

}  // namespace
