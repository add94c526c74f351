// Frame codec path of one request: build the master PDU, check and decode a slave PDU, and a
// whole exchange against the in-memory bus.
#include <benchmark/benchmark.h>
#include <termios.h>

#include "fakes.h"
#include "os/cli.h"
#include "sat/bus.h"

using namespace omu;

static void BM_BuildMasterPdu(benchmark::State& state) {
    std::array<std::uint8_t, sat::MASTER_PDU_DATA_SIZE> pdu{};
    sat::Data data{};
    data[0] = 1;
    std::uint8_t address = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sat::build_master_pdu(pdu, address, 213, 1, data.data(), 1));
        address = static_cast<std::uint8_t>(address % 16 + 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildMasterPdu);

static void BM_CheckSlavePdu(benchmark::State& state) {
    const auto answer = test::slave_answer(3, 0, 1, std::vector<std::uint8_t>(17, 0x42));
    std::array<std::uint8_t, sat::SLAVE_PDU_SIZE> pdu{};
    std::copy(answer.begin(), answer.end(), pdu.begin());
    for (auto _ : state) {
        benchmark::DoNotOptimize(sat::slave_pdu_valid(pdu, 3, 1));
        sat::Payload payload{};
        std::copy_n(pdu.begin() + sat::PAYLOAD_OFFSET, sat::PAYLOAD_SIZE, payload.begin());
        int sum = 0;
        for (int c = 0; c < 8; ++c) sum += sat::adc_raw_value(payload, c);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_CheckSlavePdu);

// A whole request through the frame sender and receiver, with the hardware replaced by fakes
// (the waits advance a fake clock): the CPU cost of the codec path per request.
static void BM_RequestExchange(benchmark::State& state) {
    test::FakeClock clock;
    test::FakeSerial serial(clock);
    test::FakeLine line;
    sat::Bus bus{serial, B57600, clock, line, cli::stdout_report()};
    const auto answer = test::slave_answer(2, 0, 1, std::vector<std::uint8_t>(17, 0x10));
    sat::Payload out{};
    for (auto _ : state) {
        serial.replies.push_back({{answer, 0.002}});
        benchmark::DoNotOptimize(sat::sat_read_values(bus, 2, 1, 0, 1, out, 1, 1));
        serial.wire.clear();
    }
}
BENCHMARK(BM_RequestExchange);

BENCHMARK_MAIN();
