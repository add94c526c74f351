/*
 * Turns a text dictionary and a register table into named register values, and decodes raw
 * register words. read_dictionary cuts the register table into zones, then walks the dictionary
 * line by line and takes the number layout of a value from the zone that holds its register.
 * name_values works on that result: it splits labels from units and derives satellite and channel
 * from the register number, so that a missing unit can come from the channel's mode.
 */
#include "web/dictionary.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "os/files.h"

namespace omu::web {
namespace {

// The register map: the local channels from register 7 (two registers a value in the float
// layout, from register 4 one in the integer layout), then 16 blocks of 18 registers from 55,
// each a status word and the satellite's eight channels.
constexpr int FIRST_LOCAL_REGISTER_REAL = 7;
constexpr int FIRST_LOCAL_REGISTER_INT = 4;
constexpr int FIRST_SAT_REGISTER = 55;
constexpr int SAT_REGISTERS = 18;
constexpr int SATS = 16;
constexpr int LOCAL_CHANNELS = 24;
constexpr int TYPE_PT100 = 2;
constexpr int TYPE_OUT = 3;

// The text between the single quotes that follow marker on line, if the line has the marker.
std::optional<std::string> quoted_after(std::string_view line, std::string_view marker) {
    // Nothing comes back when the marker or either quote is missing, while an empty pair of quotes
    // gives an empty string, which counts as found.
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t open = line.find('\'', at + marker.size());
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = line.find('\'', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(open + 1, close - open - 1));
}

// The views point into text, which must outlive them. A line feed at the very end adds no empty
// line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

struct Zone {
    int first = 0;
    int last = 0;
    bool real = false;
};

// A line naming a zone opens a new entry and the attribute lines after it fill that entry;
// attributes ahead of the first zone are dropped.
std::vector<Zone> read_zones(std::string_view register_table) {
    std::vector<Zone> zones;
    for (const std::string_view line : split_lines(register_table)) {
        if (line.find("name = \"Zone") != std::string_view::npos) zones.emplace_back();
        if (zones.empty()) continue;
        if (auto v = quoted_after(line, "\"Range_IDMin\"")) zones.back().first = leading_int(*v);
        if (auto v = quoted_after(line, "\"Range_IDMax\"")) zones.back().last = leading_int(*v);
        if (auto v = quoted_after(line, "\"Format\"")) zones.back().real = *v == "REAL";
    }
    return zones;
}

// The shown part of a dictionary name and its unit: a label may end in "(unit)".
std::pair<std::string, std::string> split_unit(std::string name) {
    std::string unit;
    // "Flow (l/min)" becomes "Flow" and "l/min", with the blanks before the parenthesis cut off. A
    // name whose last opening parenthesis is its first character stays whole, so the label cannot
    // end up empty that way.
    if (name.ends_with(')')) {
        const std::size_t open = name.rfind('(');
        if (open != std::string::npos && open > 0) {
            unit = name.substr(open + 1, name.size() - open - 2);
            const std::size_t end = name.find_last_not_of(' ', open - 1);
            name.erase(end == std::string::npos ? 0 : end + 1);
        }
    }
    return {name, unit};
}

}  // namespace

std::vector<DictionaryValue> read_dictionary(std::string_view dictionary,
                                             std::string_view register_table) {
    const std::vector<Zone> zones = read_zones(register_table);
    std::vector<DictionaryValue> values;
    std::string list;
    for (const std::string_view line : split_lines(dictionary)) {
        if (auto name = quoted_after(line, "name = \"DD\" type = \"list\">")) {
            list = *name;
        } else if (auto id = quoted_after(line, "name = \"ID\" type = \"list\">")) {
            // Register 0 marks an entry still waiting for its SVidx line; entries that never get a
            // positive number are erased at the end.
            values.push_back({list, *id, 0, false});
        } else if (auto reg = quoted_after(line, "name = \"SVidx\"");
                   reg && !values.empty() && reg->starts_with("0.0.0.")) {
            DictionaryValue& v = values.back();
            v.register_number = leading_int(reg->substr(6));
            for (const Zone& z : zones)
                if (v.register_number >= z.first && v.register_number <= z.last) v.real = z.real;
        }
    }
    std::erase_if(values, [](const DictionaryValue& v) { return v.register_number <= 0; });
    return values;
}

std::string mode_unit(int mode, bool real, bool pt100) {
    // Integer registers count in finer units than floats, hence 0.1 °C against °C. A PT100 input
    // ignores the mode.
    if (pt100) return real ? "\u00b0C" : "0.1 \u00b0C";
    switch (mode) {
        case 1:
        case 3:
        case 5:
            return real ? "V" : "mV";
        case 2:
        case 6:
            return real ? "mA" : "0.01 mA";
        default:
            return "";
    }
}

std::vector<NamedValue> name_values(const std::vector<DictionaryValue>& values,
                                    const ChannelModes& modes) {
    std::vector<NamedValue> out;
    for (const DictionaryValue& v : values) {
        NamedValue n{v, {}, {}, -1, false, false};
        std::tie(n.label, n.unit) = split_unit(v.name);
        const int reg = v.register_number;
        const int in_sats = reg - FIRST_SAT_REGISTER;
        if (in_sats >= 0 && in_sats < SATS * SAT_REGISTERS) {
            // Register 75 lies 20 past the first block: 20 / 18 is satellite 1 and 20 % 18 is
            // position 2, which means channel 0 in the float layout and channel 1 in the integer
            // one.
            n.sat = in_sats / SAT_REGISTERS;
            const int pos = in_sats % SAT_REGISTERS;
            const auto s = static_cast<std::size_t>(n.sat);
            const int type = modes.sat_type[s];
            n.status = pos == 0;
            n.relay = type == TYPE_OUT && !n.status;
            const int channel = v.real ? (pos - 2) / 2 : pos - 1;
            // A unit written in the label wins over the mode. The channel bound protects the table
            // index, since position 17 of an integer block would give channel 16.
            if (!n.status && !n.relay && n.unit.empty() && channel >= 0 && channel < 8)
                n.unit = mode_unit(modes.sat_mode[s][static_cast<std::size_t>(channel)], v.real,
                                   type == TYPE_PT100);
        } else if (reg >= FIRST_LOCAL_REGISTER_REAL && reg < FIRST_SAT_REGISTER && n.unit.empty()) {
            const int i =
                v.real ? (reg - FIRST_LOCAL_REGISTER_REAL) / 2 : reg - FIRST_LOCAL_REGISTER_INT;
            if (i >= 0 && i < LOCAL_CHANNELS)
                n.unit = mode_unit(modes.local_mode[static_cast<std::size_t>(i)], v.real, false);
        }
        out.push_back(std::move(n));
    }
    return out;
}

double register_value(std::uint16_t first, std::uint16_t second, bool real) {
    if (!real) return static_cast<std::int16_t>(first);
    // The second register is the high half: 0x0000 then 0x3F80 make 0x3F800000, which is 1.0.
    const std::uint32_t bits = static_cast<std::uint32_t>(second) << 16 | first;
    return static_cast<double>(std::bit_cast<float>(bits));
}

}  // namespace omu::web
