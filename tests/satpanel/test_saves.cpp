// The saves and the uninstall on fixture files: what reaches sat.omu, sat_f_r.omu, sat_user.omu
// and the configuration file, the result pages, and the reload script started only after a
// success.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "os/file_lock.h"
#include "sat/settings.h"
#include "sat_cfg.h"
#include "saves.h"
#include "temp_dir.h"

namespace omu::satpanel {
namespace {

using namespace std::chrono_literals;

// Every value is followed by the separator, the last one too: tokens(3, "1") gives "1?1?1?".
std::string tokens(int n, const std::string& v) {
    std::string out;
    for (int i = 0; i < n; ++i) out += v + "?";
    return out;
}

// Calls the request functions directly, without a device or a CGI process, on files in a temporary
// directory. A test fills words, calls run and then looks at the files.
struct Saves : testing::Test {
    test::TempDir dir;
    Files files;
    std::vector<std::string> words;

    void SetUp() override {
        files.sat_omu = dir.file("sat.omu");
        files.sat_user_omu = dir.file("sat_user.omu");
        files.sat_f_r_omu = dir.file("sat_f_r.omu");
        files.cfg_dir = dir.file("sat");
        files.reload_script = dir.file("reload_omu.cgi");
        std::vector<std::uint8_t> omu(sat::SAT_OMU_SIZE, 0);
        // Marks in record 2, the one the save and uninstall tests use, in bytes that the uninstall
        // has to leave alone. sat_user.omu gets the same ones.
        for (std::size_t b : {3u, 4u, 6u, 7u, 8u}) omu[2 * sat::SAT_RECORD_SIZE + b] = 0x5A;
        dir.write("sat.omu", omu);
        dir.write("sat_user.omu", omu);
        // The filler is nonzero so that a stored 0x00 can be told from a byte that was never
        // written.
        dir.write("sat_f_r.omu", std::vector<std::uint8_t>(sat::SAT_F_R_SIZE, 0x11));
        // The script leaves a file behind as the sign that it ran.
        dir.write("reload_omu.cgi", "#!/bin/sh\necho run >> " + dir.file("reloaded") + "\n");
        ::chmod(files.reload_script.c_str(), 0755);
    }
    std::string run(std::string (*request)(const Request&, std::span<const char* const>,
                                           const Files&),
                    const Request& r) {
        // The pointers refer to the strings in words, so words must not change during the call.
        // The span carries the count, and no null pointer ends the list.
        std::vector<const char*> argv;
        for (const auto& w : words) argv.push_back(w.c_str());
        return request(r, argv, files);
    }
    // The script runs on its own after the request returns, hence up to 200 tries of 10 ms, about
    // 2 s. Tests that expect no reload pause for 100 ms and look once, as waiting here would cost
    // the full time.
    bool reloaded() const {
        for (int i = 0; i < 200 && !file_exists(dir.file("reloaded")); ++i)
            std::this_thread::sleep_for(10ms);
        return file_exists(dir.file("reloaded"));
    }
    // Returns a copy of the file. A record is a view into such an array, so callers keep the array
    // in a variable for as long as they use the record.
    sat::SatOmuBytes omu(const std::string& name = "sat.omu") const {
        sat::SatOmuBytes b{};
        EXPECT_EQ(sat::load_settings_file(dir.file(name), b), sat::Load::ok);
        return b;
    }
};

// A complete save for index 2: in the first list the ninth token is the type, 2, and the tenth the
// number of samples, 16. The last list switches channel 1 off.
std::vector<std::string> new_pt100_words() {
    return {"satpanel.cgi",      "2",
            "save_conf_new_sat", "1?0?2?1?0?0?255?254?2?16?0?0?0?0?0?0?0?",
            "Sat PT100",         "notes",
            tokens(48, "3"),     tokens(48, "4"),
            tokens(6, "5"),      "1?0?2?0?",
            "1?0?2?0?3?0?4?0?",  tokens(8, "3"),
            tokens(8, "lbl"),    "1",
            "0?1?0?0?0?0?0?0?"};
}

TEST_F(Saves, NewPt100StoresDisabledChannelsAsMode0) {
    words = new_pt100_words();
    const std::string page = run(save_conf_new_sat, {Action::save_conf_new_sat, 2, 2});
    EXPECT_NE(page.find("Configuration Saved!"), std::string::npos);
    EXPECT_TRUE(reloaded());
    const auto b = omu();
    const sat::ConstSatRecord r = sat::sat_record(b, 2);
    EXPECT_EQ(r.sat_id(), 3);
    EXPECT_EQ(r.sat_type(), 2);
    EXPECT_EQ(r.sat_number_of_samples(), 16);
    EXPECT_EQ(r.sat_float_array(), 1);
    EXPECT_EQ(r.sat_ch_mode(0), 3);
    // The mode list asks for 3 on all eight channels; the entry 1 at position 1 of the last list
    // overrides it for this channel.
    EXPECT_EQ(r.sat_ch_mode(1), 0);  // disabled
    EXPECT_EQ(r.sat_ch_mode(2), 3);
    // The form sends the first value as 1?0?, low byte first, while the file holds 0x00 0x01.
    const auto fr = dir.read_bytes("sat_f_r.omu");
    EXPECT_EQ(fr[24], 0x00);  // rope values high byte first: 1, 2, 3, 4
    EXPECT_EQ(fr[25], 0x01);
    EXPECT_TRUE(file_exists(*sat::sat_cfg_path(2, 2, files.cfg_dir)));
}

// The ninth token is 4, a type that does not exist. The refusal has to come before the first
// write: not even the configuration directory is created.
TEST_F(Saves, UnknownTypeWritesNothingAndDoesNotReload) {
    const auto before = dir.read_bytes("sat.omu");
    words = {"satpanel.cgi", "2", "save_conf_new_sat", "1?0?2?1?0?0?0?0?4?16?", "d", "n"};
    const std::string page = run(save_conf_new_sat, {Action::save_conf_new_sat, 2, 0});
    EXPECT_NE(page.find("Error, Configuration Not Saved!"), std::string::npos);
    EXPECT_EQ(dir.read_bytes("sat.omu"), before);
    EXPECT_FALSE(std::filesystem::exists(files.cfg_dir));
    // Gives a script started by mistake the time to leave its mark.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(file_exists(dir.file("reloaded")));
}

// An uninstall whose type differs from the installed one clears the records but reports failure,
// because the configuration file it looks for is named after the submitted type.
TEST_F(Saves, DeleteWithWrongTypeTextClearsRecordsAndFails) {
    words = {"satpanel.cgi", "2", "save_conf_new_sat", "1?0?2?1?0?0?0?0?3?16?", "Sat OUT", "n"};
    for (int i = 0; i < 14; ++i) words.push_back(tokens(8, "1"));
    words.push_back(tokens(8, "lbl"));
    ASSERT_NE(run(save_conf_new_sat, {Action::save_conf_new_sat, 2, 3}).find("Saved!"),
              std::string::npos);
    const auto installed = omu();
    EXPECT_EQ(sat::sat_record(installed, 2).sat_type(), 3);
    std::filesystem::remove(dir.file("reloaded"));

    words = {"satpanel.cgi", "2", "delete_sat", "1"};
    testing::internal::CaptureStdout();
    const std::string page = run(delete_sat, {Action::delete_sat, 2, 1});
    // The message goes to standard output directly and is not part of the returned page, so it has
    // to be captured.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "errore:-1");
    EXPECT_NE(page.find("Error, Satellite Not Uninstalled!"), std::string::npos);
    for (const char* name : {"sat.omu", "sat_user.omu"}) {
        const auto file = omu(name);
        const auto r = sat::sat_record(file, 2);
        EXPECT_EQ(r.sat_id(), 0) << name;
        EXPECT_EQ(r.sat_type(), 0) << name;
        for (std::size_t b : {3u, 4u, 6u, 7u, 8u}) EXPECT_EQ(r.bytes()[b], 0x5A) << name << b;
    }
    // The file of type 3 is still there, since the request was looking for that of type 1.
    EXPECT_TRUE(file_exists(*sat::sat_cfg_path(2, 3, files.cfg_dir)));

    // Repeating the uninstall with the right type succeeds although the record is already cleared,
    // and removes the file left over.
    words[3] = "3";
    EXPECT_NE(run(delete_sat, {Action::delete_sat, 2, 3}).find("Satellite Uninstalled!"),
              std::string::npos);
    EXPECT_FALSE(file_exists(*sat::sat_cfg_path(2, 3, files.cfg_dir)));
    EXPECT_TRUE(reloaded());
}

// Covers both outcomes of the wait for the lock: a holder that outlasts it, and one that lets go
// in time.
TEST_F(Saves, SettingsLockHeldElsewhereIsWaitedForThenFails) {
    // Another writer between its read and its replace of sat.omu (the lock is taken on its own
    // descriptor, which conflicts with the request's as another process's would).
    words = new_pt100_words();
    const auto before = dir.read_bytes("sat.omu");
    {
        // Held until the end of the block, so the request below cannot get the lock at any moment
        // of its wait.
        const os::Fd held = os::lock_settings_file(files.sat_omu);
        ASSERT_TRUE(held);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_NE(run(save_conf_new_sat, {Action::save_conf_new_sat, 2, 2}).find("Not Saved!"),
                  std::string::npos);
        // The lower bound shows that the request waited its full time and did not give up at the
        // first try.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, os::SETTINGS_LOCK_WAIT);
    }
    EXPECT_EQ(dir.read_bytes("sat.omu"), before);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(file_exists(dir.file("reloaded")));

    // A holder that lets go within the wait: the request writes after it.
    auto held = std::make_unique<os::Fd>(os::lock_settings_file(files.sat_omu));
    // The 200 ms must stay below SETTINGS_LOCK_WAIT, or the save would fail as in the first half.
    std::thread release([&held] {
        std::this_thread::sleep_for(200ms);
        held.reset();
    });
    EXPECT_NE(run(save_conf_new_sat, {Action::save_conf_new_sat, 2, 2}).find("Saved!"),
              std::string::npos);
    // The thread refers to the local variable held, so it must have ended before that goes out of
    // scope.
    release.join();
    const auto after = omu();
    EXPECT_EQ(sat::sat_record(after, 2).sat_type(), 2);
}

// A settings file one byte short is refused as a whole, and the failed save starts no reload.
TEST_F(Saves, ShortSettingsFileFailsEverySave) {
    dir.write("sat.omu", std::vector<std::uint8_t>(sat::SAT_OMU_SIZE - 1, 0));
    words = {"satpanel.cgi", "0", "save_conf_sat", "1", "d", "n", tokens(8, "1"),
             tokens(8, "x"), "0"};
    EXPECT_NE(run(save_conf_sat, {Action::save_conf_sat, 0, 1}).find("Not Saved!"),
              std::string::npos);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(file_exists(dir.file("reloaded")));
}

}  // namespace
}  // namespace omu::satpanel
