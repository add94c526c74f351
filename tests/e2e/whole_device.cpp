/*
 * Builds a simulated plant and gives tests the means to drive and measure it. The scenario text
 * tells the simulators which satellites and converters answer, install writes the matching files
 * into the device, and start_in_order then brings the daemons up, each waiting for what the
 * previous step left. Both the scenario and the files draw on the INSTALLED table, so the bus and
 * the configuration agree on types, serials and sample counts. Afterwards Client reads registers
 * at the addresses computed here, and the conversion functions give the values to compare them
 * with.
 */
#include "whole_device.h"

#include <sys/stat.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "device/shared_memory.h"
#include "local/settings.h"
#include "sat/cfg.h"
#include "sat/line_case.h"
#include "sat/settings.h"
#include "sat_cfg_files.h"

namespace omu::e2e {

namespace {

using namespace omu::sat;

void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// The explicit size keeps zero bytes, which the binary settings records are full of.
std::string text_of(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

void make_executable(Device& dev, const std::string& path) {
    check(::chmod(dev.host_path(path).c_str(), 0755) == 0, "chmod " + path);
}

// Shared by the scenario, the measuring configuration files and the satellite records, which have
// to agree.
constexpr int SAMPLES = 16;

// One row feeds both the simulator's entry and the installed files; changing a field here changes
// both sides together.
struct Satellite {
    int index;
    int type;
    bool float_layout;
    std::array<std::uint8_t, 8> modes;
    // Pasted unchanged between the brackets of the entry's inputs list, so it has to be
    // comma-separated quoted strings, one per channel. Null leaves the list out, as for the relay.
    const char* inputs;  // the scenario's list
};

// Installed satellites (the spare is added to the bus only).
const std::array<Satellite, 4> INSTALLED = {{
    {AI_INT,
     TYPE_AI,
     false,
     {1, 2, 1, 1, 1, 1, 1, 1},
     R"("const 3048", "const 3048", "sine 2048 400 10", "ramp 0 4095 60 repeat", "noise 2048 8",
        "const 2048", "const 2048", "const 2048")"},
    {AI_FLOAT,
     TYPE_AI,
     true,
     {1, 1, 1, 1, 1, 1, 1, 1},
     R"("const 2548", "const 1548", "sine 2048 1000 20", "const 2048", "const 2048",
        "const 2048", "const 2048", "noise 3000 8")"},
    {PT100,
     TYPE_PT100,
     false,
     {3, 3, 3, 3, 3, 3, 3, 3},
     R"("const 1590", "sine 1590 40 120", "const 1590", "const 1590", "const 1590",
        "const 1590", "const 1590", "const 1590")"},
    {RELAY, TYPE_OUT, false, {}, nullptr},
}};

// The relay's is the one its configuration file (tests/support/relay_cfg.h) names.
std::uint16_t serial_of(int index) {
    // Gives 1001, 1002 and 1003 to the measuring satellites, 703 to the relay and 1005 to the
    // spare.
    return static_cast<std::uint16_t>(index == RELAY ? 700 + RELAY : 1001 + index);
}

std::string satellite_entry(int index, const char* type, int delay, bool first_start,
                            const char* inputs) {
    std::string s = "  { address = " + std::to_string(index + 1) + "; type = \"" + type +
                    "\"; serial = " + std::to_string(serial_of(index)) +
                    "; delay = " + std::to_string(delay) +
                    "; first_start = " + (first_start ? "true" : "false") +
                    "; samples = " + std::to_string(SAMPLES) + ";";
    // The literals repeat WINDOW, GAP and the half rope lengths of 10 that write_satellite_files
    // installs; change them together.
    if (inputs)
        s += "\n    rolling = [10, 50]; rope = [10, 10, 10, 10];\n    inputs = [" +
             std::string(inputs) + "];";
    // No separator here: scenario adds the commas and removes the last one.
    return s + " }";
}

// The configuration file of an installed AI or PT100 satellite, as the panel leaves it.
void write_measuring_cfg(Device& dev, const Satellite& s) {
    const std::string n = std::to_string(s.index + 1);
    std::array<std::string, CHANNELS> labels;
    for (std::size_t ch = 0; ch < CHANNELS; ++ch)
        labels[ch] = "S" + n + "_CH" + std::to_string(ch + 1);
    test::MeasuringCfg m;
    m.slot = s.index;
    m.type = s.type;
    m.serial = serial_of(s.index);
    m.samples = SAMPLES;
    // Window 10 and jump 50, like the rope lengths below, have the value in the first byte of each
    // pair; write_local_files puts it in the second.
    m.rotomedia = {10, 0, 50, 0};
    m.fune = {10, 0, 10, 0, 10, 0, 10, 0};
    m.labels = labels;
    check(test::write_measuring_cfg(dev.host_path(SAT_CFG_DIR), m), "measuring cfg");
}

void write_relay(Device& dev) {
    test::RelayChannels channels = test::disabled_relay_channels();
    // The process name and REG label have to match what events_plugin declares, for instance
    // server.out and REG500 for EV_ON_DELAYED.
    auto bind = [](test::RelayChannel& ch, int on, int off) {
        ch.on_off = 1;
        ch.att_proc = ch.disatt_proc = "server.out";
        ch.att_label = "REG" + std::to_string(on);
        ch.disatt_label = "REG" + std::to_string(off);
    };
    // Since nothing raises EV_NEVER, only the timer ends this channel's activation: on 2 s after
    // the event, off 3 s later.
    bind(channels[0], EV_ON_DELAYED, EV_NEVER);
    channels[0].att_delay = DELAYED_ON_S;
    channels[0].att_timer = DELAYED_TIMER_S;
    bind(channels[1], EV_ON, EV_OFF);
    dev.write_file(*sat_cfg_path(RELAY, TYPE_OUT), "");
    check(test::write_relay_cfg(dev.host_path(SAT_CFG_DIR), RELAY, channels), "relay cfg");
}

// A plug-in from outside the system that declares server.out's events when the collector asks
// (the serial drivers do the same for theirs).
std::string events_plugin() {
    // The script numbers its lines from the shared next-Id file and writes the advanced number
    // back. Starting from 0 it appends "0,server.out,REG500,0,1,server.out_REG500" and so on up to
    // Id 3, then leaves 4 for whoever appends next.
    std::string s = "#!/bin/sh\n[ \"$1\" = \"-e\" ] || exit 0\nn=$(cat /home/omu/events_next_id)\n";
    int i = 0;
    // Ascending register order matters: ordinals 0 to 3 stand for registers 500 to 503, counted
    // from the first register that install writes to modbus_events_start_svid.
    for (const int reg : {EV_ON_DELAYED, EV_ON, EV_OFF, EV_NEVER}) {
        const std::string label = "REG" + std::to_string(reg);
        s += "echo \"$n,server.out," + label + "," + std::to_string(i++) + ",1,server.out_" +
             label + "\" >> /home/omu/events\nn=$((n + 1))\n";
    }
    return s + "printf %s \"$n\" > /home/omu/events_next_id\n";
}

// The web installation's reload script, standing for the board's: the daemons that read the
// satellite files only at their start (sat, the plug-in, server) start again; each reload
// leaves a line in /home/omu/reloads.
constexpr const char* RELOAD_SCRIPT =
    "#!/bin/sh\n"
    "for name in sat.out linear.cgi server.out; do\n"
    "  for p in $(pgrep -x \"$name\"); do kill -9 \"$p\"; done\n"
    "done\n"
    "i=0\n"
    "while [ $i -lt 100 ] && pgrep -x 'sat.out|linear.cgi|server.out' > /dev/null; do\n"
    "  sleep 0.05; i=$((i + 1))\n"
    "done\n"
    "/home/omu/sat.out > /dev/null 2>&1 &\n"
    "/var/www/ai-plugin.sh > /dev/null 2>&1\n"
    "/home/omu/server.out > /dev/null 2>&1 &\n"
    "echo reloaded >> /home/omu/reloads\n";

void write_local_files(Device& dev) {
    dev.write_file("/home/omu/float_enabled", "1\n");
    local::Adc8OmuBytes omu{};
    // The record is a view on omu: its setters fill the array that is written out below.
    const local::Adc8Record r{std::span<std::uint8_t, local::SETTINGS_FILE_SIZE>(omu)};
    r.set_hardware_id(0, 0x42);
    r.set_hardware_id(1, 0x44);
    for (int c = 0; c < 8; ++c) {
        r.set_channel_mode(c, 1);      // slot A: ±10 V
        r.set_channel_mode(8 + c, 3);  // slot B: ±2 V
    }
    dev.write_file(local::ADC8_OMU_PATH, text_of(omu));
    // Rope limits 10, the window and its jump as the satellites have them.
    std::array<std::uint8_t, local::SETTINGS_FILE_SIZE> fr{};
    // Bytes 1, 3, 5 and 7 take the four rope limits. Each value has a single byte, so WINDOW and
    // GAP must stay below 256.
    for (std::size_t k = 0; k < 4; ++k) fr[2 * k + 1] = 10;
    fr[9] = WINDOW;
    fr[11] = GAP;
    dev.write_file(local::ADC8_F_R_PATH, text_of(fr));
    std::string labels;
    // Writes 24 lines, A1 to C8. Slot C is included although the scenario has no converter for it,
    // in step with linear's indexes, where satellites begin at 24.
    for (const char* slot : {"A", "B", "C"})
        for (int c = 1; c <= 8; ++c) labels += std::string(slot) + std::to_string(c) + "\n";
    dev.write_file(local::LABELS_PATH, labels);
}

void write_satellite_files(Device& dev) {
    SatOmuBytes omu{};
    SatFrBytes fr{};
    for (const Satellite& s : INSTALLED) {
        const SatRecord r = sat_record(omu, static_cast<std::size_t>(s.index));
        // The id is the bus address, one above the index that selects the record.
        r.set_sat_id(static_cast<std::uint8_t>(s.index + 1));
        r.set_sat_number_of_samples(SAMPLES);
        r.set_sat_type(static_cast<std::uint8_t>(s.type));
        r.set_sat_float_array(s.float_layout ? 1 : 0);
        for (int c = 0; c < 8; ++c) r.set_sat_ch_mode(c, s.modes[static_cast<std::size_t>(c)]);
        // The relay measures nothing, so its rope and window record stays zero and write_relay
        // makes its configuration file instead.
        if (s.type == TYPE_OUT) continue;
        const FrRecord f = fr_record(fr, static_cast<std::size_t>(s.index));
        for (int k = 0; k < 4; ++k) f.set_length_half_rope(k, 10);
        f.set_lungh_array_media(WINDOW);
        f.set_gap_salta_rotomedia(GAP);
        write_measuring_cfg(dev, s);
    }
    dev.write_file(SAT_OMU_PATH, text_of(omu));
    dev.write_file(SAT_USER_OMU_PATH, std::string(SAT_OMU_SIZE, '\0'));
    dev.write_file(SAT_F_R_OMU_PATH, text_of(fr));
    write_relay(dev);
    dev.write_file(SAT_GPIO_PROP, "VERSION = \"1.0\";\nGPIO_EXIST = 1;\nAUTOSENSING = 1;\n");
}

// linear.cgi -s with the 760 values of its page's save, as the page's post runs it.
void save_linear(Device& dev) {
    std::vector<std::string> argv = {"/var/www/plug-in/ai/linear.cgi", "-s"};
    std::array<char, 32> buf{};
    // 152 channels are 24 local ones plus 8 for each of 16 satellites; four limits each make the
    // first 608 values. Channels without scaling still send four zeros, because the values are
    // told apart by position alone.
    for (int i = 0; i < 152; ++i) {
        const Scaled s = scaling_of(i).value_or(Scaled{i, 0, 0, 0, 0});
        for (const float v : {s.in_min, s.in_max, s.out_min, s.out_max}) {
            // Nine significant digits are enough for a float to survive the trip through text
            // unchanged.
            std::snprintf(buf.data(), buf.size(), "%.9g", static_cast<double>(v));
            argv.emplace_back(buf.data());
        }
    }
    // The 152 enable flags follow after all the limits, not interleaved with them.
    for (int i = 0; i < 152; ++i) argv.emplace_back(scaling_of(i) ? "1" : "0");
    const vdev::RunResult r = dev.run(argv);
    check(r.status == 0 && r.out.find("Configuration saved.") != std::string::npos,
          "linear.cgi -s: " + r.output);
}

}  // namespace

// Built on first use and kept until the program ends, so the reference stays valid. Limits are in
// the channel's own unit: 400 to 2000 for AI_INT channel 1 is 4 to 20 mA in hundredths.
const std::vector<Scaled>& scaled_channels() {
    static const std::vector<Scaled> v = {
        {0, 0, 10, 0, 1000},
        {9, -2, 2, 4, 20},
        {24 + 8 * AI_INT, 0, 10000, 0, 1000},
        {24 + 8 * AI_INT + 1, 400, 2000, 0, 1000},
        {24 + 8 * AI_FLOAT, -10, 10, 0, 100},
        {24 + 8 * RELAY, 0, 1, 0, 1000},
    };
    return v;
}

std::optional<Scaled> scaling_of(int index) {
    for (const Scaled& s : scaled_channels())
        if (s.index == index) return s;
    return std::nullopt;
}

std::string scenario(const PlantOptions& o) {
    std::string s =
        "seed = 7;\nboard = { gpio_device = true; transceiver = \"autosensing\"; };\n"
        "satellites = (\n";
    for (const Satellite& sat : INSTALLED) {
        const char* type = sat.type == TYPE_AI ? "AI" : sat.type == TYPE_PT100 ? "PT100" : "OUT";
        s += satellite_entry(sat.index, type, o.answer_delay_ms, false, sat.inputs) + ",\n";
    }
    // The spare exists only in the scenario: it reports a first start, and install writes no
    // record for it.
    if (o.spare_on_bus)
        s += satellite_entry(SPARE, "AI", o.answer_delay_ms, true,
                             R"("const 3048", "const 1048", "const 2548", "const 1548",
                                "const 2048", "const 2148", "const 1948", "const 4000")") +
             ",\n";
    // Drops the final comma and line feed, as the list must not end in a separator. INSTALLED is
    // not empty, so there is always one to drop.
    s.resize(s.size() - 2);
    s += "\n);\n";
    s += R"(converters = (
  { address = 0x21; inputs = ["const 3048", "const 1048", "sine 2048 500 10", "const 2048",
                               "ramp 0 4095 30 repeat", "const 2048", "const 2048", "const 2048"]; },
  { address = 0x22; inputs = ["const 2048", "const 2048", "const 2548", "noise 2048 4",
                               "const 2048", "const 2048", "const 2048", "const 2048"]; }
);
)";
    return s;
}

void install(Device& dev) {
    dev.write_file("/home/omu/core.cfg",
                   std::string("ZT-OMU\nboard\n\n\n\nV3.2.0\n\n") + HOST_NAME + "\n");
    write_local_files(dev);
    write_satellite_files(dev);
    dev.write_file("/var/www/plug-in/others/plant_events", events_plugin());
    make_executable(dev, "/var/www/plug-in/others/plant_events");
    dev.write_file("/var/www/plug-in/cfg/modbus_events_start_svid", std::to_string(EV_ON_DELAYED));
    dev.write_file("/var/www/cgi/reload_omu.cgi", RELOAD_SCRIPT);
    make_executable(dev, "/var/www/cgi/reload_omu.cgi");
    // Comes last because it runs a program inside the device, which should find the files above in
    // place.
    save_linear(dev);
}

Daemons start_in_order(Device& dev) {
    // Runs to completion first, so that server.out's events are listed before sat.out attaches the
    // relay channels to them.
    const vdev::RunResult collected = dev.run({"/home/omu/evcollect"});
    check(collected.status == 0, "evcollect: " + collected.output);

    Process adc8 = dev.start({"/home/omu/adc8.out"});
    // Either word will do: the memory may be new or may already exist.
    check(adc8.wait_for_output(std::regex("Memory (created|located)"), 10s),
          "adc8.out: " + adc8.output());

    Process sat = dev.start({"/home/omu/sat.out"});
    // Channel 7 of the relay is the last channel of the last installed satellite, so its line
    // marks the end of the attaching.
    check(sat.wait_for_output("evento disattiv label:", 20s) &&
              sat.wait_for_output(" sat:" + std::to_string(RELAY) + " ch:7 attached\n", 10s),
          "sat.out: " + sat.output());

    // The start-up runs the script, which backgrounds the plug-in.
    const vdev::RunResult plugin =
        dev.run({"/bin/sh", "-c", "/var/www/ai-plugin.sh > /dev/null 2>&1"});
    check(plugin.status == 0, "ai-plugin.sh: " + plugin.output);
    // The plug-in is detached and its output discarded, so the appearance of the server image is
    // the sign that it runs.
    check(vdev::wait_until([&] { return dev.read_shm(key_SERVER, IMAGE_SIZE).has_value(); }, 10s),
          "no server image from the plug-in");

    Process server = dev.start({"/home/omu/server.out"});
    check(vdev::wait_until([&] { return dev.port_listening(502); }, 10s),
          "server.out: " + server.output());
    return {std::move(adc8), std::move(sat), std::move(server)};
}

// Walks the host's /proc and picks the process whose name matches and whose PID namespace is that
// of the given process. This keeps out programs of the same name on the host or in another device.
// Linux cuts comm to 15 characters, so a longer name finds nothing.
std::optional<pid_t> pid_in_device(const Process& any, const std::string& comm) {
    namespace fs = std::filesystem;
    const auto ns_of = [](const std::string& pid) {
        std::error_code ec;
        return fs::read_symlink("/proc/" + pid + "/ns/pid", ec).string();
    };
    const std::string ns = ns_of(std::to_string(any.pid()));
    // An unreadable link gives an empty string; without this test it would equal that of any other
    // unreadable process.
    if (ns.empty()) return std::nullopt;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "comm");
        std::string name;
        // A process may end during the walk; its comm then cannot be read and it is passed over.
        if (!std::getline(in, name) || name != comm) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The name stands in parentheses and may itself contain one, so the last closing one is
        // sought. The state letter is two characters on, as in "123 (sat.out) S"; Z is a zombie,
        // which no longer runs.
        const auto close = line.rfind(')');
        if (close == std::string::npos || line.substr(close + 2, 1) == "Z") continue;
        if (ns_of(pid) == ns) return static_cast<pid_t>(std::stoi(pid));
    }
    return std::nullopt;
}

// Slot 1, channel 1 is at 12 in the integer layout (3 + 8 + 1) and at 24 in the float layout (6 +
// 16 + 2), where a channel takes two registers.
int local_address(int slot, int channel, bool float_layout) {
    return float_layout ? 6 + 16 * slot + 2 * channel : 3 + 8 * slot + channel;
}

// Each satellite has 18 registers with the status word first, and channel -1 cancels the offset in
// both layouts. Satellite 1 starts at 72; its float channel 0 is at 74 and channel 7 at 88 and 89,
// just before the next block at 90.
int sat_address(int sat, int channel, bool float_layout) {
    const int block = 54 + 18 * sat;
    return block + (float_layout ? 2 + 2 * channel : 1 + channel);
}

// Connects at once, so create it after start_in_order has seen port 502 listening.
Client::Client(const Device& dev) : c_(dev.connect_tcp(502)) {}

std::vector<std::uint16_t> Client::registers(int address, int quantity) {
    return c_.input_registers(address, quantity);
}

std::optional<int> Client::integer(int address) {
    // Two registers, so that a read never raises an event by itself.
    const auto r = registers(address, 2);
    if (r.size() != 2) return std::nullopt;
    // The second register is discarded; the cast restores the sign, so 0xFFFF reads as -1.
    return static_cast<std::int16_t>(r[0]);
}

std::optional<float> Client::real(int address) {
    const auto r = registers(address, 2);
    if (r.size() != 2) return std::nullopt;
    // High byte first, first register first: 0x3F80 and 0x0000 become 3F 80 00 00.
    const Slot slot = {static_cast<std::uint8_t>(r[0] >> 8), static_cast<std::uint8_t>(r[0]),
                       static_cast<std::uint8_t>(r[1] >> 8), static_cast<std::uint8_t>(r[1])};
    return slot_float(slot);
}

bool Client::read_one(int address) {
    return registers(address, 1).size() == 1;
}

namespace {
// The treatments' gains: 4096/4095 for the converter counts and the ±10 V input divider.
const double K = std::bit_cast<float>(0x3F800801u);
// Bit patterns fix the exact single-precision gains, about 1.000244 and 4.99867, before they widen
// to double.
const double D = std::bit_cast<float>(0x409FF514u);
}  // namespace

// Count 2048 is zero input; 2548 gives about 2.5 V and 1548 about -2.5 V.
double volts_10v(int counts) {
    return (counts - 2048) * K * D / 1000;
}
// A count of 3048 gives about 10.002 mA.
double mamps_20(int counts) {
    return (counts - 2048) * K / 100;
}
double volts_2v(int counts) {
    return (counts - 2048) * K / 1000;
}
// Takes x in the unit of the limits and does not clamp. With 400 to 2000 mapped to 0 to 1000, 1000
// becomes 600 * 1000 / 1600 = 375. The input limits must differ, since their difference is the
// divisor.
double rescaled(const Scaled& s, double x) {
    return s.out_min + (x - s.in_min) * (s.out_max - s.out_min) / (s.in_max - s.in_min);
}

std::optional<std::chrono::duration<double>> time_until(const std::function<bool()>& cond,
                                                        std::chrono::milliseconds timeout) {
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        // Tested before the timeout, so the condition runs at least once even with a zero timeout,
        // and a success seen late still counts. The time returned includes the condition's own run
        // time.
        if (cond()) return std::chrono::steady_clock::now() - t0;
        if (std::chrono::steady_clock::now() - t0 > timeout) return std::nullopt;
        std::this_thread::sleep_for(1ms);
    }
}

}  // namespace omu::e2e
