// Tuning of a satellite's answer delay against a fake satellite that leaves chosen requests
// unanswered.
#include <gtest/gtest.h>
#include <termios.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fakes.h"
#include "sat/tuning.h"

using namespace omu;
using namespace omu::sat;
using test::FakeClock;
using test::FakeLine;
using test::FakeSatellite;
using test::FakeSerial;
using test::MasterRequest;

namespace {

// The bus daemon reports every step and drives the line low first; the panel does neither.
constexpr TuningSteps DAEMON{.reported = true, .line_low_first = true};
constexpr TuningSteps PANEL{};

constexpr int SLOT = 2;  // bus address 3
// Time that one request sleeps on the fake clock, 1048 us in all; PAUSE_US comes on top of it
// between requests.
constexpr unsigned long long REQUEST_WAITS_US = 209 + 839;
constexpr unsigned long long PAUSE_US = 10'000;

// The delays of a clean line: four quick series, the long series, the final setting.
constexpr std::size_t LONG_SERIES_START = std::size_t{4} * 11;
// Zero-based index of the final setting, 44 + 51 = 95, which holds only when all four quick series
// are clean.
constexpr std::size_t FINAL_REQUEST = LONG_SERIES_START + 51;

// (delay, requests) runs written out as the delays sent one by one.
std::vector<int> runs(std::initializer_list<std::pair<int, int>> rs) {
    std::vector<int> out;
    // Neighbouring runs of one delay melt together: {30, 4}, {30, 11} is simply fifteen 30s, so
    // the split tells the reader where a series ended but is not itself compared.
    for (const auto& [delay, n] : rs) out.insert(out.end(), static_cast<std::size_t>(n), delay);
    return out;
}

// The satellite is built on the serial of FakeBus, which as a base class is constructed before
// this member.
struct TuningFixture : testing::Test, test::FakeBus {
    FakeSatellite sat{serial, SLOT + 1};

    // The requests numbered in holes go unanswered.
    void holes(std::set<std::size_t> at) {
        // The set moves into the closure because the predicate is called long after holes() has
        // returned. Numbers count from 0 and start again once sat.requests is cleared.
        sat.silent = [at = std::move(at)](std::size_t n, const MasterRequest&) {
            return at.contains(n);
        };
    }
    // Unanswered requests are listed too. Reading the delays also checks that each request carries
    // command 14, so a stray command fails the test that called this.
    std::vector<int> delays() const {
        std::vector<int> d;
        for (const auto& r : sat.requests) {
            EXPECT_EQ(r.cmd, 14);
            EXPECT_EQ(r.ec, 1);
            d.push_back(r.cmdv);
        }
        return d;
    }
    int tune(TuningSteps steps = DAEMON, int autosensing = 0, int gpio_exist = 1) {
        return tuning_delay_risposta(bus, SLOT, autosensing, gpio_exist, steps);
    }
};

}  // namespace

TEST(AumentaRitardo, CappedAt255) {
    // A delay already above 255 gives 255 whatever is added: 300 - 100 is expected as 255, not
    // 200.
    const std::vector<std::tuple<int, int, int>> cases = {
        {20, 5, 25},   {0, 0, 0},     {240, 15, 255},   {241, 15, 255}, {250, 5, 255},
        {255, 0, 255}, {256, 0, 255}, {300, -100, 255}, {254, 1, 255},  {253, 1, 254},
    };
    for (const auto& [delay, increment, result] : cases)
        EXPECT_EQ(aumenta_ritardo(delay, increment), result) << delay << " + " << increment;
}

// Each clean quick series lowers the delay by 10, from 40 to 30 to 20, where it stops. The third
// message therefore repeats 20, and the fourth clean series leads to the long one without a
// message.
TEST_F(TuningFixture, CleanLineEndsAt20) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(tune(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "no buco comunicaz, decremento ritardo\nritardo:30\n"
              "no buco comunicaz, decremento ritardo\nritardo:20\n"
              "no buco comunicaz, decremento ritardo\nritardo:20\n"
              "scelta ritardo, num_buchi:0  ,ritardo:20\n");
    EXPECT_EQ(delays(), runs({{40, 11}, {30, 11}, {20, 11}, {20, 11}, {20, 51}, {20, 1}}));
    // 10 ms after every request but the final one, on the bus clock.
    const auto n = sat.requests.size();
    // With n = 96 this is 96 * 1048 + 95 * 10000 = 1050608 us.
    EXPECT_EQ(clock.slept_us, n * REQUEST_WAITS_US + (n - 1) * PAUSE_US);
    // The transmitter is switched off first, then around each request.
    ASSERT_EQ(line.events.size(), 1 + 2 * n);
    EXPECT_EQ(line.events[0], "dev:0");
    EXPECT_EQ(line.events[1], "dev:1");
}

// The margin is added to the 20 reached by the quick series: 5 for one hole, 10 for 2 and 4, 15
// for 5 and 39. At 40 holes tuning fails, and that case's delay is not looked at.
TEST_F(TuningFixture, HolesInTheLongSeriesAddAMargin) {
    struct Case {
        int holes;
        int result;
        int delay;  // the final setting
    };
    for (const Case c : {Case{0, 0, 20}, Case{1, 0, 25}, Case{2, 0, 30}, Case{4, 0, 30},
                         Case{5, 0, 35}, Case{39, 0, 35}, Case{40, -1, 0}}) {
        SCOPED_TRACE(c.holes);
        sat.requests.clear();
        // Holes are numbered downwards from 94; even 40 of them reach only to 55, past the start
        // of the long series at 44, so the quick series stay clean.
        std::set<std::size_t> at;
        // Spread over the series, the last one among them.
        for (int h = 0; h < c.holes; ++h)
            at.insert(FINAL_REQUEST - 1 - static_cast<std::size_t>(h));
        holes(at);
        testing::internal::CaptureStdout();
        EXPECT_EQ(tune(), c.result);
        const std::string out = testing::internal::GetCapturedStdout();
        std::size_t buchi = 0;
        // The success message has "buco comunicaz," with a comma, so this longer text matches only
        // reported holes.
        for (auto p = out.find("buco comunicazione"); p != std::string::npos;
             p = out.find("buco comunicazione", p + 1))
            ++buchi;
        EXPECT_EQ(buchi, static_cast<std::size_t>(c.holes));
        if (c.result == 0) {
            // Has to be an ASSERT, since back() below needs a request to exist.
            ASSERT_EQ(sat.requests.size(), FINAL_REQUEST + 1);
            EXPECT_EQ(sat.requests.back().cmdv, c.delay);
            EXPECT_NE(out.find("scelta ritardo, num_buchi:" + std::to_string(c.holes) +
                               "  ,ritardo:" + std::to_string(c.delay) + "\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(sat.requests.size(), FINAL_REQUEST);  // the delay is left as it was
        }
    }
}

TEST_F(TuningFixture, FailedFinalSettingFails) {
    holes({FINAL_REQUEST});
    testing::internal::CaptureStdout();
    EXPECT_EQ(tune(), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string last = "ritardo:20\nsat:3 errore:-1\nbuco comunicazione\n";
    // Without this guard a shorter output would make the subtraction wrap and substr throw.
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);  // no delay chosen
}

// A hole does not raise the delay: the series is run again at the same one.
TEST_F(TuningFixture, HoledQuickSeriesIsRepeatedAtTheSameDelay) {
    struct Case {
        const char* what;
        std::size_t hole;
        std::vector<int> delays;
        const char* prints;
    };
    // A hole ends its series at once and also ends the lowering: the next clean series leads
    // straight to the long one. Hole 14 is the fourth request at 30, so 4 requests are followed by
    // a full 11 at 30; hole 43 is the last request of the fourth series.
    const std::vector<Case> cases = {
        {"at 30", 11 + 3, runs({{40, 11}, {30, 4}, {30, 11}, {30, 51}, {30, 1}}),
         "no buco comunicaz, decremento ritardo\nritardo:30\n"
         "sat:3 errore:-1\nbuco comunicazione\nritardo:30\n"
         "scelta ritardo, num_buchi:0  ,ritardo:30\n"},
        {"at 40, first request", 0, runs({{40, 1}, {40, 11}, {40, 51}, {40, 1}}),
         "sat:3 errore:-1\nbuco comunicazione\nritardo:40\n"
         "scelta ritardo, num_buchi:0  ,ritardo:40\n"},
        {"in the second series at 20", 33 + 10,
         runs({{40, 11}, {30, 11}, {20, 11}, {20, 11}, {20, 11}, {20, 51}, {20, 1}}),
         "no buco comunicaz, decremento ritardo\nritardo:30\n"
         "no buco comunicaz, decremento ritardo\nritardo:20\n"
         "no buco comunicaz, decremento ritardo\nritardo:20\n"
         "sat:3 errore:-1\nbuco comunicazione\nritardo:20\n"
         "scelta ritardo, num_buchi:0  ,ritardo:20\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Restarts the request numbering, so that c.hole counts from the beginning of this run.
        sat.requests.clear();
        holes({c.hole});
        testing::internal::CaptureStdout();
        EXPECT_EQ(tune(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.prints);
        EXPECT_EQ(delays(), c.delays);
    }
}

TEST_F(TuningFixture, LineThatKeepsFailingIsGivenUpAfter16Series) {
    // Every third request lost: no quick series is ever clean.
    sat.silent = [](std::size_t n, const MasterRequest&) { return n % 3 == 2; };
    testing::internal::CaptureStdout();
    EXPECT_EQ(tune(), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(delays(), runs({{40, 3 * 16}}));
    std::size_t series = 0;
    // Every series prints its delay once after its hole, and no final choice is printed to add
    // another match.
    for (auto p = out.find("ritardo:40\n"); p != std::string::npos;
         p = out.find("ritardo:40\n", p + 1))
        ++series;
    EXPECT_EQ(series, 16u);
}

// With autosensing 1 a single request with delay 0 is sent and no series follows. The failure line
// is printed for daemon and panel alike; only the hole report depends on the steps.
TEST_F(TuningFixture, AutosensingSetsNoDelay) {
    struct Case {
        TuningSteps steps;
        bool answered;
        int result;
        const char* prints;
    };
    for (const Case c :
         {Case{DAEMON, true, 0, ""}, Case{PANEL, true, 0, ""},
          Case{DAEMON, false, -1,
               "sat:3 errore:-1\nbuco comunicazione\nsetting cycling delay FALLITA\n"},
          Case{PANEL, false, -1, "setting cycling delay FALLITA\n"}}) {
        SCOPED_TRACE(testing::Message() << (c.steps.reported ? "reported" : "unreported")
                                        << (c.answered ? " answered" : " silent"));
        sat.requests.clear();
        sat.silent = [&](std::size_t, const MasterRequest&) { return !c.answered; };
        testing::internal::CaptureStdout();
        EXPECT_EQ(tune(c.steps, 1, 1), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.prints);
        EXPECT_EQ(delays(), std::vector<int>{0});
        // Holds for DAEMON as well: in this mode the line is not driven low first.
        EXPECT_TRUE(line.events.empty());
    }
}

// The daemon switches the transmitter off before tuning, by the board's way of reaching line 82.
TEST_F(TuningFixture, DaemonDrivesTheLineLowFirst) {
    struct Case {
        int autosensing;
        int gpio_exist;
        std::vector<std::string> first;
    };
    // The board with gpio_exist 1 goes through dev, the other through sysfs, which needs an init
    // before its first write. Autosensing -1 still drives the line low but sends nothing; -2
    // touches nothing.
    for (const Case& c :
         {Case{0, 1, {"dev:0", "dev:1"}}, Case{0, 0, {"sysfs:init", "sysfs:0", "sysfs:1"}},
          Case{-1, 1, {"dev:0"}}, Case{-2, 0, {}}}) {
        SCOPED_TRACE(testing::Message() << c.autosensing << ", " << c.gpio_exist);
        line.events.clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(tune(DAEMON, c.autosensing, c.gpio_exist), 0);
        testing::internal::GetCapturedStdout();
        ASSERT_GE(line.events.size(), c.first.size());
        EXPECT_EQ(std::vector<std::string>(line.events.begin(),
                                           line.events.begin() + static_cast<long>(c.first.size())),
                  c.first);
        // No events beyond the expected ones means that no request switched the transmitter.
        if (c.autosensing != 0) {
            EXPECT_EQ(line.events.size(), c.first.size());
        }
    }
}

// The panel tunes alike, silently, and leaves the line to the request functions.
TEST_F(TuningFixture, PanelPrintsNothingAndLeavesTheLine) {
    // The holes are requests 14 and 31. Only the second counts towards the margin, so the final
    // delay is 30 + 5 = 35.
    holes({11 + 3, 11 + 4 + 11 + 5});  // in the quick series at 30, then in the long one
    testing::internal::CaptureStdout();
    EXPECT_EQ(tune(PANEL), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(delays(), runs({{40, 11}, {30, 4}, {30, 11}, {30, 51}, {35, 1}}));
    // One event fewer than the daemon's 1 + 2n, as the leading dev:0 is absent; even indices are
    // therefore the switching on.
    ASSERT_EQ(line.events.size(), 2 * sat.requests.size());
    for (std::size_t i = 0; i < line.events.size(); ++i)
        EXPECT_EQ(line.events[i], i % 2 == 0 ? "dev:1" : "dev:0");
}
