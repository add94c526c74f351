// The relay satellites in the daemon: the relay memory, the set-up at start and the channel state
// machine of the relay step, on the fake bus and clock with the real event library (each test
// in a private IPC namespace, so that the event memory's fixed key is its own).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <termios.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "device/events.h"
#include "fakes.h"
#include "sat_cfg_files.h"
#include "satd/daemon.h"
#include "temp_dir.h"

using namespace omu;
using namespace omu::sat;
using test::FakeSerial;
using test::MasterRequest;
using test::RelayChannel;
using test::RelayChannels;
using test::slave_answer;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

using Memory = std::array<std::uint8_t, SAT_RELE_MEMORY_SIZE>;

// The boot-time clock's seconds, which the relay memory's stamps count.
std::int64_t boot_seconds(const test::FakeClock& clock) {
    // The two parts are added before the cut to whole seconds; cutting each alone could lose a
    // second, as 0.6 + 0.6 would give 0 instead of 1.
    return static_cast<std::int64_t>(clock.t + clock.suspended_s);
}

}  // namespace

// Unit 0 is milliseconds and is cut, not rounded: 1500 gives 1 and 999 gives 0. Unit 2 multiplies
// by 60 and unit 3 by 3600. The other units tried here (1, 4 and -1) pass the value through as
// seconds, and a negative value keeps its sign.
TEST(RelayUnits, DelayToSeconds) {
    // The seconds are 64 bits wide because the largest int taken as hours does not fit in 32; the
    // LL suffix keeps the expected product from overflowing as well.
    const struct {
        int value, unit;
        std::int64_t seconds;
    } cases[] = {
        {1500, 0, 1}, {999, 0, 0},       {2, 2, 120},
        {1, 3, 3600}, {999, 3, 3596400}, {7, 1, 7},
        {7, 4, 7},    {7, -1, 7},        {2147483647, 3, 2147483647LL * 3600},
        {-5, 1, -5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(delay_to_seconds(c.value, c.unit), c.seconds) << c.value << " unit " << c.unit;
}

// Sets values in the last slot and channel, so that an error in the offsets would miss the end of
// the memory, then checks the prints, the raw bytes and the values read back.
TEST(RelayMemoryView, LayoutAndPrints) {
    test::FakeClock clock;
    Memory bytes{};
    RelayMemory m(bytes, clock);

    CaptureStdout();
    // The print runs from channel 0 upwards, lowest bit first, so the literal appears mirrored:
    // 1000'0101 is printed as 1 0 1 0 0 0 0 1.
    m.set_rele_state(8, 0b1000'0101);
    m.set_status_flag(8, 7, 3);
    // With the third argument 1 the stamp is the clock's present second plus the raw value, here
    // 1000 + 10 = 1010.
    m.set_timestamp(8, 7, 1, 10, ACTIVATION_TIMER);
    // With the third argument 0 the stamp is cleared whatever the raw value is: -4 is printed as
    // rawdata, but tmv is 0.
    m.set_timestamp(0, 0, 0, -4, DEACTIVATION_DELAY);
    EXPECT_EQ(m.read_status_flag(8, 7), 3);
    EXPECT_EQ(GetCapturedStdout(),
              "set_rele_state (int num_satel:8 )= 1 0 1 0 0 0 0 1 \n"
              "set_status_flag (int num_satel:8 ,int channel:7 )= 1 1 \n"
              "set_timestamp (int num_satel:8,int channel:7,int tipo_timestamp:1 )= "
              "tmv:1010 rawdata:10 \n"
              "set_timestamp (int num_satel:0,int channel:0,int tipo_timestamp:2 )= "
              "tmv:0 rawdata:-4 \n"
              "read_status_flag (int num_satel:8 ,int channel:7 )= 1 1 \n");

    EXPECT_EQ(bytes[8], 0x85);
    // Channel 7 of slot 8 is the last 13 bytes; timestamp 1 at its bytes 5..8, high byte first.
    const std::size_t ch = 9 + 104 * 8 + 13 * 7;
    // Nine output bytes come first, one a slot, then 104 bytes a slot (8 channels of 13). So ch is
    // 9 + 832 + 91 = 932, and 932 + 13 = 945 is the whole size; a change of the layout fails here
    // first.
    EXPECT_EQ(ch + 13, SAT_RELE_MEMORY_SIZE);
    EXPECT_EQ(bytes[ch], 3);
    const std::uint32_t t = 1010;
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + ch + 5, bytes.begin() + ch + 9),
              (std::vector<std::uint8_t>{
                  static_cast<std::uint8_t>(t >> 24), static_cast<std::uint8_t>(t >> 16),
                  static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t)}));
    EXPECT_EQ(m.read_timestamp(8, 7, ACTIVATION_TIMER), t);
    // A neighbouring stamp that was not set still reads 0, so the write of four bytes did not
    // spill into it.
    EXPECT_EQ(m.read_timestamp(8, 7, ACTIVATION_DELAY), 0u);
    EXPECT_EQ(m.read_rele_state(8), 0x85);
}

TEST(RelayMemoryView, Dump) {
    test::FakeClock clock;
    Memory bytes{};
    bytes[0] = 0b0000'0011;
    // The offset is 9 + 104 + 13 + 12 = 138. The dump counts slots and channels from 1, so this
    // byte shows as sat:2 ch:2 byte:12.
    bytes[9 + 104 + 13 + 12] = 77;  // slot 1, channel 1, byte 12
    CaptureStdout();
    RelayMemory(bytes, clock).sat_shared_memory_dump();
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(
        out.starts_with("\n Shared Memory dump\nmemory part0 dump\n"
                        "offset(0) sat:1 output value:1 1 0 0 0 0 0 0\n"
                        "offset(1) sat:2 output value:0 0 0 0 0 0 0 0\n"))
        << out.substr(0, 200);
    EXPECT_THAT(out, HasSubstr("offset(8) sat:9 output value:0 0 0 0 0 0 0 0\n"
                               "memory part1 dump\n"
                               "offset(9) sat:1 ch:1 byte:0 value:0\n"));
    EXPECT_THAT(out, HasSubstr("offset(21) sat:1 ch:1 byte:12 value:0\n\n"
                               "offset(22) sat:1 ch:2 byte:0 value:0\n"));
    // A blank line after each channel, and one more after each slot.
    EXPECT_THAT(out, HasSubstr("offset(112) sat:1 ch:8 byte:12 value:0\n\n\n"
                               "offset(113) sat:2 ch:1 byte:0 value:0\n"));
    EXPECT_THAT(out, HasSubstr("offset(138) sat:2 ch:2 byte:12 value:77\n"));
    // Outside the channel part there are 13 line ends: the leading one, three headings and nine
    // output lines. Each channel adds 13 byte lines and a blank one, each slot one more blank: 9 *
    // (8 * 14 + 1) = 1017, in all 1030.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 1 + 9 + 1 + 9 * (8 * 14 + 1) + 1);
    EXPECT_TRUE(out.ends_with("offset(944) sat:9 ch:8 byte:12 value:0\n\n\n"));
}

namespace {

// A relay module at one address: outputs follow page 1 unless stuck, page 2 reads them back.
class FakeRelay {
  public:
    // Installs itself as the serial line's responder, so each master request runs through this
    // function and changes the fields below before the answer is built. Tests steer it through
    // stuck and silent and read the rest.
    FakeRelay(FakeSerial& serial, std::uint8_t address) : serial_(serial), address_(address) {
        serial_.respond = [this](const MasterRequest& r) -> std::vector<FakeSerial::Chunk> {
            // An empty list is no answer at all. Such requests are not recorded either, so count()
            // leaves out whatever was sent while the relay was silent.
            if (r.address != address_ || silent) return {};
            requests.push_back(r);
            Payload p{};
            if (r.cmd == 213 && r.cmdv == 1) {
                for (std::size_t c = 0; c < 8; ++c) {
                    // The command is noted even for a stuck channel; a test can thus tell what the
                    // daemon asked for from what the output did.
                    commanded[c] = r.data[2 * c] != 0 ? 1 : 0;
                    // The shift binds before the &, so this tests bit c of stuck. A set bit
                    // freezes actual at its old value: with stuck 0b1 channel 0 stays as it was
                    // and channels 1 to 7 follow.
                    if ((unsigned{stuck} >> c & 1U) == 0) actual[c] = commanded[c];
                }
            }
            // Power-up states are kept as raw numbers, not reduced to 0 or 1, because the value 2
            // occurs among them.
            if (r.cmd == 213 && r.cmdv == 3)
                for (std::size_t c = 0; c < 8; ++c) power_up[c] = r.data[2 * c];
            // The answer to an output command carries the real outputs just as a read-back does,
            // so a stuck channel shows its old level in both. Other requests are answered with a
            // payload of zeros.
            if ((r.cmd == 213 && r.cmdv == 1) || (r.cmd == 13 && r.cmdv == 2))
                for (std::size_t c = 0; c < 8; ++c) p[2 * c] = actual[c];
            return {{slave_answer(address_, r.cmd, r.ec, p), 0.002}};
        };
    }
    // The responder holds this object's address, so a copy would leave the serial line calling the
    // first object.
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;
    // The serial line belongs to the fixture's base and outlives this object; without the reset it
    // would keep a function that points to a destroyed relay.
    ~FakeRelay() { serial_.respond = nullptr; }

    int count(std::uint8_t cmd, std::uint8_t cmdv) const {
        return static_cast<int>(std::ranges::count_if(
            requests, [&](const MasterRequest& r) { return r.cmd == cmd && r.cmdv == cmdv; }));
    }

    std::array<std::uint8_t, 8> commanded{};
    std::array<std::uint8_t, 8> actual{};
    std::array<std::uint8_t, 8> power_up{};
    std::uint8_t stuck = 0;
    bool silent = false;
    std::vector<MasterRequest> requests;

  private:
    FakeSerial& serial_;
    std::uint8_t address_;
};

// Keeps what the daemon last published, so that tests can look at status and data after a cycle.
// Its temperature is a constant 0, and read() leaves the caller's buffer untouched.
class FakeArea final : public SatelliteArea {
  public:
    void write(std::span<const std::uint32_t, SATS> st, const ModuleData& data) override {
        std::copy(st.begin(), st.end(), status.begin());
        module_data = data;
    }
    int temp() override { return 0; }
    void read(std::span<std::uint8_t, IMAGE_SIZE>) override {}
    PerSat<std::uint32_t> status{};
    ModuleData module_data{};
};

// Events 0 and 1 activate and deactivate; event 2 belongs to another program.
constexpr const char* EVENT_LIST =
    "0,drv_relay,ON0,0,1,drv_relay_ON0\n"
    "1,drv_relay,OFF0,1,1,drv_relay_OFF0\n"
    "2,other,ON0,0,1,other_ON0\n";

// A relay satellite in slot 0 (address 1) with the event memory of EVENT_LIST.
struct RelayFixture : testing::Test, test::FakeBus {
    // Declared before the two paths, whose initialisers call dir.file(); members are built in the
    // order of declaration.
    test::TempDir dir;
    FakeArea area;
    Settings st;
    // Owned by the fixture and not by the daemon, so its contents outlast a daemon. A second
    // start() on it is therefore a restart with stored states, unless the test clears it first.
    Memory memory{};
    FakeRelay relay{serial, 1};
    // The test's own attached records, one for each line of EVENT_LIST, through which raise()
    // plays the programs that trigger events.
    std::array<event_record, 3> raisers{};
    // The event library is given bare pointers to these texts, so the strings have to stay alive
    // and unchanged while the test runs.
    std::string list_path = dir.file("events");
    std::string next_path = dir.file("events_next_id");

    void SetUp() override {
        // The skip also keeps the test body from running. Without a namespace of its own the event
        // memory's fixed key could meet a memory that other processes use.
        if (::unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "needs a private IPC namespace (root)";
        dir.write("events", EVENT_LIST);
        dir.write("events_next_id", "3");
        // Both names must be set before create_event_memory(), which builds the memory from the
        // list.
        event_list_filename = list_path.c_str();
        next_id_filename = next_path.c_str();
        CaptureStdout();
        ASSERT_EQ(create_event_memory(), 1);
        GetCapturedStdout();
        for (int id = 0; id < 3; ++id) {
            event_record& ev = raisers[static_cast<std::size_t>(id)];
            init_event(&ev);
            ev.id = id;
            // The returned id must equal the list position, since raise() uses the same number as
            // an index into raisers and as the expected event.
            ASSERT_EQ(attach_event(&ev), id);
        }
        // The address has to be the one given to the fake relay, which ignores requests to any
        // other.
        st.modules_slaves[0] = 1;
        st.sat_type[0] = TYPE_OUT;
        clock.t = 2000.0;
        // Boot seconds start at 2250 while clock.t is 2000, so code that stamped with the wrong
        // one of the two would be 250 s off.
        clock.suspended_s = 250.0;  // the boot-time clock is not the monotonic one
    }

    // Channel 0 with these settings and the fixture's events; the others disabled.
    static RelayChannels channel0(RelayChannel ch) {
        // ch is a private copy, so a test's channel keeps its own event names. All channels but 0
        // are disabled, which makes bit 0 of the output byte the only one that can be set.
        RelayChannels all = test::disabled_relay_channels();
        ch.att_proc = "drv_relay";
        ch.att_label = "ON0";
        ch.disatt_proc = "drv_relay";
        ch.disatt_label = "OFF0";
        all[0] = ch;
        return all;
    }

    Daemon& start(const RelayChannels& channels, DaemonOptions options = {}) {
        EXPECT_TRUE(test::write_relay_cfg(dir.path(), 0, channels));
        files.cfg_dir = dir.path();
        // emplace destroys the previous daemon before it builds the next one, so two never run
        // side by side on the same memory and bus.
        daemon_.emplace(bus, area, st, memory, options, LineCase{}, files);
        CaptureStdout();
        // The argument true says that the event memory exists, so the channels' event records get
        // attached. The set-up also sends the power-up states and the first outputs, before any
        // cycle.
        daemon_->relay_setup(true);
        setup_output = GetCapturedStdout();
        return *daemon_;
    }

    // Only marks the event as raised; the daemon acts on it in its next run_once(). The clock may
    // therefore be moved between the two, and the delay counts from that cycle.
    void raise(int id) {
        event_record& ev = raisers[static_cast<std::size_t>(id)];
        ev.new_event = 1;
        ASSERT_EQ(set_event(&ev), id);
    }

    // One cycle at monotonic time t (seconds after the fixture's start), its prints dropped.
    void cycle_at(double t) {
        // Time never runs backwards: if the clock is already past the wanted moment, it stays
        // where it is.
        clock.t = std::max(clock.t, 2000.0 + t);
        CaptureStdout();
        daemon_->run_once();
        last_output = GetCapturedStdout();
    }

    SatFiles files;
    std::optional<Daemon> daemon_;
    std::string setup_output;
    std::string last_output;
};

}  // namespace

TEST_F(RelayFixture, FreshMemoryDrivesEnabledChannelsToTheirDeactivatedLevel) {
    RelayChannels channels = test::disabled_relay_channels();
    channels[0].on_off = 1;
    channels[1].on_off = 1;
    channels[1].deactivation_status = 1;
    channels[1].last_status = 1;
    channels[2].on_off = 1;
    channels[2].deactivation_status = 7;  // only 1 means on when deactivated
    channels[3].last_status = 1;          // disabled: no power-up state either
    channels[7].att_proc = "nosuch";
    channels[7].disatt_label = "nosuch";
    start(channels);

    // Only channel 1 is both enabled and set to restore its last state, which goes out as 2.
    // Channel 3 has the same setting but is disabled, so it gets 0.
    EXPECT_EQ(relay.power_up, (std::array<std::uint8_t, 8>{0, 2, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(relay.commanded, (std::array<std::uint8_t, 8>{0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(memory[0], 0b10);
    // The flag byte remembers the deactivation setting a channel was set up with, so that a later
    // start can notice a change. The setting 7 of channel 2 is stored as 0, like any that does not
    // mean on.
    EXPECT_EQ(memory[relay_channel_offset(0, 1)], 1);
    EXPECT_EQ(memory[relay_channel_offset(0, 2)], 0);
    // Power-up states, then the outputs, each with EC 1.
    ASSERT_EQ(relay.requests.size(), 2u);
    EXPECT_EQ(relay.requests[0].cmdv, 3);
    EXPECT_EQ(relay.requests[1].cmdv, 1);
    EXPECT_EQ(relay.requests[1].ec, 1);
    EXPECT_THAT(setup_output, HasSubstr("set_rele_state (int num_satel:0 )= 0 1 0 0 0 0 0 0 \n"));
    // Records of every channel are attached; texts that match no event get none.
    EXPECT_THAT(setup_output, HasSubstr("evento attiv label: sat:0 ch:7 attached\n"));
    EXPECT_THAT(setup_output, HasSubstr("evento disattiv label: sat:0 ch:7 attached\n"));
}

TEST_F(RelayFixture, RestartKeepsTheOutputsAndInvertsThoseWhoseDeactivationSettingChanged) {
    // Stored: channels 0 and 1 on, both set up with deactivation setting 0; channels 2 and 4 on
    // but now disabled.
    memory[0] = 0b1'0111;
    RelayChannels channels = test::disabled_relay_channels();
    channels[0].on_off = 1;
    channels[1].on_off = 1;
    channels[1].deactivation_status = 1;
    channels[4].on_off = 2;  // only 1 enables
    channels[4].last_status = 1;
    start(channels);
    EXPECT_EQ(relay.power_up, (std::array<std::uint8_t, 8>{}));

    // Channel 0: stored flag 0 and setting 0 agree, so it stays on. Channel 1: flag 0 against
    // setting 1, so its stored 1 is inverted to 0 and the flag becomes 1. Channels 2 and 4 are not
    // enabled and are switched off. Of 0b10111 only bit 0 remains.
    EXPECT_EQ(relay.commanded, (std::array<std::uint8_t, 8>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(memory[0], 0b001);
    EXPECT_EQ(memory[relay_channel_offset(0, 0)], 0);
    EXPECT_EQ(memory[relay_channel_offset(0, 1)], 1);
    // Only enabled channels are looked at.
    EXPECT_THAT(setup_output, HasSubstr("read_status_flag (int num_satel:0 ,int channel:0 )= 0 0 \n"
                                        "read_status_flag (int num_satel:0 ,int channel:1 )= 0 0 \n"
                                        "set_rele_state"));
}

TEST_F(RelayFixture, UnreadableConfigurationDisablesTheSlot) {
    // All outputs are stored as on and no configuration file is written, so the 0 expected below
    // can only come from the set-up clearing the slot.
    memory[0] = 0xFF;
    files.cfg_dir = dir.path();
    daemon_.emplace(bus, area, st, memory, DaemonOptions{}, LineCase{}, files);
    CaptureStdout();
    daemon_->relay_setup(true);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("rele sat:0 configuration not read (-1): channels disabled\n"));
    // Unlike channels disabled by a readable configuration, which still get their records, these
    // have no event names to attach.
    EXPECT_THAT(out, ::testing::Not(HasSubstr("attached")));
    EXPECT_EQ(relay.power_up, (std::array<std::uint8_t, 8>{}));
    EXPECT_EQ(relay.commanded, (std::array<std::uint8_t, 8>{}));
    EXPECT_EQ(memory[0], 0);
    // The events of the list do nothing to it.
    raise(0);
    cycle_at(1);
    EXPECT_EQ(relay.commanded, (std::array<std::uint8_t, 8>{}));
    // The slot is still served: as no output changed, the cycle reads the outputs back instead of
    // sending a command.
    EXPECT_EQ(relay.count(13, 2), 1);
}

namespace {

// What happens at a time (seconds after set-up): events raised before the cycle, and the
// commanded output of channel 0 after it.
struct Step {
    // Times must ascend within a case, because the clock is not moved back.
    double at;
    std::vector<int> raised;  // 0 activation, 1 deactivation, 2 another program's event
    int output;
};
struct Case {
    const char* name;
    RelayChannel channel;
    std::vector<Step> steps;
};

// All three times share one unit, seconds unless given. The channel stays enabled by its default,
// and a time of 0 means that the delay or timer is not used.
RelayChannel with(int att_delay, int att_timer, int disatt_delay = 0, int unit = 1) {
    RelayChannel ch;
    ch.att_delay = att_delay;
    ch.att_delay_ut = unit;
    ch.att_timer = att_timer;
    ch.att_timer_ut = unit;
    ch.disatt_delay = disatt_delay;
    ch.disatt_delay_ut = unit;
    return ch;
}
RelayChannel deactivated_on() {
    RelayChannel ch;
    ch.deactivation_status = 1;
    return ch;
}

}  // namespace

// Each case starts a new daemon on cleared memory and walks through its steps, comparing the
// commanded output with the stored bit after every cycle.
TEST_F(RelayFixture, ChannelStateMachine) {
    // With delay 5 and deactivation delay 10, an activation at 0 and a deactivation at 2 fall due
    // at 5 and 12, so the channel is on in between. With delay 10 and deactivation delay 3 they
    // fall due at 10 and 5: the deactivation finds nothing to switch off and is spent, and the
    // activation at 10 stands.
    const Case cases[] = {
        {"no delay, no timer",
         with(0, 0),
         {{0, {}, 0}, {1, {0}, 1}, {2, {}, 1}, {3, {1}, 0}, {4, {2}, 0}}},
        {"activation and deactivation in one cycle", with(0, 0), {{1, {0, 1}, 0}}},
        {"delay 5 s and timer 10 s",
         with(5, 10),
         {{0, {0}, 0}, {4.9, {}, 0}, {5, {}, 1}, {14.9, {}, 1}, {15, {}, 0}, {30, {}, 0}}},
        {"timer only", with(0, 3), {{0, {0}, 1}, {2.9, {}, 1}, {3, {}, 0}}},
        {"activation during a running delay is ignored",
         with(5, 0),
         {{0, {0}, 0}, {3, {0}, 0}, {5, {}, 1}}},
        {"activation during the on-time is ignored",
         with(0, 4),
         {{0, {0}, 1}, {3, {0}, 1}, {4, {}, 0}}},
        {"deactivation without delay during a pending activation is ignored",
         with(5, 0),
         {{0, {0}, 0}, {2, {1}, 0}, {5, {}, 1}, {6, {}, 1}}},
        {"deactivation delay behind an activation that comes first",
         with(5, 0, 10),
         {{0, {0}, 0}, {2, {1}, 0}, {5, {}, 1}, {11.9, {}, 1}, {12, {}, 0}}},
        {"activation due after the deactivation delay stands",
         with(10, 0, 3),
         {{0, {0}, 0}, {2, {1}, 0}, {9.9, {}, 0}, {10, {}, 1}, {20, {}, 1}}},
        {"deactivation delay", with(0, 0, 4), {{0, {0}, 1}, {1, {1}, 1}, {4.9, {}, 1}, {5, {}, 0}}},
        {"deactivation clears the on-time", with(0, 5), {{0, {0}, 1}, {1, {1}, 0}, {6, {0}, 1}}},
        {"1500 ms is one second", with(1500, 0, 0, 0), {{0, {0}, 0}, {1, {}, 1}}},
        {"2 minutes", with(2, 0, 0, 2), {{0, {0}, 0}, {119.9, {}, 0}, {120, {}, 1}}},
        {"a delay below 1 means none", with(-5, -1), {{0, {0}, 1}, {100, {}, 1}}},
        {"deactivation status 1: on when deactivated",
         deactivated_on(),
         {{0, {}, 1}, {1, {0}, 0}, {2, {1}, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftover flags or running stamps of the case before would otherwise be taken for a
        // restart and change the first steps.
        memory = {};
        relay.commanded = {};
        // Whole seconds, so that the steps' tenths fall where the table says.
        clock.t = std::ceil(clock.t) + 1;
        // Taken before start(), so the steps count from the moment of set-up and not from the end
        // of the case before.
        const double at_start = clock.t;
        start(channel0(c.channel));
        for (const auto& step : c.steps) {
            // Several events raised here meet in one cycle. With 0 and 1 together and no delays
            // the channel ends deactivated.
            for (const int id : step.raised) raise(id);
            clock.t = std::max(clock.t, at_start + step.at);
            CaptureStdout();
            daemon_->run_once();
            GetCapturedStdout();
            EXPECT_EQ(relay.commanded[0], step.output) << "at " << step.at;
            // The stored bit has to follow the command, as it is what a restarted daemon drives
            // the outputs from.
            EXPECT_EQ(memory[0] & 1, step.output) << "at " << step.at;
        }
    }
}

// Stamps that lie further ahead than any delay were left by a daemon that counted Unix seconds:
// each ends at the first step. A timer start ahead by the activation delay is the delayed
// switching's and runs on.
TEST_F(RelayFixture, StampsOfAnEarlierClockEndAtTheFirstStep) {
    struct Case {
        const char* name{};
        RelayChannel channel{};
        int which{};
        std::int64_t ahead{};  // of the boot-time clock, seconds
        std::uint8_t on_before{};
        std::uint8_t on_after{};
        bool stamp_kept{};
    };
    const std::int64_t unix_now = 1'700'000'000;
    // The first four leads exceed LONGEST_DELAY_S, so no setting could have produced them, and the
    // pending switch happens at once. The last, 3000 s, fits within the activation delay of 3600
    // s; it is a timer start that still lies ahead, so the output and the stamp stay.
    const Case cases[] = {
        {"activation delay", with(30, 0), ACTIVATION_DELAY, unix_now, 0, 1, false},
        {"deactivation delay", with(0, 0, 30), DEACTIVATION_DELAY, unix_now, 1, 0, false},
        {"activation timer", with(0, 30), ACTIVATION_TIMER, unix_now, 1, 0, false},
        {"timer beyond 999 hours", with(0, 30), ACTIVATION_TIMER, LONGEST_DELAY_S + 5, 1, 0, false},
        {"timer of a delayed switching", with(3600, 30, 0, 1), ACTIVATION_TIMER, 3000, 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memory = {};
        start(channel0(c.channel));
        // Set only after start(), which drives the outputs itself and would work on these values.
        // Memory and relay are given the same level, so that the stamp alone can cause a change.
        memory[0] = c.on_before;
        relay.commanded[0] = c.on_before;
        relay.actual[0] = c.on_before;
        // One second is added because the cycle below runs one second later; at that moment the
        // stamp is ahead by exactly c.ahead.
        const auto stamp = static_cast<std::uint32_t>(boot_seconds(clock) + 1 + c.ahead);
        // Written as raw bytes, high byte first, to place any value. Byte 0 of the channel is the
        // flag, so stamp number which starts at 1 + 4 * which: the activation timer (1) takes
        // bytes 5 to 8.
        for (std::size_t k = 0; k < 4; ++k)
            memory[relay_channel_offset(0, 0) + 1 + 4 * static_cast<std::size_t>(c.which) + k] =
                static_cast<std::uint8_t>(stamp >> (24 - 8 * k));
        // cycle_at() counts from 2000, so this converts the present clock and moves it on by one
        // second.
        cycle_at(clock.t - 2000.0 + 1);
        EXPECT_EQ(relay.commanded[0], c.on_after);
        EXPECT_EQ(daemon_->relay_memory()->read_timestamp(0, 0, c.which),
                  c.stamp_kept ? stamp : 0u);
    }
}

// The wall clock set forward or back by an hour (NTP, the time set by hand) during a delay or
// an on-time moves neither.
TEST_F(RelayFixture, WallClockStepsMoveNoDelayOrTimer) {
    for (const double step : {3600.0, -3600.0}) {
        // With delay 5 and timer 10 the channel is on from second 5 to 15; seconds 2 and 7 put the
        // step before and after the switching.
        for (const double step_at : {2.0, 7.0}) {  // in the delay, in the on-time
            SCOPED_TRACE(std::to_string(step) + " at " + std::to_string(step_at));
            memory = {};
            relay.commanded = {};
            clock.t = std::ceil(clock.t) + 1;
            const double at_start = clock.t;
            clock.step_wall(at_start + step_at, step);
            start(channel0(with(5, 10)));
            raise(0);
            for (const auto& [at, output] : std::vector<std::pair<double, int>>{
                     {0, 0}, {1, 0}, {4.9, 0}, {5, 1}, {8, 1}, {14.9, 1}, {15, 0}}) {
                clock.t = std::max(clock.t, at_start + at);
                CaptureStdout();
                daemon_->run_once();
                GetCapturedStdout();
                EXPECT_EQ(relay.commanded[0], output) << "at " << at;
            }
        }
    }
    // Leaves a step of zero at a time the clock cannot reach, so no wall-clock jump remains
    // pending.
    clock.step_wall(1e300, 0);
}

TEST_F(RelayFixture, UnchangedOutputsAreReadBackIntoTheImage) {
    st.sat_float_array[0] = 0;
    start(channel0(with(0, 0)));
    raise(0);
    cycle_at(1);  // the change goes out: no read-back in this cycle
    // Zero also shows that the set-up reads nothing back; it only sends commands.
    EXPECT_EQ(relay.count(13, 2), 0);
    cycle_at(2);
    EXPECT_EQ(relay.count(13, 2), 1);
    // Channel 0 on: raw value 1 high byte first, i.e. bytes 0, 1.
    EXPECT_EQ(daemon_->sat_data()[0][0], 0);
    // The relay answers with the low byte first, as its payload has the level at index 2 * c,
    // while the image holds the high byte first. So the 1 sent at index 0 arrives at index 1.
    EXPECT_EQ(daemon_->sat_data()[0][1], 1);
}

TEST_F(RelayFixture, StuckOutputIsRecommandedAndReachesStatusOneAtTheSixthCycle) {
    start(channel0(with(0, 0)));
    relay.stuck = 0b1;
    raise(0);
    cycle_at(1);  // commanded on; the relay stays off
    const int sent_before = relay.count(213, 1);
    // Each cycle reads the output as off though on is wanted, counts one failure and sends the
    // command again. Failures 1 to 5 still show RUNNING; the sixth brings COMM_ERROR.
    for (int n = 1; n <= 7; ++n) {
        cycle_at(1 + n);
        EXPECT_EQ(relay.count(213, 1), sent_before + n) << "cycle " << n;
        EXPECT_EQ(area.status[0], n < 6 ? static_cast<std::uint32_t>(RUNNING)
                                        : static_cast<std::uint32_t>(COMM_ERROR))
            << "cycle " << n;
    }
    // Seven mismatches were seen, yet the count is 6: it stops at the limit and does not grow
    // further.
    EXPECT_EQ(daemon_->failures()[0], 6);
    // The image keeps the outputs last read, before the command.
    EXPECT_EQ(daemon_->sat_data()[0][1], 0);
    // Freed, the relay follows the next resend; the read after it matches and clears the count.
    relay.stuck = 0;
    cycle_at(10);
    cycle_at(11);
    EXPECT_EQ(daemon_->failures()[0], 0);
    EXPECT_EQ(area.status[0], static_cast<std::uint32_t>(RUNNING));
    EXPECT_EQ(daemon_->sat_data()[0][1], 1);
}

TEST_F(RelayFixture, SilentRelayKeepsItsLastOutputsAndShowsStatusOneAtItsSixthFailure) {
    start(channel0(with(0, 0)));
    raise(0);
    cycle_at(1);
    cycle_at(2);
    // The second cycle's read-back has put the 1 into the image; without it the checks below could
    // not tell a kept value from one that was never read.
    ASSERT_EQ(daemon_->sat_data()[0][1], 1);
    ASSERT_EQ(area.module_data[0][1], 1);
    relay.silent = true;
    for (int n = 1; n <= 7; ++n) {
        cycle_at(2 + n);
        EXPECT_EQ(area.module_data[0][1], 1) << "failure " << n;
        EXPECT_EQ(area.status[0], n < 6 ? static_cast<std::uint32_t>(RUNNING)
                                        : static_cast<std::uint32_t>(COMM_ERROR))
            << "failure " << n;
    }
}

TEST_F(RelayFixture, WithoutEventMemoryOnlyTimersAndStoredStatesDrive) {
    // On with a running on-time when the daemon was stopped.
    memory[0] = 1;
    files.cfg_dir = dir.path();
    ASSERT_TRUE(test::write_relay_cfg(dir.path(), 0, channel0(with(0, 5))));
    // Built by hand because start() always announces an event memory, and the stamp has to be in
    // place before the set-up runs.
    daemon_.emplace(bus, area, st, memory, DaemonOptions{}, LineCase{}, files);
    // The on-time starts at the present second, so with a timer of 5 s the channel is still on at
    // 1 and goes off at 5, without any event.
    RelayMemory(memory, clock).set_timestamp(0, 0, 1, 0, ACTIVATION_TIMER);
    CaptureStdout();
    daemon_->relay_setup(false);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, ::testing::Not(HasSubstr("attached")));
    EXPECT_EQ(relay.commanded[0], 1);
    raise(1);  // nobody listens
    cycle_at(1);
    EXPECT_EQ(relay.commanded[0], 1);
    cycle_at(5);
    EXPECT_EQ(relay.commanded[0], 0);
}

// A delay of 2 s and a timer of 30 s make the first cycle only set stamps and the second, two
// seconds later, switch the output; together they show the prints of both paths.
TEST_F(RelayFixture, DebugPrintsOfAStep) {
    start(channel0(with(2, 30)), DaemonOptions{.debug = true});
    raise(0);
    cycle_at(1);
    // Read after the cycle, and expected to be the same whole second in which the cycle set its
    // stamps.
    const std::int64_t now = boot_seconds(clock);
    const std::string zeros17 = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \n";
    // The delay stamp holds the moment of the event. The timer stamp is already moved on by the
    // delay, now + 2, so the on-time counts from the switching and not from the event.
    std::string channel0 =
        "rele sat:0 ch:0 abilitato:1\n"
        "mem_rele_output_byte:0,0, 0,0, 0,0, 0,0\n"
        "buff_pduM_temp " +
        zeros17 + "buff_pduS_temp " + zeros17 +
        "\nATTIVAZIONE sat:0 ch:0\n"
        "set_timestamp (int num_satel:0,int channel:0,int tipo_timestamp:0 )= tmv:" +
        std::to_string(now) +
        " rawdata:0 \n"
        "\nATTIVAZIONE array_event_attiv_timer[num_sat][ch]:30\n"
        "set_timestamp (int num_satel:0,int channel:0,int tipo_timestamp:1 )= tmv:" +
        std::to_string(now + 2) + " rawdata:2 \n";
    std::string disabled;
    for (int c = 1; c < 8; ++c)
        disabled += "rele sat:0 ch:" + std::to_string(c) +
                    " abilitato:0\nmem_rele_output_byte:0,0, 0,0, 0,0, 0,0\nbuff_pduM_temp " +
                    zeros17 + "buff_pduS_temp " + zeros17;
    // The delay is still running, so nothing changes in this cycle and it takes the read-back
    // path.
    std::string read_back = "b_change_rele_state:0\nno change read_result:0 buff_pduS_temp " +
                            zeros17 + "check b_bit_diverso:0 buff_pduM_temp " + zeros17;
    for (int c = 0; c < 8; ++c)
        read_back += "buff_pduS_temp" + std::to_string(c) + " High:0 Low:0\n";
    const std::string step = "\n\nrele sat:0\n" + channel0 + disabled + read_back;
    EXPECT_EQ(last_output.substr(0, step.size()), step);
    // The treatment's own prints follow.
    EXPECT_THAT(last_output.substr(step.size()), ::testing::StartsWith("sat num:0\n"));

    cycle_at(3);
    const std::int64_t later = boot_seconds(clock);
    EXPECT_THAT(last_output,
                HasSubstr("b_ritardo_attiv secondi:2 old_timestamp:" + std::to_string(now) +
                          " timestamp_now:" + std::to_string(later) +
                          " diff:" + std::to_string(later - now) + "\n"));
    EXPECT_THAT(last_output,
                HasSubstr("b_timer_attiv secondi:30 old_timestamp:" + std::to_string(now + 2) +
                          " timestamp_now:" + std::to_string(later) + " diff:"));
    // The 2 s have passed, so bit 0 is set, stored and sent. The output byte is printed channel by
    // channel, while the command buffer has two bytes a channel, the level of channel 0 in the
    // first.
    EXPECT_THAT(last_output,
                HasSubstr("b_change_rele_state:1\n"
                          "set_rele_state (int num_satel:0 )= 1 0 0 0 0 0 0 0 \n"
                          "save changes buff_pduM_temp 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \n"
                          "change read_result:0 buff_pduS_temp 1 0 0 0"));
}
