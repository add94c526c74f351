// One zeroing or reset of a local channel's user offset in adc8_user.omu, as the calibration
// program answers it: the answer text is built here, the acquisition image and the reload
// script are reached through Device.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "calibration/query.h"
#include "device/plugins.h"
#include "device/shared_memory.h"
#include "local/settings.h"
#include "os/file_lock.h"

namespace omu::calibration {

inline constexpr const char* HEADER = "Content-type: text/html\n\n";
inline constexpr const char* DONE = "Done<br />  <br /> <br />  \n";
inline constexpr const char* SAVE_ERROR =
    "Error while saving settings.. <br /> Please try again. \n";

struct Files {
    std::string adc8_user = local::ADC8_USER_PATH;
    std::string float_enabled = FLOAT_ENABLED_PATH;
    std::string reload_script = plugins::RELOAD_SCRIPT;
    // How long another request's hold of adc8_user.omu is waited for.
    std::chrono::milliseconds lock_wait = os::SETTINGS_LOCK_WAIT;
};

using Image = std::array<std::uint8_t, IMAGE_SIZE>;

class Device {
  public:
    virtual ~Device() = default;
    // The whole acquisition image, copied under the image lock; std::nullopt when it cannot be
    // attached.
    virtual std::optional<Image> acquisition_image() = 0;
    // Starts the script that lets adc8 take the new offsets, in the background.
    virtual void start_reload(const std::string& script) = 0;
};

// The measurement code as the offset tables know it: 1-5 V (5) is read as ±10 V (1) and 4-20 mA
// (6) as ±20 mA (2); the others stay.
constexpr int mapped_code(int code) {
    return code == 5 ? 1 : code == 6 ? 2 : code;
}

// The present reading of slot/channel for a mapped code 1..3: the signed 16-bit value in the
// integer format; in the float format the value times 1000 (codes 1 and 3) or 100 (code 2), in
// single precision, truncated toward zero. std::nullopt for a reading that is not finite or does
// not fit an int.
std::optional<int> channel_reading(const Image& image, int slot, int channel, int code,
                                   bool float_format);

// Whether the reading of slot/channel lies in the window of the requested code: 950..5050 mV
// for 1-5 V (5), 350..2050 hundredths of mA for 4-20 mA (6), in the published unit of either
// format; always for the other codes. The out-of-window value (-1, -1.0) lies outside.
bool reading_in_window(const Image& image, int slot, int channel, int code, bool float_format);

// The whole answer, header included. A request goes as far as it can:
// - codes 0 and 4 (after mapping) end after the parameters' lines, changing nothing;
// - a code outside 0..6, a slot or channel out of range, an adc8_user.omu missing or not of 221
//   bytes, an image that cannot be attached, a wanted value or new offset outside the signed
//   16-bit range, a reading that is not a number, a reading of a code 5 or 6 outside its
//   window and an adc8_user.omu whose lock (os::lock_settings_file, held from the read to the
//   replace) cannot be had are refused with SAVE_ERROR: nothing is written and no reload is
//   started;
// - otherwise the file is replaced whole (write_file_atomic) with the channel's new offset and
//   the reload is started, also when the file could not be written.
std::string serve(const Query& query, const Files& files, Device& device);

// The board's acquisition image (SysV segment and semaphore) and os::start_detached.
class BoardDevice final : public Device {
  public:
    std::optional<Image> acquisition_image() override;
    void start_reload(const std::string& script) override;
};

}  // namespace omu::calibration
