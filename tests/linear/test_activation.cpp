// The save: linear.cfg, the plug-in stopped, the activation files and the pages printed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "activation.h"
#include "fakes.h"
#include "os/file_lock.h"
#include "temp_dir.h"

using namespace omu;
using namespace omu::linear;

namespace {

// The cases also fix the order of the steps: line ends are dropped first and the name is judged
// afterwards, so "\r\n\r\n" counts as empty and "oth\rer\n.cgi" passes as "other.cgi". The
// comparison with "linear" is by prefix and minds the case, hence "Linear.cgi" is stopped and
// "linear_v2.cgi" is not.
TEST(LinearPluginToStop, OnlyAnotherPlainProgramName) {
    struct Case {
        std::optional<std::string> file;
        std::optional<std::string> stopped;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},  // no file
        {"", std::nullopt},            // empty
        {"\n", std::nullopt},          // an empty line
        {"\r\n\r\n", std::nullopt},
        {"linear.cgi\n", std::nullopt},  // this plug-in
        {"linear", std::nullopt},
        {"linear_v2.cgi", std::nullopt},  // begins with "linear"
        {"other.cgi\n", "other.cgi"},
        {"other.cgi\r\n", "other.cgi"},
        {"oth\rer\n.cgi", "other.cgi"},  // line ends dropped wherever they are
        {"Linear.cgi", "Linear.cgi"},
        {"../x", std::nullopt},  // not a plain file name
        {"a;b", std::nullopt},
        {"a b", std::nullopt},
        {"/var/www/plug-in/ai/other.cgi", std::nullopt},
        {"..", std::nullopt},
        {std::string(255, 'p'), std::string(255, 'p')},
        {std::string(256, 'p'), std::nullopt},  // longer than a file name can be
        {std::string(300, 'p') + "\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plugin_to_stop(c.file), c.stopped) << (c.file ? *c.file : "(no file)");
}

// A file that cannot be examined gives 0, which no expected mode here equals, so a missing file
// fails the check. The mask keeps the set-id and sticky bits, so a match with 0755 also means that
// these are off.
unsigned int mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Each test saves into its own directory. The stop callback only records names, so no process is
// touched, and the time spent waiting for the lock is read from the fixture's clock.
class LinearSave : public testing::Test {
  protected:
    void SetUp() override {
        // Only the configuration's directory is made here; a test that needs an active plug-in or
        // an earlier file writes it itself.
        std::filesystem::create_directories(dir.file("plug-in/cfg"));
        files.linear_cfg = dir.file("plug-in/cfg/linear.cfg");
        files.ai_plugin = dir.file("ai-plugin");
        files.ai_plugin_sh = dir.file("ai-plugin.sh");
        // The first 4 * CHANNELS values are the ranges, four to a channel, and the rest the
        // enables. Value i is i + 0.5, so a number found in the file tells its place: channel
        // 151's out_max is value 151 * 4 + 3 = 607, thus 607.5. The double quotes are part of each
        // value.
        for (std::size_t i = 0; i < SAVE_VALUES; ++i)
            values.push_back(i < 4 * CHANNELS ? "\"" + std::to_string(i) + ".5\"" : "\"1\"");
    }
    // The views point into the strings of values and are made anew for each call, so a test may
    // resize values between saves. Names add up in stopped until a test clears it.
    std::string save() {
        const std::vector<std::string_view> v(values.begin(), values.end());
        return save_request(
            v, files, [this](const std::string& name) { stopped.push_back(name); }, clock);
    }

    test::TempDir dir;
    Files files;
    std::vector<std::string> values;
    std::vector<std::string> stopped;
    test::FakeClock clock;
};

TEST_F(LinearSave, WritesTheConfigurationStopsTheOtherPluginAndActivatesLinear) {
    dir.write("ai-plugin", "other.cgi\n");
    dir.write("ai-plugin.sh", "#!/bin/bash\n/var/www/plug-in/ai/other.cgi -r &\n");
    ASSERT_EQ(::chmod(files.ai_plugin_sh.c_str(), 0644), 0);

    EXPECT_EQ(save(), SAVED_PAGE);
    // The comparison above would hold for any text of the constant, so its beginning and end are
    // checked too.
    EXPECT_TRUE(SAVED_PAGE.starts_with("<center><br><b>Configuration saved.</b> <br />To start"));
    EXPECT_TRUE(SAVED_PAGE.ends_with(" <br /><br /></center>\n"));
    EXPECT_EQ(stopped, (std::vector<std::string>{"other.cgi"}));

    const auto cfg = dir.read_bytes("plug-in/cfg/linear.cfg");
    // 152 channels * 4 floats * 4 bytes = 2432 bytes of ranges, then one enable byte per channel:
    // 2432 + 152 = 2584.
    ASSERT_EQ(cfg.size(), 2584u);
    // Channel 0's in_min 0.5 (0x3F000000), channel 151's out_max 607.5 (0x4417E000), enables 1.
    EXPECT_EQ(std::vector<std::uint8_t>(cfg.begin(), cfg.begin() + 4),
              (std::vector<std::uint8_t>{0x3F, 0x00, 0x00, 0x00}));
    // Value 607 starts at byte 607 * 4 = 2428, its most significant byte first.
    EXPECT_EQ(std::vector<std::uint8_t>(cfg.begin() + 2428, cfg.begin() + 2432),
              (std::vector<std::uint8_t>{0x44, 0x17, 0xE0, 0x00}));
    EXPECT_TRUE(std::all_of(cfg.begin() + 2432, cfg.end(), [](std::uint8_t b) { return b == 1; }));

    EXPECT_EQ(dir.read("ai-plugin"), "linear.cgi\n");
    EXPECT_EQ(dir.read("ai-plugin.sh"), "#!/bin/bash\n/var/www/plug-in/ai/linear.cgi -r &\n");
    // Executable, although the file it replaced was not.
    EXPECT_EQ(mode_of(files.ai_plugin_sh), 0755u);

    // Saving again while linear is the active plug-in stops nothing.
    stopped.clear();
    values.resize(5);  // missing values count as 0
    EXPECT_EQ(save(), SAVED_PAGE);
    EXPECT_TRUE(stopped.empty());
    // The five values fill channel 0 and channel 1's in_min. The save before stored every channel,
    // so equality also shows that a short save keeps nothing of the earlier file.
    LinearConfig five;
    five.range[0] = {0.5f, 1.5f, 2.5f, 3.5f};
    five.range[1].in_min = 4.5f;
    const CfgBytes want = encode_linear_cfg(five);
    EXPECT_EQ(dir.read_bytes("plug-in/cfg/linear.cfg"),
              std::vector<std::uint8_t>(want.begin(), want.end()));
}

TEST_F(LinearSave, NewActivationFiles) {
    // No ai-plugin yet: nothing to stop; the start script is created executable.
    ::umask(022);
    EXPECT_EQ(save(), SAVED_PAGE);
    EXPECT_TRUE(stopped.empty());
    EXPECT_EQ(dir.read("ai-plugin"), "linear.cgi\n");
    EXPECT_EQ(mode_of(files.ai_plugin_sh), 0755u);
    // A plain file's 0666 less the umask 022 set above; with an inherited umask the result would
    // depend on who runs the test.
    EXPECT_EQ(mode_of(files.ai_plugin), 0644u);
}

TEST_F(LinearSave, AConfigurationThatCannotBeWrittenChangesNothing) {
    dir.write("ai-plugin", "other.cgi\n");
    // The missing parent directories make the configuration's write fail, and that comes before
    // the stop and the activation, so the other plug-in stays the active one.
    files.linear_cfg = dir.file("no/such/dir/linear.cfg");
    const std::string page = save();
    EXPECT_EQ(page,
              "Error while saving settings.. <br> Please try again. <center><input "
              "type=\"button\" onclick=\"window.location.href = 'inputs-configuration.php';\" "
              "class=\"btn_green\" onmouseover=\"this.className='btn_green_hover'\" "
              "onmouseout=\"this.className='btn_green'\" value=\"Back\"> <br /> <br /></center> "
              "\n\n");
    EXPECT_TRUE(stopped.empty());
    EXPECT_EQ(dir.read("ai-plugin"), "other.cgi\n");
    EXPECT_FALSE(std::filesystem::exists(files.ai_plugin_sh));
}

TEST_F(LinearSave, AStartScriptThatCannotBeWrittenIsNoSuccess) {
    // A directory in the script's place cannot be replaced by a file, whatever rights the test
    // runs with.
    std::filesystem::create_directory(files.ai_plugin_sh);
    EXPECT_EQ(save(), SAVE_ERROR_PAGE);
    // The configuration is already stored when the script fails and is not taken back: the error
    // page does not mean an unchanged linear.cfg.
    EXPECT_EQ(dir.read_bytes("plug-in/cfg/linear.cfg").size(), 2584u);
}

TEST_F(LinearSave, WaitsForAnotherSaveAndThenChangesNothing) {
    dir.write("plug-in/cfg/linear.cfg", std::string("earlier"));
    dir.write("ai-plugin", "other.cgi\n");
    {
        // Held until the end of this block. The test and save() share one process, so the lock
        // must also shut out a second taker within it.
        const os::Fd other = os::lock_settings_file(files.linear_cfg);
        ASSERT_TRUE(other);
        const double t0 = clock.t;
        EXPECT_EQ(save(), SAVE_ERROR_PAGE);
        EXPECT_GT(clock.t - t0, 4.99);  // the lock waited for 5 s
        EXPECT_LT(clock.t - t0, 5.1);
        EXPECT_EQ(dir.read("plug-in/cfg/linear.cfg"), "earlier");
        EXPECT_EQ(dir.read("ai-plugin"), "other.cgi\n");
        EXPECT_FALSE(std::filesystem::exists(files.ai_plugin_sh));
        EXPECT_TRUE(stopped.empty());
    }
    // Once the other save is done, this one goes through.
    EXPECT_EQ(save(), SAVED_PAGE);
    EXPECT_EQ(dir.read_bytes("plug-in/cfg/linear.cfg").size(), 2584u);
    // A single entry, though stopped was not cleared: the save that timed out had stopped nothing.
    EXPECT_EQ(stopped, (std::vector<std::string>{"other.cgi"}));
}

}  // namespace
