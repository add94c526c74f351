#include "device/shared_memory.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "os/byte_functions.h"
#include "os/files.h"

namespace omu {

Slot slot_from_native(std::uint32_t bits) {
    return {static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits),
            static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16)};
}

Slot float_slot(float value) {
    return slot_from_native(std::bit_cast<std::uint32_t>(value));
}

float slot_float(std::span<const std::uint8_t, SLOT_SIZE> s) {
    return bytes_to_float(s[2], s[3], s[0], s[1]);
}

int round_half_away(double value) {
    // Out-of-range results saturate instead of overflowing the conversion; NaN gives 0.
    if (std::isnan(value)) return 0;
    const double r = value >= 0 ? value + 0.5 : value - 0.5;
    if (r >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

void put_integer_slot(std::span<std::uint8_t, SLOT_SIZE> slot, double value) {
    const int v = round_half_away(value);
    slot[0] = signed_integer_to_byte_h(v);
    slot[1] = signed_integer_to_byte_l(v);
}

int slot_integer(std::span<const std::uint8_t, SLOT_SIZE> slot) {
    return bytes_to_signed_integer(slot[0], slot[1]);
}

void put_value_slot(std::span<std::uint8_t, SLOT_SIZE> slot, double value, bool float_layout) {
    if (float_layout) {
        const Slot s = float_slot(static_cast<float>(value));
        std::copy(s.begin(), s.end(), slot.begin());
    } else {
        put_integer_slot(slot, value);
    }
}

int is_float_enabled(const char* path) {
    const auto text = read_small_text(path, 11);
    if (!text) return 1;
    return leading_int(*text);
}

bool SharedMemory::obtain_image_semaphores(bool creating) {
    if (way_ == SemWay::initsem) {
        Isem = os::Semaphore::initsem(ISEMKEY);
        Msem = os::Semaphore::initsem(MSEMKEY);
        return true;
    }
    return obtained(Isem, ISEMKEY, creating) && obtained(Msem, MSEMKEY, creating);
}

bool SharedMemory::obtained(os::Semaphore& sem, key_t semkey, bool creating) {
    os::SysvError failure;
    std::optional<os::Semaphore> set;
    if (creating) {
        set = os::Semaphore::create(semkey, failure);
    } else {
        set = os::Semaphore::get(semkey);
        if (!set) failure = {"semget", errno};
    }
    if (!set) {
        failures_.semaphore_failed(failure);
        return false;
    }
    sem = *set;
    return true;
}

bool SharedMemory::created(os::Attachment& segment, key_t segkey, std::size_t size,
                           os::Attachment::Size rule) {
    os::SysvError failure;
    segment = os::Attachment::create(segkey, size, failure, rule);
    if (!segment) failures_.segment_failed(failure);
    return static_cast<bool>(segment);
}

void SharedMemory::operated(bool ok) const {
    if (!ok) failures_.semaphore_failed({"semop", errno});
}

std::optional<os::SemaphoreGuard> SharedMemory::hold(const os::Semaphore& sem) const {
    auto guard = os::SemaphoreGuard::take(sem);
    if (!guard) failures_.semaphore_failed({"semop", errno});
    return guard;
}

int SharedMemory::create_memory() {
    if (!obtain_image_semaphores(true) || !created(shm, key, IMAGE_SIZE)) return 0;
    const auto lock = hold(Msem);
    if (!lock) return 0;
    std::ranges::fill(shm.bytes(), std::uint8_t{0});
    return 1;
}

int SharedMemory::locate_memory() {
    shm = os::Attachment::attach(key, IMAGE_SIZE);
    if (!shm) return 0;
    return obtain_image_semaphores(false) ? 1 : 0;
}

int SharedMemory::Tlocate_memory() {
    Tshm = os::Attachment::attach(key, IMAGE_SIZE);
    if (!Tshm) return 0;
    if (way_ == SemWay::initsem)
        Msem = os::Semaphore::initsem(MSEMKEY);
    else if (!obtained(Msem, MSEMKEY, false))
        return 0;
    return 1;
}

int SharedMemory::create_server_memory() {
    if (!created(shm, key_SERVER, IMAGE_SIZE)) return 0;
    const auto lock = hold(Msem);
    if (!lock) return 0;
    std::ranges::fill(shm.bytes(), std::uint8_t{0});
    return 1;
}

int SharedMemory::locate_server_memory(os::Report* report) {
    const int id = os::Attachment::find(key_SERVER, IMAGE_SIZE);
    if (id < 0) {
        if (report != nullptr) report->line("\n\nUnable to get the memory");
        return 0;
    }
    shm = os::Attachment::attach_id(id, IMAGE_SIZE);
    if (!shm) {
        if (report != nullptr) report->line("\n\nUnable to attach the segment to our data space");
        return 0;
    }
    return obtained(Msem, MSEMKEY, false) ? 1 : 0;
}

int SharedMemory::create_serial_memory() {
    if (!obtained(Ssem, SEMSkey, true) || !created(Sshm, Skey, SERIAL_IMAGE_SIZE)) return 0;
    const auto lock = hold(Ssem);
    if (!lock) return 0;
    std::ranges::fill(Sshm.bytes(), std::uint8_t{0});
    return 1;
}

int SharedMemory::Slocate_memory() {
    Sshm = os::Attachment::attach(Skey, SERIAL_IMAGE_SIZE);
    if (!Sshm) return 0;
    return obtained(Ssem, SEMSkey, false) ? 1 : 0;
}

// The images are copied with std::copy, which becomes one memmove; libstdc++ 12's ranges::copy
// into a span's iterator copies byte by byte.
void SharedMemory::memory_refresh(std::span<std::uint8_t, IMAGE_SIZE> data_array) const {
    const auto lock = hold(Msem);
    if (!lock) return;
    const auto image = shm.bytes();
    std::copy(image.begin(), image.end(), data_array.begin());
}

void SharedMemory::memory_refreshT(std::span<std::uint8_t, IMAGE_SIZE> data_array) const {
    const auto lock = hold(Msem);
    if (!lock) return;
    const auto image = Tshm.bytes();
    std::copy(image.begin(), image.end(), data_array.begin());
}

void SharedMemory::Smemory_refresh(std::span<std::uint8_t> data_array) const {
    const auto image = Sshm.bytes().first(std::min(data_array.size(), Sshm.bytes().size()));
    const auto lock = hold(Ssem);
    if (!lock) return;
    std::copy(image.begin(), image.end(), data_array.begin());
}

int SharedMemory::temp_refresh() const {
    const auto lock = hold(Msem);
    if (!lock) return 0;
    const auto b = shm.bytes();
    return bytes_to_signed_integer(b[TEMPERATURE_OFFSET], b[TEMPERATURE_OFFSET + 1]);
}

void SharedMemory::write_satellite_area(
    std::span<const std::uint32_t, SAT_BLOCKS> status,
    std::span<const std::array<std::uint8_t, SAT_CHANNEL_BYTES>, SAT_BLOCKS> channels) const {
    const auto lock = hold(Msem);
    if (!lock) return;
    const auto image = shm.bytes();
    for (std::size_t s = 0; s < SAT_BLOCKS; ++s) {
        const Slot st = slot_from_native(status[s]);
        auto block = image.subspan(sat_block_offset(s), SAT_BLOCK_SIZE);
        std::copy(st.begin(), st.end(), block.begin());
        std::copy(channels[s].begin(), channels[s].end(), block.begin() + SLOT_SIZE);
    }
}

void SharedMemory::write_local_area(
    std::span<const std::uint8_t, LOCAL_AREA_SIZE> module_data) const {
    const auto lock = hold(Msem);
    if (!lock) return;
    std::copy(module_data.begin(), module_data.end(), shm.bytes().begin() + LOCAL_AREA_OFFSET);
}

void SharedMemory::write_image(std::span<const std::uint8_t, IMAGE_SIZE> data_array) const {
    const auto lock = hold(Msem);
    if (!lock) return;
    std::copy(data_array.begin(), data_array.end(), shm.bytes().begin());
}

int SharedMemory::create_sat_rele_memory() {
    // Exact: the outputs and timers must never be read from a segment of another layout.
    if (!created(rele, sat_rele_memory_key, SAT_RELE_MEMORY_SIZE, os::Attachment::Size::exact))
        return 0;
    std::ranges::fill(rele.bytes(), std::uint8_t{0});
    return 1;
}

int SharedMemory::locate_sat_rele_memory() {
    rele = os::Attachment::attach(sat_rele_memory_key, SAT_RELE_MEMORY_SIZE,
                                  os::Attachment::Size::exact);
    return rele ? 1 : 0;
}

}  // namespace omu
