#include "server/inputs.h"

#include <algorithm>

#include "device/plugins.h"
#include "os/files.h"

namespace omu::server {

namespace {

constexpr std::size_t SMALL_FILE_MAX = 199;

}  // namespace

MirroredSize mirrored_size(long long sizes_sum) {
    const long long wanted = sizes_sum + static_cast<long long>(IMAGE_SIZE);
    // The sum is clamped as long long, before the narrowing to int. A result below 0 becomes 0,
    // one above SERIAL_IMAGE_SIZE becomes that limit, and both set the clamped flag.
    const long long size = std::clamp(wanted, 0LL, static_cast<long long>(SERIAL_IMAGE_SIZE));
    return {static_cast<int>(size), size != wanted};
}

int get_modbus_event_register(const std::string& path) {
    const auto text = read_small_text(path, SMALL_FILE_MAX);
    // A file that cannot be read gives register 0.
    return text ? leading_int(*text) : 0;
}

StartSettings read_start_settings(int served_events) {
    StartSettings s;
    s.settings.first_event_register = get_modbus_event_register();
    s.settings.event_count = served_events;
    RegisterLayout& layout = s.settings;
    layout = read_register_layout();
    s.serial_sizes = plugins::obs_total_bytes(plugins::read_obs());
    const MirroredSize mirrored = mirrored_size(s.serial_sizes);
    s.settings.memory_size = mirrored.memory_size;
    s.sizes_clamped = mirrored.clamped;
    return s;
}

}  // namespace omu::server
