// The sandbox of the virtual device: isolation between devices, device files, running programs.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

#include "harness.h"
#include "os/files.h"

namespace omu::harness {
namespace {

// Reads until the peer closes or an error occurs, so it suits a server such as vdev_probe, which
// closes each connection after its answer.
std::string read_all(int fd) {
    std::string text;
    std::array<char, 256> buf{};
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;)
        text.append(buf.data(), static_cast<std::size_t>(n));
    return text;
}

// Two devices at once, each with the same segment key and port 502: neither sees the other.
TEST(Sandbox, TwoDevicesShareKeysPortsAndNamesWithoutInterfering) {
    Device a;
    Device b;
    Process pa = a.start({PROBE, "serve", "502", "5680", "device A"});
    Process pb = b.start({PROBE, "serve", "502", "5680", "device B"});
    // The probe prints "ready" only after it has filled its segment and is listening, so the
    // checks below do not race with its start.
    ASSERT_TRUE(pa.wait_for_output("ready", 10s)) << pa.output();
    ASSERT_TRUE(pb.wait_for_output("ready", 10s)) << pb.output();

    // The text ends within the 64 bytes: the probe copies at most 63 into a new segment, which
    // starts out zeroed.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.read_shm(5680, 64)->data())), "device A");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.read_shm(5680, 64)->data())), "device B");
    // Neither probe creates key 5681, so a missing segment must come back as no value.
    EXPECT_FALSE(a.read_shm(5681, 16).has_value());
    ASSERT_TRUE(a.port_listening(502));
    EXPECT_EQ(read_all(a.connect_tcp(502).get()), "device A");
    EXPECT_EQ(read_all(b.connect_tcp(502).get()), "device B");

    // Killing by name inside one device reaches only that device's program. (Under an
    // emulator the program's own name is the emulator's; its command line still names it.)
    const std::string pgrep =
        vdev::launcher().empty() ? "pgrep vdev_probe" : "pgrep -f '[v]dev_probe'";
    // With -f, pgrep also sees the command line of this very shell. The bracketed pattern matches
    // "vdev_probe" but not its own spelling "[v]dev_probe", so the shell does not kill itself.
    const RunResult kill = a.run({"/bin/sh", "-c", "kill -9 $(" + pgrep + ")"});
    EXPECT_EQ(kill.status, 0) << kill.output;
    EXPECT_EQ(pa.wait_exit(5s), 128 + SIGKILL);
    EXPECT_TRUE(pb.running());
    EXPECT_EQ(read_all(b.connect_tcp(502).get()), "device B");
}

TEST(Sandbox, ProgramsSeeTheDeviceRootAndAPrivateTmp) {
    Device dev(DeviceOptions().with_scenario(
        R"(files = ( { path = "/home/omu/core.cfg"; text = "line1\n"; },
                                        { path = "/var/www/obs.cfg"; hex = "30 0a"; } );)"));
    // The hex bytes 30 0a are the character 0 and a newline, which gives the second line of the
    // output.
    EXPECT_EQ(dev.run({"/bin/cat", "/home/omu/core.cfg", "/var/www/obs.cfg"}).out, "line1\n0\n");

    // Written by absolute path but read below as sat/sat_0_1.cfg, which works only if programs
    // start in /home/omu.
    dev.write_file("/home/omu/sat/sat_0_1.cfg", "x");
    const RunResult r = dev.run(
        {"/bin/sh", "-c", "cat sat/sat_0_1.cfg; echo made > /tmp/made; echo log >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "x");
    EXPECT_EQ(r.err, "log\n");
    EXPECT_EQ(dev.read_file("/tmp/made"), "made\n");
    // This looks at /tmp from the test's own process, outside the device, where the file must not
    // appear.
    EXPECT_FALSE(omu::file_exists("/tmp/made"));
}

TEST(Sandbox, RunFeedsInputAndStopsWhatOutlivesItsTimeOut) {
    Device dev;
    // cat ends only when its input does, so this also shows that run closes the input after the
    // text.
    EXPECT_EQ(dev.run({"/bin/cat"}, "typed\n").out, "typed\n");
    const RunResult slow = dev.run({"/bin/sleep", "30"}, {}, 200ms);
    // No status at all marks a timeout, so it cannot be confused with an exit code.
    EXPECT_FALSE(slow.status.has_value());

    Process p = dev.start({"/bin/sleep", "30"});
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(5s), 128 + SIGTERM);
    // A program that cannot be started is reported as status 127, not as an exception.
    EXPECT_EQ(dev.run({"/no/such/program"}).status, 127);
}

TEST(Sandbox, ScenarioErrorsNameTheirPlace) {
    EXPECT_THROW(Device(DeviceOptions().with_scenario(
                     "files = ( { path = \"/etc/passwd\"; text = \"\"; } );")),
                 std::runtime_error);
    try {
        // The mistake is in the second line of the text, the place that the message must name.
        // FAIL returns from the test without throwing, so the handler below cannot swallow it.
        Device dev(DeviceOptions().with_scenario("a = 1;\nb = ;\n"));
        FAIL() << "a scenario with a syntax error was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace omu::harness
