// Texts from files reach the device's pages escaped and its export files sanitised, checked once
// for all of them: the same hostile text (quotes, angle brackets, an ampersand, a control
// character) as a local label, a satellite's description and channel labels, and the device
// name, through the local inputs page, the satellite page, the plug-in's viewer and the register
// export with its contributors.
#include <gmock/gmock.h>

#include <algorithm>
#include <string>

#include "harness.h"
#include "local/settings.h"
#include "page_parser.h"
#include "sat/cfg.h"
#include "sat/settings.h"
#include "sat_cfg_files.h"

namespace omu::harness {
namespace {

using namespace omu::sat;
using testing::HasSubstr;
using testing::Not;

const std::string HOSTILE = "x\"'><script>alert(1)</script>&amp;\x01y";

// The hostile text must not reach a page as markup: with it the parser finds the same elements
// and the same faults of nesting as with a plain text, no script element, and the text only as
// the characters it is.
void expect_escaped(const std::string& name, const std::string& plain, const std::string& page) {
    SCOPED_TRACE(name);
    EXPECT_THAT(page, Not(HasSubstr("<script>alert")));
    EXPECT_THAT(page, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;&amp;amp;"));
    const auto with_plain = test::parse_page(plain);
    const auto with_hostile = test::parse_page(page);
    ASSERT_FALSE(with_hostile.empty());
    EXPECT_EQ(with_hostile.back(), "ok");
    EXPECT_EQ(test::items(with_hostile, "error "), test::items(with_plain, "error "));
    EXPECT_EQ(test::items(with_hostile, "input ").size(), test::items(with_plain, "input ").size());
    EXPECT_EQ(test::items(with_hostile, "row ").size(), test::items(with_plain, "row ").size());
}

// An export file takes the text without any of the characters that would end its quoted value
// or open markup, and without control characters.
void expect_sanitised(const std::string& name, const std::string& file) {
    SCOPED_TRACE(name);
    EXPECT_THAT(file, HasSubstr("alert"));
    for (std::size_t at = file.find("alert"); at != std::string::npos;
         at = file.find("alert", at + 1)) {
        // The quoted value the text sits in is closed by its own quote only.
        const std::size_t open = file.rfind('\'', at);
        const std::size_t close = file.find('\'', at);
        ASSERT_NE(open, std::string::npos);
        ASSERT_NE(close, std::string::npos);
        EXPECT_EQ(file.substr(open + 1, close - open - 1).find_first_of("<>\x01"),
                  std::string::npos);
    }
}

void prepare(Device& dev, const std::string& text) {
    // Slot A with its converter, channels in mode 1; satellite 1 an AI satellite.
    local::Adc8OmuBytes adc8{};
    const local::Adc8Record r{std::span<std::uint8_t, local::SETTINGS_FILE_SIZE>(adc8)};
    r.set_hardware_id(0, 0x41);
    for (int c = 0; c < 8; ++c) r.set_channel_mode(c, 1);
    dev.write_file("/home/omu/adc8.omu",
                   std::string_view(reinterpret_cast<const char*>(adc8.data()), adc8.size()));
    dev.write_file("/home/omu/labels.lbl", text + "\n" + text + "\n");
    dev.write_file("/home/omu/float_enabled", "0\n");
    dev.write_file("/home/omu/core.cfg", "1\n2\n3\n4\n5\n6\n7\n" + text + "\n9\n");
    sat::SatOmuBytes sats{};
    const sat::SatRecord s = sat::sat_record(sats, 0);
    s.set_sat_id(1);
    s.set_sat_type(sat::TYPE_AI);
    for (int c = 0; c < 8; ++c) s.set_sat_ch_mode(c, 1);
    dev.write_file("/home/omu/sat.omu", std::string(sats.begin(), sats.end()));
    dev.write_file("/home/omu/sat_user.omu", std::string(sat::SAT_OMU_SIZE, '\0'));
    dev.write_file("/home/omu/sat_f_r.omu", std::string(sat::SAT_F_R_SIZE, '\0'));
    dev.write_file("/var/www/ai-plugin", "linear.cgi\n");

    std::array<std::string, sat::CHANNELS> labels;
    labels.fill(text);
    test::MeasuringCfg m;
    m.short_description = text;
    m.description = text;
    m.labels = labels;
    ASSERT_TRUE(test::write_measuring_cfg(dev.host_path(SAT_CFG_DIR), m));
}

// The pages of a device whose files hold text.
std::vector<std::pair<std::string, std::string>> pages(const std::string& text) {
    Device dev;
    prepare(dev, text);
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"/var/www/cgi/config.cgi"},
          {"/var/www/cgi/satpanel.cgi", "0", "new_0"},
          {"/var/www/plug-in/ai/linear.cgi", "-v"}}) {
        const RunResult r = dev.run(argv);
        EXPECT_EQ(r.status, 0) << r.output;
        out.emplace_back(argv[0] + (argv.size() > 1 ? " " + argv.back() : ""), r.out);
    }
    const RunResult exported = dev.run({"/var/www/cgi/regexport.cgi"}, {}, 60s);
    EXPECT_EQ(exported.status, 0) << exported.output;
    out.emplace_back("regexport.cgi", exported.out);
    out.emplace_back("dictionary.sic", dev.read_file("/var/www/dictionary.sic"));
    out.emplace_back("registertable.sic", dev.read_file("/var/www/registertable.sic"));
    return out;
}

TEST(HostileTexts, PagesEscapeThemAndTheExportSanitisesThem) {
    const auto plain = pages("Flow");
    const auto hostile = pages(HOSTILE);
    ASSERT_EQ(plain.size(), hostile.size());
    for (std::size_t i = 0; i < 3; ++i)
        expect_escaped(hostile[i].first, plain[i].second, hostile[i].second);
    EXPECT_THAT(hostile[3].second, Not(HasSubstr("<script>alert")));
    expect_sanitised("dictionary.sic", hostile[4].second);
    EXPECT_THAT(hostile[5].second, Not(HasSubstr("<script")));
}

}  // namespace
}  // namespace omu::harness
