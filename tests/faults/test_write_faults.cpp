// Every writer of the device's settings and configuration files under injected faults: a full
// disk, a failed sync or rename, a kill before any of its calls, a directory it may not create
// files in and a kill in the middle of the rewrite in place that this forces. Afterwards each
// file is whole, old or new, or (only after a killed rewrite in place) shorter than its size, so
// that its readers reject it; a reported success means the new content, a reported failure the
// old (but for the files a writer has finished before the step that failed); and no temporary
// file stays behind once the writer runs again. The register export makes its files anew in
// steps: there a file may also be a beginning of the new one, and then the export must say so.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "temp_dir.h"

extern char** environ;

namespace omu::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // name -> content, for every file of the dir

// The settings locks' files hold nothing and stay beside the files they lock.
bool is_lock_file(const fs::path& p) {
    return p.extension() == ".lock";
}

Files snapshot(const TempDir& dir) {
    Files out;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (!is_lock_file(e.path()))
            out[e.path().filename().string()] = dir.read(e.path().filename().string());
    return out;
}

void restore(const TempDir& dir, const Files& files) {
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (!is_lock_file(e.path())) fs::remove(e.path());
    for (const auto& [name, text] : files) dir.write(name, text);
}

// The writer's exit status, 128 + the signal when one ended it.
int run(const std::string& kind, const std::string& path,
        const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    all["LD_PRELOAD"] = FAIL_IO;
    // The preload comes before a sanitizer's runtime, and a killed writer has no leaks to tell.
    all["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
    for (const auto& [k, v] : env) all[k] = v;
    std::vector<std::string> env_text;
    for (const auto& [k, v] : all) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = FILE_WRITER;
    std::vector<char*> argv{prog.data(), const_cast<char*>(kind.c_str()),
                            const_cast<char*>(path.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::map<std::string, int> call_counts(const TempDir& dir, const std::string& kind,
                                       const std::string& path) {
    TempDir counts_dir;
    const std::string counts = counts_dir.file("counts");
    EXPECT_EQ(run(kind, path, {{"OMU_FAIL_COUNT", counts}}), 0);
    std::map<std::string, int> out;
    std::istringstream in(counts_dir.read("counts"));
    std::string name;
    int n = 0;
    while (in >> name >> n) out[name] = n;
    (void)dir;
    return out;
}

std::optional<std::string> content(const Files& files, const std::string& name) {
    const auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    return it->second;
}

struct Writer {
    const char* kind;
    const char* target;  // the file written, or "" when the writer is given the directory
    Files old;
    const char* made_by = nullptr;  // the writer whose result is the old state, if any
    // Files that a failure in a later step may leave new: the linear plug-in's configuration is
    // saved before the plug-in is made the active one.
    std::set<std::string> done_first = {};
    // Made anew in steps (beginning, the contributors' parts, end).
    bool in_steps = false;
    // A file whose absence its readers take for the new content (a zone counter at 0).
    const char* absent_as_new = nullptr;
    // A file that may be new only together with another: the plug-in's name with the start
    // script, so that no cut leaves the device naming a plug-in it does not start.
    std::map<std::string, std::string> new_only_with = {};
};

std::vector<Writer> writers() {
    std::string sat_omu(2576, '\0');
    sat_omu[0] = 1;  // slot 0 installed, an AI satellite
    sat_omu[2] = 1;
    return {
        {"atomic", "file", {{"file", std::string(2000, 'o')}}},
        {"sat_modes", "sat.omu", {{"sat.omu", sat_omu}}},
        {"sat_f_r", "sat_f_r.omu", {{"sat_f_r.omu", std::string(221, '\0')}}},
        {"gpio_prop", "sat_gpio.prop", {{"sat_gpio.prop", "gpio_exist = 0;\nautosensing = 1;\n"}}},
        {"generating", "generating_info.inf", {{"generating_info.inf", "3\n0\n"}}},
        {"sat_install", "sat.omu", {{"sat.omu", std::string(2576, '\0')}}},
        {"sat_recall", "sat.omu", {{"sat.omu", sat_omu}}},
        {"sat_f_r_recall", "sat_f_r.omu", {{"sat_f_r.omu", std::string(221, '\0')}}},
        {"sat_remove", "sat.omu", {{"sat.omu", sat_omu}}},
        {"sat_user_remove", "sat_user.omu", {{"sat_user.omu", std::string(2576, '\x11')}}},
        {"event_add", "", {{"events", "0,/home/omu/a,b,0,1,\n"}, {"events_next_id", "1"}}},
        {"event_enable", "", {{"events", "0,drv,AL,0,1,drv_AL\n1,drv,B,1,1,drv_B\n"}}},
        {"event_mname", "", {{"events", "0,drv,AL,0,1,drv_AL\n1,drv,B,1,1,drv_B\n"}}},
        // The list is emptied before the counter is reset.
        {.kind = "event_clear",
         .target = "",
         .old = {{"events", "0,drv,AL,0,1,drv_AL\n"}, {"events_next_id", "1"}},
         .done_first = {"events"}},
        {"sat_cfg_new", "", {}},
        {"sat_cfg_update", "", {}, "sat_cfg_new"},
        // Another plug-in active before: its name and start script are replaced.
        {.kind = "linear_save",
         .target = "linear.cfg",
         .old = {{"linear.cfg", std::string(2584, '\0')},
                 {"ai-plugin", "other.cgi\n"},
                 {"ai-plugin.sh", "#!/bin/bash\n/var/www/plug-in/ai/other.cgi -r &\n"}},
         .done_first = {"linear.cfg"},
         .new_only_with = {{"ai-plugin", "ai-plugin.sh"}}},
        // The first save of a device without an input plug-in.
        {.kind = "linear_save",
         .target = "",
         .old = {},
         .done_first = {"linear.cfg"},
         .new_only_with = {{"ai-plugin", "ai-plugin.sh"}}},
        {"calibration_reset", "adc8_user.omu", {{"adc8_user.omu", std::string(221, '\x05')}}},
        {"adc8_merge",
         "adc8.omu",
         {{"adc8.omu", std::string(221, '\x01')}, {"adc8_bk.omu", std::string(221, '\x02')}}},
        {.kind = "regexport",
         .target = "",
         .old = {{"registertable.sic", "<?xml an earlier export's table"},
                 {"dictionary.sic", "<?xml an earlier export's dictionary"},
                 {"generating_info.inf", "3\r\n64\r\n"}},
         .in_steps = true,
         .absent_as_new = "generating_info.inf"},
    };
}

TEST(WriteFaults, EachWriterLeavesOldOrNewFilesWhole) {
    for (auto w : writers()) {
        SCOPED_TRACE(std::string(w.kind) + " " + w.target);
        TempDir dir;
        const std::string path = *w.target ? dir.file(w.target) : dir.path();
        restore(dir, w.old);
        if (w.made_by != nullptr) {
            ASSERT_EQ(run(w.made_by, path, {}), 0);
            w.old = snapshot(dir);
        }
        const auto counts = call_counts(dir, w.kind, path);
        const Files fresh = snapshot(dir);
        ASSERT_NE(fresh, w.old);
        // The writer's files, old and new (a merged file's pending part is removed).
        std::set<std::string> names;
        for (const auto& [name, text] : fresh) names.insert(name);
        for (const auto& [name, text] : w.old) names.insert(name);
        int failures_reported = 0;
        for (const auto& [call, count] : counts) {
            for (int n = 1; n <= std::min(count, 8); ++n) {
                for (const char* how : {"kill", "ENOSPC", "EIO"}) {
                    SCOPED_TRACE(call + " " + std::to_string(n) + " " + how);
                    restore(dir, w.old);
                    const int status = run(w.kind, path,
                                           {{"OMU_FAIL_CALL", call},
                                            {"OMU_FAIL_AT", std::to_string(n)},
                                            {"OMU_FAIL_HOW", how}});
                    // Success, a reported failure or the kill: a writer's other answers (a page
                    // that is neither of its two) and crashes are faults of their own.
                    EXPECT_TRUE(status == 0 || status == 1 || status == 128 + SIGKILL) << status;
                    const Files got = snapshot(dir);
                    Files without_temporaries;
                    for (const auto& [name, text] : got)
                        if (names.contains(name)) without_temporaries[name] = text;
                    // Each file on its own: the event list's line may be in while the next-Id
                    // file still has the old number, which its readers allow for.
                    const auto as_new = [&](const std::string& name) {
                        const auto is = content(without_temporaries, name);
                        return is == content(fresh, name) ||
                               (!is && w.absent_as_new != nullptr && name == w.absent_as_new);
                    };
                    for (const auto& name : names) {
                        const auto want = content(fresh, name);
                        const auto is = content(without_temporaries, name);
                        const bool begun = w.in_steps && is && want && want->starts_with(*is);
                        EXPECT_TRUE(is == content(w.old, name) || as_new(name) || begun) << name;
                    }
                    for (const auto& [name, with] : w.new_only_with)
                        EXPECT_TRUE(!as_new(name) || as_new(with)) << name << " without " << with;
                    if (status == 0) {
                        for (const auto& name : names)
                            EXPECT_TRUE(as_new(name))
                                << name << ": " << content(without_temporaries, name).value_or("-");
                    } else if (status == 1) {
                        EXPECT_NE(without_temporaries, fresh);
                        if (!w.in_steps) {
                            for (const auto& name : names) {
                                if (!w.done_first.contains(name)) {
                                    EXPECT_EQ(content(without_temporaries, name),
                                              content(w.old, name))
                                        << name;
                                }
                            }
                        }
                        ++failures_reported;
                    }
                    // The next write takes away what a killed one left.
                    ASSERT_EQ(run(w.kind, path, {}), 0);
                    EXPECT_EQ(snapshot(dir).size(), fresh.size());
                }
            }
        }
        // The faults reached the writer: a full disk is reported, not taken for a save.
        EXPECT_GT(failures_reported, 0);
    }
}

// A directory the writer may not create files in: the file is rewritten in place, with one
// write after the truncation, so a kill leaves the old file or a short one, never a mixed one.
TEST(WriteFaults, RewriteInPlaceLeavesOldNewOrShort) {
    for (const auto& w : writers()) {
        if (!*w.target) continue;  // the event list appends to its file
        SCOPED_TRACE(std::string(w.kind) + " " + w.target);
        TempDir dir;
        const std::string path = dir.file(w.target);
        restore(dir, w.old);
        // Left by an earlier save: a writer that holds its settings lock opens it.
        dir.write(std::string(w.target) + ".lock", "");
        ASSERT_EQ(run(w.kind, path, {{"OMU_DENY_CREATE", "1"}}), 0);
        const std::string fresh = dir.read(w.target);
        bool left_short = false;
        for (const char* call : {"ftruncate", "write", "fsync"}) {
            SCOPED_TRACE(call);
            restore(dir, w.old);
            run(w.kind, path,
                {{"OMU_DENY_CREATE", "1"},
                 {"OMU_FAIL_CALL", call},
                 {"OMU_FAIL_AT", "1"},
                 {"OMU_FAIL_HOW", "kill"}});
            const std::string got = dir.read(w.target);
            const bool is_short =
                got.size() < fresh.size() && got.size() < w.old.at(w.target).size();
            EXPECT_TRUE(got == w.old.at(w.target) || got == fresh || is_short) << got.size();
            left_short = left_short || is_short;
        }
        // A kill between the truncation and the write: the rewrite did happen in place.
        EXPECT_TRUE(left_short);
    }
}

}  // namespace
}  // namespace omu::test
