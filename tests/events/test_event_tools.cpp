// The event tools in a virtual device, with fake drivers and plug-ins: shell scripts that append
// their events to the list and step the next-Id file as a driver does.
#include <signal.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace omu::harness {
namespace {

// An appender that logs how it was called and declares one event per label.
std::string appender(const std::string& module, const std::vector<std::string>& labels) {
    std::string s =
        "#!/bin/sh\n"
        "echo \"$(basename \"$0\") $*\" >> /home/omu/calls\n"
        "id=$(cat /home/omu/events_next_id)\n"
        "n=0\n";
    for (const auto& label : labels) {
        s += "echo \"$id," + module + " $*," + label + ",$n,1," + module + "_" + label +
             "\" >> /home/omu/events\n"
             "id=$((id+1)); n=$((n+1)); printf %s $id > /home/omu/events_next_id\n";
    }
    return s;
}

// A plug-in with many events, appended in a loop.
std::string bulk_appender(int count) {
    return "#!/bin/sh\n"
           "id=$(cat /home/omu/events_next_id)\n"
           "i=0\n"
           "while [ $i -lt " +
           std::to_string(count) +
           " ]; do\n"
           "  echo \"$((id+i)),bulk,E$i,$i,1,bulk_E$i\" >> /home/omu/events\n"
           "  i=$((i+1))\n"
           "done\n"
           "printf %s $((id+i)) > /home/omu/events_next_id\n";
}

// The process sleeps in a write to a pipe.
bool in_pipe_write(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/wchan");
    std::string wchan;
    return static_cast<bool>(f >> wchan) && wchan.find("pipe_write") != std::string::npos;
}

class EventTools : public ::testing::Test {
  protected:
    // Six ports with drivers, an input plug-in and two other plug-ins (one hidden): 11 events.
    void install_all() {
        for (int port = 1; port <= 6; ++port) {
            const std::string name = "drv" + std::to_string(port);
            dev.write_file("/var/www/serial_" + std::to_string(port), name);
            dev.write_file("/var/www/drivers/" + name, appender(name, {"AL"}));
        }
        dev.write_file("/var/www/ai-plugin", "linear.cgi\n");
        dev.write_file("/var/www/plug-in/ai/linear.cgi", appender("linear", {"HI", "LO"}));
        dev.write_file("/var/www/plug-in/others/alarm", appender("alarm", {"ON", "OFF", "X"}));
        dev.write_file("/var/www/plug-in/others/.hidden", appender("hidden", {"H"}));
    }

    RunResult run(std::vector<std::string> argv) {
        argv[0] = "/home/omu/" + argv[0];
        return dev.run(std::move(argv), {}, 20s);
    }

    std::string calls() const {
        return dev.file_exists("/home/omu/calls") ? dev.read_file("/home/omu/calls") : "";
    }

    // Bytes of the event memory as ipcs shows them; -1 without segment.
    int segment_size() {
        const RunResult r =
            dev.run({"/bin/sh", "-c", "ipcs -m | awk '$1 == \"0x00001631\" {print $5}'"});
        return r.out.empty() ? -1 : std::stoi(r.out);
    }

    std::vector<std::uint8_t> slot(int id) {
        const auto all = dev.read_shm(5681, 22 * static_cast<std::size_t>(id + 1));
        if (!all) return {};
        return std::vector<std::uint8_t>(all->begin() + (22L * id), all->end());
    }

    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    Device dev;
};

TEST_F(EventTools, CollectorAsksEveryoneInOrderAndCreatesTheMemory) {
    install_all();
    const RunResult r = run({"evcollect"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(calls(),
              "drv1 -e p 1\ndrv2 -e p 2\ndrv3 -e p 3\ndrv4 -e p 4\ndrv5 -e p 5\ndrv6 -e p 6\n"
              "linear.cgi -e\nalarm -e\n");
    const std::string list = dev.read_file("/home/omu/events");
    EXPECT_TRUE(list.starts_with("0,drv1 -e p 1,AL,0,1,drv1_AL\n1,drv2 -e p 2,AL,0,1,drv2_AL\n"))
        << list;
    EXPECT_NE(list.find("\n6,linear -e,HI,0,1,linear_HI\n7,linear -e,LO,1,1,linear_LO\n"
                        "8,alarm -e,ON,0,1,alarm_ON\n"),
              std::string::npos)
        << list;
    EXPECT_EQ(dev.read_file("/home/omu/events_next_id"), "11");
    EXPECT_EQ(r.out, "MEMORY SIZE CREATED 242 BYTES");
    EXPECT_EQ(segment_size(), 242);
    EXPECT_EQ(dev.read_shm(5681, 242), std::vector<std::uint8_t>(242, 0));

    // A second run rebuilds the list and keeps the segment as it is, even when it has become
    // too small; the tools then say which events have no slot.
    const auto raised = run({"evarm", "--setevent", "0"});
    ASSERT_EQ(raised.status, 0) << raised.output;
    dev.write_file("/var/www/plug-in/others/zeta", appender("zeta", {"Z"}));
    const RunResult again = run({"evcollect"});
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.out,
              "EVENT MEMORY LOCATED ok\nEVENT MEMORY TOO SMALL: 11 SLOTS FOR 12 EVENTS\n");
    EXPECT_EQ(dev.read_file("/home/omu/events_next_id"), "12");
    EXPECT_EQ(segment_size(), 242);
    EXPECT_EQ(slot(0)[0], 0xFF);  // the kept segment keeps its state
    const RunResult peek = run({"evpeek"});
    ASSERT_EQ(peek.status, 0) << peek.output;
    EXPECT_NE(peek.out.find("EVENT 11 HAS NO SLOT IN THE EVENT MEMORY\n"), std::string::npos)
        << peek.out;
    EXPECT_EQ(count(peek.out, "HAS NO SLOT"), 1);
}

TEST_F(EventTools, MissingPortFileSkipsEveryDriver) {
    install_all();
    ::unlink(dev.host_path("/var/www/serial_3").c_str());
    const RunResult r = run({"evcollect"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(calls(), "linear.cgi -e\nalarm -e\n");
    EXPECT_EQ(dev.read_file("/home/omu/events_next_id"), "5");
    EXPECT_EQ(r.out, "MEMORY SIZE CREATED 110 BYTES");
}

TEST_F(EventTools, NamesOnlyPickProgramsInTheirDirectory) {
    install_all();
    dev.write_file("/home/omu/evil", appender("evil", {"E"}));
    dev.write_file("/var/www/serial_2", "../../home/omu/evil");
    dev.write_file("/var/www/serial_4", "drv4; touch /tmp/owned");
    dev.write_file("/var/www/ai-plugin", "../others/alarm");
    const RunResult r = run({"evcollect"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(calls(), "drv1 -e p 1\ndrv3 -e p 3\ndrv5 -e p 5\ndrv6 -e p 6\nalarm -e\n");
    EXPECT_FALSE(dev.file_exists("/tmp/owned"));
}

// A driver that never ends is killed after its time, and the collection goes on. It had written
// its line but not yet the next Id: the event memory is sized from the list.
TEST_F(EventTools, HungDriverIsKilledAndTheOthersStillRun) {
    install_all();
    dev.write_file("/var/www/drivers/drv3",
                   "#!/bin/sh\n"
                   "echo \"drv3 $*\" >> /home/omu/calls\n"
                   "echo \"$(cat /home/omu/events_next_id),drv3 $*,AL,0,1,drv3_AL\" >> "
                   "/home/omu/events\n"
                   "exec sleep 1001\n");
    const RunResult r = run({"evcollect"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(calls(),
              "drv1 -e p 1\ndrv2 -e p 2\ndrv3 -e p 3\ndrv4 -e p 4\ndrv5 -e p 5\ndrv6 -e p 6\n"
              "linear.cgi -e\nalarm -e\n");
    EXPECT_EQ(dev.read_file("/home/omu/events_next_id"), "10");
    EXPECT_EQ(r.out, "MEMORY SIZE CREATED 242 BYTES");
    EXPECT_EQ(dev.run({"/bin/sh", "-c", "pgrep -f 'sleep 100[1]'"}).out, "");  // killed
}

// Next-Id files that would size the tools' records beyond the list, or give no count at all: the
// tools attach what the list holds, or nothing, and end normally.
TEST_F(EventTools, NextIdThatIsNoCount) {
    dev.write_file("/var/www/plug-in/others/alarm", appender("alarm", {"A", "B", "C"}));
    ASSERT_EQ(run({"evcollect"}).status, 0);
    const std::string list = dev.read_file("/home/omu/events");
    for (const auto& [next_id, records] :
         {std::pair{"99999999999", 0}, {"2147483647", 3}, {"-5", 0}}) {
        dev.write_file("/home/omu/events_next_id", next_id);
        for (const auto& tool :
             {std::vector<std::string>{"evpeek"}, {"evarm"}, {"evarm", "--setevent", "0"}}) {
            const RunResult r = run(tool);
            ASSERT_EQ(r.status, 0) << next_id << " " << tool.back() << r.output;
            EXPECT_EQ(count(r.out, "\nEvent Print\n"), tool.size() == 3 ? 2 * records : records)
                << next_id << r.out;
        }
        Process watch = dev.start({"/home/omu/evwatch"});
        ASSERT_TRUE(watch.wait_for_output("Premere CTRL-C per interrompere", 10s))
            << next_id << watch.output();
        watch.signal(SIGINT);
        EXPECT_EQ(watch.wait_exit(5s), 0) << next_id << watch.output();
        EXPECT_EQ(dev.read_file("/home/omu/events"), list);
        EXPECT_EQ(dev.read_file("/home/omu/events_next_id"), next_id);
    }
}

// A reader whose output blocks holds nothing that the raisers need: evpeek writing into a pipe
// that nobody reads, stuck in a write, while evarm raises every event. The pipe is filled with
// 0..7 pages in advance, so that evpeek gets stuck at as many places of its output: within a
// record's print or within a slot dump.
TEST_F(EventTools, PeekIntoAFullPipeDoesNotStallTheRaisers) {
    dev.write_file("/var/www/plug-in/others/bulk", bulk_appender(300));
    ASSERT_EQ(run({"evcollect"}).out, "MEMORY SIZE CREATED 6600 BYTES");
    std::string evpeek;
    for (const auto& word : vdev::launcher()) evpeek += word + " ";
    evpeek += "/home/omu/evpeek";
    dev.write_file("/home/omu/peek_full",
                   "#!/bin/sh\n"
                   "mkfifo /tmp/full$1\n"
                   "sleep 1000 < /tmp/full$1 &\n"
                   "exec > /tmp/full$1\n"
                   "head -c $(($1 * 4096)) /dev/zero\n"
                   "exec " +
                       evpeek + "\n");
    for (int pages = 0; pages < 8; ++pages) {
        Process peek = dev.start({"/bin/sh", "/home/omu/peek_full", std::to_string(pages)});
        ASSERT_TRUE(wait_until([&] { return in_pipe_write(peek.pid()); }, 10s))
            << pages << peek.output();
        const RunResult r = run({"evarm", "--setevent", "0"});
        ASSERT_EQ(r.status, 0) << "evpeek stuck after " << pages << " pages: " << r.output;
        EXPECT_EQ(count(r.out, "\nRECURRENCY: " + std::to_string(pages + 1) + "\n"), 300);
    }
}

TEST_F(EventTools, NothingListedNothingCreated) {
    const RunResult r = run({"evcollect"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.out, "\n No events available ");
    EXPECT_EQ(dev.read_file("/home/omu/events"), "");
    EXPECT_EQ(segment_size(), -1);
    const RunResult peek = run({"evpeek"});
    EXPECT_EQ(peek.status, 0);
    EXPECT_EQ(peek.out, "\nFile Name:events Version:1.0.1.14\nEVENT MEMORY ERROR!\n");
}

TEST_F(EventTools, SeteventRaisesEveryEventAndOthersSeeIt) {
    dev.write_file("/var/www/plug-in/others/alarm", appender("alarm", {"A", "B", "C"}));
    ASSERT_EQ(run({"evcollect"}).status, 0);

    // A watcher attached before the raises sees each of them once.
    Process watch = dev.start({"/home/omu/evwatch"});
    ASSERT_TRUE(watch.wait_for_output("Premere CTRL-C per interrompere", 10s)) << watch.output();

    const RunResult r = run({"evarm", "--setevent", "0"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(
        r.out.starts_with("\nSetevent Enabled\n\nFile Name:events Version:1.0.1.14\n"
                          "EVENT MEMORY LOCATED ok\n"))
        << r.out;
    EXPECT_NE(r.out.find("\nEVENT MEMORY OFFSET: 0\nNUMBER OF EVENTS: 3\n"), std::string::npos);
    // Three records printed at attach, three after their raise.
    EXPECT_EQ(count(r.out, "\nEvent Print\n"), 6);
    EXPECT_EQ(count(r.out, "\nRECURRENCY: 1\n"), 3);
    for (int id = 0; id < 3; ++id) {
        const auto s = slot(id);
        ASSERT_EQ(s.size(), 22u);
        EXPECT_EQ(s[0], 0xFF) << id;
        EXPECT_EQ(s[1], 0xFF) << id;
        EXPECT_EQ(s[2], 2) << id;  // the watcher and evarm attached
        EXPECT_EQ(s[3], 1) << id;
        EXPECT_EQ(s[16], 1) << id;  // recurrency
    }

    EXPECT_TRUE(wait_until([&] { return count(watch.out(), "\nSTATUS: 1\n") == 3; }, 10s))
        << watch.output();
    watch.signal(SIGINT);
    EXPECT_EQ(watch.wait_exit(5s), 0);
    EXPECT_TRUE(
        watch.out().ends_with("Premere CTRL-C per interrompere\n"
                              "\nPremuto CTRL-C free(events)"))
        << watch.out();
    EXPECT_EQ(count(watch.out(), "\nSTATUS: 1\n"), 3);

    // A later inspection attaches once more and sees nothing new.
    const RunResult peek = run({"evpeek"});
    ASSERT_EQ(peek.status, 0) << peek.output;
    EXPECT_EQ(count(peek.out, "\nCounter assign: 3\n"), 3);
    EXPECT_EQ(count(peek.out, "\nSTATUS: 1\n"), 0);
    EXPECT_TRUE(peek.out.ends_with("NUMBER OF EVENTS: 3\n")) << peek.out;
    const RunResult arm = run({"evarm"});
    EXPECT_TRUE(arm.out.ends_with("NUMBER OF EVENTS: 3\n")) << arm.out;
}

TEST_F(EventTools, KilledLockHolderDoesNotBlockTheOthers) {
    dev.write_file("/var/www/plug-in/others/alarm", appender("alarm", {"A"}));
    ASSERT_EQ(run({"evcollect"}).status, 0);
    Process holder = dev.start({LOCK_HOLDER});
    ASSERT_TRUE(holder.wait_for_output("locked", 10s)) << holder.output();
    holder.signal(SIGKILL);
    ASSERT_EQ(holder.wait_exit(5s), 128 + SIGKILL);
    const RunResult r = run({"evarm", "--setevent", "0"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(slot(0)[16], 1);
}

TEST_F(EventTools, Versions) {
    for (const auto& [tool, text] : {std::pair{"evcollect", "\nevcollect\nVersion:1.0.1"},
                                     {"evarm", "\nevarm\nVersion:1.0.1.2"},
                                     {"evwatch", "\nevwatch\nVersion:1.0.1.3"},
                                     {"evpeek", "\nevpeek\nVersion:1.0.1.10"}}) {
        const RunResult r = run({tool, "--version"});
        EXPECT_EQ(r.status, 0) << tool;
        EXPECT_EQ(r.out, text) << tool;
    }
    EXPECT_FALSE(dev.file_exists("/home/omu/events"));  // nothing else was done
}

}  // namespace
}  // namespace omu::harness
