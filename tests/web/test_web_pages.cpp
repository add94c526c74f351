// The installed CGI pages as a browser gets them: lighttpd with the project's configuration in a
// virtual device (its /var/www as document root), requests over the device's loopback, then
// headless Chromium in the same device loading each page, its DOM checked for the fields the page
// sends back and a screenshot kept.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "device/shared_memory.h"
#include "harness.h"
#include "local/settings.h"

namespace omu::harness {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t PORT = 8080;
constexpr const char* USER = "/home/omu/adc8_user.omu";
constexpr const char* IMAGE_FILE = "/home/omu/image.bin";
// Zeroing of slot A channel 2 (code 1, offset 11) to the wanted value 0, as the local inputs
// page's calibrate() sends it.
constexpr const char* ZEROING = "calibration.cgi?x@$0@$2@$1@$11@$0@$1@$";

std::string host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names and ids of the forms and their fields in a DOM as Chromium serialises it (attributes
// always quoted, so a plain scan of the tags is enough).
std::set<std::string> dom_fields(const std::string& dom) {
    static const std::regex tag(R"(<(form|input|select|textarea)\b[^>]*>)", std::regex::icase);
    static const std::regex attr(R"re(\b(name|id)="([^"]*)")re");
    std::set<std::string> out;
    for (auto t = std::sregex_iterator(dom.begin(), dom.end(), tag); t != std::sregex_iterator();
         ++t) {
        const std::string text = t->str();
        for (auto a = std::sregex_iterator(text.begin(), text.end(), attr);
             a != std::sregex_iterator(); ++a)
            out.insert((*a)[2].str());
    }
    return out;
}

// The tag of the element with this name or id in the DOM, or empty.
std::string dom_tag(const std::string& dom, const std::string& name) {
    std::size_t at = dom.find(" id=\"" + name + "\"");
    if (at == std::string::npos) at = dom.find(" name=\"" + name + "\"");
    if (at == std::string::npos) return {};
    const std::size_t open = dom.rfind('<', at);
    return dom.substr(open, dom.find('>', at) - open + 1);
}

class WebPages : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_STRNE(LIGHTTPD, "") << "lighttpd is required (scripts/deps.sh installs it)";
        ASSERT_EQ(::access(LIGHTTPD, X_OK), 0) << LIGHTTPD << " is not there: run scripts/deps.sh";
        prepare_files();
        StartOptions opts;
        opts.env["OMU_WEB_PORT"] = std::to_string(PORT);
        // From the device directory, which the device sees at the same path wherever the
        // checkout lies (/home and /tmp are the device's own).
        const std::string conf = dev.dir() + "/lighttpd.conf";
        // The programs' own answers are checked here without the login that guards them on the
        // device (the login has its own test).
        std::ofstream(conf) << std::ifstream(LIGHTTPD_CONF).rdbuf() << "\nauth.require := ()\n";
        server.emplace(dev.start({LIGHTTPD, "-D", "-f", conf}, opts));
        ASSERT_TRUE(wait_until([&] { return dev.port_listening(PORT); }, 10s)) << server->output();
    }

    void prepare_files() {
        // Slot A: a thermocouple code (no label select) on CH1, code 1 elsewhere; slot B as
        // the daemon leaves it with a code-2 channel and its offset.
        local::Adc8OmuBytes file{};
        const local::Adc8Record r{std::span<std::uint8_t, local::SETTINGS_FILE_SIZE>(file)};
        r.set_hardware_id(0, 0x41);
        r.set_hardware_id(1, 0x44);
        r.set_channel_mode(0, 8);
        for (int c = 1; c < 4; ++c) r.set_channel_mode(c, 1);
        r.set_channel_mode(8 + 3, 2);
        r.set_offset(2, 8 + 3, -40);
        dev.write_file("/home/omu/adc8.omu",
                       std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
        dev.write_file("/home/omu/labels.lbl", "TC\nFlow <m3/h>\n\n\n\n\n\n\n\n\n\nLevel\n");
        dev.write_file("/home/omu/float_enabled", "0\n");
        dev.write_file("/home/omu/core.cfg", "1\n2\n3\n4\n5\n6\n7\nPLANT-7\r\n9\n");

        user[33] = 0;
        user[34] = 5;
        dev.write_file(USER, user);
        dev.write_file("/var/www/cgi/reload_omu.cgi",
                       "#!/bin/sh\necho reloaded >> /home/omu/reloads\n");
        ASSERT_EQ(dev.run({"/bin/chmod", "+x", "/var/www/cgi/reload_omu.cgi"}).status, 0);

        dev.write_file("/var/www/web/host.html", host_file(HOST_PAGE));
    }

    // The acquisition image as the device's daemons leave it.
    void write_image() {
        // The acquisition image: slot A CH3 reads 37, the board is at 300.
        std::string img(IMAGE_SIZE, '\0');
        img[local_slot_offset(0, 2) + 1] = 37;
        img[TEMPERATURE_OFFSET] = 0x01;
        img[TEMPERATURE_OFFSET + 1] = 0x2C;
        dev.write_file(IMAGE_FILE, img);
        const RunResult w = dev.run({IMAGE_PEER, "write", IMAGE_FILE});
        ASSERT_EQ(w.status, 0) << w.output;
    }

    Device dev;
    std::optional<Process> server;
    std::string user = std::string(local::SETTINGS_FILE_SIZE, '\0');
};

TEST_F(WebPages, LighttpdRunsEachProgramAsCgi) {
    struct Case {
        std::string target;
        std::vector<std::string> fragments;
    };
    const std::vector<Case> cases = {
        {"/cgi/regexport.cgi", {"Sic files created", "value=\"Back\"> <br /> <br /></center>"}},
        {"/cgi/config.cgi",
         {"<br /><fieldset><legend>", "<center><b>Slot A - Hardware id 65</b>",
          "<center><b>Slot B - Hardware id 68</b>",
          "name=\"offset_2_3\" id=\"offset_2_3\" value=\"-40\"",
          "value=\"Flow &lt;m3/h&gt;\" size=\"30\"",
          // The thermocouple row closes its label field with no text.
          "name=\"label_1_0\" id=\"label_1_0\" value=\"\" size=\"30\" maxlength=\"32\" > </td>",
          "</form> </center> <br /><br /> \n"}},
        {std::string("/cgi/") + ZEROING,
         {"card_no = 0\nchannel_no = 2\n", "Current value = 37\nCalibration value = -32",
          "Done<br />"}},
        {"/cgi/trimform.cgi",
         {"<br /><br /><center>OMU TEMP: <b>300</b></center>", "name=\"s_cfg\"", "name=\"f_cfg\"",
          "name=\"in_type\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const auto t0 = std::chrono::steady_clock::now();
        auto reply = http_get(dev, PORT, c.target);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        std::printf("%s through lighttpd: %.1f ms\n", c.target.c_str(), ms);
        ASSERT_TRUE(reply) << server->output();
        EXPECT_EQ(reply->status, "HTTP/1.0 200 OK");
        EXPECT_EQ(reply->header["content-type"], "text/html");
        // What a CGI prints before the blank line is header, not page.
        EXPECT_FALSE(reply->body.starts_with("Content-type")) << reply->body.substr(0, 80);
        for (const std::string& f : c.fragments)
            EXPECT_NE(reply->body.find(f), std::string::npos) << f << "\n" << reply->body;
        if (&c == &cases.front()) write_image();
    }

    // The zeroing through the server stored its offset and started the reload.
    std::string want = user;
    want[33] = '\xFF';
    want[34] = '\xE0';
    EXPECT_EQ(dev.read_file(USER), want);
    EXPECT_TRUE(wait_until([&] { return dev.file_exists("/home/omu/reloads"); }, 5s));
    EXPECT_NE(dev.read_file("/var/www/dictionary.sic").find("'PLANT-7_OMU_STATUS'"),
              std::string::npos);

    const auto missing = http_get(dev, PORT, "/cgi/nothing.cgi");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, "HTTP/1.0 404 Not Found");
}

TEST_F(WebPages, ChromiumBuildsTheFormsOfEachPage) {
    if (std::string(CHROMIUM).empty() || ::access(CHROMIUM, X_OK) != 0)
        GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it): the pages "
                        "are not loaded in a browser";
    // Chromium writes its profile and caches under HOME; the device's /tmp is its own.
    StartOptions opts;
    opts.env["HOME"] = "/tmp";
    const std::vector<std::string> base = {CHROMIUM,
                                           "--headless",
                                           "--no-sandbox",
                                           "--disable-gpu",
                                           "--disable-dev-shm-usage",
                                           "--user-data-dir=/tmp/chromium"};
    struct Case {
        std::string name;
        std::string url;  // the fragments in the host page, as the device's menu shows them
        std::vector<std::string> fields;
        std::vector<std::string> texts;
    };
    const std::string root = "http://127.0.0.1:" + std::to_string(PORT);
    const std::vector<Case> cases = {
        {"regexport", root + "/cgi/regexport.cgi", {}, {"Sic files created"}},
        {"config",
         root + "/web/host.html?config.cgi",
         {"float_enabled", "old_float_enabled", "label_1_0", "label_1_1", "type_1_1", "offset_1_0",
          "offset_2_3", "type_2_3", "label_3_0", "type_3_7", "fr_settings"},
         {"Slot A - Hardware id 65", "Slot B - Hardware id 68"}},
        {"calibration", root + "/cgi/" + ZEROING, {}, {"Current value = 37", "Done"}},
        {"trimform",
         root + "/web/host.html?trimform.cgi",
         {"s_cfg", "f_cfg", "in_type", "multim0", "card0_to_zero", "nl_calibration"},
         {"OMU TEMP: "}},
    };
    fs::create_directories(SCREENSHOT_DIR);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = base;
        argv.insert(argv.end(), {"--dump-dom", c.url});
        const RunResult dump = dev.run(argv, {}, 60s, opts);
        ASSERT_EQ(dump.status, 0) << dump.err;
        const std::string& dom = dump.out;
        const std::set<std::string> fields = dom_fields(dom);
        for (const std::string& f : c.fields) EXPECT_TRUE(fields.contains(f)) << f << "\n" << dom;
        for (const std::string& t : c.texts) EXPECT_NE(dom.find(t), std::string::npos) << t;
        if (c.name == "config") {
            // The thermocouple row's label is an empty field, and the rest of its row is there.
            EXPECT_NE(dom_tag(dom, "label_1_0").find("value=\"\""), std::string::npos)
                << dom_tag(dom, "label_1_0");
            EXPECT_NE(dom.find("id=\"id_calibra_1_0\""), std::string::npos);
            EXPECT_EQ(dom_tag(dom, "type_1_0"), "");
            EXPECT_NE(dom_tag(dom, "label_1_1").find("value=\"Flow &lt;m3/h&gt;\""),
                      std::string::npos)
                << dom_tag(dom, "label_1_1");
        }
        if (c.name == "trimform") {
            EXPECT_NE(dom.find("Set SLOT B all CH offsets to Zero"), std::string::npos);
            // Slot A's reference comes from its CH2 (code 1), slot B's CH2 is off.
            EXPECT_NE(dom_tag(dom, "multim0").find("value=\"10000\""), std::string::npos)
                << dom_tag(dom, "multim0");
            EXPECT_NE(dom_tag(dom, "multim1").find("value=\"0\""), std::string::npos)
                << dom_tag(dom, "multim1");
            EXPECT_EQ(dom.find("Set SLOT C"), std::string::npos);
        }
        if (c.name == "regexport") {
            EXPECT_NE(dom.find("value=\"Back\""), std::string::npos);
        }

        // The screenshot goes to the device directory (the sandbox may write there), then to
        // the test's output directory.
        const std::string shot = dev.dir() + "/" + c.name + ".png";
        argv = base;
        argv.insert(argv.end(), {"--window-size=1024,1400", "--screenshot=" + shot, c.url});
        const RunResult s = dev.run(argv, {}, 60s, opts);
        ASSERT_EQ(s.status, 0) << s.err;
        const std::string png = host_file(shot);
        ASSERT_GT(png.size(), 1000u);
        EXPECT_EQ(png.substr(1, 3), "PNG");
        const std::string kept = std::string(SCREENSHOT_DIR) + "/" + c.name + ".png";
        fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
        RecordProperty(c.name + "_screenshot", kept);
        if (&c == &cases.front()) write_image();
    }
}

}  // namespace
}  // namespace omu::harness
