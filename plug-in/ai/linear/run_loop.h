// The run loop (-r): the acquisition image, rescaled, becomes the server image that server.out
// publishes.
//
// Loop is the pass on the seams (the two images, the clock), driven by the unit tests with fakes;
// BoardLoop reads the settings and wires it to the device's segments at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "device/shared_memory.h"
#include "linear/linear_cfg.h"
#include "linear/modules.h"
#include "linear/scaling.h"
#include "os/cli.h"
#include "os/clock.h"

namespace omu::linear {

// The pause after each pass: the server image follows the acquisition image within a few
// milliseconds, at a small share of the processor.
inline constexpr unsigned int PASS_PAUSE_US = 2000;

// The two images as the loop uses them; each copy is whole and under the image semaphore.
class Images {
  public:
    virtual ~Images() = default;
    virtual void memory_refreshT(std::span<std::uint8_t, IMAGE_SIZE> data_array) = 0;
    virtual void update_shared_memory(std::span<const std::uint8_t, IMAGE_SIZE> data_array) = 0;
};

class Loop {
  public:
    Loop(Images& images, os::Clock& clock, ScalePlan plan);

    // One pass: the acquisition image in, its planned channels rescaled, all of it out to the
    // server image, the pause.
    void run_once();
    [[noreturn]] void run();

    const Image& data_array() const { return data_array_; }

  private:
    Images& images_;
    os::Clock& clock_;
    ScalePlan plan_;
    Image data_array_{};
};

// What the start prints of the configuration: "InMin %f InMax %f OutMin %f OutMax %f " for each
// channel, then "Ch_en%d %d " for each, without line feeds.
std::string configuration_report(const LinearConfig& config);

// The loop on the device.
class BoardLoop {
  public:
    explicit BoardLoop(Files files = {});
    ~BoardLoop();
    BoardLoop(const BoardLoop&) = delete;
    BoardLoop& operator=(const BoardLoop&) = delete;

    // The start-up up to the first pass: the settings, the two images (attached, or created when
    // missing), the configuration. nullptr, or the message of why the plug-in ends.
    const char* start();
    // The configuration as start() read it.
    const std::string& report() const { return report_; }
    [[noreturn]] void run();

  private:
    class SegmentImages;

    Files files_;
    SharedMemory memory_{SemWay::create_or_get, cli::sysv_failures()};
    std::unique_ptr<SegmentImages> images_;
    std::optional<Loop> loop_;
    std::string report_;
};

}  // namespace omu::linear
