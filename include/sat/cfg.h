// Satellite configuration files: one libconfig file per installed satellite,
// /home/omu/sat/sat_<index>_<type>.cfg, with what the device knows of the module beyond the
// settings files: descriptions, identity, calibration (AI, PT100), relay and event settings
// (OUT) and the channel labels. The panel, the bus daemon and the linear plug-in share these
// operations; they return 0, -1 (no such file, or not readable, or not written) or -2 (a
// setting the operation needs is missing, or of another kind or length).
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/config_file.h"
#include "sat/bus.h"
#include "sat/cells.h"
#include "sat/settings.h"

namespace omu::sat {

inline constexpr const char* SAT_CFG_DIR = "/home/omu/sat";

// ---- The settings of a file, by name, with their kinds, lengths and value ranges.

namespace cfg {

struct Range {
    int min;
    int max;
    constexpr bool contains(int v) const { return v >= min && v <= max; }
};
inline constexpr Range ANY_INT{INT_MIN, INT_MAX};
inline constexpr Range BYTE{0, 255};  // bytes as the satellite sent them

struct GroupSetting {
    const char* path;
};
struct StringSetting {
    const char* path;
};
struct IntSetting {
    const char* path;
    Range range;
};
template <std::size_t N>
struct IntArraySetting {
    const char* path;
    Range range;  // of each element
};
template <std::size_t N>
struct StringArraySetting {
    const char* path;
};

inline constexpr StringSetting VERSION{"VERSION"};  // always "1.0"
inline constexpr StringSetting SHORT_DESCRIPTION{"SHORT_DESCRIPTION"};
inline constexpr StringSetting DESCRIPTION{"DESCRIPTION"};

inline constexpr GroupSetting DETAILS{"DETAILS"};
inline constexpr IntSetting ID{"DETAILS.ID", {0, static_cast<int>(SATS) - 1}};
inline constexpr IntSetting TYPE{"DETAILS.TYPE", {TYPE_AI, TYPE_OUT}};
inline constexpr IntSetting CICLE_NUM{"DETAILS.CICLE_NUM", BYTE};
inline constexpr IntSetting PR6{"DETAILS.PR6", BYTE};
inline constexpr IntSetting FILTER_FREQ{"DETAILS.FILTER_FREQ", BYTE};
inline constexpr IntArraySetting<3> FW{"DETAILS.FW", BYTE};
inline constexpr IntArraySetting<3> HW{"DETAILS.HW", BYTE};
inline constexpr StringSetting SN{"DETAILS.SN"};  // "QM-DEV" and the serial, see sat_serial_text

// AI and PT100 only.
inline constexpr GroupSetting CALIBRATION{"CALIBRATION"};
inline constexpr IntArraySetting<TABLE_CELLS> OFFSET_MODE_1{"CALIBRATION.OFFSET_MODE_1", BYTE};
inline constexpr IntArraySetting<TABLE_CELLS> OFFSET_MODE_2{"CALIBRATION.OFFSET_MODE_2", BYTE};
inline constexpr IntArraySetting<TABLE_CELLS> OFFSET_MODE_3{"CALIBRATION.OFFSET_MODE_3", BYTE};
inline constexpr IntArraySetting<TABLE_CELLS> CAL_MODE_1{"CALIBRATION.CAL_MODE_1", BYTE};
inline constexpr IntArraySetting<TABLE_CELLS> CAL_MODE_2{"CALIBRATION.CAL_MODE_2", BYTE};
inline constexpr IntArraySetting<TABLE_CELLS> CAL_MODE_3{"CALIBRATION.CAL_MODE_3", BYTE};
inline constexpr std::array OFFSET_MODES{OFFSET_MODE_1, OFFSET_MODE_2, OFFSET_MODE_3};
inline constexpr std::array CAL_MODES{CAL_MODE_1, CAL_MODE_2, CAL_MODE_3};
inline constexpr IntArraySetting<6> CAL_REF{"CALIBRATION.CAL_REF", BYTE};
inline constexpr IntArraySetting<4> ROTOMEDIA{"CALIBRATION.ROTOMEDIA", BYTE};
inline constexpr IntArraySetting<8> FUNE{"CALIBRATION.FUNE", BYTE};

// OUT only.
inline constexpr GroupSetting EXTRA_DETAILS{"EXTRA_DETAILS"};
inline constexpr IntArraySetting<3> DB_FW{"EXTRA_DETAILS.DB_FW", BYTE};
inline constexpr IntArraySetting<3> DB_HW{"EXTRA_DETAILS.DB_HW", BYTE};
inline constexpr IntArraySetting<CHANNELS> RELE_CH_ON_OFF{"RELE_CH_ON_OFF", {0, 1}};
inline constexpr IntArraySetting<CHANNELS> RELE_DEACTIVATION_STATUS{"RELE_DEACTIVATION_STATUS",
                                                                    {0, 1}};
inline constexpr IntArraySetting<CHANNELS> RELE_LAST_STATUS{"RELE_LAST_STATUS", {0, 1}};
inline constexpr IntArraySetting<CHANNELS> RELE_STATUS_TYPE{"RELE_STATUS_TYPE", ANY_INT};
inline constexpr GroupSetting EVENTS{"EVENTS"};
inline constexpr IntArraySetting<CHANNELS> ATT_DELAY{"EVENTS.ATT_DELAY", {0, 999}};
inline constexpr IntArraySetting<CHANNELS> ATT_DELAY_UT{"EVENTS.ATT_DELAY_UT", {0, 3}};
inline constexpr IntArraySetting<CHANNELS> ATT_TIMER{"EVENTS.ATT_TIMER", {0, 999}};
inline constexpr IntArraySetting<CHANNELS> ATT_TIMER_UT{"EVENTS.ATT_TIMER_UT", {0, 3}};
inline constexpr IntArraySetting<CHANNELS> DISATT_DELAY{"EVENTS.DISATT_DELAY", {0, 999}};
inline constexpr IntArraySetting<CHANNELS> DISATT_DELAY_UT{"EVENTS.DISATT_DELAY_UT", {0, 3}};
inline constexpr GroupSetting ATT{"EVENTS.ATT"};
inline constexpr StringArraySetting<CHANNELS> ATT_PROC_ARGS{"EVENTS.ATT.PROC_ARGS"};
inline constexpr StringArraySetting<CHANNELS> ATT_LABEL{"EVENTS.ATT.LABEL"};
inline constexpr GroupSetting DISATT{"EVENTS.DISATT"};
inline constexpr StringArraySetting<CHANNELS> DISATT_PROC_ARGS{"EVENTS.DISATT.PROC_ARGS"};
inline constexpr StringArraySetting<CHANNELS> DISATT_LABEL{"EVENTS.DISATT.LABEL"};

inline constexpr StringArraySetting<CHANNELS> LABELS{"LABELS"};

}  // namespace cfg

using ChannelInts = std::array<int, CHANNELS>;
using VersionInts = std::array<int, 3>;

// ---- Records: the settings of one part of a file, numbers and texts as the file stores them.

namespace cfg {

// What an operation on a record found.
enum class Result { ok = 0, no_file = -1, missing = -2 };
constexpr int code(Result r) {
    return static_cast<int>(r);
}

// DETAILS: who the module is.
struct Identity {
    int id;
    int type;
    int cicle_num;
    int pr6;
    int filter_freq;
    VersionInts fw;
    VersionInts hw;
    std::uint16_t serial;
};

// The members of DETAILS that a read found: each with its kind and length, the serial only when
// SN names one (see sat_serial_value).
struct IdentityFound {
    bool id = false;
    bool type = false;
    bool cicle_num = false;
    bool pr6 = false;
    bool filter_freq = false;
    bool fw = false;
    bool hw = false;
    bool serial = false;
};

// CALIBRATION of an AI or PT100 module.
struct Calibration {
    std::array<std::array<int, TABLE_CELLS>, TABLE_MODES> offset;
    std::array<std::array<int, TABLE_CELLS>, TABLE_MODES> cal;
    std::array<int, 6> cal_ref;
    std::array<int, 4> rotomedia;
    std::array<int, 8> fune;
};

// The channels of an OUT module: RELE_CH_ON_OFF .. RELE_STATUS_TYPE and the delays and timers
// of EVENTS with their unit codes.
struct RelayChannels {
    ChannelInts rele_ch_on_off{};
    ChannelInts rele_deactivation_status{};
    ChannelInts rele_last_status{};
    ChannelInts rele_status_type{};
    ChannelInts att_delay{};
    ChannelInts att_delay_ut{};
    ChannelInts att_timer{};
    ChannelInts att_timer_ut{};
    ChannelInts disatt_delay{};
    ChannelInts disatt_delay_ut{};
};

// Everything an OUT module's file holds beyond its identity and labels: the relay board's
// versions (EXTRA_DETAILS), the channels, and per channel its activation and deactivation
// events (EVENTS.ATT, EVENTS.DISATT: PROC_ARGS in the cell's first half, LABEL in its second).
// Large (32 KiB of event texts): keep one on the heap.
struct Relay {
    VersionInts db_fw{};
    VersionInts db_hw{};
    RelayChannels channels;
    EventCells att{};
    EventCells disatt{};
};

}  // namespace cfg

// A configuration file seen through its settings. A setting counts as present only with its
// kind and, for an array, exactly its length: anything else is missing to the readers and to
// the updaters alike. Values come back as stored, in range or not.
class SatConfig {
  public:
    // False when the file is missing, not a regular file or not valid libconfig.
    bool read(const std::string& path);
    // Replaces the file whole and atomically. False, and nothing written, when it fails or when
    // a setting could not be added.
    bool write(const std::string& path);

    bool has(cfg::GroupSetting g) const;
    std::optional<int> get(cfg::IntSetting s) const;
    // Valid while the configuration is not changed.
    std::optional<std::string_view> get(cfg::StringSetting s) const;
    template <std::size_t N>
    std::optional<std::array<int, N>> get(const cfg::IntArraySetting<N>& s) const {
        std::array<int, N> v{};
        if (!get_ints(s.path, v)) return std::nullopt;
        return v;
    }
    template <std::size_t N>
    std::optional<std::array<std::string_view, N>> get(const cfg::StringArraySetting<N>& s) const {
        std::array<std::string_view, N> v{};
        if (!get_strings(s.path, v)) return std::nullopt;
        return v;
    }

    // Change a present setting; false, and nothing changed, when it is missing.
    bool set(cfg::StringSetting s, std::string_view v);
    bool set(cfg::IntSetting s, int v);
    template <std::size_t N>
    bool set(const cfg::IntArraySetting<N>& s, const std::array<int, N>& v) {
        return set_ints(s.path, v);
    }
    template <std::size_t N>
    bool set(const cfg::StringArraySetting<N>& s, const std::array<std::string_view, N>& v) {
        return set_strings(s.path, v);
    }

    // Append a setting to its group, which must have been added before: the file keeps the
    // settings in the order they were added.
    void add(cfg::GroupSetting g);
    void add(cfg::StringSetting s, std::string_view v);
    void add(cfg::IntSetting s, int v);
    template <std::size_t N>
    void add(const cfg::IntArraySetting<N>& s, const std::array<int, N>& v) {
        add_ints(s.path, v);
    }
    template <std::size_t N>
    void add(const cfg::StringArraySetting<N>& s, const std::array<std::string_view, N>& v) {
        add_strings(s.path, v);
    }

  private:
    config_setting_t* find(const char* path, int type) const;
    config_setting_t* find_array(const char* path, int element_type, std::size_t n) const;
    bool get_ints(const char* path, std::span<int> out) const;
    bool get_strings(const char* path, std::span<std::string_view> out) const;
    bool set_ints(const char* path, std::span<const int> v);
    bool set_strings(const char* path, std::span<const std::string_view> v);
    config_setting_t* add_setting(const char* path, int type);
    void add_ints(const char* path, std::span<const int> v);
    void add_strings(const char* path, std::span<const std::string_view> v);

    ConfigFile file_;
    bool complete_ = true;
};

// ---- One read and one write per record. add_ appends a record to a file being created (a
// failure shows in SatConfig::write); write_ changes the record's present settings and stops at
// the first missing one, with the settings before it changed; read_ fills the record in the
// file's order and stops likewise, the members before the missing setting filled.

void add_identity(SatConfig& c, const cfg::Identity& identity);
cfg::Result write_identity(SatConfig& c, const cfg::Identity& identity);
// Unlike the other reads it does not stop at a missing member: the panel shows the members a
// file has, the daemon needs only the serial. Every member found is filled and flagged in
// `found`, the others are left as they were; ok only when all of them were found.
cfg::Result read_identity(const SatConfig& c, cfg::Identity& identity, cfg::IdentityFound& found);

void add_calibration(SatConfig& c, const cfg::Calibration& calibration);
cfg::Result write_calibration(SatConfig& c, const cfg::Calibration& calibration);
cfg::Result read_calibration(const SatConfig& c, cfg::Calibration& calibration);

// EXTRA_DETAILS with DB_FW and DB_HW, then the channels and the events.
void add_relay(SatConfig& c, const cfg::Relay& relay);
// The channels and the events; the board's versions are the module's identity and change only
// with the module (update_sat_config_file).
cfg::Result write_relay(SatConfig& c, const cfg::Relay& relay);
// DB_FW is required, a missing DB_HW reads as zeros.
cfg::Result read_relay(const SatConfig& c, cfg::Relay& relay);

// ---- Names and removal

// The file of the satellite at index 0..15 with type 1..3; std::nullopt for any other pair.
std::optional<std::string> sat_cfg_path(int index, int type, const std::string& dir = SAT_CFG_DIR);
// The same from decimal texts, which must be written as the numbers are: "3" names index 3,
// while "03", " 3", "3x" or "" name nothing and never reach a path.
std::optional<std::string> sat_cfg_path(std::string_view s_id, std::string_view sat_type,
                                        const std::string& dir = SAT_CFG_DIR);

inline constexpr std::size_t CFG_NAME_SIZE = 30;  // the longest device name has 26 characters
// The name into dest_string; 0, or -1 (dest_string cleared) when the texts name no file or the
// name does not fit.
int genera_cfg_nomefile(std::string_view s_id, std::string_view sat_type,
                        std::span<char, CFG_NAME_SIZE> dest_string,
                        const std::string& dir = SAT_CFG_DIR);
// Removes the file: 0, or the failed removal's result (-1), which the panel prints as
// "errore:%d".
int elimina_sat_config_file(std::string_view s_id, std::string_view sat_type,
                            const std::string& dir = SAT_CFG_DIR);

// ---- Serial number: 0..65535, stored as "QM-DEV%05u".

std::string sat_serial_text(std::uint16_t serial);
// The serial of a stored SN. A signed SN that older files may hold ("QM-DEV-32768") counts as
// its unsigned value; any other text gives std::nullopt.
std::optional<std::uint16_t> sat_serial_value(std::string_view sn);

// ---- Whole files: creation from records, changes and reading through the pages' cell arrays.

// Create the file of a new satellite, replacing an earlier one, for the identity's index and
// type: _0 writes the settings of an AI or PT100 satellite, _1 those of an OUT satellite, and
// either writes only the descriptions and the identity for the other types. The directory is
// created (0777) when missing. 0, or -1 when no file is written (the identity must name one:
// index 0..15, type 1, 2 or 3).
int genera_sat_config_file_0(std::string_view s_short_descr, std::string_view s_descr,
                             const cfg::Identity& identity, const cfg::Calibration& calibration,
                             const LabelCells& array_labels, const std::string& dir = SAT_CFG_DIR);
int genera_sat_config_file_1(std::string_view s_short_descr, std::string_view s_descr,
                             const cfg::Identity& identity, const cfg::Relay& relay,
                             const LabelCells& array_labels, const std::string& dir = SAT_CFG_DIR);

// Change descriptions and labels of an installed satellite's file: _0 the labels of types 1 and
// 2 only, _1 of every type, and for type 3 all relay and event settings. All or nothing: when a
// setting is missing the result is -2 and the file stays as it was.
int update_sat_config_file_0(std::string_view s_id, std::string_view s_sat_type,
                             std::string_view s_short_descr, std::string_view s_descr,
                             const LabelCells& array_labels, const std::string& dir = SAT_CFG_DIR);
int update_sat_config_file_1(std::string_view s_id, std::string_view s_sat_type,
                             std::string_view s_short_descr, std::string_view s_descr,
                             const cfg::Relay& relay, const LabelCells& array_labels,
                             const std::string& dir = SAT_CFG_DIR);

// The readers fill the cells in the order of the file's settings; on -2 the cells filled before
// the missing setting keep their new values. Texts longer than their cells are cut; numbers are
// written in decimal (cut like any text when they do not fit).
inline constexpr std::size_t SHORT_DESCR_SIZE = 32;
inline constexpr std::size_t DESCR_SIZE = 156;
// Descriptions ("--" for a missing one), information cells 0..11 (cells 6 and 7: the serial's
// digits split for display after "QM-DEV") and, for types 1 and 2, the labels.
int read_sat_config_file(std::string_view s_id, std::uint8_t sat_type,
                         std::span<char, SHORT_DESCR_SIZE> s_short_descr,
                         std::span<char, DESCR_SIZE> s_descr, DetailsCells& array_details,
                         LabelCells& array_labels, const std::string& dir = SAT_CFG_DIR);
int read_sat_conf_file_label(int s_id, std::uint8_t sat_type, LabelCells& array_labels,
                             const std::string& dir = SAT_CFG_DIR);
// The relay record of a type 3 file (see read_relay), and with array_labels the labels too.
int read_sat_conf_file_rele(int s_id, int sat_type, cfg::Relay& relay,
                            const std::string& dir = SAT_CFG_DIR);
int read_sat_conf_file_rele(int s_id, int sat_type, cfg::Relay& relay, LabelCells& array_labels,
                            const std::string& dir = SAT_CFG_DIR);

// ---- The stored serial, the relay outputs' settings, a replaced module.

// The stored serial: 0 first, then the value of DETAILS.SN. -2, the serial left 0, when DETAILS
// or SN is missing or SN is not a serial: the restart check must not take a number it never
// read for the module's.
int read_sat_config_serial(int s_id, int sat_type, int* serial,
                           const std::string& dir = SAT_CFG_DIR);
int read_sat_conf_file_rele_parz(int s_id, int sat_type, ChannelInts& rele_ch_on_off,
                                 ChannelInts& rele_last_status,
                                 const std::string& dir = SAT_CFG_DIR);
// A replaced module of the same type: identity (index, type, information record) and
// calibration (types 1, 2: offset pages 1, 3, 5, calibration pages 2, 4, 6, reference page 9,
// rolling-average and rope pages; type 3: relay pages 4 and 5) rewritten from its payloads,
// everything else kept. Every setting written must be present, except DB_HW, which is written
// only when present. All or nothing, like the panel's updaters.
int update_sat_config_file(int s_id, int sat_type, const Payload& info,
                           const std::array<Payload, TABLE_MODES>& offset,
                           const std::array<Payload, TABLE_MODES>& cal, const Payload& cal_ref,
                           const Payload& rotomedia, const Payload& fune, const Payload& db_fw,
                           const Payload& db_hw, const std::string& dir = SAT_CFG_DIR);

}  // namespace omu::sat
