// Every writer of the device's settings and configuration files under injected faults: a full
// disk, a failed sync or rename, a kill before any of its calls, a directory it may not create
// files in and a kill in the middle of the rewrite in place that this forces. Afterwards each
// file is whole, old or new, or (only after a killed rewrite in place) shorter than its size, so
// that its readers reject it; a reported success means the new content, a reported failure the
// old; and no temporary file stays behind once the writer runs again.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "temp_dir.h"

extern char** environ;

namespace omu::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // name -> content, for every file of the dir

Files snapshot(const TempDir& dir) {
    Files out;
    for (const auto& e : fs::directory_iterator(dir.path()))
        out[e.path().filename().string()] = dir.read(e.path().filename().string());
    return out;
}

void restore(const TempDir& dir, const Files& files) {
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    for (const auto& [name, text] : files) dir.write(name, text);
}

// The writer's exit status, 128 + the signal when one ended it.
int run(const std::string& kind, const std::string& path, std::map<std::string, std::string> env) {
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

struct Writer {
    const char* kind;
    const char* target;  // the file written, or "" when the writer is given the directory
    Files old;
    const char* made_by = nullptr;  // the writer whose result is the old state, if any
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
        {"sat_cfg_new", "", {}},
        {"sat_cfg_update", "", {}, "sat_cfg_new"},
    };
}

TEST(WriteFaults, EachWriterLeavesOldOrNewFilesWhole) {
    for (auto w : writers()) {
        SCOPED_TRACE(w.kind);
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
                    const Files got = snapshot(dir);
                    Files without_temporaries;
                    for (const auto& [name, text] : got)
                        if (fresh.contains(name)) without_temporaries[name] = text;
                    // Each file on its own: the event list's line may be in while the next-Id
                    // file still has the old number, which its readers allow for.
                    for (const auto& [name, text] : fresh) {
                        const auto was = w.old.find(name);
                        const auto is = without_temporaries.find(name);
                        const bool as_before =
                            was == w.old.end()
                                ? is == without_temporaries.end()
                                : is != without_temporaries.end() && is->second == was->second;
                        const bool as_new = is != without_temporaries.end() && is->second == text;
                        EXPECT_TRUE(as_before || as_new) << name;
                    }
                    if (status == 0) {
                        EXPECT_EQ(without_temporaries, fresh);
                    } else if (status == 1) {
                        EXPECT_EQ(without_temporaries, w.old);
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
        SCOPED_TRACE(w.kind);
        TempDir dir;
        const std::string path = dir.file(w.target);
        restore(dir, w.old);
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
