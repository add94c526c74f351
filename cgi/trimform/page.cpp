/*
 * Builds the calibration page as one string: header, temperature, the input-type form, fixed reset
 * buttons, then the linearity table slot by slot. page appends these in display order and does no
 * input or output itself; read_temperature is the separate step that copies from the shared image.
 * The exact size of the settings file decides, in two sections, whether its codes are used or
 * replaced by 0. Buttons pass slot and channel numbers to scripts, so those numbers must agree
 * with the field names written here.
 */
#include "trimform/page.h"

#include <algorithm>

#include "os/cli.h"
#include "web/text.h"

namespace omu::trimform {

namespace {

using local::SLOT_CHANNELS;
using local::SLOTS;

// The channel whose code chooses the page's type and a slot's reference value.
constexpr int REFERENCE_CHANNEL = 1;

// The offset a channel shows: the one of the table of its code; codes 5, 6 and others show 0.
void append_numbers(std::string& out, const local::Adc8OmuBytes& b, std::size_t from,
                    std::size_t to) {
    // A dash follows each number, the last one too: bytes 1, 0, 3 become 1-0-3- in the hidden
    // field.
    for (std::size_t i = from; i < to; ++i) appendf(out, "%u-", static_cast<unsigned>(b[i]));
}

void section_1(std::string& out, const local::Adc8OmuPrefix& settings) {
    const local::ConstAdc8Record r(settings.bytes);
    // The record is asked for ids, offsets and codes only when this holds; otherwise no offset
    // fields are written and the type counts as 0.
    const bool complete = settings.fits(local::SizeRule::exact);
    out +=
        "<br /><br /><center><b><span class=\"standard_red\">(1)</span> Set a type of input "
        "for all channels</b></center>";
    out +=
        "<form id=\"fr_settings\" name=\"fr_same_input\" action=\"#\">  <center> <table "
        "width=\"650\" border=\"0\">  \n";
    for (int k = 0; complete && k < static_cast<int>(SLOTS); ++k) {
        // An id of 0 leaves the slot out. Field names count slots from 1 and channels from 0,
        // while the offset index runs across all slots: the first channel of the second slot is
        // offset_2_0, read at index SLOT_CHANNELS.
        if (r.hardware_id(k) == 0) continue;
        for (int c = 0; c < static_cast<int>(SLOT_CHANNELS); ++c)
            appendf(out, "<input type=\"hidden\" name=\"offset_%d_%d\" value=\"%d\" />", k + 1, c,
                    r.shown_offset(k * static_cast<int>(SLOT_CHANNELS) + c));
    }
    const local::Adc8OmuBytes& b = settings.bytes;
    out += "<input type=\"hidden\" name=\"s_cfg\" value=\"";
    // The upper bound is exclusive: s_cfg ends before byte ADC8_CHANNEL_MODES, and f_cfg below
    // starts at ADC8_OFFSETS and runs to the end of the file.
    append_numbers(out, b, 0, local::ADC8_CHANNEL_MODES);
    out += "\" > \n";
    out += "<input type=\"hidden\" name=\"f_cfg\" value=\"";
    append_numbers(out, b, local::ADC8_OFFSETS, local::SETTINGS_FILE_SIZE);
    out += "\" > \n";

    // One channel stands for all of them when the list is preselected. Code 0, or one not offered,
    // marks no option, and a browser then shows the first, ±10 Volt.
    const int type = complete ? r.channel_mode(REFERENCE_CHANNEL) : 0;
    const auto selected = [type](int code) { return type == code ? " selected" : ""; };
    out +=
        "<tr><td colspan=\"4\"> <center> <input type=\"button\" value=\"Set all to\" "
        "onclick=\"set_all_inputs_type_to()\" > <select name=\"in_type\">";
    appendf(out, "<option value=\"1\"%s>&plusmn;10 Volt (Unit mV)</option>  ",
            type == 1 ? " selected" : " ");
    appendf(out, "<option value=\"3\"%s>&plusmn;2 Volt (Unit mV)</option>", selected(3));
    appendf(out, "<option value=\"2\"%s>&plusmn;20 mA (Unit mA * 100)</option> ", selected(2));
    out += "</select> </center> </td> </tr> \n";
    out += "</form></table> </center> <br /><br /> \n";
}

// Fixed markup that does not depend on the settings. The buttons of parts 2 and 4 call page
// scripts, while the one of part 3 sends its request directly and shows the reply in an alert.
void sections_2_to_4(std::string& out) {
    out +=
        " <form name=\"reset_non_linearity\"> <center><b><span class=\"standard_red\">(2)</span> "
        "Reset a non linearity rule on </b> <br /> <input type=\"button\" value=\"&#177;10 Volt "
        "Type\" onclick=\"reset_non_linearity_rule_vg();\" >  - <input type=\"button\" "
        "value=\"&#177;2 Volt Type\" onclick=\"reset_non_linearity_rule_vp();\" > - <input "
        "type=\"button\" value=\"&#177;20mA Type\" onclick=\"reset_non_linearity_rule_cc();\" "
        "></center></form>   \n";
    out +=
        "<br /><br /><form name=\"all_user_offset_to_zero\"><center><b><span "
        "class=\"standard_red\">(3)</span>Reset user offset file<br /><input type=\"button\" "
        "value=\"Reset File\" onclick=\"$.get('cgi/reset_user_offset.cgi',{ r: 'r' }, "
        "function(data){  alert(data); });\">  </center></form>   ";
    out +=
        "<br /><br /><form name=\"all_to_zero\"><center><b><span "
        "class=\"standard_red\">(4)</span> Set Offset <br /><br /> <input type=\"button\" "
        "value=\"Set all offsets to Zero\" onclick=\"calibrate_all(0, 0, 0, 0, 0);\" >  "
        "</center></form>   ";
    // The device's page offers no button for Slot C.
    out +=
        "<br /><form name=\"card0_to_zero\"><center><input type=\"button\" value=\"Set SLOT A "
        "all CH offsets to Zero\" onclick=\"calibrate_card_offset(0, 0, 0, 0, 0);\" > - <input "
        "type=\"button\" value=\"Set SLOT B all CH offsets to Zero\" "
        "onclick=\"calibrate_card_offset(1, 0, 0, 0, 0);\" >  </center></form>   ";
}

void linearity_table(std::string& out, const local::Adc8OmuPrefix& settings) {
    const local::ConstAdc8Record r(settings.bytes);
    const bool complete = settings.fits(local::SizeRule::exact);
    out += "<br /><br /><form name=\"nl_calibration\"><center>&nbsp;</center>";
    out += "<br /><center> <table width=\"400\">";
    for (int k = 0; k < static_cast<int>(SLOTS); ++k) {
        // Each slot goes by the code of its own second channel: slot k reads index k *
        // SLOT_CHANNELS + 1. Without a complete file the code is 0, and the proposed reference
        // value is then 0 as well.
        const int code =
            complete ? r.channel_mode(k * static_cast<int>(SLOT_CHANNELS) + REFERENCE_CHANNEL) : 0;
        out += "<tr> <td colspan=\"3\">\t___________________________________</td> </tr>";
        out += "<tr> <td colspan=\"3\">\t<b> No linearity correction </b> </td> </tr>";
        appendf(out,
                "<tr> <td colspan=\"3\"> <center><span class=\"standard_blue\"><b> Slot %d </b>"
                "</span> </center> </td> </tr>",
                k + 1);
        // The heading counts slots from 1 but the field name counts from 0, so Slot 1 owns
        // multim0. The New Rule and slot buttons below read the field by that name, so both must
        // change together.
        appendf(out,
                "<tr> <td colspan=\"3\"> <center><span class=\"standard_blue\"><b> Multimetro:  "
                "</b><input type=\"text\" value=\"%d\" name=\"multim%d\"></b></span> </center> "
                "</td> </tr>",
                reference_value(code), k);
        appendf(out,
                "<tr> <td colspan=\"3\"> <center><input type=\"button\" value=\"Slot Reset Rule\" "
                "onclick=\"reset_slot_rule(%d,multim%d.value);\"> &nbsp; &nbsp; <input "
                "type=\"button\" value=\"Slot New Rule\" "
                "onclick=\"new_slot_rule(%d,multim%d.value);\"> </center> </td> </tr>",
                k, k, k, k);
        out += "<tr> <td colspan=\"3\">\t&nbsp;</td> </tr>";
        // Channels are labelled from 1, yet the scripts get them from 0: Ch1 of Slot 2 calls
        // reset_rule(1,0).
        for (int c = 0; c < static_cast<int>(SLOT_CHANNELS); ++c)
            appendf(out,
                    "<tr>\t<td><b>Ch%d</b></td>  <td><input type=\"button\" value=\"Reset Rule\" "
                    "onclick=\"reset_rule(%d,%d);\"></td> <td><input type=\"button\" value=\"New "
                    "Rule\" onclick=\"new_rule(%d,%d,multim%d.value);\"></td></tr> </center>",
                    c + 1, k, c, k, c, k);
    }
    out += "</table><br /></form><br />";
}

}  // namespace

std::string page(bool float_format, const Slot& temperature, const local::Adc8OmuPrefix& settings) {
    // The blank line ends the CGI header, so it must come before the markup.
    std::string out = "Content-type: text/html\n\n";
    // The same slot bytes are read either as a float or as an integer, so float_format must match
    // the way they were stored.
    if (float_format)
        appendf(out, "<br /><br /><center>OMU TEMP: <b>%f</b></center>",
                static_cast<double>(slot_float(temperature)));
    else
        appendf(out, "<br /><br /><center>OMU TEMP: <b>%d</b></center>", slot_integer(temperature));
    section_1(out, settings);
    sections_2_to_4(out);
    linearity_table(out, settings);
    return out;
}

Slot read_temperature() {
    Slot t{};
    SharedMemory mem(SemWay::create_or_get, cli::sysv_failures());
    // A result other than 1 means there is no image to copy, and the zeros set above are returned.
    if (mem.locate_memory() != 1) return t;
    std::array<std::uint8_t, IMAGE_SIZE> image{};
    mem.memory_refresh(image);
    std::copy_n(image.begin() + TEMPERATURE_OFFSET, SLOT_SIZE, t.begin());
    return t;
}

}  // namespace omu::trimform
