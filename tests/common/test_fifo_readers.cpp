// A FIFO put in place of a file that a program reads from /home/omu or /var/www reads as a
// missing file, at once: a FIFO without a writer would otherwise hold the program in open().
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "device/config_file.h"
#include "device/plugins.h"
#include "device/shared_memory.h"
#include "os/cli.h"
#include "os/files.h"
#include "os/report.h"
#include "sat/line_case.h"
#include "sat/settings.h"
#include "temp_dir.h"

using namespace omu;

TEST(FifoInPlaceOfAFile, ReadsAsMissingAtOnce) {
    struct Case {
        const char* name;  // the FIFO's name in the directory
        std::function<void(const test::TempDir&)> read_as_missing;
    };
    const Case cases[] = {
        {"f", [](const auto& d) { EXPECT_FALSE(read_file_prefix(d.file("f"), 10)); }},
        {"float_enabled",
         [](const auto& d) { EXPECT_EQ(is_float_enabled(d.file("float_enabled").c_str()), 1); }},
        {"obs.cfg",
         [](const auto& d) {
             EXPECT_EQ(plugins::obs_total_bytes(plugins::read_obs(d.file("obs.cfg"))), 0);
         }},
        {"serial_1", [](const auto& d) { EXPECT_FALSE(plugins::driver_programs(d.path())); }},
        {"sat_1_1.cfg",
         [](const auto& d) { EXPECT_FALSE(ConfigFile().read(d.file("sat_1_1.cfg"))); }},
        {"sat_gpio.prop",
         [](const auto& d) {
             int ge = 0, as = 0;
             EXPECT_EQ(
                 read_sat_gpio_file(&ge, &as, cli::stdout_report(), {}, d.file("sat_gpio.prop")),
                 -1);
         }},
        {"core.cfg",
         [](const auto& d) {
             int major = 0;
             EXPECT_EQ(read_omu_version(&major, cli::stdout_report(), d.file("core.cfg")), -1);
         }},
        {"sat.omu",
         [](const auto& d) {
             sat::SatOmuBytes bytes{};
             EXPECT_EQ(sat::load_settings_file(d.file("sat.omu"), bytes), sat::Load::missing);
             // The daemon does not take it for a missing file to create: it cannot open it.
             sat::Settings st;
             os::TextReport report;
             EXPECT_EQ(sat::read_settings(st, report, false, d.file("sat.omu")), 0);
             EXPECT_EQ(report.text(), "fp == null; create file sat.omu\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ASSERT_EQ(::mkfifo(dir.file(c.name).c_str(), 0666), 0);
        ::alarm(10);  // a reader that blocks ends the test here
        c.read_as_missing(dir);
        ::alarm(0);
    }
}

// A configuration file beyond any the device writes is refused before it is parsed; one at the
// limit is read.
TEST(ConfigFileSize, OversizedFileIsRefusedUnparsed) {
    const test::TempDir d;
    std::string text = "A = 1;\n";
    text.resize(static_cast<std::size_t>(MAX_CONFIG_FILE_SIZE), ' ');
    d.write("at_limit.cfg", text);
    EXPECT_TRUE(ConfigFile().read(d.file("at_limit.cfg")));
    d.write("over.cfg", text + " ");
    EXPECT_FALSE(ConfigFile().read(d.file("over.cfg")));
}
