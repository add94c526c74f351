/*
 * Copies the acquisition image into a private buffer, rescales the planned channels there and
 * writes the result to the server image, pass after pass. BoardLoop::start attaches the memory,
 * reads the settings and builds the Loop, and run follows it and never returns. The plan is fixed
 * at start, so changed settings need a new start.
 */
#include "linear/run_loop.h"

#include <cstdio>
#include <utility>

#include "os/cli.h"

namespace omu::linear {

Loop::Loop(Images& images, os::Clock& clock, ScalePlan plan)
    : images_(images), clock_(clock), plan_(std::move(plan)) {}

void Loop::run_once() {
    // Each pass begins with a fresh copy, so a value that is already scaled is not scaled again.
    images_.memory_refreshT(data_array_);
    plan_.apply(data_array_);
    images_.update_shared_memory(data_array_);
    clock_.sleep_us(PASS_PAUSE_US);
}

void Loop::run() {
    for (;;) run_once();
}

std::string configuration_report(const LinearConfig& config) {
    std::string out;
    char buf[128];
    for (const ChannelRange& r : config.range) {
        for (const auto& [name, v] :
             {std::pair{"InMin", r.in_min}, std::pair{"InMax", r.in_max},
              std::pair{"OutMin", r.out_min}, std::pair{"OutMax", r.out_max}}) {
            out += name;
            // %f of the largest float takes 46 characters.
            std::snprintf(buf, sizeof buf, " %f ", static_cast<double>(v));
            out += buf;
        }
    }
    for (std::size_t i = 0; i < CHANNELS; ++i) {
        std::snprintf(buf, sizeof buf, "Ch_en%d %d ", static_cast<int>(i), config.ch_en[i]);
        out += buf;
    }
    return out;
}

// The plug-in's view of the acquisition image (Tshm) and the server image (shm).
class BoardLoop::SegmentImages final : public Images {
  public:
    explicit SegmentImages(const SharedMemory& memory) : memory_(memory) {}
    void memory_refreshT(std::span<std::uint8_t, IMAGE_SIZE> data_array) override {
        memory_.memory_refreshT(data_array);
    }
    void update_shared_memory(std::span<const std::uint8_t, IMAGE_SIZE> data_array) override {
        memory_.write_image(data_array);
    }

  private:
    const SharedMemory& memory_;
};

BoardLoop::BoardLoop(Files files) : files_(std::move(files)) {}
BoardLoop::~BoardLoop() = default;

const char* BoardLoop::start() {
    const Modules modules = load_modules(files_);
    if (memory_.Tlocate_memory() != 1 &&
        (memory_.create_memory() != 1 || memory_.Tlocate_memory() != 1))
        return "T Memory error";
    if (memory_.locate_server_memory(&cli::stdout_report()) != 1 &&
        memory_.create_server_memory() != 1)
        return "Memory error";
    const LinearConfig config = read_linear_cfg(files_.linear_cfg);
    report_ = configuration_report(config);
    // Loop keeps a reference to this object, so it must exist before loop_ is built and outlive
    // it.
    images_ = std::make_unique<SegmentImages>(memory_);
    loop_.emplace(*images_, os::system_clock(), ScalePlan(config, modules));
    return nullptr;
}

// Call only after start() has returned nullptr: until then loop_ is empty, and dereferencing it is
// undefined.
void BoardLoop::run() {
    loop_->run();
}

}  // namespace omu::linear
