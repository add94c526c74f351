// The web backends' request handling: form fields, the plug-in runner's command line, the panel
// bridge's refusals, the local save's files and the reload's choice of daemons.
#include <gtest/gtest.h>

#include "backend/local_save.h"
#include "backend/reload.h"
#include "backend/request.h"

namespace omu::web {
namespace {

TEST(WebRequest, FormFieldsAndJavaScriptEscapes) {
    const auto f = parse_form("w=0&w=new_1&cmd=%20-s%20%22a%20b%22&x=1+2&&empty=");
    ASSERT_TRUE(f);
    EXPECT_EQ(fields_named(*f, "w"), (std::vector<std::string>{"0", "new_1"}));
    EXPECT_EQ(field(*f, "cmd"), " -s \"a b\"");
    EXPECT_EQ(field(*f, "x"), "1 2");
    EXPECT_EQ(field(*f, "empty"), "");
    for (const char* bad : {"a=%2", "a=%zz", "a=%00"}) EXPECT_FALSE(parse_form(bad)) << bad;

    // escape() of the pages' command: %XX and %uXXXX, a lone surrogate or a NUL refused.
    EXPECT_EQ(js_unescape("%20-s%20%22%u00e9%22"), " -s \"\xc3\xa9\"");
    EXPECT_EQ(js_unescape("%ud83d%ude00"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(js_unescape("100%"), "100%");
    for (const char* bad : {"%ud83d", "%ude00", "%00", "%u0000"}) EXPECT_FALSE(js_unescape(bad));
}

TEST(WebRequest, CommandWordsSplitOutsideQuotes) {
    EXPECT_EQ(split_command(" -s \"1.5\" \"\"  \"a b\"x"),
              (std::vector<std::string>{"-s", "1.5", "", "a bx"}));
    EXPECT_EQ(split_command(""), std::vector<std::string>{});
    EXPECT_FALSE(split_command("-s \"open"));
}

TEST(WebRequest, OnlyPlainPluginNamesAndKnownPanelRequests) {
    EXPECT_TRUE(is_plugin_name("ai/linear.cgi"));
    for (const char* bad : {"", "/ai/linear.cgi", "ai/../x", "ai//x", "ai/", "a b", ".."})
        EXPECT_FALSE(is_plugin_name(bad)) << bad;

    EXPECT_TRUE(panel_arguments({"15", "renew_status"}));
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"0"},
        {"16", "new_1"},
        {"-1", "new_1"},
        {"1x", "new_0"},
        {"0", "-g"},
        {"0", "--version"},
        {"", "new_1"},
        std::vector<std::string>(MAX_PANEL_WORDS + 1, "0")};
    for (const auto& words : refused) EXPECT_FALSE(panel_arguments(words));
}

std::string numbers(std::size_t n, int v) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (i ? "-" : "") + std::to_string(v);
    return s;
}

TEST(WebLocalSave, PageFieldsBecomeThePendingHeaderAndLabels) {
    local::Adc8OmuBytes current{};
    current[local::ADC8_CHANNEL_MODES + 1] = 12;  // a code without select keeps its code
    Fields f = {{"s_cfg", "0-100-7-255-0"}, {"f_cfg", numbers(192, 3)}, {"float_enabled", "0"}};
    for (int a = 1; a <= 3; ++a)
        for (int j = 0; j < 8; ++j) {
            if (a == 1 && j == 1) continue;
            const std::string s = "_" + std::to_string(a) + "_" + std::to_string(j);
            f.push_back({"type" + s, a == 1 && j == 0 ? "6" : "1"});
            f.push_back({"label" + s, "L" + s});
        }
    const auto save = parse_local_save(f, current);
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->float_layout);
    EXPECT_EQ(save->header_file[1], 100);
    EXPECT_EQ(save->header_file[2], 7);
    EXPECT_EQ(save->header_file[local::ADC8_CHANNEL_MODES], 6);
    EXPECT_EQ(save->header_file[local::ADC8_CHANNEL_MODES + 1], 12);
    EXPECT_EQ(save->header_file[local::SETTINGS_FILE_SIZE - 1], 3);
    EXPECT_FALSE(save->labels[1]);

    // Lines 0..23 rewritten (channel 1 kept), every further line kept as it was.
    std::string old;
    for (int i = 0; i < 30; ++i) old += "old" + std::to_string(i) + "\r\n";
    const std::string merged = merge_labels(old, save->labels);
    EXPECT_TRUE(merged.starts_with("L_1_0\nold1\nL_1_2\n")) << merged;
    EXPECT_NE(merged.find("L_3_7\nold24\n"), std::string::npos);
    EXPECT_TRUE(merged.ends_with("old29\n"));

    // Any bad field refuses the whole save.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"s_cfg", "0-100-7-255"},
        {"s_cfg", "0-100-7-255-256"},
        {"f_cfg", numbers(191, 0)},
        {"float_enabled", "2"},
        {"type_2_3", "x"},
        {"label_2_3", "a\nb"},
        {"label_3_0", std::string(300, 'a')}};
    for (const auto& [name, value] : bad) {
        Fields g = f;
        for (auto& [n, v] : g)
            if (n == name) v = value;
        EXPECT_FALSE(parse_local_save(g, current)) << name << "=" << value;
    }
}

TEST(WebReload, OnlyDaemonsStartedBeforeTheirFilesChangedRestart) {
    const std::vector<Daemon> daemons = {
        {"adc8.out", {"a"}}, {"sat.out", {"s"}}, {"linear.cgi", {"l"}}, {"gone", {"g"}}};
    const auto changed = [](const Daemon& d) -> std::optional<double> {
        if (d.name == "adc8.out") return 100.0;
        if (d.name == "sat.out") return 50.0;
        return std::nullopt;
    };
    const auto started = [](const std::string& name) -> std::vector<double> {
        if (name == "adc8.out") return {120.0, 90.0};  // an older instance still runs
        if (name == "sat.out" || name == "linear.cgi") return {60.0};
        return {};
    };
    EXPECT_EQ(stale_daemons(daemons, changed, started), std::vector<std::string>{"adc8.out"});
    for (const Daemon& d : device_daemons()) EXPECT_NE(d.name, "server.out");
}

}  // namespace
}  // namespace omu::web
