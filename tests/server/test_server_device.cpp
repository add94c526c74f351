// server.out in a virtual device, with real clients: libmodbus, mbpoll, raw sockets, and the
// event tools of the device.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "image_pattern.h"
#include "modbus_client.h"

namespace omu::harness {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::ModbusClient;
using test::serial_image_byte;
using test::server_image_byte;

constexpr const char* SERVER = "/home/omu/server.out";

std::uint16_t server_register(std::size_t byte) {
    return static_cast<std::uint16_t>(server_image_byte(byte) << 8 | server_image_byte(byte + 1));
}
std::uint16_t serial_register(std::size_t byte) {
    return static_cast<std::uint16_t>(serial_image_byte(byte) << 8 | serial_image_byte(byte + 1));
}

Bytes request(std::uint16_t address, std::uint16_t quantity, std::uint8_t function = 4,
              std::uint16_t transaction = 1) {
    return {static_cast<std::uint8_t>(transaction >> 8),
            static_cast<std::uint8_t>(transaction),
            0,
            0,
            0,
            6,
            1,
            function,
            static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address),
            static_cast<std::uint8_t>(quantity >> 8),
            static_cast<std::uint8_t>(quantity)};
}

void send_all(int fd, const Bytes& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

// Reads exactly n bytes, or what arrived before the time-out.
Bytes receive(int fd, std::size_t n, std::chrono::milliseconds timeout) {
    Bytes got;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (got.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        std::array<std::uint8_t, 512> buf{};
        const ssize_t r = ::recv(fd, buf.data(), std::min(buf.size(), n - got.size()), 0);
        if (r <= 0) break;
        got.insert(got.end(), buf.begin(), buf.begin() + r);
    }
    return got;
}

// The register values of the answer to a read request on fd.
std::vector<std::uint16_t> read_raw(int fd, std::uint16_t address, std::uint16_t quantity,
                                    std::uint8_t function = 4) {
    send_all(fd, request(address, quantity, function));
    const Bytes a = receive(fd, 9 + 2 * std::size_t{quantity}, 5s);
    std::vector<std::uint16_t> v;
    if (a.size() != 9 + 2 * std::size_t{quantity}) return v;
    for (std::size_t i = 9; i + 1 < a.size(); i += 2)
        v.push_back(static_cast<std::uint16_t>(a[i] << 8 | a[i + 1]));
    return v;
}

// The resident memory of a program of the device, in KiB.
long rss_kib(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Times the kernel switched to the process: every wake-up, whatever woke it.
long context_switches(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.find("ctxt_switches:") != std::string::npos)
            total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// A counter of the TCP extension statistics of the device's network.
long tcp_ext_counter(Device& dev, const std::string& name) {
    const std::string text = dev.run({"/bin/cat", "/proc/net/netstat"}).out;
    std::istringstream in(text);
    std::string names;
    std::string values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (!names.starts_with("TcpExt:")) continue;
        std::istringstream n(names);
        std::istringstream v(values);
        for (std::string key, value; n >> key && v >> value;)
            if (key == name) return std::stol(value);
    }
    return -1;
}

class ServerDevice : public testing::Test {
  protected:
    // sat.omu with the float flag set for satellite block 2 only; serial sizes summing to 100.
    void write_configuration() {
        std::string sat_omu(2576, '\0');
        sat_omu[161 * 2 + 5] = 1;
        dev.write_file("/home/omu/sat.omu", sat_omu);
        dev.write_file("/var/www/obs.cfg", "port1\r\n60\r\nport2\r\n40\r\n");
    }
    void write_images() {
        const RunResult r = dev.run({IMAGE_WRITER});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // The event list and memory as evcollect builds them with one plug-in declaring events, the
    // event registers from first_register on, and the images.
    void collect_events(const char* plugin, const char* first_register) {
        dev.write_file("/var/www/plug-in/others/server_events", plugin);
        ASSERT_EQ(dev.run({"/bin/chmod", "+x", "/var/www/plug-in/others/server_events"}).status, 0);
        dev.write_file("/var/www/plug-in/cfg/modbus_events_start_svid", first_register);
        const RunResult collect = dev.run({"/home/omu/evcollect"});
        ASSERT_EQ(collect.status, 0) << collect.output;
        write_images();
    }
    Process start_server() {
        Process p = dev.start({SERVER});
        EXPECT_TRUE(wait_until([&] { return dev.port_listening(502); }, 10s)) << p.output();
        return p;
    }

    Device dev;
};

TEST_F(ServerDevice, ServesBothImagesToRealClients) {
    EXPECT_EQ(dev.run({SERVER, "--version"}).out, "server  Version:0.3.0\n");
    write_configuration();
    write_images();
    Process server = start_server();
    ASSERT_TRUE(server.wait_for_output("Serial port memory ok\nMemory ok\n", 5s))
        << server.output();
    EXPECT_TRUE(server.output().starts_with("\nserver\nVersion:0.3.0\n\n")) << server.output();

    ModbusClient client(dev.connect_tcp(502));
    // Float layout in the local area: two registers per value.
    EXPECT_EQ(client.input_registers(6, 2), (std::vector<std::uint16_t>{0x0000, 0x4148}));
    EXPECT_EQ(
        client.input_registers(0, 3),
        (std::vector<std::uint16_t>{server_register(0), server_register(2), server_register(4)}));
    // Satellite block 1 is in the integer layout, block 2 in the float layout.
    EXPECT_EQ(client.input_registers(72, 2),
              (std::vector<std::uint16_t>{server_register(144), server_register(148)}));
    EXPECT_EQ(client.input_registers(90, 2),
              (std::vector<std::uint16_t>{server_register(180), server_register(182)}));
    // The serial image up to the configured size plus 2000 bytes.
    EXPECT_EQ(
        client.input_registers(1000, 3),
        (std::vector<std::uint16_t>{serial_register(0), serial_register(2), serial_register(4)}));
    EXPECT_EQ(client.input_registers(2048, 3),
              (std::vector<std::uint16_t>{serial_register(2096), serial_register(2098), 0xFFFF}));

    // mbpoll reads the float value in the device's word order.
    const RunResult poll = dev.run(
        {"mbpoll", "-m", "tcp", "-t", "3:float", "-0", "-r", "6", "-c", "1", "-1", "127.0.0.1"});
    EXPECT_EQ(poll.status, 0) << poll.output;
    EXPECT_NE(poll.out.find("[6]: \t12.5"), std::string::npos) << poll.out;
    const RunResult hex = dev.run(
        {"mbpoll", "-m", "tcp", "-t", "3:hex", "-0", "-r", "1000", "-c", "2", "-1", "127.0.0.1"});
    char line[64];
    std::snprintf(line, sizeof line, "[1001]: \t0x%04X", serial_register(2));
    EXPECT_NE(hex.out.find(line), std::string::npos) << hex.out;

    // Raw: the debug dump, and a quantity no Modbus client would ask for.
    const os::Fd raw = dev.connect_tcp(502);
    send_all(raw.get(), {'A', 'D', 'C'});
    const Bytes dump = receive(raw.get(), 52, 5s);
    ASSERT_EQ(dump.size(), 52u);
    for (std::size_t i = 0; i < dump.size(); ++i) EXPECT_EQ(dump[i], server_image_byte(i)) << i;
    // Other function codes get "illegal function" under their own code.
    send_all(raw.get(), request(0, 2, 3, 0x0102));
    EXPECT_EQ(receive(raw.get(), 9, 5s), (Bytes{1, 2, 0, 0, 0, 3, 1, 0x83, 1}));
    send_all(raw.get(), request(0, 126, 4, 0x0102));
    EXPECT_EQ(receive(raw.get(), 9, 5s), (Bytes{1, 2, 0, 0, 0, 3, 1, 0x84, 3}));
    EXPECT_TRUE(server.running());
}

// libmodbus takes an exception answer as such only under the request's own function code.
TEST_F(ServerDevice, OtherFunctionsAreIllegalAndTheConnectionGoesOn) {
    write_images();
    Process server = start_server();
    ModbusClient client(dev.connect_tcp(502));
    modbus_t* ctx = client.context();
    const std::vector<std::uint16_t> first_two{server_register(0), server_register(2)};
    std::array<std::uint16_t, 2> regs{};
    const std::array<std::uint16_t, 2> values{1, 2};
    const std::vector<std::pair<const char*, std::function<int()>>> requests = {
        {"function 3", [&] { return modbus_read_registers(ctx, 0, 2, regs.data()); }},
        {"function 6", [&] { return modbus_write_register(ctx, 0, 7); }},
        {"function 16", [&] { return modbus_write_registers(ctx, 0, 2, values.data()); }},
    };
    for (const auto& [name, send] : requests) {
        errno = 0;
        EXPECT_EQ(send(), -1) << name;
        EXPECT_EQ(errno, EMBXILFUN) << name << ": " << modbus_strerror(errno);
        EXPECT_EQ(client.input_registers(0, 2), first_two) << name;
    }
    // Device identification, by its raw PDU: libmodbus hands back the answer as it came.
    const std::array<std::uint8_t, 5> identify{1, 43, 14, 1, 0};
    std::array<std::uint8_t, MODBUS_TCP_MAX_ADU_LENGTH> answer{};
    ASSERT_GT(modbus_send_raw_request(ctx, identify.data(), identify.size()), 0);
    ASSERT_EQ(modbus_receive_confirmation(ctx, answer.data()), 9);
    EXPECT_EQ(Bytes(answer.begin() + 4, answer.begin() + 9), (Bytes{0, 3, 1, 43 | 0x80, 1}));
    EXPECT_EQ(client.input_registers(0, 2), first_two);
    // A stray header announcing 200 bytes, then requests on the same connection.
    const std::array<std::uint8_t, 6> stray{0, 1, 0, 0, 0, 200};
    ASSERT_EQ(::send(modbus_get_socket(ctx), stray.data(), stray.size(), MSG_NOSIGNAL), 6);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(client.input_registers(0, 2), first_two) << i;
    EXPECT_TRUE(server.running());
}

TEST_F(ServerDevice, WaitsForTheImagesAndServesThemOnceTheyExist) {
    Process server = start_server();
    ASSERT_TRUE(server.wait_for_output("Memory error\n", 5s)) << server.output();
    ASSERT_TRUE(server.wait_for_output("Memory error uknw\n", 5s)) << server.output();
    const os::Fd client = dev.connect_tcp(502);
    EXPECT_EQ(read_raw(client.get(), 0, 2), (std::vector<std::uint16_t>{0, 0}));
    EXPECT_EQ(read_raw(client.get(), 1000, 1), (std::vector<std::uint16_t>{0}));

    write_images();
    ASSERT_TRUE(server.wait_for_output("Memory ok\n", 5s)) << server.output();
    EXPECT_EQ(read_raw(client.get(), 0, 1), (std::vector<std::uint16_t>{server_register(0)}));
    // The serial image is attached silently on a later pass.
    EXPECT_TRUE(wait_until(
        [&] {
            return read_raw(client.get(), 1000, 1) ==
                   std::vector<std::uint16_t>{serial_register(0)};
        },
        5s));
}

// A plug-in of the device that declares three events of server.out when the collector asks.
constexpr const char* EVENTS_PLUGIN = R"(#!/bin/sh
[ "$1" = "-e" ] || exit 0
n=$(cat /home/omu/events_next_id)
i=0
for label in REG40 REG41 REG42; do
  echo "$n,server.out,$label,$i,1,server.out_$label" >> /home/omu/events
  n=$((n + 1)); i=$((i + 1))
done
printf %s "$n" > /home/omu/events_next_id
)";

TEST_F(ServerDevice, ReadsOfSingleEventRegistersRaiseEventsSeenByOthers) {
    ASSERT_NO_FATAL_FAILURE(collect_events(EVENTS_PLUGIN, "40"));

    Process server = start_server();
    ASSERT_TRUE(server.wait_for_output("MODBUS LAST REGISTER FOR EVENTS: 42\n", 5s))
        << server.output();
    const std::string out = server.output();
    EXPECT_NE(out.find("EVENT MEMORY LOCATED ok\n\nEVENT MEMORY OFFSET: 0\nNUMBER OF EVENTS: 3\n"
                       "\nMODBUS 1st REGISTER FOR EVENTS: 40\n"),
              std::string::npos)
        << out;
    // Every server event is enabled and counts the server's instance.
    auto slots = dev.read_shm(5681, 66);
    ASSERT_TRUE(slots);
    for (std::size_t e = 0; e < 3; ++e) {
        EXPECT_EQ((*slots)[22 * e + 2], 1) << e;
        EXPECT_EQ((*slots)[22 * e + 21], 1) << e;
    }

    Process watch = dev.start({"/home/omu/evwatch"});
    ASSERT_TRUE(watch.wait_for_output("Premere CTRL-C per interrompere", 5s)) << watch.output();

    const os::Fd client = dev.connect_tcp(502);
    EXPECT_EQ(read_raw(client.get(), 39, 2).size(), 2u);  // two registers: no event
    EXPECT_EQ(read_raw(client.get(), 42, 1).size(), 1u);  // register 43: outside the range
    EXPECT_EQ(read_raw(client.get(), 39, 1).size(), 1u);  // register 40: event 0
    slots = dev.read_shm(5681, 66);
    ASSERT_TRUE(slots);
    const Bytes event0(slots->begin(), slots->begin() + 22);
    EXPECT_EQ(event0[0], 0xFF);
    EXPECT_EQ(event0[1], 0xFF);
    EXPECT_EQ(event0[3], 1);
    EXPECT_EQ(event0[8], 0);  // signed 32-bit integer
    EXPECT_EQ(Bytes(event0.begin() + 9, event0.begin() + 13), (Bytes{0, 0, 0, 40}));  // VALUE
    EXPECT_EQ(Bytes(event0.begin() + 13, event0.begin() + 17), (Bytes{0, 0, 0, 1}));  // recurrency
    for (std::size_t e = 1; e < 3; ++e) EXPECT_EQ((*slots)[22 * e], 0) << e;

    // The event tool of another process sees the occurrence.
    EXPECT_TRUE(watch.wait_for_output(std::regex("Id: 0[^]*VALUE: 40[^]*RECURRENCY: 1"), 5s))
        << watch.output();
    const std::string seen = watch.output();
    const std::string changes = seen.substr(seen.find("Premere CTRL-C per interrompere"));
    EXPECT_EQ(changes.find("Id: 1\n"), std::string::npos) << seen;

    // A read of one holding register in the range raises its event all the same, and is
    // answered with "illegal function"; a read of two raises nothing.
    ModbusClient holding(dev.connect_tcp(502));
    std::array<std::uint16_t, 2> regs{};
    errno = 0;
    EXPECT_EQ(modbus_read_registers(holding.context(), 41, 2, regs.data()), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    errno = 0;
    EXPECT_EQ(modbus_read_registers(holding.context(), 40, 1, regs.data()), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    slots = dev.read_shm(5681, 66);
    ASSERT_TRUE(slots);
    EXPECT_EQ((*slots)[22], 0xFF);
    EXPECT_EQ(Bytes(slots->begin() + 22 + 9, slots->begin() + 22 + 13), (Bytes{0, 0, 0, 41}));
    EXPECT_EQ((*slots)[44], 0);
    EXPECT_TRUE(watch.wait_for_output(std::regex("Id: 1[^]*VALUE: 41"), 5s)) << watch.output();
}

// A plug-in that declares 70000 events of server.out: more than registers can address.
constexpr const char* MANY_EVENTS_PLUGIN = R"sh(#!/bin/sh
[ "$1" = "-e" ] || exit 0
n=$(cat /home/omu/events_next_id)
seq 0 69999 | awk -v n="$n" '{ print n + $1 ",server.out,R" $1 "," $1 ",1,server.out_R" $1 }' \
  >> /home/omu/events
printf %s "$((n + 70000))" > /home/omu/events_next_id
)sh";

TEST_F(ServerDevice, AnEventListBeyondTheRegistersCostsNoMemoryPerEvent) {
    ASSERT_NO_FATAL_FAILURE(collect_events(MANY_EVENTS_PLUGIN, "1"));

    Process server = start_server();
    ASSERT_TRUE(server.wait_for_output("MODBUS LAST REGISTER FOR EVENTS: 70000\n", 30s))
        << server.output();
    EXPECT_NE(server.output().find("NUMBER OF EVENTS: 70000\n"), std::string::npos)
        << server.output();
    // A record per listed event would take 70000 x 4144 bytes.
    EXPECT_LT(rss_kib(server.pid()), 32 * 1024);

    // The last register raises the last event it can address; the events beyond have no
    // register and stay untouched.
    const os::Fd client = dev.connect_tcp(502);
    EXPECT_EQ(read_raw(client.get(), 65535, 1).size(), 1u);
    const auto slots = dev.read_shm(5681, std::size_t{22} * 70000);
    ASSERT_TRUE(slots);
    EXPECT_EQ((*slots)[std::size_t{22} * 65535], 0xFF);
    EXPECT_EQ((*slots)[(std::size_t{22} * 65535) + 16], 1);  // recurrency
    EXPECT_EQ((*slots)[22 * 65535 + 2], 1);                  // the server's instance
    EXPECT_EQ((*slots)[22 * 65536 + 2], 0);
    EXPECT_TRUE(server.running());
}

TEST_F(ServerDevice, RunsWithoutEventsWhenTheEventMemoryIsMissing) {
    dev.write_file(
        "/home/omu/events",
        "0,server.out,REG1,0,1,server.out_REG1\n1,server.out,REG2,1,1,server.out_REG2\n");
    dev.write_file("/home/omu/events_next_id", "2");
    write_images();
    Process server = start_server();
    ASSERT_TRUE(server.wait_for_output("MODBUS LAST REGISTER FOR EVENTS: 1\n", 5s))
        << server.output();
    EXPECT_NE(server.output().find("EVENT MEMORY ERROR!\n\nEVENTS NOT AVAILABLE: 2 EVENTS WITHOUT "
                                   "EVENT MEMORY\n"),
              std::string::npos)
        << server.output();
    const os::Fd client = dev.connect_tcp(502);
    EXPECT_EQ(read_raw(client.get(), 0, 1), (std::vector<std::uint16_t>{server_register(0)}));
    EXPECT_TRUE(server.running());
}

TEST_F(ServerDevice, HundredClientsAtOnceAndTheNextOnceOneLeaves) {
    write_images();
    Process server = start_server();
    std::vector<os::Fd> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(dev.connect_tcp(502));
        ASSERT_TRUE(clients.back()) << i;
    }
    for (std::size_t i = 0; i < clients.size(); ++i)
        ASSERT_EQ(read_raw(clients[i].get(), 0, 1).size(), 1u) << i;

    // The 101st is queued by the kernel but not served while all slots are taken.
    const os::Fd extra = dev.connect_tcp(502);
    ASSERT_TRUE(extra);
    send_all(extra.get(), request(0, 1));
    EXPECT_TRUE(receive(extra.get(), 11, 300ms).empty());

    clients[37].reset();
    const Bytes answer = receive(extra.get(), 11, 5s);
    ASSERT_EQ(answer.size(), 11u);
    EXPECT_EQ(answer[9] << 8 | answer[10], server_register(0));
    EXPECT_EQ(read_raw(clients[99].get(), 1000, 1).size(), 1u);
}

TEST_F(ServerDevice, ClientsThatVanishOrStopReadingDoNotStopTheServer) {
    write_images();
    Process server = start_server();

    // Many long answers queued, then the client is gone, with a reset.
    for (int round = 0; round < 5; ++round) {
        os::Fd gone = dev.connect_tcp(502);
        Bytes burst;
        for (int i = 0; i < 40; ++i) {
            const Bytes r = request(0, 125, 4, static_cast<std::uint16_t>(i));
            burst.insert(burst.end(), r.begin(), r.end());
        }
        send_all(gone.get(), burst);
        const linger reset{1, 0};
        ::setsockopt(gone.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    // One that sends without ever reading its answers: once the buffers are full the server
    // stops taking its requests, so it holds neither the loop nor unbounded memory.
    const os::Fd stalled = dev.connect_tcp(502);
    ASSERT_EQ(::fcntl(stalled.get(), F_SETFL, O_NONBLOCK), 0);
    Bytes many;
    for (int i = 0; i < 1000; ++i) {
        const Bytes r = request(0, 125);
        many.insert(many.end(), r.begin(), r.end());
    }
    std::size_t sent = 0;
    bool blocked = false;
    while (!blocked && sent < 64'000'000) {
        const ssize_t n = ::send(stalled.get(), many.data(), many.size(), MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        blocked = n < 0 && errno == EAGAIN;
        if (blocked)
            blocked = !wait_until(
                [&] {
                    pollfd p{stalled.get(), POLLOUT, 0};
                    return ::poll(&p, 1, 0) == 1;
                },
                500ms);
    }
    EXPECT_TRUE(blocked) << sent;

    // Others are still served, at once.
    const os::Fd client = dev.connect_tcp(502);
    EXPECT_EQ(read_raw(client.get(), 1000, 2),
              (std::vector<std::uint16_t>{serial_register(0), serial_register(2)}));
    EXPECT_TRUE(server.running()) << server.output();
}

TEST_F(ServerDevice, GarbageCostsOnlyItsChunkAndTheDumpChunkIsAlsoARequest) {
    write_images();
    Process server = start_server();
    const os::Fd raw = dev.connect_tcp(502);
    // A stray byte, then a request in a later read: answered, and the connection kept.
    send_all(raw.get(), {0x41});
    ASSERT_TRUE(receive(raw.get(), 1, 300ms).empty());
    EXPECT_EQ(read_raw(raw.get(), 0, 2),
              (std::vector<std::uint16_t>{server_register(0), server_register(2)}));
    // Bad headers in a chunk cost that chunk only.
    Bytes bad = request(0, 1);
    bad[2] = 0x55;
    Bytes chunk = bad;
    chunk.insert(chunk.end(), bad.begin(), bad.end());
    send_all(raw.get(), chunk);
    EXPECT_EQ(read_raw(raw.get(), 1000, 1), (std::vector<std::uint16_t>{serial_register(0)}));
    // A 12-byte chunk starting with "ADC": the dump, then its Modbus answer.
    send_all(raw.get(), {'A', 'D', 'C', 0, 0, 6, 1, 4, 0, 0, 0, 1});
    const Bytes both = receive(raw.get(), 52 + 11, 5s);
    ASSERT_EQ(both.size(), 52u + 11u);
    for (std::size_t i = 0; i < 52; ++i) EXPECT_EQ(both[i], server_image_byte(i)) << i;
    EXPECT_EQ(Bytes(both.begin() + 52, both.begin() + 61),
              (Bytes{'A', 'D', 'C', 0, 0, 5, 1, 4, 2}));
    EXPECT_EQ(both[61] << 8 | both[62], server_register(0));
    EXPECT_TRUE(server.running());
}

// A hundred clients send random bytes as fast as the server takes them; the server's memory stays
// where it was and the next real client is served. OMU_GARBAGE_SECONDS makes the run longer.
TEST_F(ServerDevice, HundredClientsSendingGarbageLeaveItsMemoryFlat) {
    write_images();
    Process server = start_server();
    const char* env_seconds = std::getenv("OMU_GARBAGE_SECONDS");
    const auto seconds = std::chrono::seconds(env_seconds ? std::atoi(env_seconds) : 10);
    std::vector<os::Fd> clients(100);
    const auto reconnect = [&](os::Fd& c) {
        c = dev.connect_tcp(502);
        if (c) ::fcntl(c.get(), F_SETFL, O_NONBLOCK);
    };
    for (auto& c : clients) reconnect(c);
    // Every connection once served, so the server's buffers exist before the first count.
    for (auto& c : clients) {
        ::fcntl(c.get(), F_SETFL, 0);
        ASSERT_EQ(read_raw(c.get(), 0, 1).size(), 1u);
        ::fcntl(c.get(), F_SETFL, O_NONBLOCK);
    }
    const long before = rss_kib(server.pid());
    ASSERT_GT(before, 0);
    std::mt19937 random(7);
    std::array<std::uint8_t, 512> chunk{};
    std::array<std::uint8_t, 4096> sink{};
    long long sent = 0;
    const auto end = std::chrono::steady_clock::now() + seconds;
    while (std::chrono::steady_clock::now() < end) {
        for (auto& c : clients) {
            if (!c) {
                reconnect(c);
                continue;
            }
            for (auto& b : chunk) b = static_cast<std::uint8_t>(random());
            const std::size_t n = 1 + random() % chunk.size();
            const ssize_t w = ::send(c.get(), chunk.data(), n, MSG_NOSIGNAL);
            if (w > 0) sent += w;
            // Whatever the server answers is read and dropped; a closed connection is made anew.
            const ssize_t r = ::recv(c.get(), sink.data(), sink.size(), 0);
            if ((w < 0 && errno != EAGAIN) || r == 0) c.reset();
        }
    }
    const long after = rss_kib(server.pid());
    std::printf("server RSS %ld KiB before, %ld KiB after %lld garbage bytes in %lld s\n", before,
                after, sent, static_cast<long long>(seconds.count()));
    EXPECT_TRUE(server.running());
    EXPECT_LE(after, before + 256);
    clients.clear();
    const os::Fd fresh = dev.connect_tcp(502);
    EXPECT_EQ(read_raw(fresh.get(), 0, 2),
              (std::vector<std::uint16_t>{server_register(0), server_register(2)}));
}

TEST_F(ServerDevice, MissingImagesAreRetriedCalmly) {
    Process server = start_server();
    ASSERT_TRUE(server.wait_for_output("Memory error\n", 5s)) << server.output();
    std::vector<os::Fd> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(dev.connect_tcp(502));
    std::this_thread::sleep_for(500ms);  // the connects are accepted and settled

    const std::size_t lines_before = occurrences(server.output(), "Memory error uknw");
    const long switches_before = context_switches(server.pid());
    std::this_thread::sleep_for(2s);
    const long wakeups = context_switches(server.pid()) - switches_before;
    const std::string out = server.output();
    const std::size_t lines = occurrences(out, "Memory error uknw") - lines_before;
    // A retry every 100 ms, a message at most once a second.
    EXPECT_LE(wakeups, 30) << wakeups;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 3u) << out;
    EXPECT_LE(occurrences(out, "Unable to get the memory"), occurrences(out, "Memory error"));
    EXPECT_EQ(out.find("shmat"), std::string::npos) << out;

    // Once the images exist they are served.
    write_images();
    ASSERT_TRUE(server.wait_for_output("Memory ok\n", 5s)) << server.output();
    EXPECT_EQ(read_raw(idle[0].get(), 0, 1), (std::vector<std::uint16_t>{server_register(0)}));
}

TEST_F(ServerDevice, AHundredClientsConnectingAtOnceAreAllServed) {
    write_images();
    Process server = start_server();
    const long drops_before = tcp_ext_counter(dev, "ListenDrops");
    ASSERT_GE(drops_before, 0);
    std::vector<os::Fd> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(dev.tcp_socket());
        ASSERT_TRUE(clients.back());
        ASSERT_EQ(::fcntl(clients.back().get(), F_SETFL, O_NONBLOCK), 0);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(502);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const os::Fd& c : clients) {
        const int r = ::connect(c.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
        ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << std::strerror(errno);
    }
    for (const os::Fd& c : clients) {
        pollfd p{c.get(), POLLOUT, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        ASSERT_EQ(::fcntl(c.get(), F_SETFL, 0), 0);
        send_all(c.get(), request(0, 1));
    }
    for (std::size_t i = 0; i < clients.size(); ++i)
        EXPECT_EQ(receive(clients[i].get(), 11, 5s).size(), 11u) << i;
    // No connection waited for the kernel's retry of a dropped handshake.
    EXPECT_EQ(tcp_ext_counter(dev, "ListenDrops"), drops_before);
}

TEST_F(ServerDevice, ANewClientReplacesTheLongestIdleWhenAllSlotsAreTaken) {
    write_images();
    Process server = start_server();
    // The first client never sends anything; the others keep talking.
    // Before the first connect: the silent client's idle time can only have begun later.
    const auto first_connected = std::chrono::steady_clock::now();
    std::vector<os::Fd> clients;
    for (int i = 0; i < 100; ++i) clients.push_back(dev.connect_tcp(502));
    for (std::size_t i = 1; i < clients.size(); ++i)
        ASSERT_EQ(read_raw(clients[i].get(), 0, 1).size(), 1u) << i;

    // Every client socket of the server probes its peer while idle.
    const std::string tcp = dev.run({"/bin/cat", "/proc/net/tcp"}).out;
    EXPECT_EQ(occurrences(tcp, ":01F6 0100007F:"), 100u) << tcp;  // server side, established
    std::istringstream rows(tcp);
    for (std::string row; std::getline(rows, row);) {
        if (row.find(":01F6 0100007F:") == std::string::npos) continue;
        std::istringstream f(row);
        std::string sl, local, remote, st, queues, timer;
        f >> sl >> local >> remote >> st >> queues >> timer;
        EXPECT_TRUE(timer.starts_with("02:")) << row;  // the keepalive timer runs
    }

    const os::Fd extra = dev.connect_tcp(502);
    send_all(extra.get(), request(0, 1));
    // Served once the silent client has been idle for 10 s, and not before.
    const Bytes answer = receive(extra.get(), 11, 20s);
    const auto waited = std::chrono::steady_clock::now() - first_connected;
    ASSERT_EQ(answer.size(), 11u);
    EXPECT_GE(waited, 9s);
    std::array<std::uint8_t, 1> byte{};
    EXPECT_EQ(::recv(clients[0].get(), byte.data(), 1, 0), 0);  // closed by the server
    // Clients that talked recently keep their slots.
    for (std::size_t i = 1; i < clients.size(); i += 33)
        EXPECT_EQ(read_raw(clients[i].get(), 0, 1).size(), 1u) << i;
}

}  // namespace
}  // namespace omu::harness
