/*
 * Checks the GPIO property file, the version lookup in core.cfg, the step that creates a property
 * file when there is none, and the board line on a machine without a driver. Every file path is
 * passed in and points into a temporary directory. Reports go either to stdout, which is captured,
 * or to text sinks, and most are compared word for word. Result codes and out parameters are
 * checked together, because a failing read may still have stored part of what it found.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "os/cli.h"
#include "os/gpio.h"
#include "sat/line_case.h"
#include "temp_dir.h"

using namespace omu;

namespace {

// The whole text expected from genera_sat_gpio_file(1, -1, path), spaces and line ends included,
// so a change in the generated layout fails the round trip test. The two arguments show up in the
// last two lines.
const char* const kPropFile =
    "VERSION = \"1.0\";\n"
    "COMMENTS : \n"
    "{\n"
    "  CASE_0_0 = \"GPIO do not exist, echo case\";\n"
    "  CASE_0_1 = \"GPIO do not exist, autosensing case >= V4\";\n"
    "  CASE_1_0 = \"GPIO exist, no autosensing case <= V3, max485\";\n"
    "  CASE_1_1 = \"GPIO exist, autosensing case <= V3, max13487\";\n"
    "};\n"
    "GPIO_EXIST = 1;\n"
    "AUTOSENSING = -1;\n";

// A nine-line file in which only the sixth line varies, the one the version is taken from. The
// line feed is added here, so an empty argument gives an empty sixth line and not a shorter file.
std::string core_cfg(const std::string& sixth) {
    return "l1\nl2\nl3\nl4\nl5\n" + sixth + "\nl7\nl8\nl9\n";
}

}  // namespace

TEST(PropertyFile, GeneratedTextAndRoundTrip) {
    test::TempDir dir;
    const auto path = dir.file("sat_gpio.prop");
    ASSERT_EQ(genera_sat_gpio_file(1, -1, path), 0);
    EXPECT_EQ(dir.read("sat_gpio.prop"), kPropFile);
    // Start values that the file does not hold, so a read that stores nothing cannot pass.
    int ge = 9, as = 9;
    EXPECT_EQ(read_sat_gpio_file(&ge, &as, cli::stdout_report(), {}, path), 0);
    EXPECT_EQ(ge, 1);
    EXPECT_EQ(as, -1);
    update_sat_gpio_file(1, 0, cli::stdout_report(), path);
    EXPECT_EQ(read_sat_gpio_file(&ge, &as, cli::stdout_report(), {}, path), 0);
    EXPECT_EQ(as, 0);
    // The parent directories do not exist, so the file cannot be created.
    EXPECT_EQ(genera_sat_gpio_file(0, 1, dir.file("no/such/dir")), -1);
}

TEST(PropertyFile, MissingKeysAndBadFiles) {
    test::TempDir dir;
    const auto path = dir.file("sat_gpio.prop");
    int ge = 5, as = 6;
    EXPECT_EQ(read_sat_gpio_file(&ge, &as, cli::stdout_report(), {}, path), -1);  // missing
    dir.write("sat_gpio.prop", "GPIO_EXIST = ;");
    EXPECT_EQ(read_sat_gpio_file(&ge, &as, cli::stdout_report(), {}, path), -1);  // unparsable
    // This text parses but lacks AUTOSENSING. The key that is there is still stored, so ge goes
    // from 5 to 1 while as keeps 6, and -3 tells this case from the -1 of a missing or unparsable
    // file.
    dir.write("sat_gpio.prop", "VERSION = \"1.0\";\nGPIO_EXIST = 1;\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_sat_gpio_file(&ge, &as, cli::stdout_report(), {}, path), -3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sat_gpio.prop read error\n");
    EXPECT_EQ(ge, 1);
    EXPECT_EQ(as, 6);  // kept
    testing::internal::CaptureStdout();
    // The option changes only the message, which now names the key; the result stays -3.
    EXPECT_EQ(read_sat_gpio_file(&ge, &as, cli::stdout_report(), {.name_missing_key = true}, path),
              -3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sat_gpio.prop AUTOSENSING error\n");

    // An update of a file without the key reports and leaves it as it was.
    const std::string before = dir.read("sat_gpio.prop");
    testing::internal::CaptureStdout();
    // The file holds GPIO_EXIST = 1 and the call passes 0, so the unchanged text proves that
    // neither key is written when one is absent.
    update_sat_gpio_file(0, 0, cli::stdout_report(), path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "sat_gpio.prop config_setting_get_member(cfg_root,AUTOSENSING)\n");
    EXPECT_EQ(dir.read("sat_gpio.prop"), before);
}

TEST(CoreConfig, SixthLineVersion) {
    test::TempDir dir;
    const auto path = dir.file("core.cfg");
    int major = -9;
    EXPECT_EQ(read_omu_version(&major, cli::stdout_report(), path), -1);
    struct Case {
        std::string sixth;
        int result, major;
    };
    // The line must start with V or v, otherwise the result is -2 and major keeps -9. The digits
    // after the letter count up to the first other character: "V12" gives 12, and "Vx.1" has none,
    // which is a success with 0.
    for (const Case& c :
         {Case{"V4.1.0", 0, 4}, Case{"v3.9", 0, 3}, Case{"4.1", -2, -9}, Case{"V12", 0, 12},
          Case{"Vx.1", 0, 0}, Case{"", -2, -9}, Case{"V3.1\r", 0, 3}}) {
        dir.write("core.cfg", core_cfg(c.sixth));
        major = -9;
        testing::internal::CaptureStdout();
        EXPECT_EQ(read_omu_version(&major, cli::stdout_report(), path), c.result) << c.sixth;
        // Ends the capture and drops the text; only the result and the number matter in these
        // cases.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(major, c.major) << c.sixth;
    }
    // With no sixth line the read fails with -2, after printing the lines it did get.
    dir.write("core.cfg", "only\ntwo\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_omu_version(&major, cli::stdout_report(), path), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "only\ntwo\n");
}

// This machine has no /dev/gpio, so the board cases without the driver apply.
TEST(CheckGpioFile, CreatesTheUndecidedCase) {
    test::TempDir dir;
    const auto prop = dir.file("sat_gpio.prop");
    const auto core = dir.file("core.cfg");
    struct Case {
        const char* core;  // nullptr: no core.cfg
        int ge, as;
        const char* generated;
        bool asks_driver;  // a board of version 4 or later has none to ask
    };
    const std::string missing = "open /dev/gpio failed: No such file or directory\n";
    // The version decides the autosensing value: 4 gives 1 without asking the driver, 3 gives -2,
    // and no core.cfg or a line without the letter gives -3. GPIO_EXIST is 0 throughout, as the
    // device cannot be opened.
    for (const Case& c : {Case{nullptr, 0, -3, "genera_sat_gpio_file(0, -3)", true},
                          Case{"V4.0", 0, 1, "genera_sat_gpio_file(0, 1)", false},
                          Case{"V3.2", 0, -2, "genera_sat_gpio_file(0, -2)", true},
                          Case{"3.2", 0, -3, "genera_sat_gpio_file(0, -3)", true}}) {
        // Both files must go before each case: a property file left by the case before would be
        // taken as it is, and an old core.cfg would spoil the nullptr case.
        std::remove(prop.c_str());
        std::remove(core.c_str());
        if (c.core) dir.write("core.cfg", core_cfg(c.core));
        int ge = 7, as = 7;
        os::TextReport driver;
        testing::internal::CaptureStdout();
        check_gpio_file_exist(&ge, &as, cli::stdout_report(), driver, {.steps = true}, prop, core);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(driver.text(), c.asks_driver ? missing : "");
        EXPECT_EQ(ge, c.ge);
        EXPECT_EQ(as, c.as);
        EXPECT_NE(out.find("leggo ver\n"), std::string::npos);
        EXPECT_NE(out.find(std::string(c.generated) + "\n"), std::string::npos) << out;
        // The decision must reach the file as well as the out parameters, so it is read back into
        // variables with other start values.
        int rge = 9, ras = 9;
        EXPECT_EQ(read_sat_gpio_file(&rge, &ras, cli::stdout_report(), {}, prop), 0);
        EXPECT_EQ(rge, c.ge);
        EXPECT_EQ(ras, c.as);
    }
    // An existing file is taken as it is.
    int ge = 0, as = 0;
    // Replaces the 0, -3 left by the last case with a pair that no case above yields, so the
    // values can only come from the file.
    genera_sat_gpio_file(1, 0, prop);
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_gpio_file_exist(&ge, &as, cli::stdout_report(), cli::stderr_report(),
                                    {.steps = true}, prop, core),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ge, 1);
    EXPECT_EQ(as, 0);
}

// Without /dev/gpio the line is left undriven: the driver's failure is told once on the sink the
// program gave, however often the bus asks for the line again.
TEST(BoardLine, FailingDriverIsToldOnceOnTheProgramsSink) {
    // The expected texts hold only where the device is absent.
    if (::access(GPIO_DEVICE, F_OK) == 0) GTEST_SKIP() << "this machine has a GPIO driver";
    os::TextReport out;
    os::TextReport err;
    BoardLine line(out, err);
    EXPECT_FALSE(line.init_GPIO_X());
    EXPECT_FALSE(line.init_GPIO_X());
    line.set_gpio_state(1);
    EXPECT_EQ(line.fgpio, -1);
    EXPECT_EQ(err.text(), "open /dev/gpio failed: No such file or directory\n");
    EXPECT_EQ(out.text(), "");

    os::TextReport direct;
    // The free functions remember no earlier failure: each call reports its own, so the text
    // appears twice here, against once for three requests on the BoardLine object.
    EXPECT_EQ(init_GPIO_X(GPIO_LINE, 0, direct), -1);
    EXPECT_EQ(check_GPIO(direct), -1);
    EXPECT_EQ(direct.text(), err.text() + err.text());
}
