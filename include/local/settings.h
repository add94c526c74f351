// Settings files of the local inputs: three slots (A, B, C) of eight analog channels, numbered
// 0..23 slot by slot (channel c of slot s is 8 s + c). adc8 loads them at start; the local
// configuration page, the calibration programs, the input plug-in and the export read them
// through this module. Multi-byte numbers are big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "device/input_modes.h"
#include "os/byte_functions.h"
#include "os/report.h"

namespace omu::local {

inline constexpr std::size_t SLOTS = 3;
inline constexpr std::size_t SLOT_CHANNELS = 8;
inline constexpr std::size_t CHANNELS = SLOTS * SLOT_CHANNELS;
inline constexpr std::size_t SETTINGS_FILE_SIZE = 221;     // adc8.omu, _bk, _user, _f_r
inline constexpr std::size_t NONLINEARITY_FILE_SIZE = 96;  // adc8cvg, adc8cvp, adc8ccc
inline constexpr std::size_t WINDOW_MAX = 1024;            // LUNGH_ARRAY_MEDIA's limit

// One flag per slot A, B, C (which slots a read refreshed, for instance).
using SlotFlags = std::array<bool, SLOTS>;
inline constexpr SlotFlags ALL_SLOTS{true, true, true};

inline constexpr const char* ADC8_OMU_PATH = "/home/omu/adc8.omu";
inline constexpr const char* ADC8_BK_PATH = "/home/omu/adc8_bk.omu";
inline constexpr const char* ADC8_USER_PATH = "/home/omu/adc8_user.omu";
inline constexpr const char* ADC8_F_R_PATH = "/home/omu/adc8_f_r.omu";
inline constexpr const char* ADC8CVG_PATH = "/home/omu/adc8cvg.omu";
inline constexpr const char* ADC8CVP_PATH = "/home/omu/adc8cvp.omu";
inline constexpr const char* ADC8CCC_PATH = "/home/omu/adc8ccc.omu";
inline constexpr const char* LABELS_PATH = "/home/omu/labels.lbl";
// The copy of adc8.omu that the register-table export reads.
inline constexpr const char* EXPORT_ADC8_OMU_PATH = "/var/www/adc8.omu";

// Where the files are (the device's paths unless a test says otherwise).
struct LocalFiles {
    std::string adc8_omu = ADC8_OMU_PATH;
    std::string adc8_bk = ADC8_BK_PATH;
    std::string adc8_user = ADC8_USER_PATH;
    std::string adc8_f_r = ADC8_F_R_PATH;
    std::string adc8cvg = ADC8CVG_PATH;
    std::string adc8cvp = ADC8CVP_PATH;
    std::string adc8ccc = ADC8CCC_PATH;
};

// Offset group of a channel mode, as on the satellites: 1 (modes 1, 4, 5), 2 (2, 6), 3 (3), 0 for
// none.
constexpr int offset_group(int mode) {
    return mode_group(mode);
}

// What read_settings loads.
struct Settings {
    std::uint16_t sample_delay = 0;                    // not used by the acquisition
    std::array<std::uint8_t, SLOTS> modules_slaves{};  // hardware id per slot, 0: none
    std::array<std::uint8_t, CHANNELS> channels_sl_operating_mode{};
    std::array<int, CHANNELS> channels_sl_offset{};    // factory offsets
    std::array<int, CHANNELS> channels_user_offset{};  // user (zeroing) offsets
};

// What read_settings_fune_rotom loads (adc8_f_r.omu).
struct FilterSettings {
    std::array<int, 4> length_half_rope{};  // LENGTH_HALF_ROPE_0..3
    int lungh_array_media = 0;              // LUNGH_ARRAY_MEDIA, 1..WINDOW_MAX once loaded
    int gap_salta_rotomedia = 0;            // GAP_SALTA_ROTOMEDIA, 0: no jump test
};

// One non-linearity table: reference and deviation per channel; equal values, no correction.
struct NonLinearity {
    std::array<int, CHANNELS> rif{};
    std::array<int, CHANNELS> dev{};
};
// The three tables: voltage ranges (adc8cvg), the ±2 V range and modes 7..10 (adc8cvp), the
// current ranges (adc8ccc).
struct Calibration {
    NonLinearity vg;
    NonLinearity vp;
    NonLinearity cc;
};

// ---- Loading (1 on success, 0 on failure). The readers' texts go to report; debug adds the
// trace of what they decode (adc8's --debug).

// Hardware ids, modes and both offset sets; a pending header (adc8_bk.omu) is merged into
// adc8.omu and consumed. On failure the settings, and both files, are left as they were.
int read_settings(Settings& settings, os::Report& report, bool debug, const LocalFiles& files = {});
// The file must be exactly 221 bytes; a LUNGH_ARRAY_MEDIA outside 1..WINDOW_MAX is refused with
// a line on the report. On failure the settings are left as they were.
int read_settings_fune_rotom(FilterSettings& filter, os::Report& report, bool debug,
                             const LocalFiles& files = {});
// A file shorter than its 96 bytes leaves the table as it was.
int read_calibration_vg(NonLinearity& table, const LocalFiles& files = {});
int read_calibration_vp(NonLinearity& table, const LocalFiles& files = {});
int read_calibration_cc(NonLinearity& table, const LocalFiles& files = {});

// ---- adc8.omu, byte by byte (adc8_bk.omu and adc8_user.omu have the same layout)

inline constexpr std::size_t ADC8_SAMPLE_DELAY = 0;    // unsigned 16-bit
inline constexpr std::size_t ADC8_MODULES_SLAVES = 2;  // hardware id of slots A, B, C
inline constexpr std::size_t ADC8_CHANNEL_MODES = 5;   // one byte per channel
inline constexpr std::size_t ADC8_HEADER_SIZE = 29;    // what a pending adc8_bk.omu replaces
inline constexpr std::size_t ADC8_OFFSETS = ADC8_HEADER_SIZE;
// Four groups of 24 signed 16-bit offsets; no mode selects group 4 in adc8.
inline constexpr int OFFSET_GROUPS = 4;
static_assert(ADC8_MODULES_SLAVES == ADC8_SAMPLE_DELAY + 2);
static_assert(ADC8_CHANNEL_MODES == ADC8_MODULES_SLAVES + SLOTS);
static_assert(ADC8_HEADER_SIZE == ADC8_CHANNEL_MODES + CHANNELS);
static_assert(ADC8_OFFSETS + OFFSET_GROUPS * CHANNELS * 2 == SETTINGS_FILE_SIZE);

// Position of the offset of channel 0..23 in group 1..4; others throw std::out_of_range.
constexpr std::size_t adc8_offset_pos(int group, int channel) {
    if (group < 1 || group > OFFSET_GROUPS || channel < 0 || channel >= static_cast<int>(CHANNELS))
        throw std::out_of_range("adc8.omu offset position");
    return ADC8_OFFSETS + 2 * CHANNELS * static_cast<std::size_t>(group - 1) +
           2 * static_cast<std::size_t>(channel);
}

namespace detail {
template <class Byte>
inline constexpr bool writable = !std::is_const_v<Byte>;

inline std::size_t checked_index(int index, std::size_t count) {
    if (index < 0 || static_cast<std::size_t>(index) >= count)
        throw std::out_of_range("adc8.omu index");
    return static_cast<std::size_t>(index);
}
}  // namespace detail

// View of the 221 bytes of adc8.omu. Byte is std::uint8_t for a file that may be changed, const
// std::uint8_t for a read-only one. Slots 0..2, channels 0..23; others throw std::out_of_range.
template <class Byte>
class BasicAdc8Record {
  public:
    explicit BasicAdc8Record(std::span<Byte, SETTINGS_FILE_SIZE> bytes) : b_(bytes) {}

    std::span<Byte, SETTINGS_FILE_SIZE> bytes() const { return b_; }

    int sample_delay() const {
        return bytes_to_unsigned_integer(b_[ADC8_SAMPLE_DELAY], b_[ADC8_SAMPLE_DELAY + 1]);
    }
    std::uint8_t hardware_id(int slot) const {
        return b_[ADC8_MODULES_SLAVES + detail::checked_index(slot, SLOTS)];
    }
    std::uint8_t channel_mode(int channel) const {
        return b_[ADC8_CHANNEL_MODES + detail::checked_index(channel, CHANNELS)];
    }
    // Signed.
    int offset(int group, int channel) const {
        const std::size_t pos = adc8_offset_pos(group, channel);
        return bytes_to_signed_integer(b_[pos], b_[pos + 1]);
    }
    // The offset the local pages show for a channel: the table of its code 1..4, 0 for any other
    // code (the pages' reading of the tables, not adc8's mode groups).
    int shown_offset(int channel) const {
        const int code = channel_mode(channel);
        return code >= 1 && code <= OFFSET_GROUPS ? offset(code, channel) : 0;
    }

    void set_sample_delay(int v) const requires detail::writable<Byte> {
        b_[ADC8_SAMPLE_DELAY] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
        b_[ADC8_SAMPLE_DELAY + 1] = static_cast<std::uint8_t>(v & 0xFF);
    }
    void set_hardware_id(int slot, std::uint8_t v) const requires detail::writable<Byte> {
        b_[ADC8_MODULES_SLAVES + detail::checked_index(slot, SLOTS)] = v;
    }
    void set_channel_mode(int channel, std::uint8_t v) const requires detail::writable<Byte> {
        b_[ADC8_CHANNEL_MODES + detail::checked_index(channel, CHANNELS)] = v;
    }
    void set_offset(int group, int channel, int v) const requires detail::writable<Byte> {
        const std::size_t pos = adc8_offset_pos(group, channel);
        b_[pos] = signed_integer_to_byte_h(v);
        b_[pos + 1] = signed_integer_to_byte_l(v);
    }

  private:
    std::span<Byte, SETTINGS_FILE_SIZE> b_;
};

using Adc8Record = BasicAdc8Record<std::uint8_t>;
using ConstAdc8Record = BasicAdc8Record<const std::uint8_t>;
using Adc8OmuBytes = std::array<std::uint8_t, SETTINGS_FILE_SIZE>;

// How long adc8.omu must be for a reader: the configuration page wants exactly its 221 bytes,
// the plug-in takes the first 221 of a longer file.
enum class SizeRule { exact, at_least };

// The file's first 221 bytes; std::nullopt when it is missing or breaks the rule.
std::optional<Adc8OmuBytes> load_adc8_omu(SizeRule rule, const std::string& path = ADC8_OMU_PATH);

// For a reader that still shows what a file of the wrong size holds: its first 221 bytes, zeros
// beyond its end, and how many bytes were read (0 for a missing file, SETTINGS_FILE_SIZE + 1 for
// any longer file).
struct Adc8OmuPrefix {
    Adc8OmuBytes bytes{};
    std::size_t size = 0;

    bool fits(SizeRule rule) const {
        return rule == SizeRule::exact ? size == SETTINGS_FILE_SIZE : size >= SETTINGS_FILE_SIZE;
    }
};
Adc8OmuPrefix load_adc8_omu_prefix(const std::string& path = ADC8_OMU_PATH);

// ---- labels.lbl: one label per line; line i labels channel i mod 8 of module i div 8 (modules
// 0..2 are slots A..C, the others satellites).

inline constexpr std::size_t LABEL_MODULES = 19;
inline constexpr std::size_t LABEL_MAX = 255;  // characters kept of a line
using Labels = std::array<std::array<std::string, SLOT_CHANNELS>, LABEL_MODULES>;

// Carriage returns are dropped wherever they are, longer lines cut, lines beyond the 152 labels
// ignored; a last line without a line feed counts, missing lines give empty labels. 1 when the
// file was read, 0 when it could not be opened (every label empty).
int read_labels(Labels& labels, const std::string& path = LABELS_PATH);

}  // namespace omu::local
