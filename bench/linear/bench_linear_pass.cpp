// One pass of the linear plug-in's loop without its pause: the acquisition image copied in, all
// 152 channels rescaled, the image copied out. The images are plain memory here, so the
// semaphores are not counted; bench_linear_loop measures the real loop in a virtual device.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "linear/run_loop.h"

using namespace omu;
using namespace omu::linear;

namespace {

class MemoryImages final : public Images {
  public:
    void memory_refreshT(std::span<std::uint8_t, IMAGE_SIZE> data_array) override {
        std::memcpy(data_array.data(), acquisition.data(), IMAGE_SIZE);
    }
    void update_shared_memory(std::span<const std::uint8_t, IMAGE_SIZE> data_array) override {
        std::memcpy(server.data(), data_array.data(), IMAGE_SIZE);
        benchmark::ClobberMemory();
    }
    Image acquisition{};
    Image server{};
};

class NoPause final : public os::Clock {
  public:
    Monotonic monotonic() override { return {}; }
    Wall wall() override { return {}; }
    void sleep_us(unsigned int) override {}
};

// Every slot and satellite present with every channel on and enabled; float_layout selects the
// layout of all of them.
ScalePlan full_plan(bool float_layout) {
    local::Adc8OmuBytes adc8{};
    std::fill(adc8.begin() + 2, adc8.begin() + 5, std::uint8_t{7});
    std::fill(adc8.begin() + 5, adc8.begin() + 29, std::uint8_t{1});
    sat::SatOmuBytes sats{};
    for (std::size_t s = 0; s < sat::SATS; ++s) {
        const sat::SatRecord r = sat::sat_record(sats, s);
        r.set_sat_id(static_cast<std::uint8_t>(s + 1));
        r.set_sat_type(1);
        r.set_sat_float_array(float_layout ? 1 : 0);
        for (int c = 0; c < 8; ++c) r.set_sat_ch_mode(c, 1);
    }
    LinearConfig config;
    for (std::size_t i = 0; i < CHANNELS; ++i) {
        config.range[i] = {0, 10000, -50, 50};
        config.ch_en[i] = 1;
    }
    return ScalePlan(config, modules_of(adc8, sats, float_layout ? 1 : 0));
}

}  // namespace

static void BM_Pass(benchmark::State& state) {
    const bool float_layout = state.range(0) != 0;
    MemoryImages images;
    for (std::size_t i = 0; i < IMAGE_SIZE; ++i)
        images.acquisition[i] = static_cast<std::uint8_t>(i * 7 % 64);
    NoPause clock;
    ScalePlan plan = full_plan(float_layout);
    if (plan.size() != CHANNELS) state.SkipWithError("not every channel planned");
    Loop loop(images, clock, std::move(plan));
    for (auto _ : state) loop.run_once();
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(CHANNELS));
}
BENCHMARK(BM_Pass)->ArgName("float")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
