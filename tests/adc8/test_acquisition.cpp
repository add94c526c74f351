// The acquisition of the two converters and the daemon's cycle, on a fake bus, clock and image.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adc8/acquisition.h"
#include "adc8/daemon.h"
#include "fake_i2c.h"
#include "fakes.h"
#include "os/files.h"
#include "temp_dir.h"

using namespace omu;
using namespace omu::adc8;
using test::FakeI2c;

namespace {

using Message = FakeI2c::Message;
using Bytes = std::vector<std::uint8_t>;

const Message ENABLE_A{0x21, false, {0x02, 0x0F, 0xF0}};
const Message ENABLE_B{0x22, false, {0x02, 0x0F, 0xF0}};

// Converter 0x21 input i reads 0x100 (i + 1) + i, converter 0x22 0x800 + 0x10 i, and input 3 of
// 0x22 0x0ABC: every cell tells where its reading came from.
void distinct_inputs(FakeI2c& i2c) {
    for (int i = 0; i < 8; ++i) {
        i2c.a.inputs[static_cast<std::size_t>(i)] = 0x100 * (i + 1) + i;
        i2c.b.inputs[static_cast<std::size_t>(i)] = 0x800 + 0x10 * i;
    }
    i2c.b.inputs[3] = 0x0ABC;
}

std::size_t cell(std::size_t slot, std::size_t channel) {
    return 32 * slot + 4 * channel;
}
int raw(const ModuleData& m, std::size_t slot, std::size_t channel) {
    return m[cell(slot, channel)] << 8 | m[cell(slot, channel) + 1];
}

// The read of both converters, or of 0x22 alone.
bool is_read(const FakeI2c::Transfer& t) {
    return !t.messages.front().read && t.messages.front().data == std::vector<std::uint8_t>{0x70};
}

// Converter 0x21 input i reads 0x100 (i + 1) + i + shift, and so on: new inputs for both
// converters, far enough from the old ones to pass the jump test.
void shift_inputs(FakeI2c& i2c, int shift) {
    for (auto* c : {&i2c.a, &i2c.b})
        for (int& v : c->inputs) v += shift;
}

struct AcquisitionTest : testing::Test {
    FakeI2c i2c;
    Acquisition acq{i2c};
    ModuleData data{};
    local::SlotFlags refreshed{};

    void SetUp() override {
        distinct_inputs(i2c);
        i2c.enable_both();
        data.fill(0xEE);
    }
    bool slot_untouched(std::size_t slot) const {
        for (std::size_t c = 0; c < 8; ++c)
            if (raw(data, slot, c) != 0xEEEE) return false;
        return true;
    }
};

}  // namespace

// ---- The acquisition

TEST_F(AcquisitionTest, EnableTransferFollowsTheHardwareId) {
    EXPECT_EQ(acq.enable_all_adc8_channels(0x42), ACQUIRED);
    EXPECT_EQ(acq.enable_all_adc8_channels(0x44), ACQUIRED);
    ASSERT_EQ(i2c.log.size(), 2u);
    EXPECT_EQ(i2c.log[0].messages, std::vector<Message>{ENABLE_A});
    EXPECT_EQ(i2c.log[1].messages, std::vector<Message>{ENABLE_B});
    // Ids that name no converter send nothing and do not fail.
    for (const int id : {0x00, 0x43, 0x45, 0xFF})
        EXPECT_EQ(acq.enable_all_adc8_channels(static_cast<std::uint8_t>(id)), ACQUIRED) << id;
    EXPECT_EQ(i2c.log.size(), 2u);
    i2c.b.fail = 1;
    EXPECT_NE(acq.enable_all_adc8_channels(0x44), ACQUIRED);
}

// One transfer of four messages reads both converters; input i feeds channel
// (i div 2) + 4 (i mod 2), the first byte's low nibble and the second byte make the reading.
TEST_F(AcquisitionTest, ResultsLandInTheWiredCells) {
    i2c.a.first_byte_bits = 0x80;  // bit 7 is not examined, nor stored
    ASSERT_EQ(acq.all_chan_refresh_omu(data, refreshed), ACQUIRED);
    EXPECT_EQ(refreshed, (local::SlotFlags{true, true, false}));
    ASSERT_EQ(i2c.log.size(), 1u);
    const auto& m = i2c.log[0].messages;
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0], (Message{0x21, false, {0x70}}));
    EXPECT_EQ(m[2], (Message{0x22, false, {0x70}}));
    EXPECT_TRUE(m[1].addr == 0x21 && m[1].read && m[1].data.size() == 16);
    EXPECT_TRUE(m[3].addr == 0x22 && m[3].read && m[3].data.size() == 16);

    const std::size_t channel_of[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(raw(data, 0, channel_of[i]), i2c.a.inputs[i]) << i;
        EXPECT_EQ(raw(data, 1, channel_of[i]), i2c.b.inputs[i]) << i;
    }
    EXPECT_EQ(data[cell(1, 5)], 0x0A);
    EXPECT_EQ(data[cell(1, 5) + 1], 0xBC);
    // Bytes 2..3 of the cells and all of slot C are not the acquisition's.
    for (std::size_t c = 0; c < 8; ++c) {
        EXPECT_EQ(data[cell(0, c) + 2], 0xEE);
        EXPECT_EQ(data[cell(1, c) + 3], 0xEE);
    }
    for (std::size_t b = 64; b < 96; ++b) EXPECT_EQ(data[b], 0xEE) << b;
}

// Each converter's results are checked on their own: a converter with a result out of order,
// or that does not answer, leaves its slot's cells as they were, and the other slot is still
// refreshed. A transfer that stopped at 0x21 never reached 0x22, which is then read alone.
TEST_F(AcquisitionTest, ABadConverterLeavesItsSlotAndRefreshesTheOther) {
    struct Case {
        const char* what;
        std::function<void(FakeI2c&)> fault;
        bool a_good;
        bool b_good;
        std::size_t transfers;
    };
    const std::vector<Case> cases = {
        {"0x21 result 3 carries input 5",
         [](FakeI2c& b) {
             b.a.wrong_input = {{3, 5, 0}};
         },
         false, true, 1},
        {"0x21 result 7 carries input 0",
         [](FakeI2c& b) {
             b.a.wrong_input = {{7, 0, 0}};
         },
         false, true, 1},
        {"0x22 result 0 carries input 1",
         [](FakeI2c& b) {
             b.b.wrong_input = {{0, 1, 0}};
         },
         true, false, 1},
        {"0x21 reads all 0xFF", [](FakeI2c& b) { b.a.config = 0; }, false, true, 1},
        {"0x22 reads all 0xFF", [](FakeI2c& b) { b.b.config = 0; }, true, false, 1},
        {"0x21 does not acknowledge", [](FakeI2c& b) { b.a.fail = -1; }, false, true, 2},
        {"0x22 does not acknowledge", [](FakeI2c& b) { b.b.fail = -1; }, true, false, 2},
        {"neither acknowledges",
         [](FakeI2c& b) {
             b.a.fail = -1;
             b.b.fail = -1;
         },
         false, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeI2c bus;
        distinct_inputs(bus);
        bus.enable_both();
        Acquisition a(bus);
        // A good read first: a failing one must not take its readings again.
        refreshed = {};
        ASSERT_EQ(a.all_chan_refresh_omu(data, refreshed), ACQUIRED);
        data.fill(0xEE);
        bus.log.clear();
        c.fault(bus);
        refreshed = {};
        EXPECT_EQ(a.all_chan_refresh_omu(data, refreshed), 0);
        EXPECT_EQ(refreshed, (local::SlotFlags{c.a_good, c.b_good, false}));
        ASSERT_EQ(bus.log.size(), c.transfers);
        if (c.transfers == 2) {
            EXPECT_EQ(bus.log[1].messages[0], (Message{0x22, false, {0x70}}));
            EXPECT_LE(bus.log[1].messages.size(), 2u);
        }
        for (std::size_t slot = 0; slot < 2; ++slot) {
            const bool good = slot == 0 ? c.a_good : c.b_good;
            const auto& inputs = slot == 0 ? bus.a.inputs : bus.b.inputs;
            if (!good) {
                EXPECT_TRUE(slot_untouched(slot)) << slot;
                continue;
            }
            for (std::size_t i = 0; i < 8; ++i)
                EXPECT_EQ(raw(data, slot, channel_of_input(i)), inputs[i]) << slot << " " << i;
        }
    }
}

// The marks add up over the attempts of a cycle: a slot refreshed by one attempt stays so, with
// the readings of the last attempt that refreshed it.
TEST_F(AcquisitionTest, RefreshedMarksAddUp) {
    i2c.a.wrong_input = {{2, 0, 1}};
    EXPECT_EQ(acq.all_chan_refresh_omu(data, refreshed), 0);
    EXPECT_EQ(refreshed, (local::SlotFlags{false, true, false}));
    i2c.b.wrong_input = {{2, 0, 1}};
    i2c.a.inputs[0] = 0x123;
    EXPECT_EQ(acq.all_chan_refresh_omu(data, refreshed), 0);
    EXPECT_EQ(refreshed, (local::SlotFlags{true, true, false}));
    EXPECT_EQ(raw(data, 0, 0), 0x123);
    EXPECT_EQ(raw(data, 1, 5), 0x0ABC);
}

// ---- The daemon's cycle

namespace {

// What the cycle did with the image: its locks and writes in order, with the bus transfers.
class FakeImage final : public LocalImage {
  public:
    explicit FakeImage(std::vector<std::string>& events) : events_(events) {}
    void i_lock() override { events_.emplace_back("i_lock"); }
    void i_release() override { events_.emplace_back("i_release"); }
    void write_local_area(std::span<const std::uint8_t, LOCAL_AREA_SIZE> data) override {
        events_.emplace_back("write");
        area.assign(data.begin(), data.end());
    }
    Bytes area = Bytes(LOCAL_AREA_SIZE, 0);

  private:
    std::vector<std::string>& events_;
};

// The treatment's value of a raw reading in mode 3 (±2 V, millivolts) without offsets or
// correction, in the integer format.
int mode3(int raw_value) {
    const float k1 = std::bit_cast<float>(0x3F800801u);
    return round_half_away((static_cast<float>(raw_value) - 2048.0f) * k1);
}

struct CycleTest : testing::Test {
    std::vector<std::string> events;
    test::FakeClock clock;
    FakeI2c i2c;
    FakeImage image{events};
    test::TempDir dir;
    std::string error_log = dir.file("adc8_error");

    local::Settings settings;
    local::FilterSettings filter;
    local::Calibration calibration;
    std::unique_ptr<Treatment> treatment;

    CycleTest() {
        distinct_inputs(i2c);
        i2c.during = [this](auto) { events.emplace_back("transfer"); };
        // A window of one sample and a jump test of one count: every reading that moves by more
        // than a count is published as it is.
        filter.lungh_array_media = 1;
        filter.gap_salta_rotomedia = 1;
        filter.length_half_rope = {1000, 1000, 1000, 1000};
        for (std::size_t n = 0; n < 16; ++n) settings.channels_sl_operating_mode[n] = 3;
    }

    Daemon daemon(std::array<std::uint8_t, 3> ids = {0x42, 0x44, 0}) {
        settings.modules_slaves = ids;
        treatment = std::make_unique<Treatment>(settings, filter, calibration,
                                                TreatmentOptions{false, false});
        treatment->clear();
        return Daemon(i2c, clock, image, *treatment, ids, error_log);
    }

    int published(std::size_t slot, std::size_t channel) const {
        const std::size_t at = cell(slot, channel);
        return bytes_to_signed_integer(image.area[at], image.area[at + 1]);
    }
    // The published readings of a slot are those of the converter's inputs, in the wired cells.
    bool publishes(std::size_t slot, const std::array<int, 8>& inputs) const {
        for (std::size_t i = 0; i < 8; ++i)
            if (published(slot, channel_of_input(i)) != mode3(inputs[i])) return false;
        return true;
    }
    std::vector<std::vector<Message>> enables() const {
        std::vector<std::vector<Message>> v;
        for (const auto& t : i2c.log)
            if (!is_read(t)) v.push_back(t.messages);
        return v;
    }
    int reads() const {
        return static_cast<int>(std::count_if(i2c.log.begin(), i2c.log.end(), is_read));
    }
};

}  // namespace

// The first cycle enables both converters and reads them, all under the acquisition-cycle lock;
// the treatment and the copy into the image come after it.
TEST_F(CycleTest, FirstCycleEnablesThenReadsUnderTheCycleLock) {
    Daemon d = daemon();
    d.run_once();
    EXPECT_EQ(clock.slept_us, CYCLE_PAUSE_US);
    EXPECT_EQ(d.counter(), REENABLE_AT);
    EXPECT_FALSE(d.failed());
    EXPECT_EQ(enables(), (std::vector<std::vector<Message>>{{ENABLE_A}, {ENABLE_B}}));
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"i_lock", "transfer", "transfer", "transfer",
                                                "i_release", "write"}));
    EXPECT_TRUE(publishes(0, i2c.a.inputs));
    EXPECT_TRUE(publishes(1, i2c.b.inputs));
    EXPECT_EQ(published(1, 5), mode3(0x0ABC));
    EXPECT_FALSE(file_exists(error_log));

    events.clear();
    i2c.log.clear();
    d.run_once();
    EXPECT_EQ(d.counter(), 0);
    EXPECT_TRUE(enables().empty());
    EXPECT_EQ(events, (std::vector<std::string>{"i_lock", "transfer", "i_release", "write"}));
}

// The converters are enabled in the first cycle and then once every 500001 cycles.
TEST_F(CycleTest, ReenableCounterPeriod) {
    i2c.enable_both();
    // Only slot C has an id: its enable transfers still go out, and the treatment has nothing
    // to treat, which keeps half a million cycles short.
    Daemon d = daemon({0, 0, 0x42});
    int cycle = 0;
    std::vector<int> enabling_cycles;
    i2c.keep_log = false;
    i2c.during = [&](std::span<const os::I2cMessage> msgs) {
        if (msgs.front().buf.front() == 0x02 && msgs.front().addr == 0x21)
            enabling_cycles.push_back(cycle);
    };
    for (; cycle <= REENABLE_AT + 1; ++cycle) d.run_once();
    EXPECT_FALSE(d.failed());
    EXPECT_EQ(enabling_cycles, (std::vector<int>{0, REENABLE_AT + 1}));
}

// A wrong input number is a failed attempt: the next attempt, 30 us later, may succeed.
TEST_F(CycleTest, WrongInputNumberIsAFailedAttempt) {
    i2c.enable_both();
    Daemon d = daemon();
    d.run_once();
    i2c.log.clear();
    clock.slept_us = 0;
    i2c.a.wrong_input = {{3, 5, 2}};  // two transfers
    d.run_once();
    EXPECT_EQ(reads(), 3);
    EXPECT_EQ(clock.slept_us, CYCLE_PAUSE_US + 2 * RETRY_PAUSE_US);
    EXPECT_FALSE(d.failed());
    EXPECT_TRUE(publishes(0, i2c.a.inputs));
    EXPECT_FALSE(file_exists(error_log));
}

// Five failed reads in one cycle: the error line, the failing converter's slot keeps its last
// published values while the other slot follows its inputs, and the next cycle begins with the
// enable transfers of every slot with an id.
TEST_F(CycleTest, FiveFailuresLogReenableAndKeepOnlyTheFailingSlot) {
    struct Case {
        const char* what;
        std::function<void(FakeI2c&)> fault;
        bool a_fails;
        int reads_per_attempt;  // 2: 0x22 read again on its own
    };
    const std::vector<Case> cases = {
        {"wrong input on 0x22",
         [](FakeI2c& b) {
             b.b.wrong_input = {{0, 2, 0}};
         },
         false, 1},
        {"0x22 reads 0xFF", [](FakeI2c& b) { b.b.config = 0; }, false, 1},
        {"0x22 does not acknowledge", [](FakeI2c& b) { b.b.fail = -1; }, false, 2},
        {"wrong input on 0x21",
         [](FakeI2c& b) {
             b.a.wrong_input = {{3, 5, 0}};
         },
         true, 1},
        {"0x21 does not acknowledge", [](FakeI2c& b) { b.a.fail = -1; }, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        i2c = FakeI2c{};
        distinct_inputs(i2c);
        Daemon d = daemon();
        d.run_once();
        const std::array<int, 8> old_a = i2c.a.inputs;
        const std::array<int, 8> old_b = i2c.b.inputs;
        ASSERT_TRUE(publishes(1, old_b));
        std::remove(error_log.c_str());
        i2c.log.clear();
        clock.slept_us = 0;
        shift_inputs(i2c, 0x20);
        c.fault(i2c);
        const auto wall = clock.wall();
        d.run_once();
        EXPECT_TRUE(d.failed());
        EXPECT_EQ(d.refreshed(), (local::SlotFlags{!c.a_fails, c.a_fails, false}));
        EXPECT_EQ(reads(), ATTEMPTS * c.reads_per_attempt);
        EXPECT_EQ(clock.slept_us, CYCLE_PAUSE_US + (ATTEMPTS - 1) * RETRY_PAUSE_US);
        EXPECT_EQ(d.counter(), COUNTER_AT_START);
        EXPECT_EQ(dir.read("adc8_error"), date_line(wall));
        EXPECT_TRUE(publishes(0, c.a_fails ? old_a : i2c.a.inputs));
        EXPECT_TRUE(publishes(1, c.a_fails ? i2c.b.inputs : old_b));

        // The next cycle enables both converters first; a converter that lost its
        // configuration is back, and its slot follows its inputs again.
        i2c.log.clear();
        i2c.a.wrong_input.reset();
        i2c.b.wrong_input.reset();
        i2c.a.fail = i2c.b.fail = 0;
        d.run_once();
        EXPECT_EQ(enables(), (std::vector<std::vector<Message>>{{ENABLE_A}, {ENABLE_B}}));
        EXPECT_FALSE(d.failed());
        EXPECT_TRUE(publishes(0, i2c.a.inputs));
        EXPECT_TRUE(publishes(1, i2c.b.inputs));
    }
}

// Slot A without a converter that answers (its id 0, or the card missing) and slot B with one:
// every cycle fails on slot A, and slot B follows its inputs all the same.
TEST_F(CycleTest, ASlotWithoutConverterDoesNotHoldBackTheOther) {
    for (const std::uint8_t id_a : {std::uint8_t{0}, ID_CONVERTER_A}) {
        SCOPED_TRACE(int{id_a});
        i2c = FakeI2c{};
        distinct_inputs(i2c);
        i2c.a.fail = -1;
        Daemon d = daemon({id_a, ID_CONVERTER_B, 0});
        for (int shift : {0, 0x40, -0x40}) {
            distinct_inputs(i2c);
            shift_inputs(i2c, shift);
            d.run_once();
            EXPECT_TRUE(d.failed());
            EXPECT_TRUE(publishes(1, i2c.b.inputs)) << shift;
            // Slot A was never refreshed: its cells are still those of the start.
            for (std::size_t ch = 0; ch < 8; ++ch) EXPECT_EQ(published(0, ch), 0);
        }
    }
}

// Up to five enable attempts per slot; the failure flag is that of the last slot handled, and a
// set flag skips the read. A slot that no read refreshed keeps its last published values.
TEST_F(CycleTest, FailureFlagFollowsTheLastSlotEnabled) {
    struct Case {
        std::array<std::uint8_t, 3> ids;
        int failing;  // converter that does not acknowledge
        bool read;
    };
    const std::vector<Case> cases = {
        {{0x42, 0x44, 0}, 0x21, true},  // slot B's success clears slot A's failure
        {{0x44, 0x42, 0}, 0x21, false},
        {{0x42, 0x44, 0}, 0x22, false},
        {{0x42, 0x44, 0x44}, 0x21, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.ids[0]) << " " << int(c.ids[1]) << " "
                                        << int(c.ids[2]) << " failing " << c.failing);
        i2c = FakeI2c{};
        distinct_inputs(i2c);
        i2c.enable_both();
        Daemon d = daemon(c.ids);
        // Published values from a good cycle, then a failed one so that the next cycle enables.
        d.run_once();
        ASSERT_TRUE(publishes(1, i2c.b.inputs));
        i2c.a.wrong_input = {{1, 0, ATTEMPTS}};
        d.run_once();
        ASSERT_EQ(d.counter(), COUNTER_AT_START);
        const std::array<int, 8> old_a = i2c.a.inputs;
        const std::array<int, 8> old_b = i2c.b.inputs;
        shift_inputs(i2c, 0x20);
        i2c.log.clear();
        clock.slept_us = 0;
        i2c.find(static_cast<std::uint16_t>(c.failing))->fail = -1;
        d.run_once();
        const int enabled_ids = c.ids[2] != 0 ? 3 : 2;
        EXPECT_EQ(enables().size(), static_cast<std::size_t>(enabled_ids - 1 + ATTEMPTS));
        // The read fails too, and 0x22 is read again alone after each stopped transfer.
        EXPECT_EQ(reads(), c.read ? 2 * ATTEMPTS : 0);
        EXPECT_TRUE(d.failed());
        EXPECT_EQ(clock.slept_us,
                  CYCLE_PAUSE_US + (ATTEMPTS - 1) * RETRY_PAUSE_US * (c.read ? 2 : 1));
        EXPECT_TRUE(publishes(0, old_a));
        EXPECT_TRUE(publishes(1, c.read ? i2c.b.inputs : old_b));
    }
}

// A converter failing on every cycle rewrites the error log at most once a second, always with
// the time of the latest failure.
TEST_F(CycleTest, ErrorLogAtMostOnceASecond) {
    i2c.enable_both();
    Daemon d = daemon();
    i2c.b.wrong_input = {{0, 1, 0}};
    clock.t = 1000.7;  // the latest failure falls in the next second
    const double start = clock.t;
    d.run_once();
    EXPECT_FALSE(dir.read("adc8_error").empty());
    std::remove(error_log.c_str());
    while (clock.t < start + 0.6) d.run_once();
    EXPECT_FALSE(file_exists(error_log));
    // The converter recovers: its last failure is still written, once the second is over.
    const auto last_failure = clock.wall();
    d.run_once();
    ASSERT_TRUE(d.failed());
    i2c.b.wrong_input.reset();
    while (clock.t < start + 0.99) d.run_once();
    EXPECT_FALSE(file_exists(error_log));
    while (clock.t < start + 1.01) d.run_once();
    EXPECT_EQ(dir.read("adc8_error"), date_line(last_failure));
    std::remove(error_log.c_str());
    while (clock.t < start + 3) d.run_once();
    EXPECT_FALSE(file_exists(error_log));
}

TEST(DateLine, TheDateCommandsFormat) {
    const char* tz = std::getenv("TZ");
    const std::string saved = tz ? tz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const auto at = std::chrono::system_clock::from_time_t(1772546709);  // 2026-03-03 14:05:09
    EXPECT_EQ(date_line(at), "Tue Mar  3 14:05:09 UTC 2026\n");
    if (tz)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
