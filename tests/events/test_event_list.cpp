// The event list files, on small fixture lists in a private directory.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "device/events.h"
#include "in_child.h"
#include "temp_dir.h"

using namespace omu;
using test::in_child;

namespace {

class EventList : public ::testing::Test {
  protected:
    void SetUp() override {
        list_ = dir_.file("events");
        next_ = dir_.file("events_next_id");
        event_list_filename = list_.c_str();
        next_id_filename = next_.c_str();
        module_offset = 0;
    }

    void write_list(const std::string& text, int next_id) const {
        dir_.write("events", text);
        dir_.write("events_next_id", std::to_string(next_id));
    }
    std::string list() const { return dir_.read("events"); }

    static event_record record(int id) {
        event_record ev{};
        init_event(&ev);
        ev.id = id;
        return ev;
    }

    test::TempDir dir_;
    std::string list_;
    std::string next_;
};

TEST_F(EventList, AppendsNumberLinesAndKeepTheModuleOrdinal) {
    ASSERT_EQ(clear_event_list(), 0);
    EXPECT_EQ(get_event_id(), 0);
    EXPECT_EQ(add_event("server.out", "REG1"), 0);
    EXPECT_EQ(list(), "0,server.out,REG1,0,1,server.out_REG1\n");
    EXPECT_EQ(dir_.read("events_next_id"), "1");

    EXPECT_EQ(add_event("server.out", "REG2"), 1);
    EXPECT_EQ(add_event_mname("drv -e p 1", "AL", "Alarm 1"), 2);
    EXPECT_EQ(add_event_enable_mname("drv -e p 1", "AL2", 0, "Alarm 2"), 3);
    EXPECT_EQ(list(),
              "0,server.out,REG1,0,1,server.out_REG1\n"
              "1,server.out,REG2,1,1,server.out_REG2\n"
              "2,drv -e p 1,AL,2,1,Alarm 1\n"
              "3,drv -e p 1,AL2,3,0,Alarm 2\n");
    EXPECT_EQ(get_event_id(), 4);

    // The ordinal belongs to the process: a program started afterwards begins again at 0.
    ASSERT_EQ(in_child([] {
                  module_offset = 0;  // as in a freshly started program
                  return add_event("plugin", "P") == 4 ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(list().ends_with("4,plugin,P,0,1,plugin_P\n"));
}

TEST_F(EventList, AppendRefusals) {
    // Without next-Id file nothing is written, not even an empty list.
    EXPECT_EQ(get_event_id(), -1);
    EXPECT_EQ(add_event("drv", "AL"), -1);
    EXPECT_FALSE(std::filesystem::exists(list_));

    // A comma or a line end in a text would break every later line.
    ASSERT_EQ(clear_event_list(), 0);
    EXPECT_EQ(add_event("drv,x", "AL"), -1);
    EXPECT_EQ(add_event("drv", "A\nL"), -1);
    EXPECT_EQ(add_event_mname("drv", "AL", "a,b"), -1);
    EXPECT_EQ(list(), "");
    EXPECT_EQ(get_event_id(), 0);
    EXPECT_EQ(module_offset, 0);

    // An unwritable list.
    const std::string missing = dir_.file("no/events");
    event_list_filename = missing.c_str();
    EXPECT_EQ(add_event("drv", "AL"), -1);
    EXPECT_EQ(clear_event_list(), -1);
}

// A next Id that is no count (negative, beyond an int) or that cannot grow any more: nothing is
// appended, nothing written.
TEST_F(EventList, NextIdThatIsNoCountRefusesAppends) {
    const std::string lines = "0,a,b,0,1,a_b\n1,c,d,1,1,c_d\n";
    for (const auto& [text, id] : {std::pair{"-5", -1},
                                   {"99999999999", -1},
                                   {"999999999999999999999999", -1},
                                   {"2147483647", 2147483647}}) {
        dir_.write("events", lines);
        dir_.write("events_next_id", text);
        EXPECT_EQ(get_event_id(), id) << text;
        EXPECT_EQ(next_event_id_inc(), -1) << text;
        EXPECT_EQ(add_event("drv", "AL"), -1) << text;
        EXPECT_EQ(add_event_mname("drv", "AL", "m"), -1) << text;
        EXPECT_EQ(add_event_enable_mname("drv", "AL", 0, "m"), -1) << text;
        EXPECT_EQ(list(), lines) << text;
        EXPECT_EQ(dir_.read("events_next_id"), text) << text;
        EXPECT_EQ(get_event_count(), 2) << text;
    }
    EXPECT_EQ(module_offset, 0);
}

// A kill between an append's line and its next-Id update leaves the two disagreeing: appends
// number from the list's complete lines and put the next-Id file right.
TEST_F(EventList, AppendsCountFromTheList) {
    const std::string lines = "0,a,b,0,1,a_b\n1,c,d,1,1,c_d\n2,e,f,2,1,e_f\n";
    for (const int next_id : {2, 7}) {
        write_list(lines, next_id);
        module_offset = 0;
        EXPECT_EQ(get_event_count(), 3);
        EXPECT_EQ(add_event("drv", "AL"), 3) << next_id;
        EXPECT_EQ(list(), lines + "3,drv,AL,0,1,drv_AL\n");
        EXPECT_EQ(dir_.read("events_next_id"), "4");
    }
    // A line far longer than a pipe or a page goes in whole.
    const std::string label(20000, 'L');
    EXPECT_EQ(add_event("drv", label.c_str()), 4);
    EXPECT_TRUE(list().ends_with("\n4,drv," + label + ",1,1,drv_" + label + "\n"));
    EXPECT_EQ(get_event_count(), 5);
    EXPECT_EQ(add_event("drv", "AM"), 5);

    // An unterminated last line is no event.
    dir_.write("events", "0,a,b,0,1,a_b\n1,c,d");
    EXPECT_EQ(get_event_count(), 1);
    std::filesystem::remove(list_);
    EXPECT_EQ(get_event_count(), -1);
}

// The next-Id file on a read-only mount: read, but never written.
TEST_F(EventList, FailedNextIdUpdateTakesTheLineBack) {
    const std::string ro = dir_.file("ro");
    std::filesystem::create_directory(ro);
    next_ = ro + "/events_next_id";
    next_id_filename = next_.c_str();
    dir_.write("ro/events_next_id", "1");
    const std::string lines = "0,a,b,0,1,a_b\n";
    dir_.write("events", lines);
    const int status = in_child([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return 2;
        return add_event("drv", "AL") == -1 ? 0 : 1;
    });
    if (status == 2) GTEST_SKIP() << "needs a private mount namespace (root)";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(list(), lines);
    EXPECT_EQ(dir_.read("ro/events_next_id"), "1");
}

// A FIFO put in place of the list neither blocks a reader nor takes an append.
TEST_F(EventList, FifoInPlaceOfTheList) {
    dir_.write("events_next_id", "0");
    ASSERT_EQ(::mkfifo(list_.c_str(), 0666), 0);
    const int status = in_child(
        [] {
            auto ev = record(0);
            const bool refused = get_event_count() == -1 && get_module_events_count("a") == -1 &&
                                 get_module_offset("a") == -1 && get_event_offset("a", "b") == -1 &&
                                 get_label_and_proc(&ev) == -1 &&
                                 get_label_proc_enable_mname(&ev) == -1 &&
                                 set_event_enabled(&ev, 0) == -1 &&
                                 set_mnemonic_name(&ev, "m") == -1 && add_event("a", "b") == -1;
            return refused ? 0 : 1;
        },
        10);
    EXPECT_NE(status, 128 + SIGALRM) << "blocked on the FIFO";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dir_.read("events_next_id"), "0");
}

TEST_F(EventList, NextIdFile) {
    dir_.write("events_next_id", "12abc");
    EXPECT_EQ(get_event_id(), 12);
    EXPECT_EQ(next_event_id_inc(), 13);
    EXPECT_EQ(dir_.read("events_next_id"), "13");
    write_list("0,a,b,0,1,a_b\n", 1);
    ASSERT_EQ(clear_event_list(), 0);
    EXPECT_EQ(list(), "");
    EXPECT_EQ(dir_.read("events_next_id"), "0");
}

TEST_F(EventList, LookupByIndex) {
    write_list(
        "0,server.out,REG1,0,1,server.out_REG1\r\n"
        "1,drv -e p 2,AL,7,0,Alarm\n"
        "2,short\n"
        "3,tail,T,1,1,unterminated",
        4);
    auto ev = record(1);
    ASSERT_EQ(get_label_proc_enable_mname(&ev), 1);
    EXPECT_STREQ(ev.progs_and_args.data(), "drv -e p 2");
    EXPECT_STREQ(ev.label.data(), "AL");
    EXPECT_EQ(ev.module_id, 7);
    EXPECT_EQ(ev.event_enabled, 0);
    EXPECT_STREQ(ev.mnemonic_name.data(), "Alarm");

    ev = record(0);
    ASSERT_EQ(get_label_and_proc(&ev), 0);
    EXPECT_STREQ(ev.label.data(), "REG1");  // carriage return not stored
    ASSERT_EQ(get_label_proc_enable_mname(&ev), 0);
    EXPECT_STREQ(ev.mnemonic_name.data(), "server.out_REG1");

    // Missing fields read empty and 0.
    ev = record(2);
    ASSERT_EQ(get_label_proc_enable_mname(&ev), 2);
    EXPECT_STREQ(ev.progs_and_args.data(), "short");
    EXPECT_STREQ(ev.label.data(), "");
    EXPECT_EQ(ev.module_id, 0);

    // A line without line feed, an Id past the end, a negative Id.
    for (const int id : {3, 4, -1}) {
        ev = record(id);
        EXPECT_EQ(get_label_and_proc(&ev), -1) << id;
        EXPECT_EQ(get_label_proc_enable_mname(&ev), -1) << id;
    }
}

TEST_F(EventList, LookupOfManyRecordsInOneReading) {
    write_list(
        "0,server.out,REG1,0,1,server.out_REG1\r\n"
        "1,drv -e p 2,AL,7,0,Alarm\n"
        "2,short\n"
        "3,tail,T,1,1,unterminated",
        4);
    std::vector<event_record> many;
    for (const int id : {2, 0, 3, 1, 2}) many.push_back(record(id));
    ASSERT_EQ(get_label_proc_enable_mnames(many.data(), static_cast<int>(many.size())), 4);
    // As one record at a time would have it, whatever the order of the records.
    for (auto& ev : many) {
        auto one = record(ev.id);
        const int found = get_label_proc_enable_mname(&one);
        EXPECT_EQ(found < 0, ev.mnemonic_name[0] == '\0' && ev.progs_and_args[0] == '\0') << ev.id;
        EXPECT_STREQ(ev.progs_and_args.data(), one.progs_and_args.data()) << ev.id;
        EXPECT_STREQ(ev.mnemonic_name.data(), one.mnemonic_name.data()) << ev.id;
        EXPECT_EQ(ev.event_enabled, one.event_enabled) << ev.id;
    }
    EXPECT_STREQ(many[3].mnemonic_name.data(), "Alarm");
    EXPECT_EQ(get_label_proc_enable_mnames(nullptr, 1), -1);
    std::filesystem::remove(dir_.file("events"));
    EXPECT_EQ(get_label_proc_enable_mnames(many.data(), 1), -1);
}

TEST_F(EventList, OverlongFieldsAreCut) {
    const std::string label(1500, 'L');
    const std::string mnemonic(3000, 'M');
    write_list("0,p," + label + ",0,1," + mnemonic + "\n", 1);
    auto ev = record(0);
    ASSERT_EQ(get_label_proc_enable_mname(&ev), 0);
    EXPECT_EQ(std::string(ev.label.data()), label.substr(0, 1023));
    EXPECT_EQ(std::string(ev.mnemonic_name.data()), mnemonic.substr(0, 2047));
    EXPECT_EQ(ev.event_enabled, 1);
}

TEST_F(EventList, SevenFieldLine) {
    // A comma inside a mnemonic makes every lookup from that line on fail for the full reader;
    // the short reader ignores what follows field 4. Lines before it still answer.
    write_list(
        "0,drv,A,0,1,drv_A\n"
        "1,drv,B,1,1,bad,name\n"
        "2,drv,C,2,1,drv_C\n",
        3);
    for (const auto& [id, full] : {std::pair{0, 0}, {1, -1}, {2, -1}}) {
        auto ev = record(id);
        EXPECT_EQ(get_label_proc_enable_mname(&ev), full) << id;
        EXPECT_EQ(get_label_and_proc(&ev), id) << id;
    }
    write_list("0,drv,A,0,1,x,y\n1,drv,B,1,1,drv_B\n", 2);
    auto ev = record(1);
    EXPECT_EQ(get_label_proc_enable_mname(&ev), -1);
    EXPECT_EQ(get_label_and_proc(&ev), 1);
    EXPECT_STREQ(ev.label.data(), "B");
}

TEST_F(EventList, SearchByNameLooksAtItsFieldOnly) {
    write_list(
        "0,drv,AL,0,1,drv_AL\n"
        "1,server.out,REG1,0,1,server.out_REG1\n"
        "2,/x/server.out -d,REG2,1,1,m\n"
        "3,drv,server.out,1,1,m\n"
        "4,server.out,REG3,2,1,unterminated",
        5);
    EXPECT_EQ(get_module_events_count("server.out"), 2);
    EXPECT_EQ(get_module_offset("server.out"), 1);
    EXPECT_EQ(get_module_events_count("nothing"), 0);
    EXPECT_EQ(get_module_offset("nothing"), -1);
    EXPECT_EQ(get_event_offset("server.out", "REG2"), 2);
    EXPECT_EQ(get_event_offset("drv", "server"), 3);
    EXPECT_EQ(get_event_offset("server.out", "REG9"), -1);
    EXPECT_EQ(get_event_offset("server.out", "REG3"), -1);  // its line is not ended
}

TEST_F(EventList, MissingListGivesMinusOneAndIsNotCreated) {
    auto ev = record(0);
    EXPECT_EQ(get_module_events_count("x"), -1);
    EXPECT_EQ(get_module_offset("x"), -1);
    EXPECT_EQ(get_event_offset("x", "y"), -1);
    EXPECT_EQ(get_label_and_proc(&ev), -1);
    EXPECT_EQ(set_event_enabled(&ev, 0), -1);
    EXPECT_EQ(set_mnemonic_name(&ev, "m"), -1);
    EXPECT_FALSE(std::filesystem::exists(list_));
}

TEST_F(EventList, EditsRewriteOneField) {
    const std::string lines =
        "0,server.out,REG1,0,1,server.out_REG1\n"
        "1,drv,AK,0,1,drv_AK\n"
        "2,drv,AL,1,1,drv_AL\n"
        "3,drv,AM,2,1,drv_AM\n";
    write_list(lines, 4);
    auto ev = record(2);
    ASSERT_EQ(set_event_enabled(&ev, 0), 2);
    EXPECT_EQ(ev.event_enabled, 0);
    EXPECT_EQ(list(),
              "0,server.out,REG1,0,1,server.out_REG1\n"
              "1,drv,AK,0,1,drv_AK\n"
              "2,drv,AL,1,0,drv_AL\n"
              "3,drv,AM,2,1,drv_AM\n");

    write_list(lines, 4);
    ASSERT_EQ(set_mnemonic_name(&ev, "Alarm1"), 2);
    EXPECT_STREQ(ev.mnemonic_name.data(), "Alarm1");
    EXPECT_EQ(list(),
              "0,server.out,REG1,0,1,server.out_REG1\n"
              "1,drv,AK,0,1,drv_AK\n"
              "2,drv,AL,1,1,Alarm1\n"
              "3,drv,AM,2,1,drv_AM\n");
    // The file read back gives the new values.
    auto again = record(2);
    ASSERT_EQ(get_label_proc_enable_mname(&again), 2);
    EXPECT_STREQ(again.mnemonic_name.data(), "Alarm1");

    // The last line without line feed gets one with its new mnemonic.
    write_list("0,a,b,0,1,a_b", 1);
    ev = record(0);
    ASSERT_EQ(set_mnemonic_name(&ev, "M"), 0);
    EXPECT_EQ(list(), "0,a,b,0,1,M\n");
}

TEST_F(EventList, EditCommaRules) {
    // Commas after a line's fifth are dropped; a target line without sixth field keeps its
    // line end.
    write_list("0,a,b,0,1,x,y\n1,c,d,1,1\n2,e,f,2,1,e_f\n", 3);
    auto ev = record(1);
    ASSERT_EQ(set_event_enabled(&ev, 0), 1);
    EXPECT_EQ(list(), "0,a,b,0,1,xy\n1,c,d,1,0\n2,e,f,2,1,e_f\n");
}

TEST_F(EventList, EditsThatCannotApplyLeaveTheListAlone) {
    const std::string lines = "0,a,b,0,1,a_b\n1,c,d,1\n";
    write_list(lines, 2);
    for (const int id : {1, 2, -1}) {
        auto ev = record(id);
        ev.event_enabled = 7;
        // Line 1 has neither a fourth nor a fifth comma.
        EXPECT_EQ(set_event_enabled(&ev, 0), -1) << id;
        EXPECT_EQ(set_mnemonic_name(&ev, "M"), -1) << id;
        EXPECT_EQ(ev.event_enabled, 7);
        EXPECT_STREQ(ev.mnemonic_name.data(), "");
    }
    auto ev = record(0);
    EXPECT_EQ(set_mnemonic_name(&ev, "bad,name"), -1);
    EXPECT_EQ(set_mnemonic_name(&ev, "bad\nname"), -1);
    EXPECT_EQ(list(), lines);
    // Only the list is in the directory: no scratch file left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              2);
}

}  // namespace
