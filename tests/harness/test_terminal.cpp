// Programs on a terminal in the virtual device, as a technician runs the service console on the
// device's shell: keys in, the screen out, Ctrl-C and Ctrl-D through the line discipline.
#include <signal.h>

#include <string>
#include <vector>

#include "harness.h"

namespace omu::harness {
namespace {

const StartOptions ON_TERMINAL = StartOptions().with_terminal();

Process shell(Device& dev, const std::string& script) {
    return dev.start({"/bin/sh", "-c", script}, ON_TERMINAL);
}

TEST(Terminal, ProgramLeadsASessionOnItsControllingTerminal) {
    Device dev;
    // Fields 5, 6 and 8 of the stat line: process group, session, the terminal's foreground
    // group; all the shell's own pid when it leads a session in the foreground.
    Process p = shell(dev,
                      "test -t 0 && test -t 1 && test -t 2 && echo tty; tty; "
                      "read -r pid comm st ppid pgrp sid tty tpgid rest </proc/$$/stat; "
                      "echo leader $((pgrp - pid)) $((sid - pid)) $((tpgid - pid)); stty size");
    ASSERT_EQ(p.wait_exit(10s), 0) << p.output();
    EXPECT_TRUE(
        std::regex_match(p.output(), std::regex("tty\n/dev/pts/[0-9]+\nleader 0 0 0\n24 80\n")))
        << p.output();
    EXPECT_EQ(p.out(), p.output());
    EXPECT_EQ(p.err(), "");
}

TEST(Terminal, TypedLinesArriveEditedAndTheScreenIsTheProgramsBytes) {
    Device dev;
    Process p = shell(dev, "while IFS= read -r x; do printf 'got:%s\\n' \"$x\"; done");
    struct Case {
        std::string typed;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"hello world\n", "got:hello world\n"},
        {"caf\xe8\r", "got:caf\xe8\n"},         // the Enter key's CR, an ISO-8859-1 byte
        {"abx\177c\n", "got:abc\n"},            // DEL erases
        {"drop this\025kept\n", "got:kept\n"},  // Ctrl-U kills the line
        {"one\ntwo\n", "got:one\ngot:two\n"},
    };
    std::string screen;
    for (const auto& c : cases) {
        const std::size_t mark = p.output().size();
        p.write_input(c.typed);
        EXPECT_TRUE(p.wait_for_output_after(mark, c.shown, 5s)) << p.output();
        screen += c.shown;
    }
    // No echo of the keys, no "\r" before "\n".
    EXPECT_EQ(p.output(), screen);
}

TEST(Terminal, InterruptSignalsOnlyTheProgramsGroup) {
    Device dev;
    // A detached child (own session, stdio on /dev/null), as the console starts the bus daemon.
    Process p = shell(dev,
                      "setsid sh -c 'trap \"echo INT >/tmp/child-int\" INT; echo $$ >/tmp/child; "
                      "while :; do sleep 0.05; done' </dev/null >/dev/null 2>&1 & "
                      "while [ ! -s /tmp/child ]; do sleep 0.01; done; "
                      "trap 'echo INT' INT; echo ready; "
                      "until IFS= read -r x; do :; done; echo \"got:$x\"");
    ASSERT_TRUE(p.wait_for_output("ready\n", 10s)) << p.output();
    std::size_t mark = p.output().size();
    p.send_interrupt();
    ASSERT_TRUE(p.wait_for_output_after(mark, "INT\n", 5s)) << p.output();
    mark = p.output().size();
    p.write_input("after\n");
    ASSERT_TRUE(p.wait_for_output_after(mark, "got:after\n", 5s)) << p.output();
    EXPECT_EQ(p.wait_exit(5s), 0);
    EXPECT_EQ(p.output(), "ready\nINT\ngot:after\n");

    const auto child = dev.run({"/bin/sh", "-c", "kill -0 $(cat /tmp/child) && echo alive"});
    EXPECT_EQ(child.out, "alive\n");
    EXPECT_FALSE(dev.file_exists("/tmp/child-int"));
}

TEST(Terminal, InterruptEndsAProgramThatDoesNotHandleIt) {
    Device dev;
    Process p = shell(dev, "echo ready; read -r x; echo not reached");
    ASSERT_TRUE(p.wait_for_output("ready\n", 10s)) << p.output();
    p.send_interrupt();
    EXPECT_EQ(p.wait_exit(5s), 128 + SIGINT);
    EXPECT_EQ(p.output(), "ready\n");
}

TEST(Terminal, CloseInputIsTheEndOfInput) {
    Device dev;
    struct Case {
        std::string typed;
        std::string shown;
    };
    // cat reads what the line discipline hands over; zero bytes is its end of input.
    const std::vector<Case> cases = {
        {"", "[end]\n"},
        {"one\n", "one\n[end]\n"},
        {"one\ntwo", "one\ntwo[end]\n"},  // inside a line: two Ctrl-D
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Process p = shell(dev, "echo ready; cat; echo '[end]'");
        ASSERT_TRUE(p.wait_for_output("ready\n", 10s)) << p.output();
        p.write_input(c.typed);
        p.close_input();
        EXPECT_EQ(p.wait_exit(5s), 0);
        EXPECT_EQ(p.output(), "ready\n" + c.shown);
    }
    const RunResult r = dev.run({"cat"}, "x\ny", 10s, ON_TERMINAL);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "x\ny");
}

TEST(Terminal, DetachedChildrenDoNotHoldTheTerminal) {
    Device dev;
    Process detached = shell(dev, "setsid sleep 30 </dev/null >/dev/null 2>&1 & echo started");
    EXPECT_EQ(detached.wait_exit(10s), 0);
    EXPECT_TRUE(detached.wait_for_output_end(5s));
    EXPECT_EQ(detached.output(), "started\n");

    // A child that keeps the terminal (and shrugs off the hang-up at the leader's end) holds the
    // screen open: what the detached case must not do.
    Process holder = shell(dev, "trap '' HUP; sleep 30 & echo started");
    EXPECT_EQ(holder.wait_exit(10s), 0);
    EXPECT_FALSE(holder.wait_for_output_end(300ms));
}

}  // namespace
}  // namespace omu::harness
