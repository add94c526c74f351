/*
 * Keeps one libconfig text file per satellite, named from its index and type, and converts between
 * that file, typed records and the fixed-width text cells of the panel. SatConfig holds the parsed
 * tree: its get and set functions accept a setting only with the expected type and array length,
 * while its add functions build a new tree and remember a failure until write. Walk templates list
 * the settings of a record once, and a small visitor decides whether they are added, set or read.
 * The operations for the panel and the bus daemon build on this: they form the path, load or build
 * a tree, work in memory and write as the last step, so an update that stops early leaves the
 * stored file as it was.
 */
#include "sat/cfg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#include "os/files.h"
#include "sat/protocol.h"

namespace omu::sat {

// ---- SatConfig

bool SatConfig::read(const std::string& path) {
    return file_.read(path);
}

// The add functions return nothing, so a failed add shows only here: once complete_ is false the
// file is not written, and a half-built tree does not reach the disk.
bool SatConfig::write(const std::string& path) {
    return complete_ && file_.write(path);
}

// A setting of another type is treated like an absent one. libconfig keeps 64-bit integers as a
// type of their own, so such a number is not found as CONFIG_TYPE_INT either.
config_setting_t* SatConfig::find(const char* path, int type) const {
    config_setting_t* s = config_lookup(file_.get(), path);
    return s != nullptr && config_setting_type(s) == type ? s : nullptr;
}

// The length must match exactly and the element type is checked too, so the callers can then read
// or set elements by index without testing each call.
config_setting_t* SatConfig::find_array(const char* path, int element_type, std::size_t n) const {
    config_setting_t* a = find(path, CONFIG_TYPE_ARRAY);
    if (a == nullptr || config_setting_length(a) != static_cast<int>(n)) return nullptr;
    for (int i = 0; i < static_cast<int>(n); ++i)
        if (config_setting_type(config_setting_get_elem(a, static_cast<unsigned int>(i))) !=
            element_type)
            return nullptr;
    return a;
}

bool SatConfig::has(cfg::GroupSetting g) const {
    return find(g.path, CONFIG_TYPE_GROUP) != nullptr;
}

std::optional<int> SatConfig::get(cfg::IntSetting s) const {
    const config_setting_t* v = find(s.path, CONFIG_TYPE_INT);
    if (v == nullptr) return std::nullopt;
    return config_setting_get_int(v);
}

// The view points at text owned by libconfig. It is valid only while this SatConfig lives and the
// setting is neither changed nor reloaded.
std::optional<std::string_view> SatConfig::get(cfg::StringSetting s) const {
    const config_setting_t* v = find(s.path, CONFIG_TYPE_STRING);
    if (v == nullptr) return std::nullopt;
    return config_setting_get_string(v);
}

// The size of out states the length the file must have; on false, out has not been touched.
bool SatConfig::get_ints(const char* path, std::span<int> out) const {
    const config_setting_t* a = find_array(path, CONFIG_TYPE_INT, out.size());
    if (a == nullptr) return false;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = config_setting_get_int_elem(a, static_cast<int>(i));
    return true;
}

// As with a single string, the views point into the tree and do not outlive it.
bool SatConfig::get_strings(const char* path, std::span<std::string_view> out) const {
    const config_setting_t* a = find_array(path, CONFIG_TYPE_STRING, out.size());
    if (a == nullptr) return false;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = config_setting_get_string_elem(a, static_cast<int>(i));
    return true;
}

// The setting must already exist with string type; nothing is created here. The temporary
// std::string supplies the terminating NUL that a string_view need not have, and libconfig keeps
// its own copy.
bool SatConfig::set(cfg::StringSetting s, std::string_view v) {
    config_setting_t* t = find(s.path, CONFIG_TYPE_STRING);
    return t != nullptr && config_setting_set_string(t, std::string(v).c_str()) == CONFIG_TRUE;
}

bool SatConfig::set(cfg::IntSetting s, int v) {
    config_setting_t* t = find(s.path, CONFIG_TYPE_INT);
    return t != nullptr && config_setting_set_int(t, v) == CONFIG_TRUE;
}

// find_array has already confirmed the length and the int elements, so each index below exists and
// has the right type.
bool SatConfig::set_ints(const char* path, std::span<const int> v) {
    config_setting_t* a = find_array(path, CONFIG_TYPE_INT, v.size());
    if (a == nullptr) return false;
    for (std::size_t i = 0; i < v.size(); ++i)
        config_setting_set_int_elem(a, static_cast<int>(i), v[i]);
    return true;
}

bool SatConfig::set_strings(const char* path, std::span<const std::string_view> v) {
    config_setting_t* a = find_array(path, CONFIG_TYPE_STRING, v.size());
    if (a == nullptr) return false;
    for (std::size_t i = 0; i < v.size(); ++i)
        config_setting_set_string_elem(a, static_cast<int>(i), std::string(v[i]).c_str());
    return true;
}

// The path is split at its last dot: "EVENTS.DISATT" gives the parent "EVENTS" and the name
// "DISATT", and a path without a dot goes under the root. The parent must already be there as a
// group, so groups have to be added before their members.
config_setting_t* SatConfig::add_setting(const char* path, int type) {
    const std::string_view p(path);
    const std::size_t dot = p.rfind('.');
    config_setting_t* parent = dot == std::string_view::npos
                                   ? file_.root()
                                   : find(std::string(p.substr(0, dot)).c_str(), CONFIG_TYPE_GROUP);
    const std::string name(dot == std::string_view::npos ? p : p.substr(dot + 1));
    config_setting_t* s =
        parent != nullptr ? config_setting_add(parent, name.c_str(), type) : nullptr;
    // The failure is kept in the object because the callers return void; write checks it once for
    // the whole tree.
    if (s == nullptr) complete_ = false;
    return s;
}

void SatConfig::add(cfg::GroupSetting g) {
    add_setting(g.path, CONFIG_TYPE_GROUP);
}

void SatConfig::add(cfg::StringSetting s, std::string_view v) {
    // A null result was already noted by add_setting, so only a refused value has to be noted
    // here.
    config_setting_t* t = add_setting(s.path, CONFIG_TYPE_STRING);
    if (t != nullptr && config_setting_set_string(t, std::string(v).c_str()) != CONFIG_TRUE)
        complete_ = false;
}

void SatConfig::add(cfg::IntSetting s, int v) {
    config_setting_t* t = add_setting(s.path, CONFIG_TYPE_INT);
    if (t != nullptr && config_setting_set_int(t, v) != CONFIG_TRUE) complete_ = false;
}

void SatConfig::add_ints(const char* path, std::span<const int> v) {
    config_setting_t* a = add_setting(path, CONFIG_TYPE_ARRAY);
    if (a == nullptr) return;
    // Index -1 makes libconfig append an element, since the array has just been created empty.
    for (const int e : v)
        if (config_setting_set_int_elem(a, -1, e) == nullptr) complete_ = false;
}

void SatConfig::add_strings(const char* path, std::span<const std::string_view> v) {
    config_setting_t* a = add_setting(path, CONFIG_TYPE_ARRAY);
    if (a == nullptr) return;
    for (const std::string_view e : v)
        if (config_setting_set_string_elem(a, -1, std::string(e).c_str()) == nullptr)
            complete_ = false;
}

namespace {

// ---- Type codes, numbers and cells

constexpr bool relay_type(int type) {
    return type == TYPE_OUT;
}

// A decimal text exactly as the number prints: no sign, blank or leading zero.
std::optional<int> decimal(std::string_view text) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Printing the number back and comparing refuses other spellings that from_chars accepts: "07"
    // parses as 7, prints as "7" and differs. Empty text and trailing characters fail the first
    // two tests.
    if (ec != std::errc() || end != text.data() + text.size() || std::to_string(v) != text)
        return std::nullopt;
    return v;
}

// The result holds views, not copies, so the cells must outlive it.
template <std::size_t N, std::size_t W>
std::array<std::string_view, N> texts(const Cells<N, W>& cells) {
    std::array<std::string_view, N> v{};
    std::transform(cells.begin(), cells.end(), v.begin(),
                   [](const std::array<char, W>& c) { return cell_text(c); });
    return v;
}

template <std::size_t N, std::size_t W>
void put_texts(Cells<N, W>& cells, const std::array<std::string_view, N>& v) {
    for (std::size_t i = 0; i < N; ++i) put_cell_text(cells[i], v[i]);
}

// Each channel's cell of an event array holds PROC_ARGS in its first half, LABEL in its second.
enum class Half : std::size_t { proc_args = 0, label = EVENT_HALF };

// The subspan covers one half only: PROC_ARGS starts at offset 0 and LABEL at EVENT_HALF. The
// views refer to the cells passed in.
std::array<std::string_view, CHANNELS> event_texts(const EventCells& cells, Half half) {
    std::array<std::string_view, CHANNELS> v{};
    for (std::size_t c = 0; c < CHANNELS; ++c)
        v[c] = cell_text(std::span(cells[c]).subspan(static_cast<std::size_t>(half), EVENT_HALF));
    return v;
}

// Only the chosen half is handed on, so filling a whole event array takes two calls, one for each
// half.
void put_event_texts(EventCells& cells, Half half,
                     const std::array<std::string_view, CHANNELS>& v) {
    for (std::size_t c = 0; c < CHANNELS; ++c)
        put_cell_text(std::span(cells[c]).subspan(static_cast<std::size_t>(half), EVENT_HALF),
                      v[c]);
}

// Values in their ranges always show whole in the panel's cells.
constexpr std::size_t printed_length(int v) {
    // The minus sign counts as a character: -12 starts at 2 and one division makes it 3. The value
    // is widened to long long before it is negated, because the smallest int has no positive
    // counterpart in int.
    std::size_t n = v < 0 ? 2 : 1;
    for (long long rest = v < 0 ? -static_cast<long long>(v) : v; rest >= 10; rest /= 10) ++n;
    return n;
}
// Testing the two ends is enough, since no value between them prints longer than the longer end.
// The strict comparison leaves one character of the cell for the terminator.
constexpr bool fits(cfg::Range r, std::size_t width) {
    return printed_length(r.min) < width && printed_length(r.max) < width;
}
// These checks run at compile time: a range widened beyond what its cell can show stops the build
// instead of cutting numbers on the panel.
static_assert(fits(cfg::BYTE, NUM_CELL) && fits(cfg::TYPE.range, NUM_CELL));
static_assert(fits(cfg::RELE_CH_ON_OFF.range, FLAG_CELL) &&
              fits(cfg::RELE_DEACTIVATION_STATUS.range, FLAG_CELL) &&
              fits(cfg::RELE_LAST_STATUS.range, FLAG_CELL));
static_assert(fits(cfg::ATT_DELAY.range, NUM_CELL) && fits(cfg::ATT_DELAY_UT.range, FLAG_CELL) &&
              fits(cfg::ATT_TIMER.range, NUM_CELL) && fits(cfg::ATT_TIMER_UT.range, FLAG_CELL) &&
              fits(cfg::DISATT_DELAY.range, NUM_CELL) &&
              fits(cfg::DISATT_DELAY_UT.range, FLAG_CELL));

// ---- Walks over the parts of a file, shared by the operations that create it and those that
// change it: the visitor adds each setting (groups included) or sets each present one, and the
// walk stops at the first setting the visitor cannot take.

struct Adder {
    SatConfig& c;
    bool operator()(cfg::GroupSetting g) const {
        c.add(g);
        // True even when the add failed: the walk goes on to its end, and SatConfig remembers the
        // failure and refuses the write.
        return true;
    }
    template <class Setting, class Value>
    bool operator()(const Setting& s, const Value& v) const {
        c.add(s, v);
        return true;
    }
};

// Changes only what the file already has. False ends the walk, with the earlier settings already
// changed in memory, so the caller must drop the tree rather than write it.
struct Setter {
    SatConfig& c;
    // A group has no value to set, so its presence is all that is checked.
    bool operator()(cfg::GroupSetting g) const { return c.has(g); }
    template <class Setting, class Value>
    bool operator()(const Setting& s, const Value& v) const {
        return c.set(s, v);
    }
};

// DETAILS comes first because an Adder must create the group before its members. The && chain
// stops at the first false, and its order is also the order of the settings in a new file.
template <class Visit>
bool walk_identity(const cfg::Identity& i, const Visit& visit) {
    return visit(cfg::DETAILS) && visit(cfg::ID, i.id) && visit(cfg::TYPE, i.type) &&
           visit(cfg::CICLE_NUM, i.cicle_num) && visit(cfg::PR6, i.pr6) &&
           visit(cfg::FILTER_FREQ, i.filter_freq) && visit(cfg::FW, i.fw) && visit(cfg::HW, i.hw) &&
           visit(cfg::SN, sat_serial_text(i.serial));
}

// For a record to write (Calibration const) or to read into.
template <class Calibration, class Visit>
bool walk_calibration(Calibration& k, const Visit& visit) {
    bool ok = visit(cfg::CALIBRATION);
    // Once ok is false the short circuit skips the remaining visits, although the loops still
    // count to their end.
    for (std::size_t m = 0; m < TABLE_MODES; ++m)
        ok = ok && visit(cfg::OFFSET_MODES[m], k.offset[m]);
    for (std::size_t m = 0; m < TABLE_MODES; ++m) ok = ok && visit(cfg::CAL_MODES[m], k.cal[m]);
    return ok && visit(cfg::CAL_REF, k.cal_ref) && visit(cfg::ROTOMEDIA, k.rotomedia) &&
           visit(cfg::FUNE, k.fune);
}

// From RELE_CH_ON_OFF to the EVENTS group's timers, for a record to write (Channels const) or
// to read into.
template <class Channels, class Visit>
bool walk_channels(Channels& ch, const Visit& visit) {
    // The EVENTS group is visited before its timers, since adding a member needs its parent.
    return visit(cfg::RELE_CH_ON_OFF, ch.rele_ch_on_off) &&
           visit(cfg::RELE_DEACTIVATION_STATUS, ch.rele_deactivation_status) &&
           visit(cfg::RELE_LAST_STATUS, ch.rele_last_status) &&
           visit(cfg::RELE_STATUS_TYPE, ch.rele_status_type) && visit(cfg::EVENTS) &&
           visit(cfg::ATT_DELAY, ch.att_delay) && visit(cfg::ATT_DELAY_UT, ch.att_delay_ut) &&
           visit(cfg::ATT_TIMER, ch.att_timer) && visit(cfg::ATT_TIMER_UT, ch.att_timer_ut) &&
           visit(cfg::DISATT_DELAY, ch.disatt_delay) &&
           visit(cfg::DISATT_DELAY_UT, ch.disatt_delay_ut);
}

// From RELE_CH_ON_OFF to EVENTS.DISATT.
template <class Visit>
bool walk_relay(const cfg::Relay& r, const Visit& visit) {
    // walk_channels must run first: it creates EVENTS, under which the ATT and DISATT groups are
    // placed. The event texts are temporaries made from the cells, which suits adding and setting
    // but not reading; read_relay therefore makes its own calls.
    return walk_channels(r.channels, visit) && visit(cfg::ATT) &&
           visit(cfg::ATT_PROC_ARGS, event_texts(r.att, Half::proc_args)) &&
           visit(cfg::ATT_LABEL, event_texts(r.att, Half::label)) && visit(cfg::DISATT) &&
           visit(cfg::DISATT_PROC_ARGS, event_texts(r.disatt, Half::proc_args)) &&
           visit(cfg::DISATT_LABEL, event_texts(r.disatt, Half::label));
}

// Takes each setting into the member it names; groups are seen through their settings.
struct Getter {
    const SatConfig& c;
    // A missing group needs no test of its own: the lookup of its first setting fails and ends the
    // walk there.
    bool operator()(cfg::GroupSetting /*group*/) const { return true; }
    template <std::size_t N>
    bool operator()(const cfg::IntArraySetting<N>& s, std::array<int, N>& out) const {
        // When the setting is absent or of the wrong shape the member keeps its old value, so a
        // failed read can leave a record partly filled.
        const auto v = c.get(s);
        if (v) out = *v;
        return v.has_value();
    }
    bool operator()(const cfg::StringArraySetting<CHANNELS>& s, EventCells& out, Half half) const {
        const auto v = c.get(s);
        if (v) put_event_texts(out, half, *v);
        return v.has_value();
    }
};

// The result missing also stands for a setting that is present with another type or array length,
// because the lookups do not tell these cases apart.
cfg::Result result(bool ok) {
    return ok ? cfg::Result::ok : cfg::Result::missing;
}

// ---- Files

// Reads the named file: false when the pair named none or it cannot be read.
bool read_named(SatConfig& c, const std::optional<std::string>& path) {
    // True also means that path holds a value, which the update operations rely on when they
    // dereference it to write the file back.
    return path && c.read(*path);
}

// Sets the umask for a scope and restores the old one at its end. The umask belongs to the whole
// process, so files that other threads create meanwhile are affected too; keep the scope short.
// Copying is disabled because a second destructor would restore the mask again at a later moment.
class UmaskGuard {
  public:
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

  private:
    mode_t old_;
};

// A new satellite's file: the web server's user and the daemon both write into the directory,
// so it is open to all. An existing directory is fine; a failure shows in the write.
int create_file(SatConfig& c, const std::string& path, const std::string& dir) {
    {
        // mkdir removes the umask bits from its mode: with a mask of 022, 0777 would become 0755.
        // The inner scope ends before the write, so the file itself is created under the process's
        // usual mask. Only the last directory level is made; its parent must exist.
        const UmaskGuard open_to_all(0);
        ::mkdir(dir.c_str(), 0777);
    }
    return c.write(path) ? 0 : -1;
}

void add_head(SatConfig& c, std::string_view s_short_descr, std::string_view s_descr,
              const cfg::Identity& identity) {
    c.add(cfg::VERSION, "1.0");
    c.add(cfg::SHORT_DESCRIPTION, s_short_descr);
    c.add(cfg::DESCRIPTION, s_descr);
    add_identity(c, identity);
}

// The panel shows the serial as "QM-DEV" followed by cell 6 (characters 7, 8 of the text) and
// cell 7 (characters 9 to 11).
void split_serial(std::string_view text, DetailsCells& d) {
    // For "QM-DEV01234" cell 6 gets "01" and cell 7 gets "234". The position test matters for a
    // short stored text, since substr throws when the start lies beyond the end; such a text gives
    // empty cells instead.
    const auto part = [&text](std::size_t pos, std::size_t n) {
        return pos < text.size() ? text.substr(pos, n) : std::string_view();
    };
    put_cell_text(d[6], part(6, 2));
    put_cell_text(d[7], part(8, 3));
}

}  // namespace

// ---- Records

void add_identity(SatConfig& c, const cfg::Identity& identity) {
    walk_identity(identity, Adder{c});
}

// Stops at the first setting the file lacks, with those before it already changed in the tree.
// Write the file only after ok.
cfg::Result write_identity(SatConfig& c, const cfg::Identity& identity) {
    return result(walk_identity(identity, Setter{c}));
}

// Unlike the walks, this does not stop at a gap: each field is taken on its own and found tells
// which ones were there, so a caller can use a partial identity. Members not found keep the value
// they came in with.
cfg::Result read_identity(const SatConfig& c, cfg::Identity& identity, cfg::IdentityFound& found) {
    const auto take = [](const auto& stored, auto& member) {
        if (stored) member = *stored;
        return stored.has_value();
    };
    // An absent SN and one that sat_serial_value cannot parse both end as found.serial false; a
    // caller that needs to tell them apart reads SN itself.
    const auto sn = c.get(cfg::SN);
    found = {.id = take(c.get(cfg::ID), identity.id),
             .type = take(c.get(cfg::TYPE), identity.type),
             .cicle_num = take(c.get(cfg::CICLE_NUM), identity.cicle_num),
             .pr6 = take(c.get(cfg::PR6), identity.pr6),
             .filter_freq = take(c.get(cfg::FILTER_FREQ), identity.filter_freq),
             .fw = take(c.get(cfg::FW), identity.fw),
             .hw = take(c.get(cfg::HW), identity.hw),
             .serial = take(sn ? sat_serial_value(*sn) : std::nullopt, identity.serial)};
    return result(found.id && found.type && found.cicle_num && found.pr6 && found.filter_freq &&
                  found.fw && found.hw && found.serial);
}

void add_calibration(SatConfig& c, const cfg::Calibration& calibration) {
    walk_calibration(calibration, Adder{c});
}

cfg::Result write_calibration(SatConfig& c, const cfg::Calibration& calibration) {
    return result(walk_calibration(calibration, Setter{c}));
}

// The walk ends at the first missing setting, and the tables before it are then already in the
// record.
cfg::Result read_calibration(const SatConfig& c, cfg::Calibration& calibration) {
    return result(walk_calibration(calibration, Getter{c}));
}

void add_relay(SatConfig& c, const cfg::Relay& relay) {
    c.add(cfg::EXTRA_DETAILS);
    c.add(cfg::DB_FW, relay.db_fw);
    c.add(cfg::DB_HW, relay.db_hw);
    walk_relay(relay, Adder{c});
}

// DB_FW and DB_HW of the record are not written here. For an existing file they come from the
// satellite's answers, through update_sat_config_file.
cfg::Result write_relay(SatConfig& c, const cfg::Relay& relay) {
    return result(walk_relay(relay, Setter{c}));
}

cfg::Result read_relay(const SatConfig& c, cfg::Relay& relay) {
    const Getter get{c};
    if (!get(cfg::DB_FW, relay.db_fw)) return cfg::Result::missing;
    // DB_HW may be absent and then reads as zeros, whereas a missing DB_FW fails the read.
    relay.db_hw = c.get(cfg::DB_HW).value_or(VersionInts{});
    return result(walk_channels(relay.channels, get) &&
                  get(cfg::ATT_PROC_ARGS, relay.att, Half::proc_args) &&
                  get(cfg::ATT_LABEL, relay.att, Half::label) &&
                  get(cfg::DISATT_PROC_ARGS, relay.disatt, Half::proc_args) &&
                  get(cfg::DISATT_LABEL, relay.disatt, Half::label));
}

// ---- Names and removal

std::optional<std::string> sat_cfg_path(int index, int type, const std::string& dir) {
    // With dir "/d", index 3 and type 1 give "/d/sat_3_1.cfg" when both lie in their ranges.
    // Outside them there is no path at all, and the callers report that as -1.
    if (!cfg::ID.range.contains(index) || !cfg::TYPE.range.contains(type)) return std::nullopt;
    return dir + "/sat_" + std::to_string(index) + "_" + std::to_string(type) + ".cfg";
}

// Texts must be in the exact form decimal accepts, so "3" names a file and "03" does not.
std::optional<std::string> sat_cfg_path(std::string_view s_id, std::string_view sat_type,
                                        const std::string& dir) {
    const auto index = decimal(s_id);
    const auto type = decimal(sat_type);
    if (!index || !type) return std::nullopt;
    return sat_cfg_path(*index, *type, dir);
}

int genera_cfg_nomefile(std::string_view s_id, std::string_view sat_type,
                        std::span<char, CFG_NAME_SIZE> dest_string, const std::string& dir) {
    // Clearing the whole buffer first leaves an empty string on failure and supplies the
    // terminator after the copied path on success.
    std::fill(dest_string.begin(), dest_string.end(), '\0');
    const auto path = sat_cfg_path(s_id, sat_type, dir);
    // A path exactly as long as the buffer is refused too, because no room would be left for the
    // NUL.
    if (!path || path->size() >= dest_string.size()) return -1;
    std::copy(path->begin(), path->end(), dest_string.begin());
    return 0;
}

// Returns unlink's result, so a file that does not exist gives -1 as well. When the texts name no
// file, unlink is not called and errno is not set here.
int elimina_sat_config_file(std::string_view s_id, std::string_view sat_type,
                            const std::string& dir) {
    const auto path = sat_cfg_path(s_id, sat_type, dir);
    return path ? ::unlink(path->c_str()) : -1;
}

// ---- Serial number

std::string sat_serial_text(std::uint16_t serial) {
    // The number is padded to five digits, and 65535 needs no more: serial 42 gives "QM-DEV00042".
    // The text therefore has 11 characters, the length split_serial divides up.
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "QM-DEV%05u", static_cast<unsigned int>(serial));
    return text.data();
}

std::optional<std::uint16_t> sat_serial_value(std::string_view sn) {
    constexpr std::string_view prefix = "QM-DEV";
    if (!sn.starts_with(prefix)) return std::nullopt;
    std::string_view digits = sn.substr(prefix.size());
    // The sign is taken off by hand because from_chars does not accept one for an unsigned type. A
    // second minus, or no digits at all, then fails the parse.
    const bool negative = digits.starts_with('-');
    if (negative) digits.remove_prefix(1);
    unsigned int n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (!negative) {
        if (n > 0xFFFF) return std::nullopt;
        return static_cast<std::uint16_t>(n);
    }
    // A signed 16-bit serial written with "%05d": -32768..-1 for 32768..65535.
    if (n == 0 || n > 0x8000) return std::nullopt;
    // This undoes the signed reading: serial 65535 was printed as "-0001", n is 1, and 65536 - 1
    // gives 65535 again. The smallest value, -32768, gives 32768.
    return static_cast<std::uint16_t>(0x10000 - n);
}

// ---- The panel

int genera_sat_config_file_0(std::string_view s_short_descr, std::string_view s_descr,
                             const cfg::Identity& identity, const cfg::Calibration& calibration,
                             const LabelCells& array_labels, const std::string& dir) {
    // The name comes from the same identity that is stored inside, so file name and content agree.
    // An index or type out of range ends here, before the directory is touched.
    const auto path = sat_cfg_path(identity.id, identity.type, dir);
    if (!path) return -1;
    SatConfig c;
    add_head(c, s_short_descr, s_descr, identity);
    // Other types get only the head, without calibration or LABELS. The add calls need no checks,
    // because create_file returns -1 if one of them failed.
    if (calibrated_type(identity.type)) {
        add_calibration(c, calibration);
        c.add(cfg::LABELS, texts(array_labels));
    }
    return create_file(c, *path, dir);
}

int genera_sat_config_file_1(std::string_view s_short_descr, std::string_view s_descr,
                             const cfg::Identity& identity, const cfg::Relay& relay,
                             const LabelCells& array_labels, const std::string& dir) {
    const auto path = sat_cfg_path(identity.id, identity.type, dir);
    if (!path) return -1;
    SatConfig c;
    add_head(c, s_short_descr, s_descr, identity);
    // Only a relay type gets the relay settings and LABELS; with another type, relay and
    // array_labels are ignored.
    if (relay_type(identity.type)) {
        add_relay(c, relay);
        c.add(cfg::LABELS, texts(array_labels));
    }
    return create_file(c, *path, dir);
}

// Returns -1 when the file cannot be named, read or written, and -2 when it lacks a setting to
// change. On -2 nothing has been written, even if a description was already changed in memory.
int update_sat_config_file_0(std::string_view s_id, std::string_view s_sat_type,
                             std::string_view s_short_descr, std::string_view s_descr,
                             const LabelCells& array_labels, const std::string& dir) {
    const auto path = sat_cfg_path(s_id, s_sat_type, dir);
    SatConfig c;
    if (!read_named(c, path)) return -1;
    if (!c.set(cfg::SHORT_DESCRIPTION, s_short_descr) || !c.set(cfg::DESCRIPTION, s_descr))
        return -2;
    // Dereferencing decimal is sound at this point: read_named succeeded, so a path was formed,
    // which requires that both texts parsed.
    if (calibrated_type(*decimal(s_sat_type)) && !c.set(cfg::LABELS, texts(array_labels)))
        return -2;
    return c.write(*path) ? 0 : -1;
}

int update_sat_config_file_1(std::string_view s_id, std::string_view s_sat_type,
                             std::string_view s_short_descr, std::string_view s_descr,
                             const cfg::Relay& relay, const LabelCells& array_labels,
                             const std::string& dir) {
    const auto path = sat_cfg_path(s_id, s_sat_type, dir);
    SatConfig c;
    if (!read_named(c, path)) return -1;
    // LABELS is required here for every type, while update_sat_config_file_0 asks for it only with
    // calibrated types.
    if (!c.set(cfg::SHORT_DESCRIPTION, s_short_descr) || !c.set(cfg::DESCRIPTION, s_descr) ||
        !c.set(cfg::LABELS, texts(array_labels)))
        return -2;
    if (relay_type(*decimal(s_sat_type)) && write_relay(c, relay) != cfg::Result::ok) return -2;
    return c.write(*path) ? 0 : -1;
}

// Fills array_details by position: fw from cell 0, hw from cell 3, the serial in 6 and 7, and the
// other numbers from 8. The outputs are filled along the way, so after -2 some already hold new
// values and the rest are unchanged.
int read_sat_config_file(std::string_view s_id, std::uint8_t sat_type,
                         std::span<char, SHORT_DESCR_SIZE> s_short_descr,
                         std::span<char, DESCR_SIZE> s_descr, DetailsCells& array_details,
                         LabelCells& array_labels, const std::string& dir) {
    const auto index = decimal(s_id);
    SatConfig c;
    if (!index || !read_named(c, sat_cfg_path(*index, sat_type, dir))) return -1;
    // A missing description is not an error; the panel shows "--" in its place.
    put_cell_text(s_short_descr, c.get(cfg::SHORT_DESCRIPTION).value_or("--"));
    put_cell_text(s_descr, c.get(cfg::DESCRIPTION).value_or("--"));
    // Without DETAILS nothing is found, and FW is required.
    cfg::Identity identity{};
    cfg::IdentityFound found;
    (void)read_identity(c, identity, found);
    // The order of the pairs decides the cells: type goes to 8, cicle_num to 9, pr6 to 10 and
    // filter_freq to 11. A value not found leaves its cell as the caller passed it.
    const std::array in_cells{
        std::pair{found.type, identity.type}, std::pair{found.cicle_num, identity.cicle_num},
        std::pair{found.pr6, identity.pr6}, std::pair{found.filter_freq, identity.filter_freq}};
    for (std::size_t k = 0; k < in_cells.size(); ++k)
        if (in_cells[k].first) put_cell_number(array_details[8 + k], in_cells[k].second);
    const auto put_version = [&array_details](std::size_t first_cell, const VersionInts& v) {
        for (std::size_t i = 0; i < v.size(); ++i)
            put_cell_number(array_details[first_cell + i], v[i]);
    };
    if (!found.fw) return -2;
    put_version(0, identity.fw);
    if (!found.hw) return -2;
    put_version(3, identity.hw);
    // An older signed SN shows as its unsigned value, an SN that names no serial as stored.
    if (found.serial)
        split_serial(sat_serial_text(identity.serial), array_details);
    else if (const auto sn = c.get(cfg::SN))
        split_serial(*sn, array_details);
    // For other types array_labels stays untouched and a missing LABELS is no failure.
    if (calibrated_type(sat_type)) {
        const auto labels = c.get(cfg::LABELS);
        if (!labels) return -2;
        put_texts(array_labels, *labels);
    }
    return 0;
}

// Does not look at the kind of satellite: whatever the type, -2 means the file has no usable
// LABELS and -1 that it could not be read.
int read_sat_conf_file_label(int s_id, std::uint8_t sat_type, LabelCells& array_labels,
                             const std::string& dir) {
    SatConfig c;
    if (!read_named(c, sat_cfg_path(s_id, sat_type, dir))) return -1;
    const auto labels = c.get(cfg::LABELS);
    if (!labels) return -2;
    put_texts(array_labels, *labels);
    return 0;
}

namespace {

// A null labels means the caller does not want them, and their absence is then no error. When they
// are wanted but missing, the result is -2 although relay has already been filled.
int read_relay_file(int s_id, int sat_type, cfg::Relay& relay, LabelCells* labels,
                    const std::string& dir) {
    SatConfig c;
    if (!read_named(c, sat_cfg_path(s_id, sat_type, dir))) return -1;
    if (read_relay(c, relay) != cfg::Result::ok) return -2;
    if (labels == nullptr) return 0;
    const auto stored = c.get(cfg::LABELS);
    if (!stored) return -2;
    put_texts(*labels, *stored);
    return 0;
}

}  // namespace

int read_sat_conf_file_rele(int s_id, int sat_type, cfg::Relay& relay, const std::string& dir) {
    return read_relay_file(s_id, sat_type, relay, nullptr, dir);
}

int read_sat_conf_file_rele(int s_id, int sat_type, cfg::Relay& relay, LabelCells& array_labels,
                            const std::string& dir) {
    return read_relay_file(s_id, sat_type, relay, &array_labels, dir);
}

// ---- The bus daemon

int read_sat_config_serial(int s_id, int sat_type, int* serial, const std::string& dir) {
    // Cleared before anything can fail, so on an error the caller finds 0 and not an old serial. A
    // null pointer is allowed and turns the call into a plain check.
    if (serial != nullptr) *serial = 0;
    SatConfig c;
    if (!read_named(c, sat_cfg_path(s_id, sat_type, dir))) return -1;
    cfg::Identity identity{};
    cfg::IdentityFound found;
    (void)read_identity(c, identity, found);
    // Only the serial counts here; gaps in the other identity settings are ignored.
    if (!found.serial) return -2;
    if (serial != nullptr) *serial = identity.serial;
    return 0;
}

// Needs just these two settings, so it also works on a file for which read_relay would fail. If
// only the second one is missing, the result is -2 with rele_ch_on_off already replaced.
int read_sat_conf_file_rele_parz(int s_id, int sat_type, ChannelInts& rele_ch_on_off,
                                 ChannelInts& rele_last_status, const std::string& dir) {
    SatConfig c;
    if (!read_named(c, sat_cfg_path(s_id, sat_type, dir))) return -1;
    const auto on_off = c.get(cfg::RELE_CH_ON_OFF);
    if (!on_off) return -2;
    rele_ch_on_off = *on_off;
    const auto last = c.get(cfg::RELE_LAST_STATUS);
    if (!last) return -2;
    rele_last_status = *last;
    return 0;
}

// Carries a satellite's answers into its existing file. The payloads beyond info are used only for
// the types that have such settings, and a missing setting returns -2 before anything is written.
int update_sat_config_file(int s_id, int sat_type, const Payload& info,
                           const std::array<Payload, TABLE_MODES>& offset,
                           const std::array<Payload, TABLE_MODES>& cal, const Payload& cal_ref,
                           const Payload& rotomedia, const Payload& fune, const Payload& db_fw,
                           const Payload& db_hw, const std::string& dir) {
    const auto path = sat_cfg_path(s_id, sat_type, dir);
    SatConfig c;
    if (!read_named(c, path)) return -1;
    // The size of the destination decides how many bytes are taken, each becoming one int. The
    // payload must hold at least from plus that many bytes.
    const auto first = [](const Payload& p, std::size_t from, auto& out) {
        std::copy_n(p.begin() + static_cast<std::ptrdiff_t>(from), out.size(), out.begin());
    };
    const IdentityRecord record(info);
    // The index and type stored are those that named the file, not values from the answer, so the
    // two cannot drift apart.
    cfg::Identity id{.id = s_id,
                     .type = sat_type,
                     .cicle_num = record.samples(),
                     .pr6 = record.pr6(),
                     .filter_freq = record.frequency(),
                     .fw = {},
                     .hw = {},
                     .serial = record.serial()};
    std::ranges::copy(record.fw(), id.fw.begin());
    std::ranges::copy(record.hw(), id.hw.begin());
    if (write_identity(c, id) != cfg::Result::ok) return -2;
    if (calibrated_type(sat_type)) {
        cfg::Calibration k{};
        for (std::size_t m = 0; m < TABLE_MODES; ++m) {
            first(offset[m], 0, k.offset[m]);
            first(cal[m], 0, k.cal[m]);
        }
        first(cal_ref, 0, k.cal_ref);
        first(rotomedia, 0, k.rotomedia);
        first(fune, 0, k.fune);
        if (write_calibration(c, k) != cfg::Result::ok) return -2;
    }
    if (relay_type(sat_type)) {
        VersionInts fw{};
        VersionInts hw{};
        first(db_fw, 0, fw);
        first(db_hw, 0, hw);
        if (!c.set(cfg::DB_FW, fw)) return -2;
        // A file without DB_HW is left without it, since set cannot create a setting. That is no
        // error here, just as read_relay accepts its absence.
        if (c.get(cfg::DB_HW)) c.set(cfg::DB_HW, hw);
    }
    return c.write(*path) ? 0 : -1;
}

}  // namespace omu::sat
