// A satellite installed through the panel over HTTP while the whole device runs: lighttpd in the
// device serves /var/www, the panel's requests (connect, save) go through a page backend that
// hands the request's words to satpanel.cgi, the reload script restarts the daemons, the export
// is regenerated through regexport.cgi, and a Modbus client reads the new satellite at the
// registers the dictionary names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>

#include "device/shared_memory.h"
#include "harness.h"
#include "whole_device.h"

namespace omu::e2e {
namespace {

using harness::hidden_fields;
using harness::tokens;
using vdev::DeviceOptions;
using vdev::StartOptions;

constexpr std::uint16_t WEB_PORT = 8080;
constexpr const char* BACKEND = "/var/www/cgi/panel_request.cgi";

// The page backend that runs the panel for the device's pages: the query's words, split at
// "&", are satpanel.cgi's arguments (no shell sees them: globbing is off and they go to exec).
constexpr const char* BACKEND_SCRIPT =
    "#!/bin/sh\n"
    "set -f\n"
    "IFS='&'\n"
    "set -- $QUERY_STRING\n"
    "printf 'Content-type: text/html\\n\\n'\n"
    "exec /var/www/cgi/satpanel.cgi \"$@\"\n";

// The project's web server configuration, with the simulated hardware's environment handed on
// to the programs it runs (the panel talks on the simulated bus).
// The project's configuration is read from the device directory, which the device sees at the same
// path wherever the checkout lies (/home and /tmp are the device's own).
std::string web_config(const std::string& dir) {
    std::ifstream project(LIGHTTPD_CONF);
    std::ofstream(dir + "/lighttpd-project.conf") << project.rdbuf();
    return "include \"" + dir + "/lighttpd-project.conf" +
           "\"\n"
           "server.modules += (\"mod_setenv\")\n"
           "setenv.add-environment = (\"UMOCKDEV_DIR\" => env.UMOCKDEV_DIR,\n"
           "                          \"LD_PRELOAD\" => env.LD_PRELOAD,\n"
           "                          \"ASAN_OPTIONS\" => env.ASAN_OPTIONS)\n";
}

// The site's login: omu with password "secret", stored as the device stores it.
constexpr const char* WEB_USERS = "omu:ZT-OMU:a89f3364da6600f4abfc77d38c8c0bb6\n";

// A GET with the login (curl answers digest authentication) answered with status 200: its body.
std::optional<std::string> http_get(Device& dev, const std::string& target) {
    const auto r = dev.run({"/usr/bin/curl", "-s", "-f", "-m", "60", "--digest", "-u", "omu:secret",
                            "http://127.0.0.1:" + std::to_string(WEB_PORT) + target},
                           {}, std::chrono::seconds(70));
    if (r.status != 0) return std::nullopt;
    return r.out;
}

std::string panel_target(const std::vector<std::string>& words) {
    std::string t = "/cgi/panel_request.cgi";
    char sep = '?';
    for (const auto& w : words) {
        t += sep + w;
        sep = '&';
    }
    return t;
}

// The entries of one "DD" list of the dictionary: name -> register number.
std::map<std::string, int> dictionary_entries(const std::string& dictionary,
                                              const std::string& dd) {
    std::map<std::string, int> out;
    const std::size_t from = dictionary.find("type = \"list\">'" + dd + "'");
    if (from == std::string::npos) return out;
    std::size_t to = dictionary.find("name = \"DD\"", from + 1);
    if (to == std::string::npos) to = dictionary.size();
    const std::string part = dictionary.substr(from, to - from);
    static const std::regex entry(
        R"re(<SI name = "ID" type = "list">'([^']*)'[\s\S]*?'0\.0\.0\.(\d+)')re");
    for (auto it = std::sregex_iterator(part.begin(), part.end(), entry);
         it != std::sregex_iterator(); ++it)
        out[(*it)[1]] = std::stoi((*it)[2]);
    return out;
}

TEST(PanelInstall, SatelliteInstalledOverHttpIsExportedAndServed) {
    ASSERT_STRNE(LIGHTTPD, "") << "lighttpd is required (scripts/deps.sh installs it)";
    Device dev(DeviceOptions().with_hardware().with_scenario(scenario({.spare_on_bus = true})));
    install(dev);
    dev.write_file(BACKEND, BACKEND_SCRIPT);
    dev.write_file("/home/omu/web-users.htdigest", WEB_USERS);
    ASSERT_EQ(dev.run({"/bin/chmod", "+x", BACKEND}).status, 0);
    Daemons daemons = start_in_order(dev);

    const std::string conf = dev.dir() + "/lighttpd-e2e.conf";
    std::ofstream(conf) << web_config(dev.dir());
    StartOptions web;
    web.env["OMU_WEB_PORT"] = std::to_string(WEB_PORT);
    Process lighttpd = dev.start({LIGHTTPD, "-D", "-f", conf}, web);
    ASSERT_TRUE(vdev::wait_until([&] { return dev.port_listening(WEB_PORT); }, 10s))
        << lighttpd.output();

    // The panel's installation: connect (the daemon stopped meanwhile), then save with the
    // fields the page got back, every channel ±10 V, float layout.
    const std::string index = std::to_string(SPARE);
    const auto connected = http_get(dev, panel_target({index, "new_connect"}));
    ASSERT_TRUE(connected) << lighttpd.output();
    ASSERT_NE(connected->find("Connection with the Satellite ID 5 has been successfully completed"),
              std::string::npos)
        << *connected;
    const auto f = hidden_fields(*connected);
    const std::string p = "sat_";
    std::string offsets, cals;
    for (int m = 0; m < 3; ++m) {
        offsets += tokens(f, p + "offset_" + index + "_" + std::to_string(m), 16);
        cals += tokens(f, p + "cal_" + index + "_" + std::to_string(m), 16);
    }
    std::string labels;
    for (int c = 1; c <= 8; ++c) labels += "TANK" + std::to_string(c) + "?";
    const auto saved = http_get(
        dev, panel_target({index, "save_conf_new_sat", tokens(f, p + "detail_" + index, 17), "Tank",
                           "Levels", offsets, cals, tokens(f, p + "cal_ref_" + index, 6),
                           tokens(f, p + "rotomedia_" + index, 4),
                           tokens(f, p + "fune_" + index, 8), "1?1?1?1?1?1?1?1?", labels, "1"}));
    ASSERT_TRUE(saved) << lighttpd.output();
    ASSERT_NE(saved->find("Configuration Saved!"), std::string::npos) << *saved;

    // The export, regenerated through its page once the reload has started the daemons again.
    ASSERT_TRUE(vdev::wait_until([&] { return dev.file_exists(RELOADS); }, 10s));
    const auto page = http_get(dev, "/cgi/regexport.cgi");
    ASSERT_TRUE(page) << lighttpd.output();
    EXPECT_NE(page->find("Sic files created"), std::string::npos) << *page;
    const auto dictionary = http_get(dev, "/dictionary.sic");
    const auto table = http_get(dev, "/registertable.sic");
    ASSERT_TRUE(dictionary && table);
    // Satellite 5's block in the float layout: registers 127..144 in one zone.
    EXPECT_NE(table->find("<SI name = \"Range_IDMin\" type = \"int\">'127'</SI>\n"
                          "         <SI name = \"Range_IDMax\" type = \"int\">'144'</SI>\n"
                          "         <SI name = \"Format\" type = \"string\">'REAL'</SI>"),
              std::string::npos)
        << *table;
    const auto entries = dictionary_entries(*dictionary, std::string(HOST_NAME) + "_SAT_5");
    ASSERT_EQ(entries.size(), 9u) << *dictionary;

    // Each named value at its register, as the simulator feeds the new satellite (unscaled:
    // linear.cfg does not enable its channels).
    const std::array<int, 8> inputs = {3048, 1048, 2548, 1548, 2048, 2148, 1948, 4000};
    std::map<int, double> want;  // register number -> value
    want[entries.at(std::string(HOST_NAME) + "_SAT_5 STATUS")] = 0.0;
    for (int c = 0; c < 8; ++c)
        want[entries.at("TANK" + std::to_string(c + 1))] =
            volts_10v(inputs[static_cast<std::size_t>(c)]);
    std::optional<Client> modbus;
    std::string last;
    const auto took = time_until(
        [&] {
            if (!modbus) {
                if (!dev.port_listening(502)) return false;
                modbus.emplace(dev);
            }
            last.clear();
            bool all = true;
            for (const auto& [reg, value] : want) {
                const auto v = modbus->real(reg - 1);
                if (!v) {
                    modbus.reset();  // the server restarted under this connection
                    return false;
                }
                last += std::to_string(reg) + "=" + std::to_string(*v) + " ";
                all = all && std::abs(*v - value) < 0.002;
            }
            return all;
        },
        40s);
    ASSERT_TRUE(took) << last << "\n" << *dictionary;
    std::printf("satellite 5 served at its dictionary's registers %.1f s after the export\n",
                took->count());
    // The satellites installed before keep their registers.
    const auto before = dictionary_entries(*dictionary, std::string(HOST_NAME) + "_SAT_1");
    ASSERT_TRUE(before.contains("S1_CH1")) << *dictionary;
    EXPECT_EQ(before.at("S1_CH1"), sat_address(AI_INT, 0, false) + 1);
    EXPECT_EQ(modbus->integer(before.at("S1_CH1") - 1),
              round_half_away(
                  rescaled(*scaling_of(24 + 8 * AI_INT), round_half_away(volts_10v(3048) * 1000))));
}

}  // namespace
}  // namespace omu::e2e
