// Satellite settings files: sat.omu, sat_user.omu and sat_f_r.omu.
//
// One record view per format serves every program (daemon, panel, console, server, plug-in);
// the daemon's readers and writers load and keep its variables in a Settings struct.
// All 16-bit numbers in these files are stored high byte first.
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
#include "sat/bus.h"
#include "sat/cells.h"

namespace omu::sat {

inline constexpr const char* SAT_OMU_PATH = "/home/omu/sat.omu";
inline constexpr const char* SAT_USER_OMU_PATH = "/home/omu/sat_user.omu";
inline constexpr const char* SAT_F_R_OMU_PATH = "/home/omu/sat_f_r.omu";

inline constexpr std::size_t SATS = 16;
inline constexpr std::size_t GROUPS = 3;

// sat.omu and sat_user.omu: 16 records of 161 bytes.
inline constexpr std::size_t SAT_RECORD_SIZE = 161;
inline constexpr std::size_t SAT_OMU_SIZE = SATS * SAT_RECORD_SIZE;  // 2576
// sat_f_r.omu: 16 records of 12 bytes, then 29 unused bytes.
inline constexpr std::size_t SAT_F_R_RECORD_SIZE = 12;
inline constexpr std::size_t SAT_F_R_SIZE = 221;

// Byte positions inside a sat.omu record.
inline constexpr std::size_t SAT_ID = 0;
inline constexpr std::size_t SAT_NUMBER_OF_SAMPLES = 1;
inline constexpr std::size_t SAT_TYPE = 2;
inline constexpr std::size_t SAT_PRIORITY = 3;
inline constexpr std::size_t SAT_FW_VERSION = 4;
inline constexpr std::size_t SAT_FLOAT_ARRAY = 5;
inline constexpr std::size_t SAT_CH_MODE = 9;
inline constexpr std::size_t SAT_CH_OFFSETS = 17;
inline constexpr std::size_t SAT_CAL = 65;

// Satellite type codes.
inline constexpr int TYPE_AI = 1;
inline constexpr int TYPE_PT100 = 2;
inline constexpr int TYPE_OUT = 3;

// AI and PT100 satellites: they carry calibration data and their values are treated.
constexpr bool calibrated_type(int type) {
    return type == TYPE_AI || type == TYPE_PT100;
}

// A satellite's float flag (sat_float_array): any non-zero value means the float layout, as the
// server reads it, so that every program agrees on the layout of each register.
constexpr bool sat_float_layout(std::uint8_t flag) {
    return flag != 0;
}

// A record whose sat_id is 0 or 255 describes an empty slot.
constexpr bool slot_installed(std::uint8_t sat_id) {
    return sat_id != 0 && sat_id != 255;
}

// Record positions; group 1..3, channel 0..7. Out-of-range arguments throw std::out_of_range.
constexpr std::size_t offset_pos(int group, int channel) {
    if (group < 1 || group > 3 || channel < 0 || channel > 7)
        throw std::out_of_range("sat.omu offset position");
    return SAT_CH_OFFSETS + 16 * static_cast<std::size_t>(group - 1) +
           2 * static_cast<std::size_t>(channel);
}
constexpr std::size_t cal_ref_pos(int group, int channel) {
    if (group < 1 || group > 3 || channel < 0 || channel > 7)
        throw std::out_of_range("sat.omu calibration position");
    return SAT_CAL + 32 * static_cast<std::size_t>(group - 1) +
           4 * static_cast<std::size_t>(channel);
}
constexpr std::size_t cal_val_pos(int group, int channel) {
    return cal_ref_pos(group, channel) + 2;
}

namespace detail {
template <class Byte>
inline constexpr bool writable = !std::is_const_v<Byte>;

constexpr std::size_t checked_index(std::size_t index, std::size_t count) {
    if (index >= count) throw std::out_of_range("satellite settings index");
    return index;
}
constexpr std::size_t checked_index(int index, std::size_t count) {
    if (index < 0) throw std::out_of_range("satellite settings index");
    return checked_index(static_cast<std::size_t>(index), count);
}
}  // namespace detail

// View of one 161-byte record of sat.omu (or sat_user.omu, same layout). Byte is std::uint8_t
// for a record that may be changed, const std::uint8_t for a read-only one.
template <class Byte>
class BasicSatRecord {
  public:
    explicit BasicSatRecord(std::span<Byte, SAT_RECORD_SIZE> bytes) : b_(bytes) {}

    std::span<Byte, SAT_RECORD_SIZE> bytes() const { return b_; }

    std::uint8_t sat_id() const { return b_[SAT_ID]; }
    std::uint8_t sat_number_of_samples() const { return b_[SAT_NUMBER_OF_SAMPLES]; }
    std::uint8_t sat_type() const { return b_[SAT_TYPE]; }
    std::uint8_t sat_priority() const { return b_[SAT_PRIORITY]; }
    std::uint8_t sat_fw_version() const { return b_[SAT_FW_VERSION]; }
    std::uint8_t sat_float_array() const { return b_[SAT_FLOAT_ARRAY]; }
    std::uint8_t sat_ch_mode(int channel) const { return b_[SAT_CH_MODE + index(channel)]; }
    bool installed() const { return slot_installed(sat_id()); }

    // Signed 16-bit fields: the offset of a channel in a group, the group's reference stored with
    // the channel, the channel's calibration value.
    int sat_ch_offset(int group, int channel) const { return get16(offset_pos(group, channel)); }
    int sat_cal_ref(int group, int channel) const { return get16(cal_ref_pos(group, channel)); }
    int sat_cal_val(int group, int channel) const { return get16(cal_val_pos(group, channel)); }
    // The offset of the channel's group for its current mode; 0 when the mode has no group.
    int channel_offset(int channel) const {
        const int group = mode_group(sat_ch_mode(channel));
        return group == 0 ? 0 : sat_ch_offset(group, channel);
    }

    void set_sat_id(std::uint8_t v) const requires detail::writable<Byte> { b_[SAT_ID] = v; }
    void set_sat_number_of_samples(std::uint8_t v) const requires detail::writable<Byte> {
        b_[SAT_NUMBER_OF_SAMPLES] = v;
    }
    void set_sat_type(std::uint8_t v) const requires detail::writable<Byte> { b_[SAT_TYPE] = v; }
    void set_sat_float_array(std::uint8_t v) const requires detail::writable<Byte> {
        b_[SAT_FLOAT_ARRAY] = v;
    }
    void set_sat_ch_mode(int channel, std::uint8_t v) const requires detail::writable<Byte> {
        b_[SAT_CH_MODE + index(channel)] = v;
    }
    void set_sat_ch_offset(int group, int channel, int v) const requires detail::writable<Byte> {
        set16(offset_pos(group, channel), v);
    }
    void set_sat_cal_ref(int group, int channel, int v) const requires detail::writable<Byte> {
        set16(cal_ref_pos(group, channel), v);
    }
    void set_sat_cal_val(int group, int channel, int v) const requires detail::writable<Byte> {
        set16(cal_val_pos(group, channel), v);
    }

  private:
    static std::size_t index(int channel) { return detail::checked_index(channel, CHANNELS); }
    int get16(std::size_t pos) const { return bytes_to_signed_integer(b_[pos], b_[pos + 1]); }
    void set16(std::size_t pos, int v) const {
        b_[pos] = signed_integer_to_byte_h(v);
        b_[pos + 1] = signed_integer_to_byte_l(v);
    }

    std::span<Byte, SAT_RECORD_SIZE> b_;
};

using SatRecord = BasicSatRecord<std::uint8_t>;
using ConstSatRecord = BasicSatRecord<const std::uint8_t>;

// View of one 12-byte record of sat_f_r.omu: rope half-lengths for ranges 0..3, rolling-average
// length and gap, each unsigned 16-bit.
template <class Byte>
class BasicFrRecord {
  public:
    explicit BasicFrRecord(std::span<Byte, SAT_F_R_RECORD_SIZE> bytes) : b_(bytes) {}

    std::span<Byte, SAT_F_R_RECORD_SIZE> bytes() const { return b_; }

    int length_half_rope(int range) const { return get16(2 * rope(range)); }
    int lungh_array_media() const { return get16(8); }
    int gap_salta_rotomedia() const { return get16(10); }

    void set_length_half_rope(int range, int v) const requires detail::writable<Byte> {
        set16(2 * rope(range), v);
    }
    void set_lungh_array_media(int v) const requires detail::writable<Byte> { set16(8, v); }
    void set_gap_salta_rotomedia(int v) const requires detail::writable<Byte> { set16(10, v); }

  private:
    static std::size_t rope(int range) { return detail::checked_index(range, 4); }
    int get16(std::size_t pos) const { return bytes_to_unsigned_integer(b_[pos], b_[pos + 1]); }
    void set16(std::size_t pos, int v) const {
        b_[pos] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
        b_[pos + 1] = static_cast<std::uint8_t>(v & 0xFF);
    }

    std::span<Byte, SAT_F_R_RECORD_SIZE> b_;
};

using FrRecord = BasicFrRecord<std::uint8_t>;
using ConstFrRecord = BasicFrRecord<const std::uint8_t>;

// Whole-file images and the record of slot s (0..15; others throw std::out_of_range).
using SatOmuBytes = std::array<std::uint8_t, SAT_OMU_SIZE>;
using SatFrBytes = std::array<std::uint8_t, SAT_F_R_SIZE>;

inline SatRecord sat_record(std::span<std::uint8_t, SAT_OMU_SIZE> file, std::size_t s) {
    return SatRecord(
        file.subspan(detail::checked_index(s, SATS) * SAT_RECORD_SIZE).first<SAT_RECORD_SIZE>());
}
inline ConstSatRecord sat_record(std::span<const std::uint8_t, SAT_OMU_SIZE> file, std::size_t s) {
    return ConstSatRecord(
        file.subspan(detail::checked_index(s, SATS) * SAT_RECORD_SIZE).first<SAT_RECORD_SIZE>());
}
inline SatRecord sat_record(SatOmuBytes& file, std::size_t s) {
    return sat_record(std::span<std::uint8_t, SAT_OMU_SIZE>(file), s);
}
inline ConstSatRecord sat_record(const SatOmuBytes& file, std::size_t s) {
    return sat_record(std::span<const std::uint8_t, SAT_OMU_SIZE>(file), s);
}

// A view of a temporary would outlive its bytes.
ConstSatRecord sat_record(const SatOmuBytes&&, std::size_t) = delete;

inline FrRecord fr_record(std::span<std::uint8_t, SAT_F_R_SIZE> file, std::size_t s) {
    return FrRecord(file.subspan(detail::checked_index(s, SATS) * SAT_F_R_RECORD_SIZE)
                        .first<SAT_F_R_RECORD_SIZE>());
}
inline ConstFrRecord fr_record(std::span<const std::uint8_t, SAT_F_R_SIZE> file, std::size_t s) {
    return ConstFrRecord(file.subspan(detail::checked_index(s, SATS) * SAT_F_R_RECORD_SIZE)
                             .first<SAT_F_R_RECORD_SIZE>());
}
inline FrRecord fr_record(SatFrBytes& file, std::size_t s) {
    return fr_record(std::span<std::uint8_t, SAT_F_R_SIZE>(file), s);
}
inline ConstFrRecord fr_record(const SatFrBytes& file, std::size_t s) {
    return fr_record(std::span<const std::uint8_t, SAT_F_R_SIZE>(file), s);
}
ConstFrRecord fr_record(const SatFrBytes&&, std::size_t) = delete;

// Loading a settings file into a buffer of its exact size. long_file: the file holds more bytes
// than the buffer, which received the first ones. Programs that accept "at least the size" take
// ok and long_file; those that want the exact size take ok only.
enum class Load { ok, missing, short_file, long_file };
Load load_settings_file(const std::string& path, std::span<std::uint8_t> out);

// sat.omu as the programs that only read it take it: at least 2576 bytes, the first 2576 used.
// std::nullopt when the file is missing or shorter.
std::optional<SatOmuBytes> load_sat_omu(const std::string& path = SAT_OMU_PATH);

// The bus daemon's variables loaded from the three files (16 entries, or 16 x 8 per channel),
// and the PT100 calibration lines derived from them.
template <class T>
using PerSat = std::array<T, SATS>;
template <class T>
using PerChannel = std::array<std::array<T, CHANNELS>, SATS>;

struct Settings {
    // sat.omu
    PerSat<std::uint8_t> modules_slaves{};
    PerSat<std::uint8_t> sat_num_cicli{};
    PerSat<std::uint8_t> sat_type{};
    PerSat<std::uint8_t> sat_float_array{};
    PerChannel<std::uint8_t> channels_sl_operating_mode{};
    PerChannel<int> channels_sl_offset{};
    PerChannel<int> adc_nlv_rif_vg{};  // group 1
    PerChannel<int> adc_nlv_vg{};
    PerChannel<int> adc_nlv_rif_cc{};  // group 2
    PerChannel<int> adc_nlv_cc{};
    PerChannel<int> adc_nlv_rif_vp{};  // group 3
    PerChannel<int> adc_nlv_vp{};
    // sat_user.omu
    PerChannel<int> channels_sl_offset_user{};
    // sat_f_r.omu (unsigned 16-bit values)
    PerSat<int> LENGTH_HALF_ROPE_0{};
    PerSat<int> LENGTH_HALF_ROPE_1{};
    PerSat<int> LENGTH_HALF_ROPE_2{};
    PerSat<int> LENGTH_HALF_ROPE_3{};
    PerSat<int> LUNGH_ARRAY_MEDIA{};
    PerSat<int> GAP_SALTA_ROTOMEDIA{};
    // PT100 calibration lines (calc_m_q_retta_calibrazione)
    PerChannel<float> m_rc_pt100{};
    PerChannel<float> q_rc_pt100{};
};

// Daemon readers: 1 on success, 0 on failure (the variables are then left as they were). A
// missing file is created zero-filled first, and said on the report; with debug every decoded
// field is added to it. read_sat_user needs the operating modes, so it runs after read_settings.
int read_settings(Settings& st, os::Report& report, bool debug = false,
                  const std::string& path = SAT_OMU_PATH);
int read_sat_user(Settings& st, os::Report& report, bool debug = false,
                  const std::string& path = SAT_USER_OMU_PATH);
int read_settings_fune_rotom(Settings& st, os::Report& report, bool debug = false,
                             const std::string& path = SAT_F_R_OMU_PATH);

// Clears and recomputes the PT100 calibration lines of every type-2 slot from the group-3
// references, calibration values and offsets. Where no line is defined (equal offset bytes, a
// calibration value equal to the reference, or equal readings) the line is the identity.
void calc_m_q_retta_calibrazione(Settings& st);

// The calibration data read back from a satellite (payloads of command 199): offset pages 1, 3,
// 5, calibration pages 2, 4, 6 and the reference page 9. Page values are low byte first.
struct CalibrationPages {
    std::array<Payload, GROUPS> offset{};
    std::array<Payload, GROUPS> calibration{};
    Payload reference{};
};

// Daemon writers, used when a replaced satellite's data are recalled: read-modify-write of the
// whole file, replaced atomically. 0 on success, -1 when the file cannot be read, -2 when it is
// not exactly its size or the slot is not 0..15 (the file and the variables are then untouched),
// -3 when it cannot be written (the variables are already updated). The values taken are said on
// the report before the file is written.
int update_file_sat_omu(Settings& st, int slot, int type, int samples,
                        const CalibrationPages& pages, os::Report& report,
                        const std::string& path = SAT_OMU_PATH);
// rope: command 198 payload (four half-lengths); rotomedia: command 197 payload (length, gap).
int update_file_sat_f_r(Settings& st, int slot, const Payload& rope, const Payload& rotomedia,
                        os::Report& report, const std::string& path = SAT_F_R_OMU_PATH);

// Panel writers: installing, configuring and removing the satellite at index 0..15. Each reads
// the whole file and replaces it atomically, changing only the bytes it names in the index's
// record. 0 on success, -1 when the file is missing or cannot be read, -2 when it is not exactly
// its size (2576 bytes, 221 for sat_f_r.omu) or an argument is outside its range (index 0..15,
// type 1..3, float flag 0 or 1), -3 when it cannot be written; on any failure the file is left
// as it was. Number cells are taken as leading_int takes them and stored modulo 256. The
// tables hold the satellite's pages as the configuration file does, each 16-bit value low byte
// first; the record stores it high byte first.

// Install an AI or PT100 satellite: sat_id = index + 1, number of samples = information cell 9,
// type, float flag, the modes (bytes 9..16), the offsets of the three groups and, per group and
// channel, the group's reference and the channel's calibration value.
int update_file_sat_omu_0(int index, int type, const DetailsCells& array_details,
                          const TableCells& array_offset, const TableCells& array_cal,
                          const CalRefCells& array_cal_ref, const ChannelNumCells& array_modes,
                          int float_flag, const std::string& path = SAT_OMU_PATH);
// Install an OUT satellite: sat_id = index + 1, number of samples = information cell 9, type.
int update_file_sat_omu_1(int index, int type, const DetailsCells& array_details,
                          const std::string& path = SAT_OMU_PATH);
// The index's rope-filter half-lengths and rolling-average length and gap, from the pages of
// commands 198 and 197. Empty cells (a cleared array) write zeros, as an uninstall does.
int update_file_sat_f_r_0(int index, const FuneCells& array_fune,
                          const RotomediaCells& array_rotomedia,
                          const std::string& path = SAT_F_R_OMU_PATH);
// A saved page of an installed AI or PT100 satellite: float flag and modes only.
int update_mode_file_sat_omu(int index, const ChannelNumCells& array_modes, int float_flag,
                             const std::string& path = SAT_OMU_PATH);
// Uninstall: bytes 0, 1, 2, 5 and 9..160 of the record cleared; bytes 3, 4 (priority and
// firmware version, which only the plug-in reads) and the reserved bytes 6..8 kept.
int rem_sat_from_sat_omu(int index, const std::string& path = SAT_OMU_PATH);
int rem_sat_from_sat_user_omu(int index, const std::string& path = SAT_USER_OMU_PATH);

}  // namespace omu::sat
