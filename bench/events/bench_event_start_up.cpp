// Start-up of a program with n events of its own, the way the Modbus server attaches its
// events: count them, find the first, mark each enabled in the event memory and attach them all.
// The time must grow linearly with n (one reading of the list per step); attaching the records
// one by one, which reads the list once per event, is measured beside it for comparison.
//
// Runs in a private IPC namespace (root), so that the device's fixed keys are its own.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "device/events.h"
#include "event_bench.h"

using namespace omu;

namespace {

constexpr const char* module = "server.out";

std::string server_list(int n) {
    std::string list;
    for (int i = 0; i < n; ++i) {
        const std::string label = "REG" + std::to_string(i);
        list += std::to_string(i) + "," + module + "," + label + "," + std::to_string(i) + ",1," +
                module + "_" + label + "\n";
    }
    return list;
}

template <class Attach>
void start_up(benchmark::State& state, Attach&& attach) {
    const int n = static_cast<int>(state.range(0));
    test::TempDir dir;
    const std::string error = bench::make_event_memory(dir, server_list(n), n);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<event_record> records;
    for (auto _ : state) {
        const int count = get_module_events_count(module);
        const int offset = get_module_offset(module);
        records.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            event_record& r = records[static_cast<std::size_t>(i)];
            init_event(&r);
            r.id = offset + i;
            set_enabled_ev_in_mem(&r, 1);
        }
        benchmark::DoNotOptimize(attach(records));
    }
    state.SetComplexityN(n);
}

void BM_StartUp(benchmark::State& state) {
    start_up(state, [](std::vector<event_record>& records) {
        return attach_events(records.data(), static_cast<int>(records.size()));
    });
}
BENCHMARK(BM_StartUp)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_StartUpOneByOne(benchmark::State& state) {
    start_up(state, [](std::vector<event_record>& records) {
        int attached = 0;
        for (auto& r : records) attached += attach_event(&r) >= 0 ? 1 : 0;
        return attached;
    });
}
BENCHMARK(BM_StartUpOneByOne)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNSquared);

}  // namespace

BENCHMARK_MAIN();
