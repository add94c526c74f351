// The daemon's cycle and status handling on fake bus, clock and image.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <vector>

#include "fakes.h"
#include "satd/daemon.h"

using namespace omu;
using namespace omu::sat;
using test::FakeClock;
using test::FakeLine;
using test::FakeSerial;
using test::slave_answer;

namespace {

// What the cycle last wrote into the satellite area, and how often; the image it finds at
// start.
class FakeArea final : public SatelliteArea {
  public:
    void write(std::span<const std::uint32_t, SATS> st, const ModuleData& data) override {
        std::copy(st.begin(), st.end(), status.begin());
        module_data = data;
        ++writes;
    }
    int temp() override { return 0; }
    void read(std::span<std::uint8_t, IMAGE_SIZE> out) override {
        std::copy(image.begin(), image.end(), out.begin());
    }
    PerSat<std::uint32_t> status{};
    ModuleData module_data{};
    int writes = 0;
    std::array<std::uint8_t, IMAGE_SIZE> image{};
};

// Bus request waits of one request without data on the daemon's autosensing line: one character
// after the address (the four after the frame are spent listening for the answer).
constexpr unsigned long long REQUEST_WAITS_US = 209;

struct DaemonFixture : testing::Test, test::FakeBus {
    FakeArea area;
    Settings st;

    // An analog satellite at slot s, bus address s + 1.
    void install(std::size_t s, int type = TYPE_AI, bool float_flag = false) {
        st.modules_slaves[s] = static_cast<std::uint8_t>(s + 1);
        st.sat_type[s] = static_cast<std::uint8_t>(type);
        st.sat_num_cicli[s] = 1;
        st.sat_float_array[s] = float_flag ? 1 : 0;
    }
    std::array<std::uint8_t, SAT_RELE_MEMORY_SIZE> relay_memory{};
    Daemon daemon(DaemonOptions options = {}) {
        return Daemon(bus, area, st, relay_memory, options, {});
    }

    // Command-1 answer of address with channel c carrying raw value base + c, and a state flag.
    void answer(std::uint8_t address, int base, std::uint8_t flag = 0) {
        std::vector<std::uint8_t> p(PAYLOAD_SIZE, 0);
        const int wire_order[] = {0, 4, 1, 5, 2, 6, 3, 7};
        for (std::size_t k = 0; k < 8; ++k) {
            const int v = base + wire_order[k];
            p[2 * k] = static_cast<std::uint8_t>(v & 0xFF);
            p[2 * k + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        p[16] = flag;
        serial.replies.push_back({{slave_answer(address, 1, 1, p), 0.005}});
    }
    void silence() { serial.replies.push_back({}); }
    void nack(std::uint8_t address) {
        serial.replies.push_back({{slave_answer(address, NACK, 1), 0.005}});
    }
    void wrong_address(std::uint8_t address) {
        serial.replies.push_back(
            {{slave_answer(static_cast<std::uint8_t>(address % 16 + 1), 1, 1), 0.005}});
    }

    static int raw(const Daemon& d, std::size_t s, std::size_t c) {
        return d.sat_data()[s][2 * c] << 8 | d.sat_data()[s][2 * c + 1];
    }
};

}  // namespace

TEST(Status, NativeFormFollowsTheFloatFlag) {
    EXPECT_EQ(native_status(COMM_ERROR, true), 0x3F800000u);
    EXPECT_EQ(native_status(ACTIVITY_FAULT, true), 0x40000000u);
    EXPECT_EQ(native_status(REPLACED_OTHER_TYPE, true), 0x40400000u);
    EXPECT_EQ(native_status(RUNNING, true), 0u);
    EXPECT_EQ(native_status(COMM_ERROR, false), 1u);
    EXPECT_EQ(native_status(REPLACED_OTHER_TYPE, false), 3u);
    // Status 1 in the image: 00 00 3F 80 in the float layout, 00 01 00 00 in the integer one.
    EXPECT_EQ(slot_from_native(native_status(COMM_ERROR, true)), (Slot{0x00, 0x00, 0x3F, 0x80}));
    EXPECT_EQ(slot_from_native(native_status(COMM_ERROR, false)), (Slot{0x00, 0x01, 0x00, 0x00}));
}

TEST_F(DaemonFixture, ChannelsComeInWireOrderAndLowByteFirst) {
    install(0);
    Daemon d = daemon();
    answer(1, 0x1230);
    d.run_once();
    for (std::size_t c = 0; c < 8; ++c) EXPECT_EQ(raw(d, 0, c), 0x1230 + static_cast<int>(c));
    EXPECT_EQ(area.writes, 1);
    EXPECT_EQ(area.status[0], 0u);
}

// However the request fails, the satellite keeps its values for five failures, reads zeros from
// the sixth and shows status 1 from the seventh; a good answer brings it back.
class Failing : public DaemonFixture, public testing::WithParamInterface<int> {
  protected:
    void fail(std::uint8_t address) {
        switch (GetParam()) {
            case NO_ANSWER:
                silence();
                break;
            case NACKED:
                nack(address);
                break;
            default:
                wrong_address(address);
                break;
        }
    }
};

// A step of one count that the rope accepts only after 11 readings makes the treatment passes
// move the cells: unchanged cells show that nothing was treated.
TEST_P(Failing, FiveKeptStatusOneAtTheSixthCellsUnchangedThroughout) {
    for (const bool float_flag : {false, true}) {
        SCOPED_TRACE(float_flag ? "float" : "integer");
        st = Settings{};
        install(2, TYPE_AI, float_flag);
        st.channels_sl_operating_mode[2].fill(1);
        st.LENGTH_HALF_ROPE_1[2] = 10;
        install(5);  // its answers run the treatment pass too
        Daemon d = daemon();
        testing::internal::CaptureStdout();
        answer(3, 3000);
        answer(6, 0);
        d.run_once();
        answer(3, 3001);
        answer(6, 0);
        d.run_once();
        const auto cells = area.module_data[2];
        for (int failure = 1; failure <= 7; ++failure) {
            fail(3);
            answer(6, 0);
            const int writes = area.writes;
            d.run_once();
            EXPECT_EQ(area.writes, writes + 2) << failure;
            EXPECT_EQ(raw(d, 2, 4), 3005) << failure;
            EXPECT_EQ(area.module_data[2], cells) << failure;
            EXPECT_EQ(area.status[2], failure < 6 ? 0u : native_status(COMM_ERROR, float_flag))
                << failure;
            EXPECT_EQ(d.failures()[2], std::min(failure, 6));
        }

        answer(3, 200);
        answer(6, 0);
        d.run_once();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(d.failures()[2], 0);
        EXPECT_EQ(area.status[2], 0u);
        EXPECT_EQ(raw(d, 2, 7), 207);
        EXPECT_NE(area.module_data[2], cells);
    }
}

INSTANTIATE_TEST_SUITE_P(Results, Failing, testing::Values(NO_ANSWER, NACKED, REJECTED),
                         [](const testing::TestParamInfo<int>& p) {
                             return p.param == NO_ANSWER ? std::string("Silent")
                                    : p.param == NACKED  ? std::string("Nack")
                                                         : std::string("WrongAddress");
                         });

TEST_F(DaemonFixture, ActivityFaultShowsStatusTwoWhileValuesKeepComing) {
    install(0, TYPE_AI, true);
    Daemon d = daemon();
    answer(1, 500, 1);
    d.run_once();
    EXPECT_EQ(area.status[0], native_status(ACTIVITY_FAULT, true));
    EXPECT_EQ(raw(d, 0, 3), 503);
    answer(1, 600, 1);
    d.run_once();
    EXPECT_EQ(raw(d, 0, 3), 603);
    EXPECT_EQ(area.status[0], native_status(ACTIVITY_FAULT, true));
    // An unknown state flag leaves the status as it was.
    answer(1, 700, 7);
    d.run_once();
    EXPECT_EQ(area.status[0], native_status(ACTIVITY_FAULT, true));
    answer(1, 700, 0);
    d.run_once();
    EXPECT_EQ(area.status[0], 0u);
}

// The pause of a cycle: 1 s without satellites, 20 ms with one, none with more; a cycle that
// puts nothing on the bus rests a second; debug adds 5 s before each satellite.
TEST_F(DaemonFixture, PauseOfACycle) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, int>> slots;  // slot, type
        bool debug;
        int requests;
        unsigned long long paused_us;
    };
    const std::vector<Case> cases = {
        {"none", {}, false, 0, 1'000'000},
        {"one", {{0, TYPE_AI}}, false, 1, 20'000},
        {"two", {{0, TYPE_AI}, {8, TYPE_PT100}}, false, 2, 0},
        {"nine",
         {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}},
         false,
         9,
         0},
        {"two of no known type", {{0, 0}, {4, 7}}, false, 0, 1'000'000},
        {"slot 12 is never polled", {{12, TYPE_AI}}, false, 0, 1'000'000},
        {"debug", {{0, TYPE_AI}, {1, TYPE_AI}}, true, 2, 10'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        st = Settings{};
        for (const auto& [s, type] : c.slots) install(s, type);
        serial.wire.clear();
        serial.replies.clear();
        for (const auto& [s, type] : c.slots) answer(static_cast<std::uint8_t>(s + 1), 0);
        testing::internal::CaptureStdout();
        Daemon d = daemon({c.debug, false});
        clock.slept_us = 0;
        d.run_once();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(serial.wire.size(), 5u * static_cast<std::size_t>(c.requests));
        EXPECT_EQ(clock.slept_us,
                  c.paused_us + REQUEST_WAITS_US * static_cast<unsigned>(c.requests));
    }
}

TEST_F(DaemonFixture, OnlySlotsZeroToEightAreCounted) {
    install(0);
    install(8);
    install(9);
    install(12);
    st.modules_slaves[3] = 255;  // an empty slot
    st.modules_slaves[4] = 17;   // no bus address
    EXPECT_EQ(daemon().configured(), 2);
}

// An image made by this start: installed satellites show status 1 and their cells stay as
// created until they answer; a slot that is never polled is never treated.
TEST_F(DaemonFixture, CreatedImageShowsStatusOneUntilTheFirstAnswer) {
    install(0);
    install(1, TYPE_AI, true);
    install(12);
    st.channels_sl_operating_mode[0].fill(1);
    st.channels_sl_operating_mode[1].fill(1);
    Daemon d = daemon();
    d.take_image(ImageStart::created);
    EXPECT_EQ(area.writes, 1);
    EXPECT_EQ(area.status[0], native_status(COMM_ERROR, false));
    EXPECT_EQ(area.status[1], native_status(COMM_ERROR, true));
    EXPECT_EQ(area.status[12], native_status(COMM_ERROR, false));
    EXPECT_EQ(area.status[3], 0u);  // nothing installed

    testing::internal::CaptureStdout();
    silence();
    answer(2, 3048);
    d.run_once();
    testing::internal::GetCapturedStdout();
    const std::array<std::uint8_t, SAT_CHANNEL_BYTES> zeros{};
    EXPECT_EQ(area.module_data[0], zeros);
    EXPECT_EQ(area.module_data[12], zeros);
    EXPECT_NE(area.module_data[1], zeros);
    EXPECT_EQ(area.status[0], native_status(COMM_ERROR, false));
    EXPECT_EQ(area.status[1], 0u);
}

// An image found at start: each polled satellite keeps its block until it answers; blocks of
// slots that are never polled lose what an earlier daemon invented there.
TEST_F(DaemonFixture, AttachedImageKeepsEachBlockUntilTheSatelliteAnswers) {
    install(0);
    install(1, TYPE_AI, true);
    install(2);
    install(12);
    auto put = [&](std::size_t s, const Slot& status, std::uint8_t fill) {
        const auto at = static_cast<std::ptrdiff_t>(sat_block_offset(s));
        std::copy(status.begin(), status.end(), area.image.begin() + at);
        std::fill_n(area.image.begin() + at + 4, SAT_CHANNEL_BYTES, fill);
    };
    put(0, slot_from_native(native_status(ACTIVITY_FAULT, false)), 0x11);
    put(1, float_slot(0.0F), 0x22);
    put(2, {0, 7, 0, 0}, 0x33);  // no status code
    put(12, {0, 0, 0, 0}, 0xD8);
    Daemon d = daemon();
    d.take_image(ImageStart::attached);
    EXPECT_EQ(area.status[0], native_status(ACTIVITY_FAULT, false));
    EXPECT_EQ(area.status[1], native_status(RUNNING, true));
    EXPECT_EQ(area.status[2], native_status(COMM_ERROR, false));
    EXPECT_EQ(area.status[12], native_status(COMM_ERROR, false));
    std::array<std::uint8_t, SAT_CHANNEL_BYTES> kept{};
    kept.fill(0x11);
    EXPECT_EQ(area.module_data[0], kept);
    EXPECT_EQ(area.module_data[12], (std::array<std::uint8_t, SAT_CHANNEL_BYTES>{}));

    testing::internal::CaptureStdout();
    silence();
    answer(2, 2048);
    silence();
    d.run_once();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(area.module_data[0], kept);
    EXPECT_EQ(area.status[0], native_status(ACTIVITY_FAULT, false));
}

// Without the relay memory the relay satellites get nothing sent and show status 1; the
// measuring ones are polled as ever.
TEST_F(DaemonFixture, WithoutRelayMemoryOnlyMeasuringSatellitesArePolled) {
    install(0, TYPE_OUT);
    install(1);
    Daemon d(bus, area, st, std::nullopt, {}, {});
    EXPECT_EQ(d.relay_memory(), nullptr);
    d.relay_setup(true);
    d.take_image(ImageStart::attached);
    EXPECT_TRUE(serial.wire.empty());
    answer(2, 2048);
    testing::internal::CaptureStdout();
    d.run_once();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(serial.wire.size(), 5u);
    EXPECT_EQ(serial.wire[0].value, 2);
    EXPECT_EQ(area.status[0], native_status(COMM_ERROR, false));
    EXPECT_EQ(area.status[1], 0u);
}
