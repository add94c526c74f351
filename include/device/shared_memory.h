// Shared memory segments of the device and the layout of the value images.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "os/report.h"
#include "os/sysv.h"

namespace omu {

// Segments and their semaphores.
inline constexpr key_t key = 5680;         // acquisition image
inline constexpr key_t key_SERVER = 5678;  // server image
inline constexpr key_t Skey = 5679;        // serial image
inline constexpr key_t event_memory_key = 5681;
inline constexpr key_t sat_rele_memory_key = 5682;
inline constexpr key_t MSEMKEY = 75;   // image lock (acquisition and server image)
inline constexpr key_t ISEMKEY = 100;  // acquisition-cycle lock (adc8)
inline constexpr key_t SEMSkey = 76;   // serial image
inline constexpr key_t EVENT_SEMKEY = 77;

inline constexpr std::size_t IMAGE_SIZE = 2000;
inline constexpr std::size_t SERIAL_IMAGE_SIZE = 10000;
inline constexpr std::size_t SAT_RELE_MEMORY_SIZE = 945;

// Image layout.
inline constexpr std::size_t TEMPERATURE_OFFSET = 8;
inline constexpr std::size_t LOCAL_AREA_OFFSET = 12;
inline constexpr std::size_t LOCAL_AREA_SIZE = 96;  // 3 slots x 8 channels x 4 bytes
inline constexpr std::size_t SAT_AREA_OFFSET = 108;
inline constexpr std::size_t SAT_BLOCK_SIZE = 36;
inline constexpr std::size_t SAT_BLOCKS = 16;
inline constexpr std::size_t SAT_CHANNEL_BYTES = 32;  // 8 value slots
inline constexpr std::size_t SLOT_SIZE = 4;

constexpr std::size_t local_slot_offset(std::size_t slot, std::size_t channel) {
    return LOCAL_AREA_OFFSET + 32 * slot + 4 * channel;
}
constexpr std::size_t sat_block_offset(std::size_t sat) {
    return SAT_AREA_OFFSET + SAT_BLOCK_SIZE * sat;
}
constexpr std::size_t sat_channel_offset(std::size_t sat, std::size_t channel) {
    return sat_block_offset(sat) + 4 + 4 * channel;
}

using Slot = std::array<std::uint8_t, SLOT_SIZE>;

// A native 32-bit value stored in the order native byte 1, 0, 3, 2: bits 15..8, 7..0, 31..24,
// 23..16. For a native float this is the float layout; for a small native integer the integer
// layout (value in bytes 0 and 1, zeros after).
Slot slot_from_native(std::uint32_t bits);
// Float layout.
Slot float_slot(float value);
float slot_float(std::span<const std::uint8_t, SLOT_SIZE> slot);
// Integer layout: rounded half away from zero; only bytes 0 and 1 are written.
int round_half_away(double value);
void put_integer_slot(std::span<std::uint8_t, SLOT_SIZE> slot, double value);
int slot_integer(std::span<const std::uint8_t, SLOT_SIZE> slot);
// The layout chosen by a float flag.
void put_value_slot(std::span<std::uint8_t, SLOT_SIZE> slot, double value, bool float_layout);

// The device-wide float flag of the header and local areas (/home/omu/float_enabled).
inline constexpr const char* FLOAT_ENABLED_PATH = "/home/omu/float_enabled";
int is_float_enabled(const char* path = FLOAT_ENABLED_PATH);

// How a program obtains the image semaphores: sat and satpanel wait for the set's creator with
// initsem; every other program creates or gets the set.
enum class SemWay { initsem, create_or_get };

// The segments one program uses, with the legacy operation names. shm is the image the program
// writes or serves, Tshm the plug-in's view of the acquisition image. Failing System V calls go to
// the program's failures; when its semaphore_failed returns, a creation or location returns 0 and
// a copy is not made.
class SharedMemory {
  public:
    SharedMemory(SemWay way, os::SysvFailures& failures) : way_(way), failures_(failures) {}

    // Acquisition image.
    int create_memory();
    int locate_memory();
    int Tlocate_memory();
    void memory_lock() const { operated(Msem.lock()); }
    void memory_release() const { operated(Msem.release()); }
    void i_lock() const { operated(Isem.lock()); }
    void i_release() const { operated(Isem.release()); }

    // Server image (into shm). The image semaphore must be known for create_server_memory.
    int create_server_memory();
    // report: where to say why the segment could not be had (none for a caller that retries
    // often and tells only now and then, or that has a way on without it).
    int locate_server_memory(os::Report* report);

    // Serial image.
    int create_serial_memory();
    int Slocate_memory();
    void Smemory_lock() const { operated(Ssem.lock()); }
    void Smemory_release() const { operated(Ssem.release()); }

    // Whole-image copies under the lock.
    void memory_refresh(std::span<std::uint8_t, IMAGE_SIZE> data_array) const;
    void memory_refreshT(std::span<std::uint8_t, IMAGE_SIZE> data_array) const;
    // The first data_array.size() bytes of the serial image (at most the segment).
    void Smemory_refresh(std::span<std::uint8_t> data_array) const;
    // Header bytes 8..9 as a signed 16-bit number.
    int temp_refresh() const;

    // Writers of the areas, each under the image lock.
    // status: native 32-bit value per satellite (float bits or integer); channels: the prepared
    // 32 bytes of each satellite.
    void write_satellite_area(
        std::span<const std::uint32_t, SAT_BLOCKS> status,
        std::span<const std::array<std::uint8_t, SAT_CHANNEL_BYTES>, SAT_BLOCKS> channels) const;
    void write_local_area(std::span<const std::uint8_t, LOCAL_AREA_SIZE> module_data) const;
    void write_image(std::span<const std::uint8_t, IMAGE_SIZE> data_array) const;

    // Relay memory (sat only; no semaphore). Created zeroed, at exactly SAT_RELE_MEMORY_SIZE.
    int create_sat_rele_memory();
    int locate_sat_rele_memory();

    os::Attachment shm;
    os::Attachment Tshm;
    os::Attachment Sshm;
    os::Attachment rele;
    os::Semaphore Msem;
    os::Semaphore Isem;
    os::Semaphore Ssem;

  private:
    bool obtain_image_semaphores(bool creating);
    // The set created or got, or false after telling the program.
    bool obtained(os::Semaphore& sem, key_t semkey, bool creating);
    bool created(os::Attachment& segment, key_t segkey, std::size_t size,
                 os::Attachment::Size rule = os::Attachment::Size::at_least);
    void operated(bool ok) const;
    std::optional<os::SemaphoreGuard> hold(const os::Semaphore& sem) const;
    SemWay way_;
    os::SysvFailures& failures_;
};

}  // namespace omu
