// adc8 treats its channels after every acquisition cycle (500 us pause plus about 3.5 ms of bus
// transfer on the board). The rolling average keeps a running sum; the same windows averaged by
// adding up their entries in index order on every reading show what that saves at the longest
// window, 1024 readings, for all 24 local channels.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "adc8/treatment.h"

using namespace omu;
using namespace omu::adc8;

namespace {

constexpr int LENGTH = static_cast<int>(local::WINDOW_MAX);

// The window's entries added up in index order, in single precision.
float summed_average(const AverageWindow& w) {
    float sum = 0.0F;
    for (const std::uint16_t e : w.entries()) sum += static_cast<float>(e);
    return sum / static_cast<float>(w.entries().size());
}

}  // namespace

// One reading into each of the 24 windows per pass, averaged by the running sum (summed 0) or
// by adding up the window (summed 1).
static void BM_Windows(benchmark::State& state) {
    const bool summed = state.range(0) != 0;
    std::vector<AverageWindow> windows(local::CHANNELS);
    for (AverageWindow& w : windows) {
        w.clear(LENGTH);
        for (int i = 0; i < LENGTH; ++i) w.store(1000 + 40 * (i % 2));
    }
    int reading = 1000;
    for (auto _ : state) {
        reading = reading == 1000 ? 1040 : 1000;
        for (AverageWindow& w : windows) {
            w.store(reading);
            benchmark::DoNotOptimize(summed ? summed_average(w) : w.average());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(local::CHANNELS));
}
BENCHMARK(BM_Windows)->ArgName("summed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The whole treatment of one cycle: slots A and B in mode 1, float format, full windows.
static void BM_TreathData(benchmark::State& state) {
    local::Settings st{};
    st.modules_slaves = {0x42, 0x44, 0};
    st.channels_sl_operating_mode.fill(1);
    const local::FilterSettings filter{.length_half_rope = {10, 10, 10, 10},
                                       .lungh_array_media = LENGTH,
                                       .gap_salta_rotomedia = 50};
    Treatment treatment(st, filter, {}, {.float_enabled = true, .debug = false});
    std::array<std::uint8_t, LOCAL_AREA_SIZE> cells{};
    int n = 0;
    const auto acquire = [&] {
        const int raw = 3000 + 3 * (n++ % 2);
        for (std::size_t i = 0; i < 16; ++i) {
            cells[4 * i] = static_cast<std::uint8_t>(raw >> 8);
            cells[4 * i + 1] = static_cast<std::uint8_t>(raw & 0xFF);
        }
    };
    for (int i = 0; i <= LENGTH; ++i) {  // past the filling
        acquire();
        treatment.treath_data(cells);
    }
    for (auto _ : state) {
        acquire();
        benchmark::DoNotOptimize(treatment.treath_data(cells));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_TreathData)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
