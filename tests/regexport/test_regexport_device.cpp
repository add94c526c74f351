// regexport.cgi in a virtual device: the real linear.cgi and satpanel.cgi as contributors, with
// stand-in serial-port drivers (shell scripts without "#!", as some drivers are installed) and
// another plug-in that append their parts as a driver does; 16 satellites installed. The page,
// both files as nested lists and as XML, the numbering across all contributors, labels and a
// device name that XML would refuse, the refusals of names and the limit of a hanging program.
#include <chrono>
#include <iostream>
#include <regex>

#include "export/sic.h"
#include "harness.h"
#include "sat/settings.h"
#include "sat_cfg_files.h"
#include "sic_checker.h"
#include "xml_reader.h"

namespace omu::harness {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* REGEXPORT = "/var/www/cgi/regexport.cgi";
constexpr const char* TABLE = "/var/www/registertable.sic";
constexpr const char* DICTIONARY = "/var/www/dictionary.sic";
constexpr const char* INFO = "/var/www/drivers/cfg/generating_info.inf";

// A contributor from outside the system: takes the zone number from the generating-info file,
// appends one zone and one "DD" list for its registers (from the templates below, the export
// writer's own text with marks in place of the numbers) and hands on the next zone.
std::string fixture_plugin(const std::string& what, const std::string& register_shell,
                           bool with_interpreter_line) {
    return std::string(with_interpreter_line ? "#!/bin/sh\n" : "") + "z=$(head -n 1 " +
           std::string(INFO) +
           " | tr -d '\\r')\n"
           "r=" +
           register_shell +
           "\n"
           "sed \"s/-7777/$z/; s/-8888/$r/g\" /var/www/drivers/cfg/zone.tpl >> " +
           TABLE +
           "\n"
           "sed \"s/-8888/$r/g\" /var/www/drivers/cfg/dd.tpl >> " +
           DICTIONARY +
           "\n"
           "printf '%d\\r\\n%d\\r\\n' $((z + 1)) $((r + 1)) > " +
           INFO +
           "\n"
           "echo \"" +
           what + "\"\n";
}

void chmod_x(Device& dev, const std::string& path) {
    ASSERT_EQ(dev.run({"/bin/chmod", "+x", path}).status, 0);
}

void prepare(Device& dev) {
    dev.write_file("/home/omu/core.cfg", "1\n2\n3\n4\n5\n6\n7\nPLANT-7\r\n9\n");
    dev.write_file("/home/omu/float_enabled", "0\n");
    // Slot A with its four channels, read by linear.cgi.
    std::string adc8(221, '\0');
    adc8[2] = 7;
    for (std::size_t n = 0; n < 4; ++n) adc8[5 + n] = 1;
    dev.write_file("/home/omu/adc8.omu", adc8);
    dev.write_file("/home/omu/labels.lbl", "Flow <1>\nLevel\n");
    // Sixteen AI satellites, every channel on, integer and float layouts in turn.
    sat::SatOmuBytes sats{};
    for (std::size_t s = 0; s < sat::SATS; ++s) {
        const sat::SatRecord r = sat::sat_record(sats, s);
        r.set_sat_id(static_cast<std::uint8_t>(s + 1));
        r.set_sat_type(1);
        r.set_sat_float_array(static_cast<std::uint8_t>(s % 2));
        for (int c = 0; c < 8; ++c) r.set_sat_ch_mode(c, 1);
    }
    dev.write_file("/home/omu/sat.omu", std::string(sats.begin(), sats.end()));
    dev.write_file("/home/omu/sat_user.omu", std::string(sat::SAT_OMU_SIZE, '\0'));
    dev.write_file("/home/omu/sat_f_r.omu", std::string(sat::SAT_F_R_SIZE, '\0'));
    dev.write_file("/var/www/ai-plugin", "linear.cgi\n");

    dev.write_file("/var/www/drivers/cfg/zone.tpl",
                   sic::zone_block(-7777, -8888, -8888, sic::Format::INT));
    dev.write_file("/var/www/drivers/cfg/dd.tpl",
                   sic::dd_open("PLANT-7_EXT_-8888") +
                       sic::dd_entry(sic::PANEL_FORM, "EXT_-8888", -8888) +
                       sic::dd_close(sic::PANEL_FORM));
    for (int port = 1; port <= 6; ++port)
        dev.write_file("/var/www/serial_" + std::to_string(port), "fixdrv");
    dev.write_file("/var/www/drivers/fixdrv",
                   fixture_plugin("driver port $3", "$((400 + $3))", false));
    chmod_x(dev, "/var/www/drivers/fixdrv");
    dev.write_file("/var/www/plug-in/others/fixother",
                   fixture_plugin("other plug-in", "500", true));
    chmod_x(dev, "/var/www/plug-in/others/fixother");
    // What an earlier export left.
    dev.write_file(INFO, "40\r\n7\r\n");
}

std::vector<int> zone_numbers(const std::vector<std::string>& zones) {
    std::vector<int> out;
    for (const auto& z : zones) out.push_back(std::stoi(z.substr(4)));
    return out;
}

TEST(RegexportDevice, AllContributorsWithSixteenSatellites) {
    Device dev;
    prepare(dev);
    const auto t0 = Clock::now();
    const RunResult r = dev.run({REGEXPORT}, {}, 60s);
    const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::cout << "regexport with 16 satellites, 6 drivers, 1 other plug-in: " << ms << " ms\n";
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.err, "");

    // Each contributor's output comes where it ran, after what regexport printed before it.
    const std::string& page = r.out;
    EXPECT_TRUE(page.starts_with("Content-type: text/html\n\n")) << page;
    std::size_t at = 0;
    for (const std::string text :
         {"Generating the file..", "driver port 1", "driver port 2", "driver port 3",
          "driver port 4", "driver port 5", "driver port 6", "other plug-in",
          "<br /> <center>Sic files created<br />"}) {
        const std::size_t found = page.find(text, at);
        ASSERT_NE(found, std::string::npos) << text << "\n" << page;
        at = found;
    }
    EXPECT_TRUE(page.ends_with("value=\"Back\"> <br /> <br /></center>")) << page;

    const std::string table = dev.read_file(TABLE);
    const test::SicCheck t = test::check_sic(table);
    ASSERT_EQ(t.error, "") << table;
    // The local slot's zone(s), one zone per satellite, six drivers and the other plug-in,
    // numbered from 0 across all of them.
    const std::vector<int> numbers = zone_numbers(t.zones);
    ASSERT_GE(numbers.size(), 1u + 16 + 7);
    for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i));
    EXPECT_NE(table.find("\"Range_IDMin\" type = \"int\">'55'"), std::string::npos);
    EXPECT_NE(table.find("\"Range_IDMin\" type = \"int\">'325'"), std::string::npos);  // sat 16
    EXPECT_NE(table.find("\"Range_IDMax\" type = \"int\">'342'"), std::string::npos);  // REAL

    const std::string dict = dev.read_file(DICTIONARY);
    const test::SicCheck d = test::check_sic(dict);
    ASSERT_EQ(d.error, "") << dict;
    for (const std::string name : {"'PLANT-7_OMU_STATUS'", "'PLANT-7_DEVICE_STATUS'", "'Flow _1_'",
                                   "'PLANT-7_SAT_16 STATUS'", "'EXT_406'", "'EXT_500'"})
        EXPECT_NE(dict.find(name), std::string::npos) << name;
    EXPECT_EQ(dev.read_file(INFO), std::to_string(numbers.size()) + "\r\n501\r\n");

    for (const char* file : {TABLE, DICTIONARY}) {
        const test::XmlRead xml = test::read_xml(dev.host_path(file));
        EXPECT_TRUE(xml.ok) << file << ": " << xml.error;
    }
}

// A text as a technician may type it, an ampersand, a control character, a Latin-1 byte and a
// UTF-8 character cut by the device name's limit: both files stay XML and every name reads as
// the text with '_' in place of what XML cannot take.
TEST(RegexportDevice, LabelsAndNamesThatXmlWouldRefuse) {
    Device dev;
    prepare(dev);
    const std::string label = "Pump 1 & 2 <A>";
    dev.write_file("/home/omu/labels.lbl", label +
                                               "\nT \xB0"
                                               "C\x01\n");
    // 23 characters and the first byte of a degree sign are the 24 the export keeps.
    dev.write_file("/home/omu/core.cfg",
                   "1\n2\n3\n4\n5\n6\n7\nR&D <Plant> 7 ABCDEFGHI\xC2\xB0\n9\n");
    std::array<std::string, sat::CHANNELS> labels;
    labels.fill("ch");
    labels[0] = label;
    labels[1] = "Fl\xC3\xBCssigkeit \xEF\xBF\xBF";
    test::MeasuringCfg m;
    m.labels = labels;
    ASSERT_TRUE(test::write_measuring_cfg(dev.host_path("/home/omu/sat"), m));

    const RunResult r = dev.run({REGEXPORT}, {}, 60s);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.out.find("Sic files created"), std::string::npos) << r.out;

    const test::XmlRead table = test::read_xml(dev.host_path(TABLE));
    EXPECT_TRUE(table.ok) << table.error;
    const test::XmlRead dict = test::read_xml(dev.host_path(DICTIONARY));
    ASSERT_TRUE(dict.ok) << dict.error;
    const auto has = [&dict](const std::string& value) {
        return std::find(dict.values.begin(), dict.values.end(), value) != dict.values.end();
    };
    const std::string device = "R_D _Plant_ 7 ABCDEFGHI_";
    for (const std::string& value : std::vector<std::string>{
             "ID\t'Pump 1 _ 2 _A_'", "Script\t'Pump 1 _ 2 _A_'", "ID\t'T _C_'",
             "DD\t'" + device + "_OMU_STATUS'", "ID\t'" + device + "_DEVICE_RUNNING'",
             "Script\t'" + device + "_OMU_FAULT'", "DD\t'R_D _Plant_ 7 ABCDEFGHI\xC2\xB0_SAT_1'",
             "ID\t'R_D _Plant_ 7 ABCDEFGHI\xC2\xB0_SAT_1 STATUS'", "ID\t'Fl\xC3\xBCssigkeit _'"})
        EXPECT_TRUE(has(value)) << value;
    // The panel's channel 0 of satellite 1 is the same label.
    EXPECT_EQ(std::count(dict.values.begin(), dict.values.end(), "ID\t'Pump 1 _ 2 _A_'"), 2);
}

TEST(RegexportDevice, RefusedNamesAndAHangingPlugin) {
    Device dev;
    const RunResult version = dev.run({REGEXPORT, "--version"});
    EXPECT_EQ(version.out, "\nregexport\nVersion:0.0.1\n");
    EXPECT_FALSE(dev.file_exists(TABLE));
    prepare(dev);
    dev.write_file("/var/www/ai-plugin", "../x\n");
    dev.run({"/bin/rm", "/var/www/serial_3"});
    dev.write_file("/var/www/plug-in/others/hang", "#!/bin/sh\nexec sleep 100\n");
    chmod_x(dev, "/var/www/plug-in/others/hang");

    const auto t0 = Clock::now();
    const RunResult r = dev.run({REGEXPORT}, {}, 60s);
    const auto elapsed = Clock::now() - t0;
    EXPECT_GE(elapsed, 10s);
    EXPECT_LT(elapsed, 20s);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.out.find("Generating the file.."), std::string::npos);
    EXPECT_EQ(r.out.find("driver port"), std::string::npos);
    EXPECT_NE(r.out.find("other plug-in"), std::string::npos);
    EXPECT_NE(r.out.find("<br /><center>Stopped after 10 s: /var/www/plug-in/others/hang</center>"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Sic files created"), std::string::npos);

    // The satellites' zones start from 0, not from what the earlier export left.
    const test::SicCheck t = test::check_sic(dev.read_file(TABLE));
    ASSERT_EQ(t.error, "");
    ASSERT_FALSE(t.zones.empty());
    EXPECT_EQ(t.zones.front(), "Zone0");
    EXPECT_NE(dev.read_file(TABLE).find("<SI name = \"Zone0\" type = \"list\">\n         <SI "
                                        "name = \"Base\" type = \"int\">'0'</SI>\n         <SI "
                                        "name = \"Range_IDMin\" type = \"int\">'55'"),
              std::string::npos);
    EXPECT_EQ(test::check_sic(dev.read_file(DICTIONARY)).error, "");
}

}  // namespace
}  // namespace omu::harness
