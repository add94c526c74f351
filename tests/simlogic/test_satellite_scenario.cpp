// The simulated satellites as the device's own bus code and the scenario files see them.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include <termios.h>

#include "device/config_file.h"
#include "fakes.h"
#include "os/cli.h"
#include "os/gpio.h"
#include "sat/bus.h"
#include "sat/line_case.h"
#include "satellite_bus.h"
#include "temp_dir.h"

namespace omu::sim {
namespace {

// The device's serial port wired to the simulated bus, on the fake clock: what the device writes
// reaches the modules at once, answers arrive one character time per byte.
class SimLink final : public os::SerialLink {
  public:
    SimLink(SatelliteBus& bus, test::FakeClock& clock) : bus_(bus), clock_(clock) {}
    // Drops only the bytes that have arrived by now. Those of an answer still on its way keep
    // their later arrival time and can be read afterwards.
    void flush() override {
        std::erase_if(rx_, [&](const auto& b) { return b.first <= clock_.t; });
    }
    // The parity holds for all later writes until it is changed, so the device has to switch to
    // mark for the address byte and back to space for the rest; the bus takes a mark byte as the
    // start of a frame.
    void set_mark_parity() override { mark_ = true; }
    void set_space_parity() override { mark_ = false; }
    // Hands over the whole span at one clock time and does not advance the clock. The bus itself
    // allows for the time the characters take on the wire.
    bool write(std::span<const std::uint8_t> bytes) override {
        for (const auto b : bytes) bus_.receive(b, mark_, clock_.t);
        return true;
    }
    // Moves the fake clock instead of waiting. Answers due within the timeout are queued byte by
    // byte with their arrival times; then the clock goes either to the first byte's arrival or, if
    // none comes in time, to the deadline with 0 returned.
    std::size_t read_some(std::span<std::uint8_t> buf, int timeout_ms) override {
        const double deadline = clock_.t + timeout_ms / 1000.0;
        // With nothing pending the due time is not finite and the loop ends at once. Otherwise
        // each poll has to move the due time on, or the loop would not end.
        while (bus_.next_due_s() <= deadline) {
            const double due = bus_.next_due_s();
            // A byte counts as arrived when its last bit is in, so byte 0 comes one character time
            // after send_at_s and byte 22 of a full answer 23 character times after it.
            if (const auto a = bus_.poll_answer(due))
                for (std::size_t i = 0; i < a->bytes.size(); ++i)
                    rx_.emplace_back(a->send_at_s + static_cast<double>(i + 1) * SAT_CHAR_TIME_S,
                                     a->bytes[i]);
        }
        // An answer can start before the deadline and still have its first byte complete after it;
        // the bytes then stay queued for the next call.
        if (rx_.empty() || rx_.front().first > deadline) {
            clock_.t = deadline;
            return 0;
        }
        // Bytes left over from an earlier call may have arrived in the past; the maximum keeps the
        // clock from running backwards.
        clock_.t = std::max(clock_.t, rx_.front().first);
        std::size_t n = 0;
        // Takes only what has arrived by now, often a single byte, so the caller must gather a
        // frame over several calls.
        while (n < buf.size() && !rx_.empty() && rx_.front().first <= clock_.t) {
            buf[n++] = rx_.front().second;
            rx_.pop_front();
        }
        return n;
    }

  private:
    SatelliteBus& bus_;
    test::FakeClock& clock_;
    bool mark_ = false;
    // Arrival time and value of each byte, earliest first. Reading looks only at the front, so it
    // relies on the bus not letting answers overlap.
    std::deque<std::pair<double, std::uint8_t>> rx_;
};

// Line 82 as the simulated transceiver sees it.
class SimLine final : public DirectionLine {
  public:
    SimLine(SatelliteBus& bus, test::FakeClock& clock) : bus_(bus), clock_(clock) {}
    // Both ways of driving the line end in the same level, where any nonzero value turns the
    // transmit driver on. The clock time goes along because the bus judges requests and answers by
    // when the level changed.
    void set_gpio_state(int state) override { bus_.set_line_level(state != 0, clock_.t); }
    void set_old_gpio(int value) override { bus_.set_line_level(value != 0, clock_.t); }
    bool init_GPIO_X() override { return true; }
    void release_gpio() override {}
    void init_old_gpio() override {}

  private:
    SatelliteBus& bus_;
    test::FakeClock& clock_;
};

// The members refer to one another, so their order matters: bus and clock must exist before link
// and line, and those before dev. The references point into this object, so it has to stay where
// it was built.
struct Device {
    explicit Device(SatelliteBus b) : bus(std::move(b)) {}
    SatelliteBus bus;
    test::FakeClock clock;
    SimLink link{bus, clock};
    SimLine line{bus, clock};
    sat::Bus dev{link, B57600, clock, line, cli::stdout_report()};
};

// A text that fails to parse or load is recorded as a test failure, and the caller then gets an
// empty bus so that it can run on without using a missing result.
SatelliteBus scenario(const std::string& text, std::uint64_t seed = 1) {
    ConfigFile cfg;
    EXPECT_EQ(config_read_string(cfg.get(), text.c_str()), CONFIG_TRUE)
        << config_error_text(cfg.get());
    std::string error;
    auto bus = SatelliteBus::load(config_lookup(cfg.get(), "satellites"), seed, error);
    EXPECT_TRUE(bus) << error;
    return bus ? std::move(*bus) : SatelliteBus(seed);
}

// The text must be valid configuration syntax; only the loading of the satellites is expected to
// fail.
std::string load_error(const std::string& text) {
    ConfigFile cfg;
    EXPECT_EQ(config_read_string(cfg.get(), text.c_str()), CONFIG_TRUE)
        << config_error_text(cfg.get());
    std::string error;
    EXPECT_FALSE(SatelliteBus::load(config_lookup(cfg.get(), "satellites"), 1, error));
    return error;
}

// On the relay, power-up state 1 turns channel 0 on, and 2 lets channel 7 keep its last output,
// which is 1. Both are therefore on after loading, though outputs names only channel 7.
const char* const TWO_MODULES = R"(
satellites = (
  { address = 3; type = "AI"; serial = 258; fw = [1, 2, 3]; samples = 4; delay = 10;
    first_start = false; label = "PUMP ROOM";
    inputs = [ "const 1000", "ramp 0 4000 10", "sine 2000 1000 4", "noise 2000 0" ];
    pages = ( [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16] );
    rope = [11, 51, 31, 31]; rolling = [21, 1]; },
  { address = 5; type = 3; defaults = [1, 0, 0, 0, 0, 0, 0, 2]; outputs = [0, 0, 0, 0, 0, 0, 0, 1];
    faults = [ "nack count=1" ]; }
);
)";

TEST(SatelliteScenario, DeviceRequestsReadWhatTheScenarioSays) {
    Device d(scenario(TWO_MODULES));
    sat::Payload p{};
    testing::internal::CaptureStdout();
    ASSERT_EQ(sat::sat_read_adc_values(d.dev, 3, 1, p, 1, 0), 0);
    // Four samples: const 1000, the ramp at t=1000 s (held at 4000), sine and noise around 2000.
    EXPECT_EQ(sat::adc_raw_value(p, 0), 4000);
    // Raw values are sums over the samples: 4 x 4000 = 16000. One sine sample lies between 1000
    // and 3000, so its sum may be 4000 to 12000, while noise with zero spread gives exactly 8000.
    EXPECT_EQ(sat::adc_raw_value(p, 1), 16000);
    EXPECT_NEAR(sat::adc_raw_value(p, 2), 8000, 4000);
    EXPECT_EQ(sat::adc_raw_value(p, 3), 8000);
    EXPECT_EQ(p[16], 0);
    ASSERT_EQ(sat::sat_read_values(d.dev, 3, 10, 0, 1, p, 1, 0), 0);
    // In the identity record the serial has its high byte first: 1 x 256 + 2 = 258.
    EXPECT_EQ(p[6] * 256 + p[7], 258);
    EXPECT_EQ(p[9], 4);
    ASSERT_EQ(sat::sat_read_values(d.dev, 3, 6, 1, 1, p, 1, 0), 0);
    EXPECT_EQ(std::string(p.begin(), p.begin() + 16), "PUMP ROOM       ");
    ASSERT_EQ(sat::sat_read_values(d.dev, 3, 199, 1, 1, p, 1, 0), 0);
    EXPECT_EQ(p[15], 16);
    ASSERT_EQ(sat::sat_read_values(d.dev, 3, 198, 0, 11, p, 1, 0), 0);
    EXPECT_EQ(p[2], 51);
    // The relay refuses once, then answers with its outputs (channel 7 kept at power-up).
    EXPECT_EQ(sat::sat_read_values(d.dev, 5, 13, 1, 1, p, 1, 0), sat::NACKED);
    // The fault was set with count=1, so the refusal above used it up.
    ASSERT_EQ(sat::sat_read_values(d.dev, 5, 13, 1, 1, p, 1, 0), 0);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[14], 1);
    EXPECT_EQ(p[16], 255);
    testing::internal::GetCapturedStdout();
}

TEST(SatelliteScenario, DeviceSeesEachFaultWithItsResultCode) {
    const std::vector<std::pair<const char*, int>> cases{
        {"silent", sat::NO_ANSWER},   {"nack", sat::NACKED},      {"badcrc", sat::REJECTED},
        {"wrongaddr", sat::REJECTED}, {"staleec", sat::REJECTED}, {"truncate", sat::NO_ANSWER},
    };
    for (const auto& [fault, result] : cases) {
        SCOPED_TRACE(fault);
        Device d(scenario(TWO_MODULES));
        ASSERT_EQ(d.bus.control(std::string("fault 3 ") + fault), "ok");
        sat::Payload p{};
        // A known filler shows whether a failed request touched the caller's buffer; a good answer
        // would put firmware byte 1 here.
        p.fill(0xAA);
        testing::internal::CaptureStdout();
        EXPECT_EQ(sat::sat_read_values(d.dev, 3, 10, 0, 1, p, 1, 0), result);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(p[0], 0xAA);
        ASSERT_EQ(d.bus.control("clear 3"), "ok");
        testing::internal::CaptureStdout();
        // Uses the same device and bus again, so leftovers of the spoiled answer would show up
        // here.
        EXPECT_EQ(sat::sat_read_values(d.dev, 3, 10, 0, 1, p, 1, 0),
                  0);  // the next exchange is clean
        testing::internal::GetCapturedStdout();
    }
}

TEST(SatelliteScenario, LineProbeSettlesOnASwitchedTransceiver) {
    Device d(scenario(TWO_MODULES));
    // From here on an answer gets through only if the driver is on during the request and off
    // again before the answer.
    d.bus.set_switched_line(true);
    test::TempDir dir;
    const auto prop = dir.file("sat_gpio.prop");
    ASSERT_EQ(genera_sat_gpio_file(1, -1, prop), 0);
    int autosensing = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(sat::check_dport_communication(d.dev, 2, &autosensing, 1, prop), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(autosensing, 0);
    // Starts from values the file should not hold, so the checks prove that both were read. The
    // second was written as -1 and must now be the 0 the probe settled on.
    int ge = 9, as = 9;
    EXPECT_EQ(read_sat_gpio_file(&ge, &as, cli::stdout_report(), {}, prop), 0);
    EXPECT_EQ(ge, 1);
    EXPECT_EQ(as, 0);
    const auto log = d.bus.log_lines();
    // Counts the requests whose answer was lost because the driver stayed on, which are the tries
    // made before the probe settled.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.ends_with("# driver on"); }),
              5);
}

TEST(SatelliteScenario, ControlChangesInputsAndReplacesModules) {
    SatelliteBus bus = scenario(TWO_MODULES);
    EXPECT_EQ(bus.control("list"), "3:AI 5:OUT");
    // The ramp starts at the time given with the command, 100, so at 105 it stands at 500. The sum
    // of four samples is 2000, with one count of tolerance for each.
    EXPECT_EQ(bus.control("input 3 0 ramp 0 1000 10", 100), "ok");
    EXPECT_EQ(bus.control("input 3 all sine 0"),
              "error: bad input \"sine 0\" (const V | ramp FROM "
              "TO SECONDS [repeat] | sine MEAN AMPLITUDE "
              "PERIOD [PHASE] | noise MEAN SIGMA)");
    // The bus is moved into the device, so everything below must go through d.bus.
    Device d(std::move(bus));
    d.clock.t = 105;  // half way up the ramp
    sat::Payload p{};
    testing::internal::CaptureStdout();
    ASSERT_EQ(sat::sat_read_adc_values(d.dev, 3, 1, p, 1, 0), 0);
    EXPECT_NEAR(sat::adc_raw_value(p, 0), 4 * 500, 4);

    // Another module of another type and serial, on the same wiring.
    EXPECT_EQ(d.bus.control("replace 3 serial=77 type=PT100", d.clock.t), "ok");
    EXPECT_NE(d.bus.control("state 3", d.clock.t).find("booting=1"), std::string::npos);
    // A module does not answer while booting; one second is enough for it to finish.
    d.clock.t += 1;
    ASSERT_EQ(sat::sat_read_values(d.dev, 3, 10, 0, 1, p, 1, 0), 0);
    EXPECT_EQ(p[7], 77);
    EXPECT_EQ(p[8], 2);
    ASSERT_EQ(sat::sat_read_adc_values(d.dev, 3, 1, p, 1, 0), 0);
    // The scenario had cleared this flag for the old module; its replacement comes up with the
    // first start raised.
    EXPECT_EQ(p[16], 255);
    EXPECT_NE(sat::adc_raw_value(p, 0), 0);  // the field input stayed
    testing::internal::GetCapturedStdout();

    const auto state = d.bus.control("state 3");
    EXPECT_EQ(state.substr(0, 36), "address=3 type=PT100 serial=77 fw=1.");
    // The words are joined again with single spaces and the label is padded to 16 characters, so
    // the double space does not survive.
    EXPECT_EQ(d.bus.control("set 3 label PUMP  2"), "ok");
    EXPECT_NE(d.bus.control("state 3").find("label=\"PUMP 2          \""), std::string::npos);
    // Each line breaks one thing, such as an unknown fault, an absent module, channel 9, page 10
    // or a share above 1. Only the error prefix is compared, so the wording may change.
    for (const char* bad : {"fault 3 melt", "fault 3 nack count=x", "state 7", "input 3 9 const 1",
                            "set 3 page 10 1", "holes 3 20 2", "frobnicate 3", ""})
        EXPECT_EQ(d.bus.control(bad).substr(0, 7), "error: ") << bad;
}

TEST(SatelliteScenario, SchemaErrorsNameTheSetting) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"satellites = ( { type = \"AI\"; } );", "address missing"},
        {"satellites = ( { address = 17; } );", "address (line 1): 17 is outside 1..16"},
        {"satellites = ( { address = 1; } , { address = 1; } );",
         "a second satellite at address 1"},
        {"satellites = ( { address = 1; type = \"DO\"; } );",
         "type is \"AI\", \"PT100\" or \"OUT\""},
        {"satellites = ( { address = 1; colour = 3; } );", "colour (line 1): unknown setting"},
        {"satellites = ( { address = 1; fw = [1, 2]; } );", "exactly 3 values"},
        {"satellites = ( { address = 1; inputs = [\"sine 1\"]; } );", "bad input \"sine 1\""},
        {"satellites = ( { address = 1; faults = [\"nack count=\"]; } );", "bad fault option"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_NE(load_error(text).find(message), std::string::npos) << load_error(text);
    }
}

TEST(InputSignal, WaveformsAtGivenTimes) {
    std::string e;
    Random rng(1);
    // The ramp starts at 50 and lasts 10 s: before that it holds 100, at 55 it is 100 + 100 x 5/10
    // = 150, and after 60 it holds 200.
    const auto ramp = *parse_signal("ramp 100 200 10", 50, e);
    EXPECT_EQ(ramp.reading(40, rng), 100);
    EXPECT_EQ(ramp.reading(55, rng), 150);
    EXPECT_EQ(ramp.reading(90, rng), 200);
    const auto saw = *parse_signal("ramp 100 200 10 repeat", 0, e);
    // With repeat the time wraps at the period: 12.5 s is 2.5 s into the second ramp, giving 125.
    EXPECT_EQ(saw.reading(12.5, rng), 125);
    // The phase is in degrees: 90 puts the peak, 2000 + 1000, at time 0 and the trough half a
    // period later, at 2 s.
    const auto sine = *parse_signal("sine 2000 1000 4 90", 0, e);
    EXPECT_EQ(sine.reading(0, rng), 3000);
    EXPECT_EQ(sine.reading(2, rng), 1000);
    EXPECT_EQ(parse_signal("const -5", 0, e)->reading(0, rng), 0);
    EXPECT_EQ(parse_signal("const 9999", 0, e)->reading(0, rng), 4095);
    const auto noise = *parse_signal("noise 2000 50", 0, e);
    double sum = 0, sq = 0;
    for (int i = 0; i < 2000; ++i) {
        const double v = noise.reading(0, rng);
        sum += v;
        sq += v * v;
    }
    const double mean = sum / 2000;
    // The mean of 2000 readings with spread 50 strays by about 50 / sqrt(2000) = 1.1, so a
    // tolerance of 5 leaves ample room, and the fixed seed repeats the same readings.
    EXPECT_NEAR(mean, 2000, 5);
    EXPECT_NEAR(std::sqrt(sq / 2000 - mean * mean), 50, 5);
    // Too few values, a zero period, a negative spread, an unknown waveform and a surplus word are
    // all refused.
    for (const char* bad :
         {"const", "ramp 1 2", "sine 1 2 0", "noise 1 -1", "square 1", "const 1 2"})
        EXPECT_FALSE(parse_signal(bad, 0, e)) << bad;
}

}  // namespace
}  // namespace omu::sim
