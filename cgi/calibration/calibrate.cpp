#include "calibration/calibrate.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "device/analog_gains.h"
#include "os/cli.h"
#include "os/files.h"
#include "os/process.h"
#include "web/text.h"

namespace omu::calibration {

namespace {

bool fits_int16(long long v) {
    return v >= std::numeric_limits<std::int16_t>::min() &&
           v <= std::numeric_limits<std::int16_t>::max();
}

// Keeps the reply built so far and adds the error text to its end.
std::string refused(std::string out) {
    out += SAVE_ERROR;
    return out;
}

std::span<const std::uint8_t, SLOT_SIZE> channel_cell(const Image& image, int slot, int channel) {
    const std::size_t pos =
        local_slot_offset(static_cast<std::size_t>(slot), static_cast<std::size_t>(channel));
    return std::span<const std::uint8_t, SLOT_SIZE>(image.data() + pos, SLOT_SIZE);
}

}  // namespace

std::optional<int> channel_reading(const Image& image, int slot, int channel, int code,
                                   bool float_format) {
    const auto s = channel_cell(image, slot, channel);
    if (!float_format) return slot_integer(s);
    const float factor = code == 2 ? 100.0f : 1000.0f;
    const float scaled = std::trunc(slot_float(s) * factor);
    // The bounds are exact in float: -2^31 and 2^31.
    if (!std::isfinite(scaled) || scaled < -2147483648.0f || scaled >= 2147483648.0f)
        return std::nullopt;
    return static_cast<int>(scaled);
}

bool reading_in_window(const Image& image, int slot, int channel, int code, bool float_format) {
    const InputWindow* window = code == 5 ? &WINDOW_1_5V : code == 6 ? &WINDOW_4_20MA : nullptr;
    if (window == nullptr) return true;
    const auto s = channel_cell(image, slot, channel);
    if (!float_format) return window->holds(static_cast<float>(slot_integer(s)));
    // The window in the published unit, divided as adc8 divides its values, so that a value at
    // the window's edge is taken.
    const float scale = code == 5 ? 1000.0f : 100.0f;
    const float z = slot_float(s);
    return z >= window->low / scale && z <= window->high / scale;
}

std::string serve(const Query& q, const Files& files, Device& device) {
    std::string out = HEADER;
    const bool float_format = is_float_enabled(files.float_enabled.c_str()) != 0;
    appendf(out, "card_no = %d\n", q.card_no);
    appendf(out, "channel_no = %d\n", q.channel_no);
    appendf(out, "offset_adc8_omu = %d\n", q.offset_adc8_omu);
    appendf(out, "calibration = %d\n", q.calibration);
    appendf(out, "bool_set_offset = %d\n", q.bool_set_offset);

    const int code = mapped_code(q.code);
    if (code == 0 || code == 4) return out;
    if (code < 1 || code > 3 || q.card_no < 0 || q.card_no >= static_cast<int>(local::SLOTS) ||
        q.channel_no < 0 || q.channel_no >= static_cast<int>(local::SLOT_CHANNELS))
        return refused(std::move(out));

    // The page sends its requests without waiting for one another: each holds the file from its
    // read to its replace, or two at once would each write back what they read.
    const os::Fd lock =
        os::lock_settings_file(files.adc8_user, os::system_clock(), files.lock_wait);
    if (!lock) return refused(std::move(out));
    std::optional<local::Adc8OmuBytes> bytes =
        local::load_adc8_omu(local::SizeRule::exact, files.adc8_user);
    if (!bytes) return refused(std::move(out));
    const local::Adc8Record user(*bytes);
    const int channel = q.card_no * static_cast<int>(local::SLOT_CHANNELS) + q.channel_no;
    const int present = user.offset(code, channel);

    int value = 0;
    if (q.bool_set_offset == 1) {
        appendf(out, "offset_adc8_user = %d\n", present);
        if (!fits_int16(q.calibration)) return refused(std::move(out));
        const std::optional<Image> image = device.acquisition_image();
        if (!image) return refused(std::move(out));
        const std::optional<int> reading =
            channel_reading(*image, q.card_no, q.channel_no, code, float_format);
        if (!reading) return refused(std::move(out));
        appendf(out, "\nCurrent value = %d", *reading);
        // Judged by the requested code: a 1-5 V or 4-20 mA loop outside its window reads the
        // out-of-window value, which is no reading to zero on.
        if (!reading_in_window(*image, q.card_no, q.channel_no, q.code, float_format))
            return refused(std::move(out));
        const long long v = static_cast<long long>(q.calibration) + present - *reading;
        if (!fits_int16(v)) return refused(std::move(out));
        value = static_cast<int>(v);
        appendf(out, "\nCalibration value = %d", value);
    }

    const std::size_t pos = local::adc8_offset_pos(code, channel);
    appendf(out, "Modifico i dati negli offset: %zu - %zu\n\n", pos, pos + 1);
    user.set_offset(code, channel, value);
    out += write_file_atomic(files.adc8_user, std::span<const std::uint8_t>(*bytes)) ? DONE
                                                                                     : SAVE_ERROR;
    device.start_reload(files.reload_script);
    return out;
}

std::optional<Image> BoardDevice::acquisition_image() {
    SharedMemory mem(SemWay::create_or_get, cli::sysv_failures());
    if (mem.locate_memory() != 1) return std::nullopt;
    Image image{};
    mem.memory_refresh(image);
    return image;
}

void BoardDevice::start_reload(const std::string& script) {
    os::start_detached(script, {});
}

}  // namespace omu::calibration
