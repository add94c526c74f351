// The login of the device's web installation: lighttpd with the package's site configuration in
// a virtual device. Without a password file every page and program answers 401; with one, a
// browser that gives the login gets the Overview with its data.
#include <unistd.h>

#include <fstream>

#include "harness.h"

namespace omu::harness {
namespace {

constexpr std::uint16_t PORT = 8080;

class WebLogin : public testing::Test {
  protected:
    void start_server() {
        ASSERT_STRNE(LIGHTTPD, "") << "lighttpd is required (scripts/deps.sh installs it)";
        StartOptions opts;
        opts.env["OMU_WEB_PORT"] = std::to_string(PORT);
        const std::string conf = dev.dir() + "/lighttpd.conf";
        dev.write_file("/home/omu/core.cfg", "1\n2\n3\n4\n5\nV3.2.0\n7\nPLANT-7\n");
        std::ofstream(conf) << std::ifstream(LIGHTTPD_CONF).rdbuf();
        server.emplace(dev.start({LIGHTTPD, "-D", "-f", conf}, opts));
        ASSERT_TRUE(wait_until([&] { return dev.port_listening(PORT); }, 10s)) << server->output();
    }
    Device dev;
    std::optional<Process> server;
};

TEST_F(WebLogin, WithoutAPasswordEveryPageAndProgramIsRefused) {
    start_server();
    for (const char* target : {"/",
                               "/index.html",
                               "/satellites.html",
                               "/inputs-configuration.php",
                               "/calibration.html",
                               "/scaling.html",
                               "/values-viewer.php",
                               "/tools.php",
                               "/omu.js",
                               "/jquery.min.js",
                               "/command-to-plugin.php?cmd=%20-c&plugin_name=ai/linear.cgi",
                               "/cgi/overview.cgi",
                               "/cgi/panel.cgi?w=0&w=new_1",
                               "/cgi/save_inputs.cgi",
                               "/cgi/reload_omu.cgi",
                               "/cgi/reset_user_offset.cgi?r=r",
                               "/cgi/config.cgi",
                               "/cgi/satpanel.cgi",
                               "/cgi/calibration.cgi",
                               "/cgi/trimform.cgi",
                               "/cgi/regexport.cgi",
                               "/registertable.sic",
                               "/plug-in/ai/linear.cgi"}) {
        const auto reply = http_get(dev, PORT, target);
        ASSERT_TRUE(reply) << target;
        EXPECT_EQ(reply->status, "HTTP/1.0 401 Unauthorized") << target;
    }
    EXPECT_FALSE(dev.file_exists("/home/omu/adc8_user.omu"));
}

TEST_F(WebLogin, TheLoginOpensTheOverview) {
    if (std::string(CHROMIUM).empty() || ::access(CHROMIUM, X_OK) != 0)
        GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it)";
    // omu:ZT-OMU:secret, as omu-web-password stores it.
    dev.write_file("/home/omu/web-users.htdigest", "omu:ZT-OMU:a89f3364da6600f4abfc77d38c8c0bb6\n");
    start_server();
    StartOptions opts;
    opts.env["HOME"] = "/tmp";
    const RunResult dump =
        dev.run({CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--user-data-dir=/tmp/chromium", "--virtual-time-budget=3000", "--dump-dom",
                 "http://omu:secret@127.0.0.1:" + std::to_string(PORT) + "/"},
                {}, 60s, opts);
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("PLANT-7"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("V3.2.0"), std::string::npos);
    EXPECT_NE(dump.out.find("id=\"menu_satellites\""), std::string::npos);
}

}  // namespace
}  // namespace omu::harness
