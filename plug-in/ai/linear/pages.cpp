/*
 * Builds the HTML and script of the configuration form and the values viewer as strings, without
 * printing them. The form, its Save button and the script agree through element ids such as
 * in_min_0 and through one argument order: the four range values of each channel in turn, then the
 * enables of all channels. The form gives each channel a flat index, MODULE_CHANNELS * m + k, used
 * both for its ids and to look up its configuration. The two request functions gather the files
 * and the shared memory, then hand the results to the page builders, which read neither
 * themselves.
 */
#include "linear/pages.h"

#include "os/cli.h"
#include "web/text.h"

namespace omu::linear {

namespace {

// The %d of appendf takes an int, so a std::size_t index is converted here before it is formatted.
int number(std::size_t n) {
    return static_cast<int>(n);
}

// Both tables are indexed by module number, so their order must follow that of the first SLOTS
// modules. The legends serve the form, the titles the viewer.
constexpr std::array<const char*, SLOTS> SLOT_LEGENDS = {"SLOT A", "SLOT B", "SLOT C"};
constexpr std::array<const char*, SLOTS> SLOT_TITLES = {"Slot A", "Slot B", "Slot C"};

// The fields of a channel whose module is not shown go back unchanged with the next save: the
// ranges with enough digits to read back as the same floats, the enable as stored (its value)
// and as the checkbox state the page's script takes from it (checked when the channel is scaled).
void hidden_fields(std::string& out, std::size_t i, const ChannelRange& r, int ch_en) {
    // The ids carry the flat channel number, as those of the visible rows do, so Save reads hidden
    // and visible fields alike.
    const int n = number(i);
    appendf(out,
            "<input type=\"hidden\" id=\"ch_en_%d\" value=\"%d\"%s><input type=\"hidden\" "
            "id=\"in_min_%d\" value=\"%.9g\"> <input type=\"hidden\" id=\"in_max_%d\" "
            "value=\"%.9g\"> <input type=\"hidden\" id=\"out_min_%d\" value=\"%.9g\">  <input "
            "type=\"hidden\" id=\"out_max_%d\" value=\"%.9g\">",
            n, ch_en, ch_en == 1 ? " checked" : "", n, static_cast<double>(r.in_min), n,
            static_cast<double>(r.in_max), n, static_cast<double>(r.out_min), n,
            static_cast<double>(r.out_max));
}

// k counts within the module and gives only the visible name, while i runs over all modules and
// gives the ids: Ch1 appears in every table shown, each time with different ids. The ranges are
// shown to three decimals, so 0.12345 appears as 0.123.
void editable_row(std::string& out, std::size_t k, std::size_t i, const ChannelRange& r,
                  bool checked) {
    const int n = number(i);
    appendf(out, "<tr><td><b>Ch%d</b><input type=\"checkbox\" id=\"ch_en_%d\"%s> </td>",
            number(k + 1), n, checked ? " checked" : "");
    appendf(out,
            "<td> <input type=\"text\" id=\"in_min_%d\" value=\"%.3f\" class=\"text_yellow\" "
            "onfocus=\"this.className='text_yellow_hover'\" "
            "onblur=\"this.className='text_yellow'\" style=\"width: 90px;\" > </td>"
            "<td> <input type=\"text\" id=\"in_max_%d\" value=\"%.3f\" class=\"text_yellow\" "
            "onfocus=\"this.className='text_yellow_hover'\" "
            "onblur=\"this.className='text_yellow'\" style=\"width: 90px;\"> </td>"
            "<td> <input type=\"text\" id=\"out_min_%d\" value=\"%.3f\" class=\"text_yellow\" "
            "onfocus=\"this.className='text_yellow_hover'\" "
            "onblur=\"this.className='text_yellow'\" style=\"width: 90px;\"> </td>"
            "<td> <input type=\"text\" id=\"out_max_%d\" value=\"%.3f\" class=\"text_yellow\" "
            "onfocus=\"this.className='text_yellow_hover'\" "
            "onblur=\"this.className='text_yellow'\" style=\"width: 90px;\"></td></tr>",
            n, static_cast<double>(r.in_min), n, static_cast<double>(r.in_max), n,
            static_cast<double>(r.out_min), n, static_cast<double>(r.out_max));
}

// Gives its fields the same five ids as editable_row, because the Save button names the fields of
// every channel, whatever its mode.
void read_only_row(std::string& out, std::size_t k, std::size_t i, const ChannelRange& r) {
    const int n = number(i);
    appendf(out,
            "<tr><td><font color=\"grey\"> <b>Ch%d</b></font><input type=\"checkbox\" "
            "id=\"ch_en_%d\" readonly=\"true\">  </td>"
            "<td> <input type=\"text\" id=\"in_min_%d\" value=\"%.3f\" style=\"width: 90px;\" "
            "readonly=\"true\">  </td>"
            "<td> <input type=\"text\" id=\"in_max_%d\" value=\"%.3f\" style=\"width: 90px;\" "
            "readonly=\"true\"></td>"
            "<td> <input type=\"text\" id=\"out_min_%d\" value=\"%.3f\" style=\"width: 90px;\" "
            "readonly=\"true\"></td>"
            "<td> <input type=\"text\" id=\"out_max_%d\" value=\"%.3f\" style=\"width: 90px;\" "
            "readonly=\"true\"></td></tr>",
            number(k + 1), n, n, static_cast<double>(r.in_min), n, static_cast<double>(r.in_max), n,
            static_cast<double>(r.out_min), n, static_cast<double>(r.out_max));
}

// Closes the form, then writes the two buttons. The handler of Save checks the ranges of all
// channels and calls save_linear only if they pass. It sits inside a double-quoted HTML attribute,
// so the script in it must keep to single quotes.
void save_button(std::string& out) {
    out +=
        "</form><br> <input type=\"button\" value=\"Back\" class=\"btn_red\" "
        "onmouseover=\"this.className='btn_red_hover'\" onmouseout=\"this.className='btn_red'\" "
        "onclick=\"window.location = 'inputs-configuration.php'\"> <input type=\"button\" "
        "value=\"Save\" class=\"btn_green\" onmouseover=\"this.className='btn_green_hover'\" "
        "onmouseout=\"this.className='btn_green'\" onclick=\"if ( ";
    // Channel 0 and the others differ in their spacing; the page has always had it so.
    out +=
        "check_float('in_min_0') == true && check_float('in_max_0')  == true && "
        "check_float('out_min_0')  == true && check_float('out_max_0')";
    // Each turn first completes the comparison left open before it: the text so far ends in
    // check_float('out_max_0'), and channel 1 adds the == true for it and then its own four
    // checks. The very last check therefore has no == true and counts by its truth value.
    for (std::size_t i = 1; i < CHANNELS; ++i) {
        const int n = number(i);
        appendf(out,
                " == true && check_float('in_min_%d')  == true && check_float('in_max_%d') == "
                "true && check_float('out_min_%d') == true && check_float('out_max_%d')",
                n, n, n, n);
    }
    out += ") save_linear(";
    out +=
        "get_value('in_min_0'), get_value('in_max_0'), get_value('out_min_0'), "
        "get_value('out_max_0')";
    // The arguments are positional, so this order must stay that of the parameters in page_script:
    // in_min, in_max, out_min, out_max, channel after channel. A swap on one side only would save
    // values under the wrong meaning without any error.
    for (std::size_t i = 1; i < CHANNELS; ++i) {
        const int n = number(i);
        appendf(out,
                ", get_value('in_min_%d'), get_value('in_max_%d'), get_value('out_min_%d'), "
                "get_value('out_max_%d')",
                n, n, n, n);
    }
    // The enables come after all the ranges: with 152 channels, arguments 1 to 608 are ranges and
    // 609 to 760 are enables.
    for (std::size_t i = 0; i < CHANNELS; ++i) appendf(out, ", is_checked('ch_en_%d')", number(i));
    out += ");\"><br /><br /></center>";
}

// float_layout must be that of the module owning the slot, since the same bytes decode to another
// number in the other layout. The label is escaped and passed as an argument, not as format text,
// so a percent sign in it is printed as it stands.
void value_row(std::string& out, std::size_t c, std::string_view label,
               std::span<const std::uint8_t, SLOT_SIZE> slot, bool float_layout) {
    // The escaped label is a temporary that lives until the end of this statement, so its c_str()
    // must not be kept for later.
    appendf(out, "<tr><td><center><b>CH%d</b></center></td><td><center>%s</center></td>",
            number(c + 1), html_escape(label).c_str());
    if (float_layout)
        appendf(out, "<td><center><span class=\"standard_red\">%f</span></center></td>",
                static_cast<double>(slot_float(slot)));
    else
        appendf(out, "<td><center><span class=\"standard_red\">%d</span></center></td>",
                slot_integer(slot));
}

// The title goes in without escaping: the callers pass only fixed slot titles and "SAT" with a
// number. Text from a file would need html_escape first.
void module_title(std::string& out, const std::string& title) {
    appendf(out,
            "<tr><td colspan=\"3\">&nbsp;</td></tr><tr><td colspan=\"3\"> <center><span "
            "class=\"standard_blue\"><b>%s</b></span></center> </td></tr>",
            title.c_str());
}

// Narrows the image to one slot of fixed size, as the decoders take it. The caller must ensure
// that offset + SLOT_SIZE stays within IMAGE_SIZE.
std::span<const std::uint8_t, SLOT_SIZE> slot_at(std::span<const std::uint8_t, IMAGE_SIZE> image,
                                                 std::size_t offset) {
    return image.subspan(offset).first<SLOT_SIZE>();
}

}  // namespace

// Writes exactly one set of five fields for each channel, either hidden, editable or read-only, so
// that each id occurs once in the form and Save finds a field for every argument.
std::string config_page(const LinearConfig& config, const Modules& modules) {
    std::string out = "<br /><center><b>Linear Plug-In v1.7</b><form id=\"linear_cfg\">";
    for (std::size_t m = 0; m < MODULES; ++m) {
        const Module& module = modules[m];
        if (!module.shown) {
            for (std::size_t k = 0; k < MODULE_CHANNELS; ++k) {
                const std::size_t i = MODULE_CHANNELS * m + k;
                hidden_fields(out, i, config.range[i], config.ch_en[i]);
            }
            continue;
        }
        // Slots are modules 0 to 2, so module 3 becomes SAT 1. SLOT_LEGENDS has entries for the
        // slots alone and may be indexed only behind this test.
        if (is_slot(m))
            appendf(out, "<br><fieldset><legend>%s</legend><table>", SLOT_LEGENDS[m]);
        else
            appendf(out, "<br><fieldset><legend>SAT %d</legend><table>", number(m - 2));
        out +=
            "<tr><td><center><b>Enable</b></center></td> <td><center><b>In "
            "Min</b></center></td> <td><center><b>In Max</b></center></td> <td><center><b>Out "
            "Min</b></center></td> <td><center><b>Out Max</b></center></td></tr>";
        for (std::size_t k = 0; k < MODULE_CHANNELS; ++k) {
            const std::size_t i = MODULE_CHANNELS * m + k;
            // The mode decides who may edit: is_scaled also refuses a channel of mode 0, so its
            // range has no effect in the loop.
            if (module.modes[k] != 0)
                editable_row(out, k, i, config.range[i], config.ch_en[i] != 0);
            else
                read_only_row(out, k, i, config.range[i]);
        }
        out += "</table></fieldset>";
    }
    save_button(out);
    return out;
}

std::string page_script() {
    std::string out = "<script type=\"text/javascript\">";
    // Channel 0 is written out so that the loop can put a comma before every further name.
    out += "function save_linear(in_min_0, in_max_0, out_min_0, out_max_0";
    for (std::size_t i = 1; i < CHANNELS; ++i) {
        const int n = number(i);
        appendf(out, ", in_min_%d, in_max_%d, out_min_%d, out_max_%d", n, n, n, n);
    }
    for (std::size_t i = 0; i < CHANNELS; ++i) appendf(out, ", ch_en_%d", number(i));
    out += ")\r\n{";
    // The argument string of a save: " -s" and each value between double quotes after a blank.
    out += "\r\nvar cmd = ' -s'";
    // Writes the script expression, not the values themselves. In the browser, an in_min_0 of 4
    // and an in_max_0 of 20 make the command begin with -s "4" "20". The order is again all
    // ranges, then all enables.
    for (std::size_t i = 0; i < CHANNELS; ++i) {
        const int n = number(i);
        appendf(out,
                " + ' \"' + in_min_%d + '\"' + ' \"' + in_max_%d + '\"' + ' \"' + out_min_%d + "
                "'\"' + ' \"' + out_max_%d + '\"'",
                n, n, n, n);
    }
    for (std::size_t i = 0; i < CHANNELS; ++i)
        appendf(out, " + ' \"' + ch_en_%d + '\"'", number(i));
    // The script's escape() encodes the blanks and double quotes of the command for the post. The
    // reply is handed to set_text for the element id_load.
    out +=
        ";\r\n$.post('command-to-plugin.php',{ cmd: escape(cmd), plugin_name:'ai/linear.cgi' }, "
        "function(data){  set_text('id_load', data); });";
    out += "\r\n}</script>";
    return out;
}

std::string values_page(std::span<const std::uint8_t, IMAGE_SIZE> server_image,
                        const Modules& modules, const local::Labels& labels,
                        const SatLabels& sat_labels) {
    std::string out = "<br /><br /><center><table border=\"0\" width=\"460\">";
    for (std::size_t m = 0; m < SLOTS; ++m) {
        if (!modules[m].shown) continue;
        module_title(out, SLOT_TITLES[m]);
        // Slot channels are listed whatever their mode. image_offset gets the same flat index as
        // in ScalePlan, so the viewer reads the very bytes that the loop rescales.
        for (std::size_t c = 0; c < MODULE_CHANNELS; ++c)
            value_row(out, c, labels[m][c],
                      slot_at(server_image, image_offset(MODULE_CHANNELS * m + c)),
                      modules[m].float_layout);
    }
    for (std::size_t s = 0; s < sat::SATS; ++s) {
        // modules holds the slots before the satellites, hence SLOTS + s, while sat_labels is
        // indexed by s alone.
        const Module& module = modules[SLOTS + s];
        if (!module.shown) continue;
        const auto& cells = sat_labels[s];
        if (!cells) out += "CFG ERROR";
        // Without label cells each channel gets an empty label, so the values of the satellite are
        // still listed after the error text.
        const auto label = [&cells](std::size_t c) {
            return cells ? sat::cell_text((*cells)[c]) : std::string_view{};
        };
        module_title(out, "SAT " + std::to_string(s + 1));
        const auto status = slot_at(server_image, sat_block_offset(s));
        // The status word has the layout of its satellite's values: a status of 1 is printed as
        // 1.000000 in the float layout and as 1 in the integer one.
        if (module.float_layout)
            appendf(out,
                    "<tr><td>&nbsp;</td><td><center>STATUS</center></td><td><center><span "
                    "class=\"standard_red\">%f</span></center></td>",
                    static_cast<double>(slot_float(status)));
        else
            appendf(out,
                    "<tr><td>&nbsp;</td><td><center>STATUS</center></td><td><center><span "
                    "class=\"standard_red\">%d</span></center></td>",
                    slot_integer(status));
        for (std::size_t c = 0; c < MODULE_CHANNELS; ++c) {
            if (module.modes[c] != 0) {
                value_row(out, c, label(c), slot_at(server_image, sat_channel_offset(s, c)),
                          module.float_layout);
            } else {
                appendf(out,
                        "<tr><td><center><b>CH%d</b></center></td><td><center>%s</center></"
                        "td><td><center><span class=\"standard_red\">Disabled</span></center></td>",
                        number(c + 1), html_escape(label(c)).c_str());
            }
        }
    }
    out +=
        "<tr><td colspan=\"3\"> <center><input type=\"button\" class=\"btn_green\" "
        "onmouseover=\"this.className='btn_green_hover'\" "
        "onmouseout=\"this.className='btn_green'\" value=\"Back\" "
        "onclick=\"window.location.href = 'values-viewer.php';\" "
        "/></center></td></tr></table></center><br /><br />";
    return out;
}

// Reads the files at each call, so the form shows the settings as stored now, while a running loop
// keeps the plan it built at its start.
std::string config_page_request(const Files& files) {
    return config_page(read_page_cfg(files.linear_cfg), load_modules(files));
}

std::optional<std::string> values_page_request(const Files& files) {
    const int float_enabled = is_float_enabled(files.float_enabled.c_str());
    SharedMemory memory(SemWay::create_or_get, cli::sysv_failures());
    // Creating the acquisition image is not enough: the attach is tried again afterwards, and only
    // its success counts. For the server image below, a successful creation suffices.
    if (memory.Tlocate_memory() != 1 &&
        (memory.create_memory() != 1 || memory.Tlocate_memory() != 1))
        return std::nullopt;
    if (memory.locate_server_memory(nullptr) != 1 && memory.create_server_memory() != 1)
        return std::nullopt;
    // The whole page is drawn from this one local copy, so no row depends on what the loop writes
    // meanwhile.
    Image image{};
    memory.memory_refresh(image);
    local::Labels labels;
    local::read_labels(labels, files.labels);
    const Modules modules =
        modules_of(local::load_adc8_omu(local::SizeRule::at_least, files.adc8_omu),
                   sat::load_sat_omu(files.sat_omu), float_enabled);
    SatLabels sat_labels;
    for (std::size_t s = 0; s < sat::SATS; ++s) {
        const Module& module = modules[SLOTS + s];
        if (!module.shown) continue;
        sat::LabelCells cells{};
        // Here 0 means success. The cells start empty for each satellite and are stored only on
        // success, so a failed read leaves std::nullopt and no partial labels.
        if (sat::read_sat_conf_file_label(static_cast<int>(s), module.sat_type, cells,
                                          files.sat_cfg_dir) == 0)
            sat_labels[s] = cells;
    }
    return values_page(image, modules, labels, sat_labels);
}

}  // namespace omu::linear
