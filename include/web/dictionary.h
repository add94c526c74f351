// The values a Modbus client reads, named as the register export's dictionary names them:
// dictionary.sic gives each value's "DD" list, name and first register, registertable.sic the
// zones' formats; the measurement modes of the settings files give the units a name does not
// carry itself (the files at sic::DICTIONARY_PATH and sic::REGISTER_TABLE_PATH). Shared by the
// Overview page and the demo's live view.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace omu::web {

// One value of the export: its "DD" list, its name and its first register number (counted from
// 1), REAL (two registers) or INT (one) as the register table's zone says.
struct DictionaryValue {
    std::string list;
    std::string name;
    int register_number = 0;
    bool real = false;
};

// The values of the dictionary in its order, their formats from the register table (INT where no
// zone covers the register). Entries without a register of the device's own image are left out.
std::vector<DictionaryValue> read_dictionary(std::string_view dictionary,
                                             std::string_view register_table);

// What the settings files say of the channels behind the registers: the satellites' types and
// modes (sat.omu), the local channels' modes (adc8.omu); 0 where a file says nothing.
struct ChannelModes {
    std::array<int, 16> sat_type{};
    std::array<std::array<int, 8>, 16> sat_mode{};
    std::array<int, 24> local_mode{};
};

// A dictionary value with what is shown of it.
struct NamedValue {
    DictionaryValue value;
    std::string label;    // the name without a trailing "(unit)"
    std::string unit;     // that unit, else the unit of the channel's mode
    int sat = -1;         // satellite index (0..15) of a satellite's value
    bool status = false;  // the satellite's status word
    bool relay = false;   // a relay satellite's output
};
std::vector<NamedValue> name_values(const std::vector<DictionaryValue>& values,
                                    const ChannelModes& modes);

// Unit of a measurement mode in a layout; a PT100 satellite's values are temperatures.
std::string mode_unit(int mode, bool real, bool pt100);

// A value from its registers: REAL in the image's float layout (low half first), INT as a signed
// 16-bit number.
double register_value(std::uint16_t first, std::uint16_t second, bool real);

}  // namespace omu::web
