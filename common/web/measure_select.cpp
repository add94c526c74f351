/*
 * Appends one table cell with a drop-down of measuring modes to an HTML string, the current mode
 * selected and its colour used as background. The mode code decides both the order of the options
 * and the preselected one, while module and channel only go into the field's name.
 */
#include "web/measure_select.h"

#include <array>
#include <string_view>

namespace omu::web {

namespace {

struct Option {
    std::uint8_t code;
    std::string_view text;
    std::string_view colour;
};

constexpr Option DISABLED{0, "Disabled", "#f1f1f1"};
constexpr Option VOLT_10{1, "&plusmn;10 Volt ", "#cee0d2"};
constexpr Option VOLT_1_5{5, "1-5 Volt ", "#edfbff"};
constexpr Option VOLT_2{3, "&plusmn;2 Volt ", "#d8ffca"};
constexpr Option MA_20{2, "&plusmn;20 mA ", "#ffecdd"};
constexpr Option MA_4_20{6, " 4-20 mA ", "#d5d4ff"};
constexpr Option DIGITAL{4, "Digital Inputs ", "#ffeabd"};

// The pages have always listed the current-loop modes before ±2 V when one of the later modes
// (4..6) is set.
constexpr std::array<Option, 7> ORDER_LOW{DISABLED, VOLT_10, VOLT_1_5, VOLT_2,
                                          MA_20,    MA_4_20, DIGITAL};
constexpr std::array<Option, 7> ORDER_HIGH{DISABLED, VOLT_10, VOLT_1_5, MA_20,
                                           MA_4_20,  VOLT_2,  DIGITAL};

}  // namespace

void append_measure_select(std::string& out, std::uint8_t code, std::string_view name_prefix,
                           int module, int channel, std::string_view opening) {
    if (!has_measure_select(code)) return;
    // Codes above 20 are shown as Disabled. A code from 7 to 20 that gets this far matches no
    // option, so none is marked selected and the colour stays that of Disabled.
    const std::uint8_t shown = code > 20 ? 0 : code;
    const auto& options = shown <= 3 ? ORDER_LOW : ORDER_HIGH;
    std::string_view colour = DISABLED.colour;
    for (const auto& o : options)
        if (o.code == shown) colour = o.colour;

    // Module 2 and channel 3 give a name ending in "_2_3". The id repeats it, so a prefix, module
    // and channel may occur together only once per page.
    std::string name(name_prefix);
    name += '_';
    name += std::to_string(module);
    name += '_';
    name += std::to_string(channel);

    out += opening;
    out += "<td> <center> <select name=\"";
    out += name;
    out += "\" id=\"";
    out += name;
    out += "\" style=\"background-color: ";
    out += colour;
    out += ";\" onchange=\"this.style.backgroundColor='#ffffcc'\" > ";
    for (const auto& o : options) {
        out += "<option value=\"";
        out += std::to_string(o.code);
        out += "\" style=\"background-color: ";
        out += o.colour;
        out += o.code == shown ? ";\" selected >" : ";\" >";
        out += o.text;
        out += "</option> ";
    }
    out += "</select> </center> </td>  ";
}

}  // namespace omu::web
