// new_connect on the fakes: the requests in order per type, the line case, the bus taken from
// the daemon before the port opens and handed back whatever happened, and the pages that follow.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "connect.h"
#include "fakes.h"
#include "gpio.h"
#include "temp_dir.h"

namespace omu::satpanel {
namespace {

using Sent = std::tuple<int, int, int>;  // command, command value, exchange counter

// Each call adds a word to log, so a test can compare the whole list and catch a missing, extra or
// misplaced step at once. What take_bus and open_bus return is fixed at construction.
class FakeStation final : public Station {
  public:
    // The bus stays owned by the caller. A null one makes open_bus log "open failed" and return
    // null, which plays a port that cannot be opened.
    explicit FakeStation(sat::Bus* bus, Take take = Take::held) : bus_(bus), take_(take) {}
    Take take_bus() override {
        log.emplace_back(take_ == Take::held ? "take" : take_ == Take::kept ? "kept" : "failed");
        return take_;
    }
    void return_bus() override { log.emplace_back("return"); }
    sat::Bus* open_bus() override {
        log.emplace_back(bus_ ? "open" : "open failed");
        return bus_;
    }
    void close_bus() override { log.emplace_back("close"); }
    std::vector<std::string> log;

  private:
    sat::Bus* bus_;
    Take take_;
};

// The serial, line and bus used below come from the FakeBus base. Requests and line events pile up
// over several connections in one test, so a test that looks at positions clears them first.
struct Connect : testing::Test, test::FakeBus {
    static constexpr int INDEX = 2;
    test::TempDir dir;
    Files files;
    // The satellite answers to the index plus one: index 2 is the ID 3 that the page texts name.
    test::FakeSatellite sat{serial, INDEX + 1};

    void SetUp() override {
        files.gpio_prop = dir.file("sat_gpio.prop");
        files.core_cfg = dir.file("core.cfg");
        line_case(1, 1);
        sat.answer_delay_s = 0.002;
    }
    void line_case(int gpio_exist, int autosensing) {
        ASSERT_EQ(genera_sat_gpio_file(gpio_exist, autosensing, files.gpio_prop), 0);
    }
    void type(int t) {
        // Bytes 6 and 7 are the serial number, high byte first: 0xFF * 256 + 0xFE = 65534. Byte 8
        // is the type, which decides what is read next.
        sat::Payload info{1, 2, 3, 4, 5, 6, 0xFF, 0xFE, static_cast<std::uint8_t>(t), 16};
        sat.pages[{10, 0}] = info;
        // The pages of commands 199 and 13 are loaded whatever the type, so a request that the
        // type should not cause is still answered and shows up in the comparison.
        for (std::uint8_t p = 1; p <= 9; ++p) sat.pages[{199, p}] = sat::Payload{p, 0, p};
        sat.pages[{13, 4}] = sat::Payload{7, 8, 9};
        sat.pages[{13, 5}] = sat::Payload{10, 11, 12};
    }
    // The requests before the tuning (which sends command 14 from then on).
    std::vector<Sent> before_tuning() const {
        std::vector<Sent> out;
        for (const auto& r : sat.requests) {
            // A 14 in first place is kept because out is still empty: it is the delay sent on a
            // switched line. The next 14 ends the copy.
            if (r.cmd == 14 && !out.empty()) break;
            out.emplace_back(r.cmd, r.cmdv, r.ec);
        }
        return out;
    }
};

TEST_F(Connect, RequestsInOrderPerType) {
    // Pages of command 199 go out odd ones first (1, 3, 5), then 2, 4, 6 and 9, each with its page
    // number as the exchange counter. The counter runs on to 10 and 11 for 197 and 198.
    const std::vector<Sent> calibrated = {{10, 0, 1},   {199, 1, 1}, {199, 3, 3}, {199, 5, 5},
                                          {199, 2, 2},  {199, 4, 4}, {199, 6, 6}, {199, 9, 9},
                                          {197, 0, 10}, {198, 0, 11}};
    // Type 9 is unknown: its information page is read and nothing more, yet the connection
    // succeeds and is tuned.
    const std::vector<std::pair<int, std::vector<Sent>>> cases = {
        {1, calibrated},
        {2, calibrated},
        {3, {{10, 0, 1}, {13, 4, 0}, {13, 5, 0}}},
        {9, {{10, 0, 1}}}};
    for (const auto& [t, expected] : cases) {
        sat.requests.clear();
        type(t);
        const Connection c = connect_satellite(bus, INDEX, files);
        EXPECT_FALSE(c.problem) << t;
        EXPECT_EQ(before_tuning(), expected) << t;
        // before_tuning cuts the list at the first 14, so a longer full list proves that tuning
        // requests followed the reads.
        EXPECT_GT(sat.requests.size(), expected.size()) << "tuned, type " << t;
        EXPECT_EQ(c.data.info[8], t);
    }
}

TEST_F(Connect, SwitchedLineDrivesLowAndSetsTheDelayFirst) {
    line_case(1, 0);
    type(1);
    EXPECT_FALSE(connect_satellite(bus, INDEX, files).problem);
    ASSERT_GE(sat.requests.size(), 2u);
    // The delay has to reach the satellite before the information page is asked for, so it is the
    // very first request.
    EXPECT_EQ(Sent(sat.requests[0].cmd, sat.requests[0].cmdv, sat.requests[0].ec), Sent(14, 50, 1));
    EXPECT_EQ(sat.requests[1].cmd, 10);
    ASSERT_GE(line.events.size(), 2u);
    EXPECT_EQ(line.events[0], "dev:open");
    EXPECT_EQ(line.events[1], "dev:0");

    // Both logs are emptied so that position 0 below belongs to the second connection.
    sat.requests.clear();
    line.events.clear();
    line_case(0, 0);  // no /dev/gpio: the sysfs line
    EXPECT_FALSE(connect_satellite(bus, INDEX, files).problem);
    EXPECT_EQ(sat.requests[0].cmd, 14);
    EXPECT_EQ(line.events[0], "sysfs:init");
    EXPECT_EQ(line.events[1], "sysfs:0");
}

TEST_F(Connect, FirstFailureEndsTheReads) {
    type(1);
    // Page 5 is the third read of command 199, after 1 and 3, so a run that went on would show
    // pages 2 and 4 behind it.
    sat.silent = [](std::size_t, const test::MasterRequest& r) {
        return r.cmd == 199 && r.cmdv == 5;
    };
    const Connection c = connect_satellite(bus, INDEX, files);
    EXPECT_EQ(c.problem, Problem::communication);
    const auto sent = before_tuning();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(std::get<1>(sent.back()), 5);  // repeats of the failed read at most
    for (const auto& r : sat.requests) EXPECT_NE(r.cmd, 14) << "no tuning after a failure";
}

// Unlike the calibration reads, the two daughter board reads don't stop at the first failure: page
// 5 is asked for although page 4 stayed silent, and the problem is still reported.
TEST_F(Connect, BothDaughterBoardPagesAreSent) {
    type(3);
    sat.silent = [](std::size_t, const test::MasterRequest& r) {
        return r.cmd == 13 && r.cmdv == 4;
    };
    EXPECT_EQ(connect_satellite(bus, INDEX, files).problem, Problem::communication);
    bool hw = false;
    for (const auto& r : sat.requests) hw = hw || (r.cmd == 13 && r.cmdv == 5);
    EXPECT_TRUE(hw);
}

TEST_F(Connect, BusTakenFirstHandedBackAlways) {
    type(3);
    FakeStation station(&bus);
    const ConnectAnswer ok = new_connect(INDEX, station, files, {});
    EXPECT_EQ(station.log, (std::vector<std::string>{"take", "open", "close", "return"}));
    EXPECT_EQ(ok.status, 0);
    EXPECT_NE(ok.page.find("sat_db_fw_2_0\" id=\"sat_db_fw_2_0\" value=\"7\""), std::string::npos);
    EXPECT_NE(ok.page.find("S/N:</b>  QM-DEV65534"), std::string::npos);  // unsigned serial
    EXPECT_EQ(ok.page.find("save_new_sat_conf"), std::string::npos) << "no events, no Save";

    // With nothing answered the type itself stays unknown; the port was opened all the same, and
    // the bus must still go back last.
    sat.pages.clear();
    sat.silent = [](std::size_t, const test::MasterRequest&) { return true; };
    FakeStation absent(&bus);
    const ConnectAnswer none = new_connect(INDEX, absent, files, {});
    EXPECT_EQ(absent.log.back(), "return");
    EXPECT_NE(none.page.find("Communication Problems with satellite ID:3  "), std::string::npos);

    FakeStation no_port(nullptr);
    const ConnectAnswer failed = new_connect(INDEX, no_port, files, {});
    // There is no "close" because nothing was opened, but the bus had been taken and is returned.
    // Status 1 sets this case apart from a silent satellite or a refused bus.
    EXPECT_EQ(no_port.log, (std::vector<std::string>{"take", "open failed", "return"}));
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.page.find("Communication Problems"), std::string::npos);

    // Without the bus nothing is sent. Another program that keeps it starts the daemon; when
    // the lock cannot be had at all, nobody else will.
    sat.requests.clear();
    const std::vector<std::pair<Station::Take, std::vector<std::string>>> untaken = {
        {Station::Take::kept, {"kept"}}, {Station::Take::failed, {"failed", "return"}}};
    for (const auto& [take, log] : untaken) {
        FakeStation without(&bus, take);
        const ConnectAnswer refused = new_connect(INDEX, without, files, {});
        EXPECT_EQ(without.log, log);
        EXPECT_EQ(refused.status, 0);
        EXPECT_NE(refused.page.find("Communication Problems with satellite ID:3  "),
                  std::string::npos);
    }
    // Checked after both refusals, as the list was cleared once before the loop.
    EXPECT_TRUE(sat.requests.empty());
}

TEST_F(Connect, FailingGpioDriverIsAGpioProblem) {
    // The driver fails at the line-case probe (unsettled case) or at the line's set-up after it.
    type(1);
    line.driver_ok = false;
    for (const int autosensing : {-1, 0, 1}) {
        line_case(1, autosensing);
        FakeStation station(&bus);
        const ConnectAnswer a = new_connect(INDEX, station, files, {});
        EXPECT_NE(a.page.find("GPIO Problems with satellite ID:3  Contact"), std::string::npos)
            << autosensing;
        EXPECT_EQ(station.log.back(), "return") << autosensing;
    }
}

// The same silence with a settled line case is a communication problem. Here the case is still
// open (-1), so no answer during the probe counts against the line instead.
TEST_F(Connect, UnsettledLineThatNeverAnswersIsAGpioProblem) {
    line_case(1, -1);
    sat.silent = [](std::size_t, const test::MasterRequest&) { return true; };
    FakeStation station(&bus);
    const ConnectAnswer a = new_connect(INDEX, station, files, {});
    EXPECT_NE(a.page.find("GPIO Problems with satellite ID:3  Contact"), std::string::npos);
    EXPECT_EQ(station.log.back(), "return");
}

}  // namespace
}  // namespace omu::satpanel
