// The whole device under kills: its daemons killed with signal 9 and started again, as the
// panel, the console and the service manager do, while Modbus clients read; and a semaphore set
// left at 0 by a creator killed before raising it.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "harness.h"
#include "modbus_client.h"
#include "sat/settings.h"
#include "sat_cfg.h"
#include "sat_cfg_files.h"
#include "shared_memory.h"

namespace omu::harness {
namespace {

using namespace omu::sat;
using test::ModbusClient;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Registers of the server image (register r holds image bytes 2r and 2r + 1): slot A's channel 1
// (the first converter's input 2, a ramp) and satellite 1's channel 0.
constexpr int LOCAL_REGISTER = static_cast<int>(local_slot_offset(0, 1) / 2);
constexpr int SAT_REGISTER = static_cast<int>(sat_channel_offset(0, 0) / 2);
constexpr int EVENT_ON = 900;   // the server's event registers: relay channel 0 on, off
constexpr int EVENT_OFF = 901;  // (reads of 125 registers from 0 never raise them)

std::string text_of(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Satellite 1 an AI with changing inputs, 2 a PT100, 3 a relay; both converters, the first's
// input 2 (slot A's channel 1) a ramp. The satellites keep their first-start flag down: a restarted
// daemon then polls at once instead of retuning the line.
constexpr const char* SCENARIO = R"(
seed = 7;
board = { gpio_device = true; transceiver = "autosensing"; };
satellites = (
  { address = 1; type = "AI"; serial = 1001; delay = 2; first_start = false;
    inputs = [ "sine 2048 1500 3", "ramp 0 4095 20 repeat", "noise 3000 40", "const 1024",
               "const 0", "const 4095", "sine 1000 200 5", "const 2048" ]; },
  { address = 2; type = "PT100"; serial = 1002; delay = 2; first_start = false;
    inputs = [ "const 1800", "sine 1900 50 120" ]; },
  { address = 3; type = "OUT"; serial = 1003; delay = 2; first_start = false;
    defaults = [0, 0, 0, 0, 0, 0, 0, 0]; }
);
converters = (
  { address = 0x21; inputs = [ "sine 2048 500 10", "const 1000", "ramp 0 4095 10 repeat" ]; },
  { address = 0x22; inputs = [ "const 3000", "noise 2048 4" ]; }
);
files = (
  { path = "/home/omu/core.cfg"; text = "ZT-OMU\nboard\n\n\n\nV3.2.0\n\n\n"; },
  { path = "/home/omu/float_enabled"; text = "1\n"; }
);
)";

// The settings files that a panel install leaves: slots A and B, the three satellites, the
// relay's channel 0 bound to the server's event registers, the events the server declares.
void install(Device& dev) {
    std::string adc8(221, '\0');
    adc8[2] = 0x42;
    adc8[3] = 0x44;
    for (std::size_t c = 0; c < 8; ++c) {
        adc8[5 + c] = 1;
        adc8[13 + c] = 3;
    }
    dev.write_file("/home/omu/adc8.omu", adc8);
    std::string fr(221, '\0');
    for (const auto& [i, v] : {std::pair{1, 10}, {3, 5}, {5, 5}, {7, 5}, {9, 10}, {11, 50}})
        fr[static_cast<std::size_t>(i)] = static_cast<char>(v);
    dev.write_file("/home/omu/adc8_f_r.omu", fr);

    SatOmuBytes sats{};
    for (const auto& [s, type] : {std::pair{0, TYPE_AI}, {1, TYPE_PT100}, {2, TYPE_OUT}}) {
        const SatRecord r = sat_record(sats, static_cast<std::size_t>(s));
        r.set_sat_id(static_cast<std::uint8_t>(s + 1));
        r.set_sat_number_of_samples(16);
        r.set_sat_type(static_cast<std::uint8_t>(type));
        r.set_sat_float_array(1);
        for (int c = 0; c < 8; ++c) r.set_sat_ch_mode(c, type == TYPE_OUT ? 0 : 1);
    }
    dev.write_file("/home/omu/sat.omu", text_of(sats));
    dev.write_file("/home/omu/sat_user.omu", std::string(SAT_OMU_SIZE, '\0'));
    dev.write_file("/home/omu/sat_f_r.omu", std::string(SAT_F_R_SIZE, '\0'));

    test::MeasuringCfg ai;
    ai.serial = 1001;
    ASSERT_TRUE(test::write_measuring_cfg(dev.host_path(SAT_CFG_DIR), ai));
    test::RelayChannels channels = test::disabled_relay_channels();
    channels[0].on_off = 1;
    channels[0].att_proc = "server.out";
    channels[0].att_label = "ON";
    channels[0].disatt_proc = "server.out";
    channels[0].disatt_label = "OFF";
    dev.write_file(*sat_cfg_path(2, TYPE_OUT), "");
    ASSERT_TRUE(test::write_relay_cfg(dev.host_path(SAT_CFG_DIR), 2, channels));

    // A plug-in that declares the server's two events when the collector asks (evcollect -e).
    const std::string plugin = "/var/www/plug-in/others/server_events";
    dev.write_file(plugin,
                   "#!/bin/sh\n[ \"$1\" = \"-e\" ] || exit 0\nn=$(cat /home/omu/events_next_id)\n"
                   "echo \"$n,server.out,ON,0,1,server.out_ON\" >> /home/omu/events\n"
                   "echo \"$((n + 1)),server.out,OFF,1,1,server.out_OFF\" >> /home/omu/events\n"
                   "printf %s \"$((n + 2))\" > /home/omu/events_next_id\n");
    ASSERT_EQ(dev.run({"/bin/chmod", "+x", plugin}).status, 0);
    dev.write_file("/var/www/plug-in/cfg/modbus_events_start_svid", std::to_string(EVENT_ON + 1));
}

// Every regular file under the device's /home/omu and /var/www, by device path.
std::map<std::string, std::string> device_files(const Device& dev) {
    std::map<std::string, std::string> files;
    for (const std::string top : {"/home/omu", "/var/www"}) {
        const std::filesystem::path root = dev.host_path(top);
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            if (!e.is_regular_file()) continue;
            const std::string rel = std::filesystem::relative(e.path(), root).string();
            std::ifstream in(e.path(), std::ios::binary);
            files[top + "/" + rel] = {std::istreambuf_iterator<char>(in), {}};
        }
    }
    return files;
}

// One daemon of the device: how it is started and when its start-up has ended.
struct Daemon {
    std::string name;
    std::vector<std::string> argv;
    std::regex ready;          // printed at the end of its start-up
    milliseconds pause{0};     // start-up time after that text (sat's start pause)
    std::vector<int> feeds;    // the registers whose values stop without it
    std::optional<Process> p;  // (an optional: a Process is made only by a start)
    Clock::time_point started{};
    std::optional<Clock::time_point> ready_at;  // start-up end, once seen
};

std::vector<Daemon> device_daemons() {
    std::vector<Daemon> d;
    const auto add = [&d](std::string name, std::vector<std::string> argv, const char* ready,
                          milliseconds pause, std::vector<int> feeds) {
        d.push_back({std::move(name),
                     std::move(argv),
                     std::regex(ready),
                     pause,
                     std::move(feeds),
                     {},
                     {},
                     {}});
    };
    add("adc8", {"/home/omu/adc8.out"}, "Memory (located|created)\\.\\.", 0ms, {LOCAL_REGISTER});
    add("sat", {"/home/omu/sat.out"}, "EVENT MEMORY LOCATED ok", 1000ms, {SAT_REGISTER});
    add("linear", {"/var/www/plug-in/ai/linear.cgi", "-r"}, "Ch_en151 ", 0ms,
        {LOCAL_REGISTER, SAT_REGISTER});
    add("server", {"/home/omu/server.out"}, "Memory ok", 0ms, {LOCAL_REGISTER, SAT_REGISTER});
    return d;
}

// A Modbus client that reads the first 125 input registers in a loop and connects again when
// its server went away; it keeps when each watched register last changed.
class Reader {
  public:
    Reader(const Device& dev, std::vector<int> watched)
        : dev_(dev), watched_(std::move(watched)), thread_([this] { run(); }) {}
    ~Reader() {
        stop_ = true;
        thread_.join();
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The times at which a watched register was seen with a new value.
    std::vector<Clock::time_point> changes(int reg) const {
        const std::lock_guard lock(m_);
        return changes_.contains(reg) ? changes_.at(reg) : std::vector<Clock::time_point>{};
    }
    std::optional<Clock::time_point> last_answer() const {
        const std::lock_guard lock(m_);
        return last_answer_;
    }
    int answers() const { return answers_; }

  private:
    void run() {
        std::unique_ptr<ModbusClient> client;
        std::map<int, std::uint32_t> last;
        while (!stop_) {
            if (!client) {
                os::Fd fd = dev_.connect_tcp(502);
                if (!fd) {
                    std::this_thread::sleep_for(20ms);
                    continue;
                }
                client = std::make_unique<ModbusClient>(std::move(fd));
            }
            const std::vector<std::uint16_t> regs = client->input_registers(0, 125);
            const auto now = Clock::now();
            if (regs.empty()) {
                client.reset();
                continue;
            }
            ++answers_;
            {
                const std::lock_guard lock(m_);
                last_answer_ = now;
                for (const int r : watched_) {
                    const auto at = static_cast<std::size_t>(r);
                    const std::uint32_t v = std::uint32_t{regs[at]} << 16 | regs[at + 1];
                    if (last.contains(r) && last[r] != v) changes_[r].push_back(now);
                    last[r] = v;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    const Device& dev_;
    std::vector<int> watched_;
    mutable std::mutex m_;
    std::map<int, std::vector<Clock::time_point>> changes_;
    std::optional<Clock::time_point> last_answer_;
    std::atomic<int> answers_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The first change of reg seen after t, in ms after t; std::nullopt when none before until.
std::optional<double> flow_after(const Reader& r, int reg, Clock::time_point t,
                                 Clock::time_point until) {
    for (const auto c : r.changes(reg))
        if (c > t && c <= until) return ms_between(t, c);
    return std::nullopt;
}

void start(Device& dev, Daemon& d) {
    d.p.emplace(dev.start(d.argv));
    d.started = Clock::now();
    d.ready_at.reset();
}

void kill(Daemon& d) {
    d.p->signal(SIGKILL);
    EXPECT_TRUE(d.p->wait_exit(5s)) << d.name;
}

// Notes the end of each start-up as soon as its text has been printed.
void note_start_ups(std::vector<Daemon>& ds) {
    for (Daemon& d : ds) {
        if (!d.ready_at && std::regex_search(d.p->output(), d.ready))
            d.ready_at = Clock::now() + d.pause;
    }
}

bool all_ready(std::vector<Daemon>& ds, milliseconds timeout) {
    return wait_until(
        [&] {
            note_start_ups(ds);
            return std::ranges::all_of(ds, [](const Daemon& d) { return d.ready_at.has_value(); });
        },
        timeout);
}

std::string semaphore_report(Device& dev) {
    const RunResult r = dev.run({SEM_PROBE, "check", "75", "100", "77"}, {}, 20s);
    return r.out + (r.status == 0 ? "" : "(probe failed)\n");
}

// Every semaphore of the device operated on, never above 1 (0 only while a daemon holds it), and
// locked by a new program within its usual time.
void expect_free_semaphores(Device& dev) {
    const std::string report = semaphore_report(dev);
    for (const char* key : {"75", "100", "77"}) {
        const std::string line = std::string(key) + " value=1 operated=1 lock=ok\n";
        const std::string held = std::string(key) + " value=0 operated=1 lock=ok\n";
        EXPECT_TRUE(report.find(line) != std::string::npos ||
                    report.find(held) != std::string::npos)
            << report;
    }
    // A CGI that attaches the image and locks it, within its usual time.
    const auto t0 = Clock::now();
    const RunResult trim = dev.run({"/var/www/cgi/trimform.cgi"}, {}, 10s);
    EXPECT_EQ(trim.status, 0) << trim.output;
    EXPECT_LT(Clock::now() - t0, 3s);
}

// A read of the relay's event registers switches its channel 0 on and off again.
void expect_relay_follows_events(Device& dev, std::vector<Daemon>& ds) {
    ModbusClient c(dev.connect_tcp(502));
    const auto relay_output = [&] {
        const std::string s = dev.control("sat state 3");
        const auto at = s.find(" outputs=");
        return at == std::string::npos ? std::string() : s.substr(at + 9, 1);
    };
    for (const auto& [reg, want] : {std::pair{EVENT_ON, "1"}, {EVENT_OFF, "0"}}) {
        ASSERT_EQ(c.input_registers(reg, 1).size(), 1u);
        EXPECT_TRUE(wait_until([&] { return relay_output() == want; }, 5s))
            << reg << "\n"
            << dev.control("sat state 3") << ds[1].p->output();
    }
}

// ---- The semaphore set that its creator never raised

// A program killed between creating the image semaphore and raising it: sat, the first daemon
// to start afterwards, waits for it, raises it, and the device comes up and serves values.
TEST(DeviceRestarts, ASemaphoreItsCreatorNeverRaisedComesBack) {
    Device dev(DeviceOptions().with_hardware().with_scenario(SCENARIO));
    install(dev);
    ASSERT_EQ(dev.run({SEM_PROBE, "abandon", "75"}).status, 0);
    ASSERT_EQ(dev.run({"/home/omu/evcollect"}).status, 0);
    std::vector<Daemon> ds = device_daemons();
    start(dev, ds[1]);  // sat first: the initsem way waits for the set's creator
    ASSERT_TRUE(ds[1].p->wait_for_output("Memory created..", 20s)) << ds[1].p->output();
    for (Daemon& d : ds)
        if (d.name != "sat") start(dev, d);
    ASSERT_TRUE(all_ready(ds, 20s)) << ds[1].p->output();
    Reader reader(dev, {LOCAL_REGISTER, SAT_REGISTER});
    const auto from = Clock::now();
    EXPECT_TRUE(wait_until(
        [&] {
            return flow_after(reader, LOCAL_REGISTER, from, Clock::now()) &&
                   flow_after(reader, SAT_REGISTER, from, Clock::now());
        },
        10s));
    for (Daemon& d : ds) EXPECT_TRUE(d.p->running()) << d.name << "\n" << d.p->output();
    expect_free_semaphores(dev);
}

// ---- Kills and restarts while clients read

// 50 kills in about a minute: mostly of a running daemon, some during a start-up, each followed
// by the restart; the last kill of each daemon with the others up, so that its values' return
// can be timed. Afterwards: the settings files as they were, every client answered, every
// semaphore free, and the values flowing.
TEST(DeviceRestarts, FiftyKillsWhileClientsRead) {
    Device dev(DeviceOptions().with_hardware().with_scenario(SCENARIO));
    install(dev);
    ASSERT_EQ(dev.run({"/home/omu/evcollect"}).status, 0);
    std::vector<Daemon> ds = device_daemons();
    // The first start-up itself: adc8 and sat killed within their first milliseconds, while
    // whichever starts first makes the image and its semaphore sets, then started again.
    for (Daemon& d : ds) start(dev, d);
    std::mt19937 rng(19);
    for (Daemon* d : {&ds[0], &ds[1]}) {
        std::this_thread::sleep_for(milliseconds(rng() % 10));
        kill(*d);
        start(dev, *d);
    }
    int kills = 2;
    ASSERT_TRUE(all_ready(ds, 30s)) << ds[1].p->output();
    std::vector<std::unique_ptr<Reader>> readers;
    for (int i = 0; i < 3; ++i)
        readers.push_back(std::make_unique<Reader>(dev, std::vector{LOCAL_REGISTER, SAT_REGISTER}));
    ASSERT_TRUE(wait_until([&] { return readers[0]->changes(SAT_REGISTER).size() > 3; }, 10s));
    expect_relay_follows_events(dev, ds);
    const auto files_before = device_files(dev);

    // A client that raises the relay's two events now and then, through its own connection.
    std::jthread events([&](const std::stop_token& stop) {
        bool on = true;
        while (!stop.stop_requested()) {
            os::Fd fd = dev.connect_tcp(502);
            if (fd) {
                ModbusClient c(std::move(fd));
                (void)c.input_registers(on ? EVENT_ON : EVENT_OFF, 1);
                on = !on;
            }
            std::this_thread::sleep_for(300ms);
        }
    });

    constexpr int KILLS = 50;
    constexpr int TIMED = 4;  // the last kill of each daemon, one at a time
    int start_up_kills = 0;
    const auto soak_start = Clock::now();
    const auto pause_until = [&](Clock::time_point t) {
        while (Clock::now() < t) {
            note_start_ups(ds);
            std::this_thread::sleep_for(5ms);
        }
    };
    const auto kill_and_restart = [&](Daemon& d, milliseconds down) {
        kill(d);
        ++kills;
        pause_until(Clock::now() + down);
        start(dev, d);
    };
    for (int k = 0; kills < KILLS - TIMED; ++k) {
        if (k == 2) {
            // Satellite 1 swapped for another AI: sat adopts it, rewriting its settings files,
            // while the kills go on.
            ASSERT_EQ(dev.control("sat replace 1 serial=1101"), "ok\n");
            ASSERT_EQ(dev.control("sat set 1 rolling 5 7"), "ok\n");
        }
        Daemon& d = ds[rng() % ds.size()];
        kill_and_restart(d, milliseconds(rng() % 300));
        if (k % 5 == 4) {
            // And the new instance during its start-up: sat every other time (its start-up
            // lasts past its 1 s pause), otherwise the daemon just restarted.
            Daemon& s = k % 10 == 4 ? ds[1] : d;
            if (&s != &d) kill_and_restart(s, 0ms);
            pause_until(Clock::now() +
                        milliseconds(s.name == "sat" ? 100 + rng() % 500 : rng() % 20));
            if (!s.ready_at || Clock::now() < *s.ready_at) ++start_up_kills;
            kill_and_restart(s, 0ms);
        }
        pause_until(soak_start + (k + 1) * 1200ms);
    }
    ASSERT_TRUE(all_ready(ds, 20s));
    pause_until(Clock::now() + 1500ms);

    // The timed kills: each daemon once, the others up; its values move again within a second
    // of the end of its start-up.
    std::vector<std::pair<std::string, double>> timed;
    for (Daemon& d : ds) {
        kill(d);
        ++kills;
        start(dev, d);
        ASSERT_TRUE(all_ready(ds, 20s)) << d.name << "\n" << d.p->output();
        const auto end = *d.ready_at;
        pause_until(end + 2500ms);
        for (const int reg : d.feeds) {
            const auto flow = flow_after(*readers[0], reg, end, end + 2500ms);
            ASSERT_TRUE(flow) << d.name << " register " << reg;
            timed.emplace_back(d.name + "/" + std::to_string(reg), *flow);
            // One second plus the slack of a loaded machine and of the reader's 10 ms rhythm.
            EXPECT_LT(*flow, 2000.0) << d.name << " register " << reg;
        }
    }
    events.request_stop();
    events.join();
    const auto soak_end = Clock::now();
    std::printf("%d kills (%d during a start-up) in %.1f s\n", kills, start_up_kills,
                ms_between(soak_start, soak_end) / 1000);
    for (const auto& [what, ms] : timed)
        std::printf("values again %.0f ms after the start-up of %s\n", ms, what.c_str());
    EXPECT_GE(kills, KILLS);
    EXPECT_GE(start_up_kills, 3);

    // The swapped satellite adopted: its three files rewritten whole, its status back to 0.
    EXPECT_NE(dev.control("sat state 1").find("first_start=0"), std::string::npos);
    SatConfig adopted;
    ASSERT_TRUE(adopted.read(dev.host_path(*sat_cfg_path(0, TYPE_AI))));
    EXPECT_EQ(adopted.get(cfg::SN), std::optional<std::string_view>("QM-DEV01101"));
    const std::string fr = dev.read_file(SAT_F_R_OMU_PATH);
    ASSERT_EQ(fr.size(), SAT_F_R_SIZE);
    const ConstFrRecord f(std::span<const std::uint8_t, SAT_F_R_RECORD_SIZE>(
        reinterpret_cast<const std::uint8_t*>(fr.data()), SAT_F_R_RECORD_SIZE));
    EXPECT_EQ(f.lungh_array_media(), 5);
    EXPECT_EQ(f.gap_salta_rotomedia(), 7);
    const std::string omu = dev.read_file(SAT_OMU_PATH);
    ASSERT_EQ(omu.size(), SAT_OMU_SIZE);
    const ConstSatRecord adopted_record(std::span<const std::uint8_t, SAT_RECORD_SIZE>(
        reinterpret_cast<const std::uint8_t*>(omu.data()), SAT_RECORD_SIZE));
    EXPECT_EQ(adopted_record.sat_ch_mode(0), 1);  // the installation is kept
    const auto status = dev.read_shm(key, IMAGE_SIZE).value();
    EXPECT_EQ(slot_float(std::span<const std::uint8_t, SLOT_SIZE>(
                  status.data() + sat_block_offset(0), SLOT_SIZE)),
              0.0f);

    // No other file rewritten: all of them whole, with the same bytes.
    const auto files_after = device_files(dev);
    for (const auto& [path, bytes] : files_before) {
        ASSERT_TRUE(files_after.contains(path)) << path;
        if (path == SAT_OMU_PATH || path == SAT_F_R_OMU_PATH || path == *sat_cfg_path(0, TYPE_AI))
            continue;
        EXPECT_EQ(files_after.at(path).size(), bytes.size()) << path;
        EXPECT_TRUE(files_after.at(path) == bytes) << path;
    }
    // The adoption's settings locks stay beside their files.
    for (const auto& [path, bytes] : files_after)
        EXPECT_TRUE(files_before.contains(path) || path.ends_with(".lock")) << "new file " << path;

    // Every client answered after the last start of the server, and still answers.
    const auto server_up = *ds[3].ready_at;
    for (const auto& r : readers) {
        EXPECT_TRUE(wait_until([&] { return r->last_answer() > server_up + 1s; }, 5s));
        const int before = r->answers();
        EXPECT_TRUE(wait_until([&] { return r->answers() > before + 5; }, 5s));
    }
    expect_free_semaphores(dev);

    // The road of an event still reaches the relay.
    expect_relay_follows_events(dev, ds);
    for (Daemon& d : ds) EXPECT_TRUE(d.p->running()) << d.name << "\n" << d.p->output();
}

}  // namespace
}  // namespace omu::harness
