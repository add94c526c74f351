// linear.cgi in virtual devices: the run loop between a peer that writes the acquisition image
// and server.out, the save that makes linear the active plug-in, the viewer and the export of
// the installed program.
#include <sys/stat.h>

#include <cfloat>
#include <csignal>
#include <fstream>
#include <iterator>

#include "activation.h"
#include "harness.h"
#include "linear_cfg.h"
#include "modbus_client.h"
#include "page_parser.h"
#include "page_script.h"
#include "sat/settings.h"
#include "shared_memory.h"

namespace omu::harness {
namespace {

using test::ModbusClient;

using linear::ChannelRange;
using linear::LinearConfig;
using Image = std::array<std::uint8_t, IMAGE_SIZE>;

constexpr const char* LINEAR = "/var/www/plug-in/ai/linear.cgi";
constexpr const char* SERVER = "/home/omu/server.out";
constexpr const char* ACQUISITION_FILE = "/home/omu/acquisition.bin";
constexpr ChannelRange PERCENT{0, 10000, 0, 100};

std::string text_of(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Slot A with a card, channels 0..3 in mode 1; satellite 1 an AI in the float layout, 2 a relay,
// 3 a PT100 in the integer layout, every channel of theirs on; satellite 4 not installed.
void write_settings(Device& dev) {
    std::string adc8(221, '\0');
    adc8[2] = 7;
    for (std::size_t n = 0; n < 4; ++n) adc8[5 + n] = 1;
    dev.write_file("/home/omu/adc8.omu", adc8);
    dev.write_file("/home/omu/float_enabled", "1\n");
    sat::SatOmuBytes sats{};
    const auto install = [&sats](std::size_t s, std::uint8_t id, std::uint8_t type,
                                 std::uint8_t flag) {
        const sat::SatRecord r = sat::sat_record(sats, s);
        r.set_sat_id(id);
        r.set_sat_type(type);
        r.set_sat_float_array(flag);
        for (int c = 0; c < 8; ++c) r.set_sat_ch_mode(c, 1);
    };
    install(0, 1, 1, 1);
    install(1, 2, 3, 0);
    install(2, 3, 2, 0);
    install(3, 0, 1, 1);
    dev.write_file("/home/omu/sat.omu", text_of(sats));
    dev.write_file("/home/omu/labels.lbl", "Flow <1>\nLevel\n");
    ASSERT_EQ(dev.run({"/bin/mkdir", "-p", "/var/www/plug-in/cfg"}).status, 0);
}

// Channels 0 (slot A), 24 (satellite 1), 32 (the relay), 40 and 41 (the PT100, integer layout),
// 48 (no satellite) and 4 (mode 0) enabled; 1 configured but disabled.
LinearConfig config_fixture() {
    LinearConfig c;
    for (const std::size_t i : {0u, 1u, 4u, 24u, 32u, 48u}) c.range[i] = PERCENT;
    c.range[40] = {0, 2, 0, 1};      // 5 -> 2.5 -> 3
    c.range[41] = {0, 1, 0, 10000};  // 4 -> 40000 -> -25536
    for (const std::size_t i : {0u, 4u, 24u, 32u, 40u, 41u, 48u}) c.ch_en[i] = 1;
    return c;
}

// The argument string of a save as the page's script builds it, split by the shell.
std::vector<std::string> save_command(const LinearConfig& c) {
    std::vector<std::string> argv = {LINEAR, "-s"};
    char buf[64];
    for (const ChannelRange& r : c.range) {
        for (const float f : {r.in_min, r.in_max, r.out_min, r.out_max}) {
            std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
            argv.emplace_back(buf);
        }
    }
    for (const int e : c.ch_en) argv.push_back(std::to_string(e));
    return argv;
}

void put(Image& img, std::size_t offset, const Slot& s) {
    std::copy(s.begin(), s.end(), img.begin() + static_cast<long>(offset));
}
Slot integer_slot(int v, std::uint8_t b2 = 0, std::uint8_t b3 = 0) {
    return {signed_integer_to_byte_h(v), signed_integer_to_byte_l(v), b2, b3};
}

class LinearDevice : public testing::Test {
  protected:
    void write_acquisition(const Image& img) {
        dev.write_file(ACQUISITION_FILE, text_of(img));
        const RunResult r = dev.run({IMAGE_PEER, "write", ACQUISITION_FILE});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    void save(const LinearConfig& c) {
        const RunResult r = dev.run(save_command(c));
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_EQ(r.out, linear::SAVED_PAGE);
    }
    Process start_loop() {
        Process p = dev.start({LINEAR, "-r"});
        EXPECT_TRUE(p.wait_for_output("Ch_en151 0 ", 10s)) << p.output().substr(0, 300);
        return p;
    }
    std::optional<Image> server_image() const {
        const auto b = dev.read_shm(key_SERVER, IMAGE_SIZE);
        if (!b || b->size() != IMAGE_SIZE) return std::nullopt;
        Image img;
        std::copy(b->begin(), b->end(), img.begin());
        return img;
    }
    bool server_shows(const Image& want) const {
        return wait_until([&] { return server_image() == want; }, 5s);
    }

    Device dev;
};

// The acquisition image of the fixture: 5000 in the float channels, 12000 in satellite 1's
// channel 0 with its status word 1.0, the relay's state bytes, 5 and 4 in the PT100's integer
// channels; a pattern in every other byte.
Image acquisition() {
    Image img;
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (const std::size_t offset : {local_slot_offset(0, 0), local_slot_offset(0, 1),
                                     local_slot_offset(0, 4), sat_channel_offset(3, 0)})
        put(img, offset, float_slot(5000));
    put(img, sat_channel_offset(0, 0), float_slot(12000));
    put(img, sat_block_offset(0), float_slot(1.0f));
    put(img, sat_channel_offset(1, 0), Slot{1, 0, 0, 0});
    put(img, sat_channel_offset(2, 0), integer_slot(5, 0xAA, 0xBB));
    put(img, sat_channel_offset(2, 1), integer_slot(4, 0xCC, 0xDD));
    return img;
}

TEST_F(LinearDevice, TheRunLoopPublishesTheRescaledAcquisitionImage) {
    EXPECT_EQ(dev.run({LINEAR, "--version"}).out, "\nlinear\nVersion:1.7\n");
    write_settings(dev);
    save(config_fixture());
    const Image in = acquisition();
    write_acquisition(in);

    Process loop = start_loop();
    // The server image did not exist yet: the plug-in created it.
    EXPECT_TRUE(
        loop.out().starts_with("\n\nUnable to get the memory\nInMin 0.000000 InMax "
                               "10000.000000 OutMin 0.000000 OutMax 100.000000 InMin "))
        << loop.out().substr(0, 200);
    EXPECT_NE(loop.out().find("Ch_en0 1 Ch_en1 0 Ch_en2 0 Ch_en3 0 Ch_en4 1 "), std::string::npos);

    // Slot A channel 0 and satellite 1 channel 0 rescaled in the float layout, the PT100's two
    // channels in the integer layout (bytes 2 and 3 kept). Channel 1 (disabled), channel 4
    // (mode 0), the relay, the missing satellite, the status words and every other byte as
    // they were.
    Image want = in;
    put(want, local_slot_offset(0, 0), float_slot(50));
    put(want, sat_channel_offset(0, 0), float_slot(120));
    put(want, sat_channel_offset(2, 0), integer_slot(3, 0xAA, 0xBB));
    put(want, sat_channel_offset(2, 1), integer_slot(-25536, 0xCC, 0xDD));
    ASSERT_TRUE(server_shows(want));

    // The loop follows the acquisition image.
    Image next = in;
    put(next, local_slot_offset(0, 0), float_slot(2500));
    write_acquisition(next);
    put(want, local_slot_offset(0, 0), float_slot(25));
    EXPECT_TRUE(server_shows(want));
    EXPECT_TRUE(loop.running());

    // The viewer shows the server image: the values after scaling.
    const RunResult viewer = dev.run({LINEAR, "-v"});
    EXPECT_EQ(viewer.status, 0);
    const auto lines = test::parse_page(viewer.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ok");
    const auto rows = test::items(lines, "row ");
    const auto has = [&rows](const std::string& r) {
        return std::find(rows.begin(), rows.end(), r) != rows.end();
    };
    EXPECT_TRUE(has("CH1|Flow <1>|25.000000")) << viewer.out;
    EXPECT_TRUE(has("|STATUS|1.000000")) << viewer.out;
    EXPECT_TRUE(has("CH1||120.000000")) << viewer.out;
    EXPECT_TRUE(has("CH2||-25536")) << viewer.out;
    EXPECT_EQ(test::items(lines, "text "), (std::vector<std::string>{"CFG ERROR", "CFG ERROR"}));
}

TEST_F(LinearDevice, WithoutAConfigurationTheImageIsCopiedUnchanged) {
    write_settings(dev);
    const Image in = acquisition();
    write_acquisition(in);
    Process loop = start_loop();
    EXPECT_TRUE(server_shows(in));
}

unsigned int mode_of(const std::string& host_path) {
    struct stat st {};
    return ::stat(host_path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A program of the device named name that runs until it is killed.
Process start_named(Device& dev, const std::string& name) {
    std::ifstream sleep("/bin/sleep", std::ios::binary);
    const std::string program{std::istreambuf_iterator<char>(sleep), {}};
    const std::string path = "/var/www/plug-in/ai/" + name;
    if (!dev.file_exists(path)) dev.write_file(path, program);
    Process p = dev.start({path, "600"});
    EXPECT_TRUE(wait_until(
        [&] {
            return dev.run({"/usr/bin/pgrep", "-x", name.substr(0, 15)}).status == 0;
        },
        5s));
    return p;
}

TEST_F(LinearDevice, ASaveStopsAnotherActivePluginButNeverItself) {
    write_settings(dev);
    dev.write_file("/var/www/plug-in/cfg/linear.cfg", "");
    dev.write_file("/var/www/ai-plugin", "other.cgi\n");
    dev.write_file("/var/www/ai-plugin.sh", "#!/bin/bash\n/var/www/plug-in/ai/other.cgi -r &\n");
    ASSERT_EQ(::chmod(dev.host_path("/var/www/ai-plugin.sh").c_str(), 0644), 0);

    Process loop = start_loop();
    Process other = start_named(dev, "other.cgi");
    save(config_fixture());
    EXPECT_EQ(other.wait_exit(5s), 128 + SIGKILL);
    EXPECT_TRUE(loop.running());
    EXPECT_EQ(dev.read_file("/var/www/ai-plugin"), "linear.cgi\n");
    EXPECT_EQ(dev.read_file("/var/www/ai-plugin.sh"),
              "#!/bin/bash\n/var/www/plug-in/ai/linear.cgi -r &\n");
    EXPECT_EQ(mode_of(dev.host_path("/var/www/ai-plugin.sh")), 0755u);
    EXPECT_EQ(dev.read_file("/var/www/plug-in/cfg/linear.cfg").size(), 2584u);

    // linear is the active plug-in now: a save stops nothing. Nor does a name that is not a
    // program's (too long: its first 15 characters would name another process), nor an empty
    // line.
    Process again = start_named(dev, "other.cgi");
    Process fifteen = start_named(dev, std::string(15, 'p'));
    save(config_fixture());
    for (const std::string& name : {std::string(300, 'p') + "\n", std::string("\n"),
                                    std::string("a;other.cgi"), std::string("../other.cgi")}) {
        dev.write_file("/var/www/ai-plugin", name);
        save(config_fixture());
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(again.running());
    EXPECT_TRUE(fifteen.running());
    EXPECT_TRUE(loop.running());
}

TEST_F(LinearDevice, TheRescaledValuesReachAModbusClientThroughTheServer) {
    write_settings(dev);
    save(config_fixture());
    write_acquisition(acquisition());
    Process loop = start_loop();
    Process server = dev.start({SERVER});
    ASSERT_TRUE(wait_until([&] { return dev.port_listening(502); }, 10s)) << server.output();
    ASSERT_TRUE(server.wait_for_output("Memory ok\n", 5s)) << server.output();

    ModbusClient client(dev.connect_tcp(502));
    // Slot A channel 0 (registers 7 and 8): 50.0, low half first.
    EXPECT_EQ(client.input_registers(6, 2), (std::vector<std::uint16_t>{0x0000, 0x4248}));
    // Satellite 1 channel 0 in its float layout: 120.0; satellite 3 (integer layout) channel 1.
    EXPECT_EQ(client.input_registers(56, 2), (std::vector<std::uint16_t>{0x0000, 0x42F0}));
    EXPECT_EQ(client.input_registers(91, 2), (std::vector<std::uint16_t>{3, 0x9C40}));

    Image next = acquisition();
    put(next, local_slot_offset(0, 0), float_slot(-5000));
    write_acquisition(next);
    EXPECT_TRUE(wait_until(
        [&] {
            return client.input_registers(6, 2) == std::vector<std::uint16_t>{0x0000, 0xC248};
        },
        5s));
}

TEST_F(LinearDevice, TheExportAndTheViewerOfTheInstalledProgram) {
    write_settings(dev);
    dev.write_file("/var/www/registertable.sic", "");
    dev.write_file("/var/www/dictionary.sic", "");
    dev.write_file("/var/www/drivers/cfg/generating_info.inf", "4\r\n9\r\n");
    const RunResult g = dev.run({LINEAR, "-g"});
    EXPECT_EQ(g.out, "Generating the file..\n");
    EXPECT_NE(dev.read_file("/var/www/registertable.sic")
                  .find("<SI name = \"Range_IDMax\" type = \"int\">'14'</SI>"),
              std::string::npos);
    EXPECT_NE(dev.read_file("/var/www/dictionary.sic").find("'Flow _1_'"), std::string::npos);
    EXPECT_EQ(dev.read_file("/var/www/drivers/cfg/generating_info.inf"), "1\r\n13\r\n");

    // On a fresh device the viewer makes the images and shows zeros.
    const RunResult v = dev.run({LINEAR, "-v"});
    EXPECT_NE(v.out.find("<b>CH1</b></center></td><td><center>Flow &lt;1&gt;</center></td><td>"
                         "<center><span class=\"standard_red\">0.000000</span>"),
              std::string::npos)
        << v.out;
    EXPECT_TRUE(server_image().has_value());

    // Other arguments do nothing.
    for (const char* arg : {"", "-x", "r", "--help"}) {
        const RunResult r = dev.run({LINEAR, arg});
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(r.output, "") << arg;
    }
    EXPECT_EQ(dev.run({LINEAR}).output, "");
}

// Values that three decimals would change: small ranges, thirds, signed zero, subnormals, the
// extremes of a float.
constexpr std::array<float, 12> AWKWARD = {0.0004f,  -0.0004f,     1.0f / 3, -0.0f,
                                           1e-40f,   FLT_TRUE_MIN, FLT_MIN,  FLT_MAX,
                                           -FLT_MAX, 0.1f,         16777215, 123456.789f};

TEST_F(LinearDevice, ASaveFromThePageKeepsWhatThePageDoesNotShow) {
    write_settings(dev);  // satellite 4 absent, satellite 2 a relay, slots B and C without cards
    LinearConfig stored = config_fixture();
    for (std::size_t i = 0; i < linear::CHANNELS; ++i) {
        if (i < 8 || i == 24) continue;  // shown with the fixture's ranges
        ChannelRange& r = stored.range[i];
        for (std::size_t f = 0; f < 4; ++f) (&r.in_min)[f] = AWKWARD[(i + 5 * f) % AWKWARD.size()];
        stored.ch_en[i] = static_cast<int>(i % 3 == 0);
    }
    const linear::CfgBytes bytes = linear::encode_linear_cfg(stored);
    dev.write_file("/var/www/plug-in/cfg/linear.cfg", text_of(bytes));

    // The page's Save: its fields into its script's function, the result run as the page runs it.
    const RunResult page = dev.run({LINEAR, "-c"});
    const auto lines = test::parse_page(page.out);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), "ok");
    const auto fields = test::form_values(lines);
    const test::Script script = test::split_script(dev.run({LINEAR, "-j"}).out);
    std::map<std::string, std::string> args;
    for (const std::string& param : script.params) {
        ASSERT_TRUE(fields.contains(param)) << param;
        args[param] = fields.at(param);
    }
    std::vector<std::string> argv = test::shell_words(test::evaluate_cmd(script.body, args));
    ASSERT_EQ(argv.size(), 1 + linear::SAVE_VALUES);
    argv.insert(argv.begin(), LINEAR);
    const RunResult saved = dev.run(argv);
    ASSERT_EQ(saved.out, linear::SAVED_PAGE) << saved.output;

    // Every channel of a module not shown, the absent satellite 4 among them, as it was; the
    // shown ones as the page showed them.
    const std::string after = dev.read_file("/var/www/plug-in/cfg/linear.cfg");
    ASSERT_EQ(after.size(), linear::CFG_SIZE);
    const auto same = [&](std::size_t at, std::size_t n) {
        return after.compare(at, n, text_of(std::span(bytes).subspan(at, n))) == 0;
    };
    const auto shown = [](std::size_t i) {
        return i < 8 || (i >= 24 && i < 32) || (i >= 40 && i < 48);
    };
    for (std::size_t i = 0; i < linear::CHANNELS; ++i) {
        if (shown(i)) continue;
        EXPECT_TRUE(same(16 * i, 16)) << "ranges of channel " << i;
        EXPECT_TRUE(same(linear::CFG_ENABLES + i, 1)) << "enable of channel " << i;
    }
    const LinearConfig read = linear::decode_linear_cfg(
        std::span(reinterpret_cast<const std::uint8_t*>(after.data()), after.size()));
    EXPECT_EQ(read.range[0], PERCENT);
    EXPECT_EQ(read.ch_en[0], 1);
    EXPECT_EQ(read.range[26].in_min, 0.333f);  // a third, shown as 0.333
}

}  // namespace
}  // namespace omu::harness
