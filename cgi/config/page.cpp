#include "config/page.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "web/measure_select.h"
#include "web/text.h"

namespace omu::config {

namespace {

using local::ConstAdc8Record;
using local::SETTINGS_FILE_SIZE;
using local::SLOT_CHANNELS;
using local::SLOTS;

// Closes a present slot's label field. A row without a select (codes 7..20) prints it too:
// without it the label's value would run on over the rest of the row.
constexpr const char* LABEL_CLOSE = "\" size=\"30\" maxlength=\"32\" > </td>";

constexpr std::array<char, SLOTS> SLOT_NAMES = {'A', 'B', 'C'};

// The span views the caller's bytes and copies nothing, so the bytes must stay alive while the
// record is in use.
ConstAdc8Record record_of(const local::Adc8OmuBytes& bytes) {
    return ConstAdc8Record{std::span<const std::uint8_t, SETTINGS_FILE_SIZE>(bytes)};
}

// Channels are numbered through the whole board: with 8 channels to a slot, slot 2 and j 3 give 2
// * 8 + 3 = 19.
int channel_of(int slot, int j) {
    return slot * static_cast<int>(SLOT_CHANNELS) + j;
}

void append_format(std::string& out, int format) {
    out += "<br /><fieldset><legend><b>Data Format</b></legend>";
    out += "<center><table><tr><td><center>";
    // Any value other than 1 checks "Integer"; the hidden old_float_enabled below still carries
    // the number itself.
    if (format == 1)
        out +=
            "<input type=\"radio\" name=\"float_enabled\" id=\"float_enabled\" value=\"1\" "
            "checked>  Float </center></td></tr><tr><td><center><input type=\"radio\" "
            "name=\"float_enabled\" id=\"float_enabled\" value=\"0\"> Integer "
            "</center></td></tr>";
    else
        out +=
            "<input type=\"radio\" name=\"float_enabled\" id=\"float_enabled\" value=\"1\">  "
            "Float </center></td></tr><tr><td><center><input type=\"radio\" "
            "name=\"float_enabled\" id=\"float_enabled\" value=\"0\" checked> Integer "
            "</center></td></tr>";
    appendf(out,
            "<input type=\"hidden\" name=\"old_float_enabled\" id=\"old_float_enabled\" "
            "value=\"%d\" >",
            format);
    out += "</table></center></fieldset>";
}

void append_slot_table(std::string& out, const PageData& data, int i) {
    const ConstAdc8Record record = record_of(data.settings.bytes);
    // The names and ids in the HTML count slots from 1, while the record, the labels and
    // SLOT_NAMES are indexed from 0 with i.
    const int a = i + 1;
    out += "<br>";
    out += "<fieldset> <legend> \n";
    out += "<center><b>Slot ";
    out += SLOT_NAMES[static_cast<std::size_t>(i)];
    out += ' ';
    appendf(out,
            "- Hardware id %d</b> </center>   </legend> <br><table width=\"650\" border=\"0\">  "
            "\n\n",
            record.hardware_id(i));
    out +=
        "<tr> <td> <center> <b>Channel</b> </center> </td> <td><center> <b>Label</b> "
        "</center> </td>  <td> <center> <b>Measurement type</b> </center> </td> <td> "
        "<center> <b>Offset</b> (<a href=\"#\" onclick=\"";
    // The link's onclick gets one show() call for each channel, so a single click opens the
    // buttons of the whole slot; they start hidden. The second loop does the same with hide().
    for (int j = 0; j < static_cast<int>(SLOT_CHANNELS); ++j)
        appendf(out, " show('id_calibra_%d_%d');", a, j);
    out += " return false;\">Show</a> / <a href=\"#\" onclick=\"";
    for (int j = 0; j < static_cast<int>(SLOT_CHANNELS); ++j)
        appendf(out, " hide('id_calibra_%d_%d');", a, j);
    out += " return false;\">Hide</a>) </center> </td>  </tr>  \n";

    for (int j = 0; j < static_cast<int>(SLOT_CHANNELS); ++j) {
        const int channel = channel_of(i, j);
        const std::uint8_t code = record.channel_mode(channel);
        appendf(out,
                "<tr> <td><center> <b>CH%d</b> </center></td> <td> <input type=\"hidden\" "
                "name=\"offset_%d_%d\" id=\"offset_%d_%d\" value=\"%d\" /> <input type=\"text\" "
                "class=\"text_yellow\" onfocus=\"this.className='text_yellow_hover'\" "
                "onblur=\"this.className='text_yellow'\" onkeyup=\"tb_valid_text(this)\" "
                "name=\"label_%d_%d\" id=\"label_%d_%d\" value=\"",
                j + 1, a, j, a, j, record_of(data.settings.bytes).shown_offset(channel), a, j, a,
                j);
        // The label field's value attribute is still open here. LABEL_CLOSE ends it on both paths,
        // handed to append_measure_select or added directly, so a change to one path must keep the
        // quote balanced on the other.
        if (web::has_measure_select(code)) {
            out +=
                html_escape(data.labels[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
            web::append_measure_select(out, code, "type", a, j, LABEL_CLOSE);
        } else {
            out += LABEL_CLOSE;
        }
        // calibrate() takes the slot from 0, as the calibration request does, but the field names
        // use a. Slot 1, channel 2 gives calibrate(1, 2, ..., type_2_2.value, offset_2_2.value,
        // ...). The code argument is fixed when the page is made, while the two .value arguments
        // are read at the click. The last argument is 1 for zeroing and 0 for reset.
        appendf(out,
                "<td><div id=\"id_calibra_%d_%d\" style=\"visibility: hidden;\"> <center> "
                "<input type=\"button\" value=\"Zeroing\" onclick=\"calibrate(%d, %d, %d, "
                "type_%d_%d.value, offset_%d_%d.value, 0, 1)\"> <input type=\"button\" "
                "value=\"Reset\" onclick=\"calibrate(%d, %d, %d, type_%d_%d.value, "
                "offset_%d_%d.value, 0, 0)\"> </center></div> </td></tr> \n\n",
                a, j, i, j, code, a, j, a, j, i, j, code, a, j, a, j);
    }
    out += "</table></fieldset><br></center>\n";
}

void append_hidden_slot(std::string& out, const PageData& data, int i) {
    // A slot arrives here for one of two reasons. With a file of the exact size its hardware id is
    // 0 or 255, and the channel codes are still taken from the record; with any other size the
    // bytes at those positions are not used as codes.
    const bool file_ok = data.settings.fits(local::SizeRule::exact);
    const ConstAdc8Record record = record_of(data.settings.bytes);
    const int a = i + 1;
    for (int j = 0; j < static_cast<int>(SLOT_CHANNELS); ++j) {
        appendf(out, "<input type=\"hidden\"  name=\"label_%d_%d\" id=\"label_%d_%d\"  value=\"", a,
                j, a, j);
        out += html_escape(data.labels[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
        appendf(out,
                "\" >  <input type=\"hidden\" name=\"type_%d_%d\" id=\"type_%d_%d\" value=\"%d\" "
                ">  \n\n",
                a, j, a, j, file_ok ? record.channel_mode(channel_of(i, j)) : 0);
    }
}

// Writes the bytes as decimal numbers joined by '-', so 1, 0, 255 becomes "1-0-255". No '-' stands
// at either end, and an empty span gives an empty value.
void append_bytes_field(std::string& out, const char* name, std::span<const std::uint8_t> bytes) {
    appendf(out, "<input type=\"hidden\" id=\"%s\" name=\"%s\" value=\"", name, name);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (k > 0) out += '-';
        out += std::to_string(bytes[k]);
    }
    out += "\" > \n";
}

}  // namespace

bool slot_present(const local::Adc8OmuPrefix& settings, int slot) {
    // The size is tested first, so that a hardware id from a file of the wrong size never makes a
    // slot count as present.
    if (!settings.fits(local::SizeRule::exact)) return false;
    const std::uint8_t id = record_of(settings.bytes).hardware_id(slot);
    return id != 0 && id != 255;
}

std::string settings_page(const PageData& data) {
    std::string out;
    append_format(out, data.float_format);
    out += "<form id=\"fr_settings\" name=\"fr_settings\" action=\"#\">";
    for (int i = 0; i < static_cast<int>(SLOTS); ++i) {
        if (slot_present(data.settings, i))
            append_slot_table(out, data, i);
        else
            append_hidden_slot(out, data, i);
    }
    // s_cfg takes the bytes before the channel modes and f_cfg those from the offsets to the end;
    // the modes themselves travel in the type_ fields. Both are cut from the whole buffer,
    // whatever size the file had.
    const std::span<const std::uint8_t> bytes(data.settings.bytes);
    append_bytes_field(out, "s_cfg", bytes.first(local::ADC8_CHANNEL_MODES));
    append_bytes_field(out, "f_cfg", bytes.subspan(local::ADC8_OFFSETS));
    out +=
        "<br><center><input type=\"button\" value=\"Save\" class=\"btn_green\" "
        "onmouseover=\"this.className='btn_green_hover'\" "
        "onmouseout=\"this.className='btn_green'\" "
        "onclick=\"if(check_inputs_labels() == 1){save_labels_and_settings();}\" >  "
        "</center> </td> </tr> \n";
    out += "</form> </center> <br /><br /> \n";
    return out;
}

}  // namespace omu::config
