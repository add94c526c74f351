// The service commands and relay tests on fakes: what goes on the bus, what the technician reads,
// what happens to the daemon.
#include <gmock/gmock.h>

#include <deque>

#include "console_fixture.h"
#include "os/cli.h"

using namespace omu;
using namespace omu::sattool;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

using test::payload;
using test::sent;
using test::Sent;

using Bytes = std::vector<std::uint8_t>;

// Fills all 16 bytes with rest, then overwrites from the front with head, keeping the low byte of
// each int. bytes16({7, 0}) is a 7 followed by fifteen zeros. The index is not checked, so head
// may hold at most 16 values.
Bytes bytes16(std::initializer_list<int> head, int rest = 0) {
    Bytes b(16, static_cast<std::uint8_t>(rest));
    std::size_t i = 0;
    for (const int v : head) b[i++] = static_cast<std::uint8_t>(v);
    return b;
}

// The data of the first request with this command and value.
Bytes data_of(const std::vector<test::MasterRequest>& requests, int cmd, int cmdv) {
    // Later requests with the same command and value are passed over, so a test that repeats a
    // page has to compare the whole list instead.
    for (const auto& r : requests)
        if (r.cmd == cmd && r.cmdv == cmdv) return r.data;
    // ADD_FAILURE marks the test failed without leaving it. The empty result then also differs
    // from any 16-byte page the caller compares it with.
    ADD_FAILURE() << "no request " << cmd << "/" << cmdv;
    return {};
}

// The search resumes one character after the last hit, not after its end, so overlapping matches
// count too: "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Both helpers wrap the responder that is in place when they are called. A responder assigned to
// serial.respond afterwards drops the wrapper, so the tests create their satellite first and call
// the helper next.
struct Service : test::ConsoleFixture {
    // The satellite at address refuses (code 21) the requests that refuse picks.
    void refuse(test::FakeSatellite& sat, std::uint8_t address,
                const std::function<bool(const test::MasterRequest&)>& pick) {
        // The old responder is copied and captured by value. Calling serial.respond from inside
        // the new lambda would call the lambda itself without end.
        auto answer = serial.respond;
        serial.respond = [&sat, address, answer, pick](const test::MasterRequest& r) {
            if (r.address != address || !pick(r)) return answer(r);
            // A refused request never gets to the wrapped responder, so it is recorded here.
            // Without this line sat.requests would lack it and the tests on order and count would
            // miss it. sat is held by reference and must live as long as the responder is used.
            sat.requests.push_back(r);
            // The NACK repeats the request's own counter r.ec; an answer with another counter is
            // discarded as belonging to a different request, as the ID check test shows.
            return std::vector<test::FakeSerial::Chunk>{
                {test::slave_answer(address, sat::NACK, r.ec), 0.005}};
        };
    }
    // The fake clock when each request reached the satellite.
    void stamp_requests() {
        auto answer = serial.respond;
        serial.respond = [this, answer](const test::MasterRequest& r) {
            // The time is taken before the answer is produced, so it does not include whatever the
            // responder does to the clock.
            times.push_back(clock.t);
            return answer(r);
        };
    }
    // One entry for each request that passes the wrapper, in order, so an index here matches the
    // same index in sat.requests as long as both start empty together. Nothing clears it between
    // runs; a test that loops must do that itself.
    std::vector<double> times;
};

// --- calibration pages ---

TEST_F(Service, StoredCalibrationGoesOutAsPagesWithTheBytesSwapped) {
    // Records count from 0 and satellites from 1, so record 1 belongs to satellite 2, the one
    // typed below.
    sat::SatOmuBytes b{};
    auto rec = sat::sat_record(b, 1);
    // Negative values travel as 16-bit two's complement, low byte first: -300 is 0xFED4 and goes
    // out as D4 FE. Channel n takes bytes 2n and 2n+1, which puts channel 7 at the end of the
    // page.
    rec.set_sat_ch_offset(1, 0, -300);
    rec.set_sat_ch_offset(1, 7, 0x1234);
    rec.set_sat_cal_val(1, 2, -2);
    rec.set_sat_ch_offset(2, 1, 0x0506);
    rec.set_sat_cal_val(2, 3, 0x0102);
    rec.set_sat_ch_offset(3, 6, 7);
    rec.set_sat_cal_val(3, 7, 0x0A00);
    rec.set_sat_cal_ref(1, 0, 0x0A0B);
    rec.set_sat_cal_ref(2, 0, 0x0C0D);
    rec.set_sat_cal_ref(3, 0, 0x0E0F);
    rec.set_sat_cal_ref(1, 1, 0x7777);  // the satellite keeps channel 0's reference only
    // A value in the neighbouring record. It must not show up in page 1, which proves that the
    // typed satellite selects the record.
    sat::sat_record(b, 0).set_sat_ch_offset(1, 0, 99);
    write_sat_omu(b);
    test::FakeSatellite sat(serial, 2);

    const std::string out = run_entry(140, "2\n");
    // For mode m, page 2m-1 carries the offsets and page 2m the calibration values; page 9 carries
    // the references of the three modes. Pages 7 and 8 are not sent by this command.
    EXPECT_EQ(sent(sat.requests), (std::vector<Sent>{{200, 1, 1},
                                                     {200, 2, 1},
                                                     {200, 3, 1},
                                                     {200, 4, 1},
                                                     {200, 5, 1},
                                                     {200, 6, 1},
                                                     {200, 9, 1}}));
    const auto& r = sat.requests;
    EXPECT_EQ(data_of(r, 200, 1),
              bytes16({0xD4, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12}));
    EXPECT_EQ(data_of(r, 200, 2), bytes16({0, 0, 0, 0, 0xFE, 0xFF}));
    EXPECT_EQ(data_of(r, 200, 3), bytes16({0, 0, 0x06, 0x05}));
    EXPECT_EQ(data_of(r, 200, 4), bytes16({0, 0, 0, 0, 0, 0, 0x02, 0x01}));
    EXPECT_EQ(data_of(r, 200, 5), bytes16({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0}));
    EXPECT_EQ(data_of(r, 200, 6), bytes16({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A}));
    // Reference m sits at bytes 2(m-1) and 2(m-1)+1, low byte first, so 0x0C0D of mode 2 is 0D 0C
    // at bytes 2 and 3. The 0x7777 stored for channel 1 must be absent.
    EXPECT_EQ(data_of(r, 200, 9), bytes16({0x0B, 0x0A, 0x0D, 0x0C, 0x0F, 0x0E}));
    EXPECT_EQ(out,
              "\nSCELTO invia valori AI calib e offset salvati nel sat.omu al satellite Y\n"
              "Scegli il SATELLITE a cui inviare i parametri di calibrazione (1 to 9)(solo enter "
              "per 1) ?:stop sat.out\n"
              "\nInvio OFFSET MODE1\nSAT[2] param:1 ACK\n"
              "\nInvio CALIB(SCOSTAMENTO) MODE1\nSAT[2] param:2 ACK\n"
              "\nInvio OFFSET MODE2\nSAT[2] param:3 ACK\n"
              "\nInvio CALIB(SCOSTAMENTO) MODE2\nSAT[2] param:4 ACK\n"
              "\nInvio OFFSET MODE3\nSAT[2] param:5 ACK\n"
              "\nInvio CALIB(SCOSTAMENTO) MODE3\nSAT[2] param:6 ACK\n"
              "\nInvio REF MODE 1, 2, 3\nSAT[2] param:9 ACK\n"
              "run sat.out\n");
    // The exact list also proves that all seven pages share one stop and one restart of the
    // daemon.
    EXPECT_THAT(host.events, ElementsAre("take", "release", "start"));
}

// Works on record 0, chosen by an empty answer. Only pages 5, 6 and 9 may go out, and page 6 is
// left unanswered to see that the sequence carries on.
TEST_F(Service, StoredPt100CalibrationSendsModeThreeOnly) {
    sat::SatOmuBytes b{};
    auto rec = sat::sat_record(b, 0);
    rec.set_sat_ch_offset(3, 0, 1000);          // X1
    rec.set_sat_cal_val(3, 0, -5);              // X2
    // The two halves leave in reverse order: 220 * 256 + 80 becomes byte 80 and then byte 220, at
    // positions 4 and 5 of page 9.
    rec.set_sat_cal_ref(3, 0, 220 * 256 + 80);  // Y2 in the high byte, Y1 in the low one
    // Mode 1 values are planted so that a leak is visible: page 9 must keep zeros in bytes 0 and 1
    // although 0x1111 is stored.
    rec.set_sat_cal_ref(1, 0, 0x1111);
    rec.set_sat_ch_offset(1, 0, 0x2222);
    write_sat_omu(b);
    test::FakeSatellite sat(serial, 1);
    // A silent satellite still records the request, so page 6 stays in the expected list; only its
    // answer is missing, which the console reports as error -1.
    sat.silent = [](std::size_t, const test::MasterRequest& r) { return r.cmdv == 6; };

    const std::string out = run_entry(80, "\n");
    EXPECT_EQ(sent(sat.requests), (std::vector<Sent>{{200, 5, 1}, {200, 6, 1}, {200, 9, 1}}));
    EXPECT_EQ(data_of(sat.requests, 200, 5), bytes16({0xE8, 0x03}));
    EXPECT_EQ(data_of(sat.requests, 200, 6), bytes16({0xFB, 0xFF}));
    EXPECT_EQ(data_of(sat.requests, 200, 9), bytes16({0, 0, 0, 0, 80, 220}));
    // An unanswered page reports and the next one still goes.
    EXPECT_THAT(out, HasSubstr("?:stop sat.out\n\nInvio OFFSET MODE3\nSAT[1] param:5 ACK\n"
                               "\nInvio CALIB(SCOSTAMENTO) MODE3\nsat:1 errore:-1\n"
                               "\nInvio REF MODE3\nSAT[1] param:9 ACK\nrun sat.out\n"));
    EXPECT_THAT(host.events, ElementsAre("take", "release", "start"));
}

// Tries values just outside the range 1 to 16, a negative one and text without digits, on both
// calibration commands. The range check has to come before the daemon is stopped, so neither a bus
// request nor a host event may appear.
TEST_F(Service, CalibrationOfASatelliteOutsideTheBusIsRefused) {
    for (const int choice : {140, 80})
        for (const char* typed : {"0\n", "17\n", "-3\n", "abc\n"}) {
            // The fixture's event list grows over all iterations, so it is emptied before each
            // run; otherwise the emptiness check below would say nothing about this run alone.
            host.events.clear();
            test::FakeSatellite sat(serial, 0);
            const std::string out = run_entry(choice, typed);
            // The message shows the parsed number and not the typed text, so the expected value
            // goes through leading_int as well. For "17\n" the text is "SAT 17 fuori range
            // (1..16)".
            const int n = leading_int(typed);
            EXPECT_THAT(out, HasSubstr("?:SAT " + std::to_string(n) + " fuori range (1..16)\n"))
                << choice << " " << typed;
            EXPECT_TRUE(sat.requests.empty()) << choice << " " << typed;
            EXPECT_TRUE(host.events.empty()) << choice << " " << typed;
            EXPECT_EQ(closing, Closing::prompt);
        }
    // The last slot of the file is still a satellite.
    test::FakeSatellite last(serial, 16);
    // 16 is accepted although the question only offers 1 to 9. Seven requests are the six pages of
    // offsets and calibration values plus the reference page.
    run_entry(140, "16\n");
    EXPECT_EQ(last.requests.size(), 7u);
}

TEST_F(Service, ResetWritesZerosIntoTheNinePages) {
    test::FakeSatellite sat(serial, 3);
    // The index counts requests from 0, so n == 3 silences the fourth one, page 4. That is why the
    // expected text goes from the ACK of page 3 to an error and then to the ACK of page 5.
    sat.silent = [](std::size_t n, const test::MasterRequest&) { return n == 3; };
    stamp_requests();
    const double start = clock.t;
    const std::string out = run_entry(70, "3\n");
    std::vector<Sent> pages;
    // Unlike the sending of stored calibration, the reset also covers pages 7 and 8.
    for (int p = 1; p <= 9; ++p) pages.push_back({200, p, 1});
    EXPECT_EQ(sent(sat.requests), pages);
    for (const auto& r : sat.requests) EXPECT_EQ(r.data, Bytes(16, 0));
    // stop_sat waits 200 ms, then the satellite is left a second more.
    ASSERT_FALSE(times.empty());
    // The clock is the fake one, so the wait is measured without the test really sleeping. Only a
    // lower bound is checked, on the first request.
    EXPECT_GE(times.front() - start, 1.2);
    EXPECT_THAT(out, HasSubstr("\nSCELTO reset valori OFFSET e CALIB nel satellite Y \n"
                               "Scegli il SATELLITE a cui inviare i parametri di calibrazione (1 "
                               "to 9) (solo enter per 1) ?:stop sat.out\nSAT[3] param:1 ACK\n"));
    EXPECT_THAT(out, HasSubstr("SAT[3] param:3 ACK\nsat:3 errore:-1\nSAT[3] param:5 ACK\n"));
    EXPECT_THAT(out, HasSubstr("SAT[3] param:9 ACK\nrun sat.out\n"));
    EXPECT_THAT(host.events, ElementsAre("take", "release", "start"));
}

// --- parameters ---

TEST_F(Service, RopeAndRollingAverage) {
    // typed holds seven answers in the order of the questions: satellite, four rope values, length
    // of the rolling-average array and gap.
    struct Case {
        std::uint8_t address;
        std::string typed;
        Bytes rope;
        Bytes rolling;
    };
    // Each value is a 16-bit word, low byte first. 300 is 0x012C and gives 2C 01; 65535 and -1
    // both give FF FF, because only the low 16 bits are kept. Empty answers yield the defaults 10,
    // 50, 30, 30, 20 and 0.
    const std::vector<Case> cases = {
        {1, "\n\n\n\n\n\n\n", bytes16({10, 0, 50, 0, 30, 0, 30, 0}), bytes16({20, 0, 0, 0})},
        {2, "2\n300\n0\n1\n65535\n7\n-1\n", bytes16({0x2C, 0x01, 0, 0, 1, 0, 0xFF, 0xFF}),
         bytes16({7, 0, 0xFF, 0xFF})},
    };
    for (const auto& c : cases) {
        test::FakeSatellite sat(serial, c.address);
        const std::string out = run_entry(150, c.typed);
        // Both requests use value 1 on the bus. The "param:2" printed for the second one numbers
        // the step shown to the technician and is not the value sent.
        EXPECT_EQ(sent(sat.requests), (std::vector<Sent>{{203, 1, 1}, {204, 1, 1}})) << c.typed;
        EXPECT_EQ(data_of(sat.requests, 203, 1), c.rope) << c.typed;
        EXPECT_EQ(data_of(sat.requests, 204, 1), c.rolling) << c.typed;
        const std::string n = std::to_string(c.address);
        EXPECT_THAT(out, HasSubstr("\nInvio fune\nSAT[" + n +
                                   "] param:1 ACK\n\nInvio rotomedia\n"
                                   "SAT[" +
                                   n + "] param:2 ACK\nrun sat.out\n"));
    }
    // An absent satellite: each request reports and the daemon is still started again.
    const std::string out = run_entry(150, "\n\n\n\n\n\n\n");
    EXPECT_EQ(out,
              "\nSCELTO invia fune e rotomedia al satellite Y\n"
              "Scegli il SATELLITE a cui inviare la fune (1 to 9) (solo enter per 1) ?:Scelto:1\n"
              "fune   0 (solo enter per 10):fune +-1 (solo enter per 50):fune +-2 (solo enter "
              "per 30):fune +-3 (solo enter per 30):lungh array rotomedia (solo enter per 20):"
              "gap_salto_rotomedia (solo enter per 0):stop sat.out\n"
              "\nInvio fune\nsat:1 errore:-1\n\nInvio rotomedia\nsat:1 errore:-1\nrun sat.out\n");
    // The values live only in the satellite.
    EXPECT_EQ(dir.read_bytes("sat_f_r.omu"), Bytes(sat::SAT_F_R_SIZE, 0));
}

// The identity page holds the three version numbers in bytes 0 to 2 and the serial number in bytes
// 3 and 4. The serial goes high byte first, the opposite of the calibration and rope words: 4660
// is 0x1234 and is sent as 12 34.
TEST_F(Service, TypedLabelHardwareVersionAndSerial) {
    struct Case {
        std::string typed;  // after the satellite
        Bytes identity;
        std::string label;
    };
    // Labels are cut or padded with spaces to 16 characters. Version numbers keep their low byte,
    // so 257 becomes 1. For the over-long serial, the expected 0x614E is the low half of 12345678
    // (0xBC614E), its first eight digits.
    const std::vector<Case> cases = {
        {"\n\n\n\n\n", bytes16({0, 1, 4, 0, 0}), std::string(16, ' ')},
        {"\n\n\n\nABCDEFGHIJKLMNOPQRST\n", bytes16({0, 1, 4, 0, 0}), "ABCDEFGHIJKLMNOP"},
        {"1\n2\n3\n4660\nAb c\n", bytes16({1, 2, 3, 0x12, 0x34}), "Ab c            "},
        // The rest of an over-long answer is that answer's, not the label.
        {"257\n2\n3\n123456789999\nLBL\n", bytes16({1, 2, 3, 0x61, 0x4E}), "LBL             "},
        // The last line of the input without its line feed.
        {"\n\n\n\nEND", bytes16({0, 1, 4, 0, 0}), "END             "},
    };
    for (const auto& c : cases) {
        host.events.clear();
        test::FakeSatellite sat(serial, 4);
        const std::string out = run_entry(160, "4\n" + c.typed);
        EXPECT_EQ(sent(sat.requests), (std::vector<Sent>{{201, 1, 1}, {202, 1, 1}})) << c.typed;
        EXPECT_EQ(data_of(sat.requests, 201, 1), c.identity) << c.typed;
        // The padding is spaces rather than zeros, so the page is compared with the characters of
        // the full 16-character label.
        EXPECT_EQ(data_of(sat.requests, 202, 1), Bytes(c.label.begin(), c.label.end())) << c.typed;
        EXPECT_THAT(out, HasSubstr("label max 16 character:stop sat.out\n"
                                   "\nInvio hw version e qm serial number\nSAT[4] param:1 ACK\n"
                                   "\nInvio label\nSAT[4] param:2 ACK\nrun sat.out\n"))
            << c.typed;
        EXPECT_THAT(host.events, ElementsAre("take", "release", "start"));
    }
    // Satellite 1 was not set up in this test, so this run is used for the questions only and its
    // bus traffic is not checked.
    const std::string out = run_entry(160, "\n\n\n\n\n\n");
    EXPECT_THAT(out, HasSubstr("Scegli il SATELLITE (1 to 9) (solo enter 1) ?:Scelto:1\n"
                               "\nhw version, inserire sequenzialmente il major, minor e sub\n"
                               "hw_major (solo enter per 0):hw_minor (solo enter per 1):hw_sub "
                               "(solo enter per 4):QM serialnumb (inserire solo il valore "
                               "numerico senza zeri):label max 16 character:"));
}

// The label is not asked for here: it is the prefix, the serial padded with zeros to five digits,
// and spaces up to 16. Serial 123 gives "QM-DEV00123", 11 characters, plus five spaces, while the
// identity page carries it as 00 7B.
TEST_F(Service, SerialLabelIsBuiltFromTheSerialNumber) {
    test::FakeSatellite sat(serial, 1);
    const std::string out = run_entry(165, "\n\n\n\n123\n");
    // Stops the test before the indexing below if requests are missing. The list may be longer,
    // because the information page sends requests of its own.
    ASSERT_GE(sat.requests.size(), 3u);
    EXPECT_EQ(sat.requests[0].cmd, 201);
    EXPECT_EQ(sat.requests[0].data, bytes16({0, 1, 4, 0x00, 0x7B}));
    EXPECT_EQ(sat.requests[1].cmd, 202);
    const std::string label = "QM-DEV00123     ";
    EXPECT_EQ(sat.requests[1].data, Bytes(label.begin(), label.end()));
    // Then the information page, before the daemon is back.
    EXPECT_EQ(sat.requests[2].cmd, 10);
    EXPECT_THAT(out, HasSubstr("Scegli il SATELLITE a cui inviare HW e S/N  (1 to 9) (solo enter "
                               "1) ?:Scelto:1\n"));
    EXPECT_THAT(out, HasSubstr("senza zeri):stop sat.out\n\nInvio hw version e qm serial number\n"
                               "SAT[1] param:1 ACK\nLabel will be:\"QM-DEV00123     \"\n"
                               "Invio label\nSAT[1] param:2 ACK\n\nInfo Satellite ID:1\n"));
    EXPECT_THAT(out, HasSubstr("run sat.out\n"));
    EXPECT_THAT(host.events, ElementsAre("take", "release", "start"));
}

// These parameters have no data page: the value itself travels as the command value, one byte
// wide. 258 therefore arrives as 2, -1 as 255 and 300 as 44 (300 - 256).
TEST_F(Service, SamplingParametersGoAsTheirLowBytes) {
    struct Case {
        std::string typed;
        std::vector<Sent> sent;
    };
    // The order of the questions is not the order on the bus. After the satellite, the answers are
    // the number of samples, pr6 and the sampling frequency, but the frequency (command 5) is sent
    // first: 8, 100, 55 go out as 55, 8, 100.
    const std::vector<Case> cases = {
        {"\n\n\n\n", {{5, 50, 1}, {3, 16, 1}, {4, 77, 1}}},
        {"\n8\n100\n55\n", {{5, 55, 1}, {3, 8, 1}, {4, 100, 1}}},
        {"\n258\n-1\n300\n", {{5, 44, 1}, {3, 2, 1}, {4, 255, 1}}},
    };
    for (const auto& c : cases) {
        test::FakeSatellite sat(serial, 1);
        const std::string out = run_entry(170, c.typed);
        EXPECT_EQ(sent(sat.requests), c.sent) << c.typed;
        EXPECT_EQ(count(out, "SAT[1] param:1 ACK\n"), 3u) << c.typed;
    }
    // The typed value is shown; a satellite that refuses gets its NACK line and no ACK.
    test::FakeSatellite sat(serial, 1);
    // Only the first of the three requests is refused, which shows that a NACK does not stop the
    // other two.
    refuse(sat, 1, [](const test::MasterRequest& r) { return r.cmd == 5; });
    const double start = clock.t;
    // The text must show 300 as typed although the bus carries 44 for it.
    const std::string out = run_entry(170, "\n\n\n300\n");
    EXPECT_THAT(out, HasSubstr("(solo enter per 50):stop sat.out\n\nInvio freq_campionamento:300\n"
                               "sat:1 NACK\n\nInvio num_campioni:16\nSAT[1] param:1 ACK\n"
                               "\nInvio pr6:77\nSAT[1] param:1 ACK\nrun sat.out\n"));
    EXPECT_GE(clock.t - start, 0.7);  // two daemon pauses and three after the requests
}

// The version goes to the daughter board as page 5 of command 213, one byte per number. The
// default here is 0.0.3, while the relay default set in the next test writes 0.0.4.
TEST_F(Service, DaughterBoardHardwareVersion) {
    test::FakeSatellite sat(serial, 2);
    const std::string out = run_entry(175, "2\n\n\n\n");
    EXPECT_EQ(sent(sat.requests), (std::vector<Sent>{{213, 5, 1}}));
    EXPECT_EQ(sat.requests[0].data, bytes16({0, 0, 3}));
    EXPECT_EQ(out,
              "\nSCELTO invia HW version alla Daughter board del satellite rele Y\n"
              "Scegli il SATELLITE a cui inviare HW version  (1 to 9) (solo enter 1) ?:Scelto:2\n"
              "\nhw version, inserire sequenzialmente il major, minor e sub\n"
              "hw_major (solo enter per 0):hw_minor (solo enter per 0):hw_sub (solo enter per 3):"
              "stop sat.out\n\nInvio hw version\nSAT[2] cmd:213 cmd_value:5 ACK\nrun sat.out\n");
}

// --- default parameter sets ---

TEST_F(Service, DefaultSetsAndTheWaitAfterTheRestart) {
    // relay tells whether the three pages of command 213 belong to the set; wait_s is the least
    // time between the restart request and the next request.
    struct Case {
        int choice;
        bool relay;
        double wait_s;
    };
    for (const Case c : {Case{134, true, 9.0}, Case{135, false, 8.0}}) {
        host.events.clear();
        // Emptied together with the new satellite, so that times and sat.requests keep matching
        // indices in the second round.
        times.clear();
        test::FakeSatellite sat(serial, 5);
        stamp_requests();
        const std::string out = run_entry(c.choice, "5\n");

        // Identity, sampling values, label, frame delay, rope and rolling average come first, then
        // the nine calibration pages and, for relay satellites, the 213 pages. The restart,
        // command 100, has to be last, because everything before it is a setting.
        std::vector<Sent> expected{{201, 1, 1}, {5, 50, 1},  {3, 16, 1},  {4, 77, 1},
                                   {202, 1, 1}, {14, 50, 1}, {203, 1, 1}, {204, 1, 1}};
        for (int p = 1; p <= 9; ++p) expected.push_back({200, p, 1});
        if (c.relay) expected.insert(expected.end(), {{213, 1, 1}, {213, 3, 1}, {213, 5, 1}});
        expected.push_back({100, 1, 1});
        // Index of the restart request: 20 with the relay pages (8 + 9 + 3 + 1 requests), 17
        // without them.
        const std::size_t restart = expected.size() - 1;
        // An ASSERT, because the request after the restart is read by index here and again in
        // times; the test cannot go on without it.
        ASSERT_GT(sat.requests.size(), restart + 1) << c.choice;
        EXPECT_EQ(sent(sat.requests).at(restart + 1).cmd, 10) << c.choice;  // the information page
        // Cuts off the requests of the information page so that the rest can be compared exactly.
        // This must come after the look at restart + 1, which it removes. times is not shortened
        // and still holds that entry.
        sat.requests.resize(expected.size());
        EXPECT_EQ(sent(sat.requests), expected) << c.choice;

        const auto& r = sat.requests;
        EXPECT_EQ(data_of(r, 201, 1), bytes16({0, 1, 4, 0, 0}));
        EXPECT_EQ(data_of(r, 202, 1), Bytes(16, ' '));
        EXPECT_EQ(data_of(r, 203, 1), bytes16({10, 0, 50, 0, 30, 0, 30, 0}));
        EXPECT_EQ(data_of(r, 204, 1), bytes16({20, 0, 0, 0}));
        if (c.relay) {
            EXPECT_EQ(data_of(r, 213, 1), Bytes(16, 0));
            EXPECT_EQ(data_of(r, 213, 3), Bytes(16, 0));
            EXPECT_EQ(data_of(r, 213, 5), bytes16({0, 0, 4}));
            EXPECT_EQ(count(out, "SAT[5] param:213 ACK\n"), 3u);
        }
        // The satellite gets the announced 5 s and more before it is read back.
        const double waited = times.at(restart + 1) - times.at(restart);
        EXPECT_GE(waited, c.wait_s) << c.choice;
        EXPECT_LT(waited, c.wait_s + 0.5) << c.choice;

        EXPECT_THAT(out, HasSubstr("Scegli il SATELLITE (1 to 9)(solo enter per 1) ?:stop sat.out\n"
                                   "\nInvio hw version=0.1.4 e qm serial number=0\n"
                                   "SAT[5] cmd:201 cmdv:1 ACK\n"
                                   "\nInvio freq_campionamento:50\nSAT[5] cmd:5 ACK\n"
                                   "\nInvio num_campioni:16\nSAT[5] cmd:3 ACK\n"
                                   "\nInvio pr6:77\nSAT[5] cmd:4 ACK\n"
                                   "\nInvio label\nSAT[5] cmd:202 cmdv:1 ACK\n"
                                   "\nInvio Frame Delay msec:50\nSAT[5] cmd:14 ACK\n"
                                   "\nInvio fune\nSAT[5] param:1 ACK\n"
                                   "\nInvio rotomedia e gap\nSAT[5] param:2 ACK\n"
                                   "SAT[5] param:1 ACK\nSAT[5] param:2 ACK\n"))
            << c.choice;
        EXPECT_THAT(out, HasSubstr("\nRiavvio il sat num:5\nAttendo 5 secondiSAT[5] cmd:100 ACK\n"
                                   "\nInfo Satellite ID:5\n"));
        EXPECT_THAT(out,
                    testing::EndsWith(
                        "Rele Pages cmdv:9 values:0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nrun sat.out\n"));
        EXPECT_THAT(host.events, ElementsAre("take", "release", "start"));
    }
    // Only the headings are of interest here: each of the two commands must announce itself with
    // its own text.
    EXPECT_THAT(run_entry(134, "\n"),
                HasSubstr("\nSCELTO set Rele' default value nel satellite Y\n"));
    EXPECT_THAT(run_entry(135, "\n"), HasSubstr("\nSCELTO set AI default value nel satellite Y\n"));
}

// --- rotary-switch ID check ---

// The port after the ID-check request: frames the satellite sends by itself, one per read, then
// the interrupt key while the console waits on the bus.
class IdCheckLink final : public os::SerialLink {
  public:
    // Keeps references only, so the fake serial port and the clock must outlive the link.
    IdCheckLink(test::FakeSerial& inner, test::FakeClock& clock) : inner_(inner), clock_(clock) {}
    // Switches over at the first flush after something was written. The request and its answer
    // still pass through the inner port; from the next flush on, reads are served from frames. The
    // switch is never undone, and bytes left of a half-read frame are dropped.
    void flush() override {
        inner_.flush();
        pending_.clear();
        if (inner_.writes > 0) on_own_ = true;
    }
    void set_mark_parity() override { inner_.set_mark_parity(); }
    void set_space_parity() override { inner_.set_space_parity(); }
    bool write(std::span<const std::uint8_t> bytes) override { return inner_.write(bytes); }
    // Once switched over, the timeout is ignored and at most one frame is served per call, so a
    // read never joins two frames. If buf is shorter than the frame, the rest waits in pending_
    // for the next call.
    std::size_t read_some(std::span<std::uint8_t> buf, int timeout_ms) override {
        if (!on_own_) return inner_.read_some(buf, timeout_ms);
        if (pending_.empty()) {
            if (frames.empty()) {
                // With the frames used up, the interrupt handler is called directly in place of a
                // real signal, while the console is inside a read. Returning 0 looks like a read
                // that got nothing, and the moved clock lets time pass for the caller.
                ++reads_after_end;
                clock_.t += 0.05;
                intHandler(SIGINT);
                return 0;
            }
            pending_ = frames.front();
            frames.pop_front();
            // Time passes once per frame, not for each piece of it.
            clock_.t += 0.05;
        }
        const std::size_t n = std::min(buf.size(), pending_.size());
        std::copy_n(pending_.begin(), n, buf.begin());
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
        return n;
    }
    std::deque<Bytes> frames;
    // Shows the test that the console really kept reading until the frames ran out, instead of
    // stopping earlier.
    int reads_after_end = 0;

  private:
    test::FakeSerial& inner_;
    test::FakeClock& clock_;
    Bytes pending_;
    bool on_own_ = false;
};

// Feeds four frames that nobody requested. The NACK frame gives both a NACK line and its switch
// value 7; the one with counter 4 is discarded, so its 8 must not appear; the last proves that
// listening goes on after a discarded frame.
TEST_F(Service, RotarySwitchCheckShowsTheSwitchUntilTheInterrupt) {
    test::FakeSatellite sat(serial, 6);
    IdCheckLink link(serial, clock);
    link.frames = {test::slave_answer(6, 99, 1, Bytes{5}),
                   test::slave_answer(6, sat::NACK, 1, Bytes{7}),
                   test::slave_answer(6, 99, 4, Bytes{8}),  // another counter: not its frame
                   test::slave_answer(6, 99, 1, Bytes{9})};
    // The console needs a bus on top of the scripted link, so one is built here and the fixture's
    // console is replaced by one that uses it.
    sat::Bus id_bus{link, B57600, clock, line, cli::stdout_report()};
    keys.keys = "6\n";
    console = std::make_unique<Console>(keys, id_bus, host, clock, Options{}, paths);
    {
        // The output of the menu loads is captured apart, so that out below holds the text of the
        // command alone.
        test::StdoutCapture quiet;
        console->menu_pass_loads();
    }
    std::string out;
    {
        test::StdoutCapture capture;
        closing = console->run_choice(136);
        out = capture.text();
    }
    // One request only: every switch value shown later came from frames the satellite sent
    // unasked.
    EXPECT_EQ(sent(sat.requests), (std::vector<Sent>{{99, 1, 1}}));
    EXPECT_THAT(out, HasSubstr("\nSCELTO set satellite Y on rotary switch ID check\n"
                               "Scegli il SATELLITE (1 to 9) (solo enter per 1) ?:stop sat.out\n"
                               "\nInvio ID check modeSAT[6] cmd:99 cmdv:1 ACK\n"
                               "Premere CTRL-C per interrompere\nSwitch ID:5\n"
                               "sat:6 NACK\nSwitch ID:7\nPDU Slave SCARTATO\n"));
    EXPECT_THAT(out, HasSubstr("\nSwitch ID:9\nrun sat.out\n"));
    EXPECT_THAT(out, Not(HasSubstr("Switch ID:8")));
    EXPECT_GE(link.reads_after_end, 1);
    EXPECT_EQ(closing, Closing::prompt);
    // The "handler" entry appears in the commands that run until CTRL-C, after the daemon is taken
    // and before it is released. Commands without an interrupt loop lack it.
    EXPECT_THAT(host.events, ElementsAre("take", "handler", "release", "start"));
    EXPECT_EQ(keepRunning, 0);
}

// --- relay tests ---

struct Relay : Service {
    Relay() {
        // Writes to the relay page are answered with 1 to 16, while the read-backs show zeros. The
        // printed values thus tell which of the two answers a line of output came from.
        sat.pages[{213, 1}] = payload({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    }
    // The relay requests (213) and read-backs (13), with their data.
    std::vector<std::pair<Sent, Bytes>> relay_requests() const {
        // The counter is kept beside command and value, because the firmware test numbers its
        // steps with it.
        std::vector<std::pair<Sent, Bytes>> out;
        for (const auto& r : sat.requests) out.push_back({{r.cmd, r.cmdv, r.ec}, r.data});
        return out;
    }
    // As a member it is ready before the constructor body sets its page, and it lasts for the
    // whole test, so several runs in one test share its request list.
    test::FakeSatellite sat{serial, 7};
};

// After each write the three relay pages are read back with command 13. The counter of each read
// equals its page number, and the requests carry no data.
const std::vector<std::pair<Sent, Bytes>> READ_BACK = {
    {{13, 1, 1}, {}}, {{13, 2, 2}, {}}, {{13, 3, 3}, {}}};

void add(std::vector<std::pair<Sent, Bytes>>& to, Sent s, Bytes data, bool read_back = true) {
    to.push_back({s, std::move(data)});
    if (read_back) to.insert(to.end(), READ_BACK.begin(), READ_BACK.end());
}

// The answers are the satellite, two enters for the first pass, the interrupt character and an
// enter for the second pass, and "0", which has to be left over. The interrupt takes effect only
// once the pass is complete, so the outputs are switched off before the daemon returns.
TEST_F(Relay, ConnectorTestEndsAfterThePendingPromptOfTheInterrupt) {
    // Two passes: the interrupt key comes at the first prompt of the second pass, which still
    // runs to its end. The menu's answer stays unread.
    const std::string out = run_entry(189, "7\n\n\n\x03\n\n0\n");
    std::vector<std::pair<Sent, Bytes>> expected;
    for (int pass = 0; pass < 2; ++pass) {
        add(expected, {213, 1, 1}, Bytes(16, 1));
        add(expected, {213, 1, 1}, Bytes(16, 0));
    }
    EXPECT_EQ(relay_requests(), expected);
    EXPECT_THAT(out,
                HasSubstr("\nSCELTO Test connettori RELE satellite Y\n"
                          "Scegli il SATELLITE da testare (1 to 9) (solo enter 1) ?:Scelto:7\n"
                          "stop sat.out\nPremere CTRL-C per interrompere\nAccendo tutti i led\n"
                          "SAT[7]  send result cmdv:1 values:1 2 3 4 5 6 7 8 9 10 11 12 13 14 "
                          "15 16\n"
                          "SAT[7] Rele Pages cmdv:1 values:0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                          "SAT[7] Rele Pages cmdv:2 values:"));
    EXPECT_THAT(out,
                HasSubstr("Rele Pages cmdv:3 values:0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                          "Eseguire il test dei connettori\nPremere enter quando fatto (CTRL-C "
                          "per interrompere):\nSpengo tutti i led\n"));
    EXPECT_THAT(out, HasSubstr("(CTRL-C per interrompere):run sat.out\n"));
    EXPECT_EQ(count(out, "Accendo tutti i led\n"), 2u);
    EXPECT_THAT(host.events, ElementsAre("take", "handler", "release", "start"));
    // Whatever is still unread belongs to the menu; a command that swallowed it would lose the
    // technician's next choice.
    EXPECT_EQ(keys.keys.substr(keys.pos), "0\n");
}

// The input ends at the second question of the first pass. The outputs have been switched off by
// then, no second pass begins, and the daemon is still started again.
TEST_F(Relay, EndOfInputInTheConnectorTestSendsNothingMore) {
    const std::string out = run_entry(189, "7\n\n");
    EXPECT_TRUE(ended_by_input);
    std::vector<std::pair<Sent, Bytes>> expected;
    add(expected, {213, 1, 1}, Bytes(16, 1));
    add(expected, {213, 1, 1}, Bytes(16, 0));
    EXPECT_EQ(relay_requests(), expected);
    EXPECT_THAT(out, testing::EndsWith("(CTRL-C per interrompere):run sat.out\n"));
    EXPECT_THAT(host.events, ElementsAre("take", "handler", "release", "start"));
}

// Sixteen single steps, all on and all off, then the default status and two outputs alone. The
// three empty answers match the three requests to power-cycle the satellite, and the final "0"
// must stay unread.
TEST_F(Relay, FirmwareTestInItsTenSteps) {
    const std::string out = run_entry(190, "7\n\n\n\n0\n");
    std::vector<std::pair<Sent, Bytes>> expected;
    Bytes outputs(16, 0);
    for (const std::uint8_t level : {std::uint8_t{1}, std::uint8_t{0}})
        for (int k = 1; k <= 8; ++k) {
            // The page is never reset between steps, so outputs add up: output k is byte 2(k-1),
            // and at k = 3 the bytes 0, 2 and 4 are set. The second round clears them in the same
            // order. The odd bytes stay 0 throughout.
            outputs[2 * static_cast<std::size_t>(k - 1)] = level;
            add(expected, {213, 1, k}, outputs);
        }
    add(expected, {213, 1, 9}, Bytes(16, 1));
    add(expected, {213, 1, 9}, Bytes(16, 0));
    add(expected, {213, 3, 1}, Bytes(16, 1));
    add(expected, {213, 3, 1}, Bytes(16, 0));
    add(expected, {213, 3, 1}, Bytes(16, 2));
    // Outputs 2 and 4 are bytes 2 and 6 by the same 2(k-1) rule.
    add(expected, {213, 1, 1}, bytes16({0, 0, 1, 0, 0, 0, 1}));
    add(expected, {213, 3, 1}, Bytes(16, 0));
    add(expected, {213, 1, 1}, Bytes(16, 0));
    EXPECT_EQ(relay_requests(), expected);

    const std::string values = " values:1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n";
    // The number printed after "cmdv:" is the step, sent as the counter; the value on the bus is 1
    // in all sixteen steps. Each number appears twice, once for switching on and once for off.
    for (int k = 1; k <= 8; ++k)
        EXPECT_EQ(count(out, "SAT[7] send result cmdv:" + std::to_string(k) + values), 2u) << k;
    EXPECT_EQ(count(out, "SAT[7]  send result cmdv:9" + values), 2u);
    // One line for each of the four writes to page 3 of command 213, although the text names
    // command 13. The read-backs of page 3 print "Rele Pages" instead.
    EXPECT_EQ(count(out, "SAT[7] cmd:13 cmdv:3 ACK\n"), 4u);
    EXPECT_THAT(out, HasSubstr("Scelto:7\nstop sat.out\nAccendo i led in sequenza\n"
                               "SAT[7] send result cmdv:1" +
                               values));
    EXPECT_THAT(out, HasSubstr("Rele Pages cmdv:3 values:0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n\n"
                               "SAT[7] send result cmdv:2"));
    EXPECT_THAT(out, HasSubstr("\nSpengo i led in sequenza\nSAT[7] send result cmdv:1"));
    EXPECT_THAT(out, HasSubstr("\nAccendo tutti i led\nSAT[7]  send result cmdv:9"));
    EXPECT_THAT(out, HasSubstr("Default status tutto on\nSAT[7] cmd:13 cmdv:3 ACK\n"));
    EXPECT_THAT(out, HasSubstr("values:0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nspegnere e riaccendere il "
                               "satellite rele per provare\nPremere enter quando fatto:"
                               "Default status tutto off\n"));
    EXPECT_THAT(out, HasSubstr("Accendo solo CH2,4\nSAT[7] Rele Pages cmdv:1" + values));
    EXPECT_THAT(out, HasSubstr("\nSpengo tutti i led\nSAT[7] Rele Pages cmdv:1" + values));
    EXPECT_EQ(count(out, "spegnere e riaccendere"), 3u);
    EXPECT_THAT(host.events, ElementsAre("take", "release", "start"));
    EXPECT_EQ(keys.keys.substr(keys.pos), "0\n");
}

// Each command writes the default status (page 3) first and then sets the outputs themselves (page
// 1) to the same level, with a full read-back after both.
TEST_F(Relay, DefaultStatusAllOnAndAllOff) {
    const std::string on = run_entry(192, "7\n");
    std::vector<std::pair<Sent, Bytes>> expected;
    add(expected, {213, 3, 1}, Bytes(16, 1));
    add(expected, {213, 1, 1}, Bytes(16, 1));
    EXPECT_EQ(relay_requests(), expected);
    EXPECT_THAT(on, HasSubstr("\nSCELTO Default status tutto on satellite Y\n"
                              "Scegli il SATELLITE da testare (1 to 9) (solo enter 1) ?:Scelto:7\n"
                              "stop sat.out\nDefault status tutto on\nSAT[7] cmd:13 cmdv:3 ACK\n"
                              "SAT[7] Rele Pages cmdv:1 values:"));
    EXPECT_THAT(on, HasSubstr("\nAccendo tutti i led\nSAT[7]  send result cmdv:1 values:1 2 3"));
    EXPECT_THAT(on, HasSubstr("Rele Pages cmdv:3 values:0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                              "run sat.out\n"));

    // Both runs talk to the same satellite, so the first run's requests are removed. The host
    // events are left to add up, which is why the last check expects two full cycles.
    sat.requests.clear();
    const std::string off = run_entry(194, "7\n");
    expected.clear();
    add(expected, {213, 3, 1}, Bytes(16, 0));
    add(expected, {213, 1, 1}, Bytes(16, 0));
    EXPECT_EQ(relay_requests(), expected);
    EXPECT_THAT(off, HasSubstr("\nSCELTO Default status tutto OFF satellite Y\n"));
    EXPECT_THAT(off,
                HasSubstr("stop sat.out\nDefault status tutto off\nSAT[7] cmd:13 cmdv:3 ACK\n"));
    EXPECT_THAT(off, HasSubstr("\nSpengo tutti i led\nSAT[7] Rele Pages cmdv:1 values:1 2 3"));
    EXPECT_THAT(host.events, ElementsAre("take", "release", "start", "take", "release", "start"));
}

// An end of input at any question: nothing is sent and a daemon not yet stopped stays as it is.
TEST_F(Service, EndOfInputAtTheQuestionsSendsNothing) {
    struct Case {
        int choice;
        std::string typed;
    };
    // Each entry stops short of a complete set of answers, some at the first question and some at
    // the last. The nine-digit serial checks that its surplus digit is not taken as the label: if
    // it were, all the questions would have an answer and the command would go out.
    const std::vector<Case> cases = {
        {70, ""},
        {80, ""},
        {134, ""},
        {135, ""},
        {136, ""},
        {140, ""},
        {150, "1\n"},
        {150, "1\n\n\n\n\n\n"},
        {160, "1\n\n\n\n\n"},
        {160, "1\n\n\n\n123456789\n"},
        {165, "1\n\n"},
        {170, "1\n\n\n"},
        {175, "1\n\n\n"},
        {189, ""},
        {190, ""},
        {192, ""},
        {194, ""},
    };
    for (const auto& c : cases) {
        host.events.clear();
        // Reset by hand so that a flag set by the previous case cannot make this one pass.
        ended_by_input = false;
        test::FakeSatellite sat(serial, 1);
        run_entry(c.choice, c.typed);
        EXPECT_TRUE(ended_by_input) << c.choice << " " << c.typed;
        EXPECT_TRUE(sat.requests.empty()) << c.choice << " " << c.typed;
        EXPECT_TRUE(host.events.empty()) << c.choice << " " << c.typed;
    }
}

}  // namespace
