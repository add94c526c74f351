// The device's pages as a person uses them: the sample device (simulated satellites and
// converters, the daemons in the device's start order) with the package's web site behind its
// login, and headless Chromium driven by Selenium (browser_flows.py) clicking through the
// Overview, the Satellites, Local inputs, Calibration, Scaling and Export pages in the same
// device. The browser's screenshots are kept in the build tree.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "harness.h"

namespace omu::harness {
namespace {

constexpr std::uint16_t PORT = 8080;

// The site's configuration, with the simulated hardware's environment handed on to the programs
// it runs (the panel talks on the simulated bus).
std::string web_config(const std::string& dir) {
    std::ofstream(dir + "/lighttpd-site.conf") << std::ifstream(LIGHTTPD_CONF).rdbuf();
    return "include \"" + dir +
           "/lighttpd-site.conf\"\n"
           "server.modules += (\"mod_setenv\")\n"
           "setenv.add-environment = (\"UMOCKDEV_DIR\" => env.UMOCKDEV_DIR,\n"
           "                          \"LD_PRELOAD\" => env.LD_PRELOAD,\n"
           "                          \"ASAN_OPTIONS\" => env.ASAN_OPTIONS)\n";
}

TEST(WebBrowser, APersonClicksThroughEveryPage) {
    for (const char* tool : {LIGHTTPD, CHROMIUM})
        if (std::string(tool).empty() || ::access(tool, X_OK) != 0)
            GTEST_SKIP() << "lighttpd and chromium are needed (scripts/deps.sh installs them)";
    Device dev(DeviceOptions().with_hardware().with_scenario_file(SAMPLE_SCENARIO));
    // omu:ZT-OMU:secret, as omu-web-password stores it.
    dev.write_file("/home/omu/web-users.htdigest", "omu:ZT-OMU:a89f3364da6600f4abfc77d38c8c0bb6\n");
    // The sample scenario's start order: evcollect first and to its end, then the daemons.
    ASSERT_EQ(dev.run({"/home/omu/evcollect"}).status, 0);
    std::vector<Process> daemons;
    for (const char* p : {"/home/omu/adc8.out", "/home/omu/sat.out"})
        daemons.push_back(dev.start({p}));
    ASSERT_EQ(dev.run({"/var/www/ai-plugin.sh"}).status, 0);
    daemons.push_back(dev.start({"/home/omu/server.out"}));
    // The export the tools page runs: its dictionary names the Overview's values.
    ASSERT_EQ(dev.run({"/var/www/cgi/regexport.cgi"}, {}, 60s).status, 0);

    const std::string conf = dev.dir() + "/lighttpd.conf";
    std::ofstream(conf) << web_config(dev.dir());
    StartOptions web;
    web.env["OMU_WEB_PORT"] = std::to_string(PORT);
    Process lighttpd = dev.start({LIGHTTPD, "-D", "-f", conf}, web);
    ASSERT_TRUE(wait_until([&] { return dev.port_listening(PORT); }, 10s)) << lighttpd.output();
    ASSERT_TRUE(wait_until([&] { return dev.port_listening(502); }, 20s));

    namespace fs = std::filesystem;
    const std::string shots = dev.dir() + "/screenshots";
    fs::create_directories(shots);
    StartOptions browser;
    browser.hardware_env = false;
    browser.env["HOME"] = "/tmp";
    const RunResult r = dev.run({"/usr/bin/python3", FLOWS, "http://127.0.0.1:8080/", "omu",
                                 "secret", dev.control_socket(), shots, "/tmp/downloads"},
                                {}, 300s, browser);
    if (r.status == 77) GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.output << "\nweb server:\n" << lighttpd.output();
    std::printf("%s", r.out.c_str());
    fs::remove_all(SCREENSHOT_DIR);
    fs::copy(shots, SCREENSHOT_DIR, fs::copy_options::recursive);
    for (const char* page :
         {"overview", "overview-silent-satellite", "satellites", "local-inputs", "calibration",
          "calibration-rule", "satellite-offsets", "scaling", "values-viewer", "export"})
        EXPECT_TRUE(fs::exists(std::string(SCREENSHOT_DIR) + "/" + page + ".png")) << page;
}

}  // namespace
}  // namespace omu::harness
