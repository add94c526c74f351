// The satellite treatment pass runs after every analog request, on the bus's critical path:
// sixteen satellites of eight channels with full 1024-reading windows. The rolling average
// keeps a running sum; the same windows averaged by summing them in index order on every
// reading show what that saves.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "sat/treatment.h"

using namespace omu;
using namespace omu::sat;

namespace {

constexpr int LENGTH = static_cast<int>(WINDOW_MAX);
constexpr std::size_t CHANNEL_COUNT = SATS * CHANNELS;
constexpr auto ITEMS_PER_PASS = static_cast<std::int64_t>(CHANNEL_COUNT);

// Two raw images 40 counts apart, so that every reading passes the rope.
SatData raw_image(int counts) {
    SatData raw{};
    for (std::size_t s = 0; s < SATS; ++s)
        for (std::size_t c = 0; c < CHANNELS; ++c) {
            const int v = 16 * (counts + static_cast<int>(7 * c + s));  // 16 samples per value
            raw[s][2 * c] = static_cast<std::uint8_t>(v >> 8);
            raw[s][2 * c + 1] = static_cast<std::uint8_t>(v & 0xFF);
        }
    return raw;
}

}  // namespace

static void BM_TreathDataPass(benchmark::State& state) {
    Settings st{};
    for (std::size_t s = 0; s < SATS; ++s) {
        st.modules_slaves[s] = 1;  // every slot treated
        st.sat_type[s] = TYPE_AI;
        st.sat_num_cicli[s] = 16;
        st.sat_float_array[s] = 1;
        st.channels_sl_operating_mode[s].fill(1);
        st.LUNGH_ARRAY_MEDIA[s] = LENGTH;
    }
    Treatment treatment({});
    treatment.settings_changed(st);
    const SatData raws[2] = {raw_image(1000), raw_image(1040)};
    ModuleData out{};
    Measured measured{};
    measured.fill(true);
    const auto temp = [] { return 25; };
    // Past the filling, so that every pass averages.
    for (int i = 0; i < LENGTH; ++i) treatment.treath_data(st, raws[i % 2], measured, temp, out);
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(treatment.treath_data(st, raws[n++ % 2], measured, temp, out));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ITEMS_PER_PASS);
}
BENCHMARK(BM_TreathDataPass)->Unit(benchmark::kMicrosecond);

// The 128 windows alone: one reading each per pass, averaged by the running sum (by_index 0) or
// by summing the window in index order (by_index 1).
static void BM_WindowsAveraged(benchmark::State& state) {
    const bool by_index = state.range(0) != 0;
    std::vector<RollingAverage> windows(CHANNEL_COUNT);
    for (RollingAverage& w : windows) {
        w.restart(LENGTH);
        for (int i = 0; i < LENGTH; ++i) w.add(1000 + 40 * (i % 2), 0);
    }
    int reading = 1000;
    for (auto _ : state) {
        reading = reading == 1000 ? 1040 : 1000;
        for (RollingAverage& w : windows) {
            float media = w.add(reading, 0);
            if (by_index) {
                float sum = 0.0F;
                for (const std::uint16_t e : w.window()) sum += static_cast<float>(e);
                media = sum / static_cast<float>(LENGTH);
            }
            benchmark::DoNotOptimize(media);
        }
    }
    state.SetItemsProcessed(state.iterations() * ITEMS_PER_PASS);
}
BENCHMARK(BM_WindowsAveraged)->ArgName("by_index")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
