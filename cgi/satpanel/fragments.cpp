#include "satpanel/fragments.h"

#include <initializer_list>
#include <memory>

#include "os/byte_functions.h"
#include "satpanel/status.h"
#include "web/text.h"

namespace omu::satpanel {

namespace {

// Texts that the pages print as lines of their own.
void lines(std::string& out, std::initializer_list<std::string_view> texts) {
    // The texts are appended as they are, not as a format, so a percent sign would stay literal.
    // Text with values in it goes through appendf, whose format has to bring its own newline.
    for (const std::string_view t : texts) {
        out += t;
        out += '\n';
    }
}

// The result is a view into the cell, so the array behind it must outlive its use. It is not
// escaped yet; the callers do that before the text reaches the page.
std::string_view text_of(std::span<const char> cell) {
    return sat::cell_text(cell);
}

// The script gets the index counted from 0: the button for ID 1 calls
// connect_to_new_sat('conn_wait_div',0). The page with the button must also print the
// conn_wait_div element.
void connect_button(std::string& out, int index) {
    appendf(out,
            "  <input type=\"button\" value=\"Connect\" class=\"btn_green\" "
            "onmouseover=\"this.className='btn_green_hover'\" "
            "onmouseout=\"this.className='btn_green'\" "
            "onclick=\"connect_to_new_sat('conn_wait_div',%d)\" />\n",
            index);
}

void continue_button(std::string& out) {
    lines(out,
          {"    <input type=\"button\" value=\"Continue\" class=\"btn_green\" "
           "onmouseover=\"this.className='btn_green_hover'\" "
           "onmouseout=\"this.className='btn_green'\" onclick=\"sat_net_check('id_load')\" />"});
}

// Takes both numberings: n is what the user reads, index and type are what the script gets. For
// the first satellite with type 3 the button says Satellite 1 and the call ends in 0,3.
void uninstall_button(std::string& out, int n, int index, int type) {
    appendf(out,
            "    <center><input type=\"button\" value=\"UNINSTALL Satellite %d\" "
            "class=\"btn_green\" style=\"width:200px;background-color: #FF927E;\" "
            "onmouseover=\"this.style.backgroundColor='#FF6347'\" "
            "onmouseout=\"this.style.backgroundColor='#FF927E'\" "
            "onclick=\"sat_uninstall('conn_wait_div',%d,%d)\" /></center>\n",
            n, index, type);
}

// A new satellite's text gets the prefix "Sat ", an installed one shows its stored text. The
// prefix counts towards the field's 11 characters, which leaves 7 for the text itself.
void short_description(std::string& out, int index, std::string_view value, bool installed) {
    appendf(out,
            "      <span><b>Short Description:</b> <input type=\"text\" "
            "id=\"sat_s_description_%d\" value=\"%s%s\" maxlength=\"11\" size=\"11\" "
            "onkeyup=\"sat_valid_text(this)\" class=\"text_yellow\" "
            "onfocus=\"this.className='text_yellow_hover'\" "
            "onblur=\"this.className='text_yellow';sat_valid_text(this)\" /></span><br>\n",
            index, installed ? "" : "Sat ", html_escape(value).c_str());
}

// The text stands between the textarea tags, so a space added around %s in the format would become
// part of the note.
void notes(std::string& out, int index, std::string_view value) {
    appendf(out,
            "      <span><b>Notes:</b> <textarea rows=\"3\" cols=\"60\" id=\"sat_description_%d\"  "
            "maxlength=\"150\" onkeyup=\"sat_valid_text(this)\" class=\"text_yellow\" "
            "onfocus=\"this.className='text_yellow_hover'\" "
            "onblur=\"this.className='text_yellow';sat_valid_text(this)\" >%s</textarea></span>"
            "<br>\n",
            index, html_escape(value).c_str());
}

// installed must agree with the form around the button: save_new_sat_conf goes with the fields of
// connection_page, save_sat_conf with those of installed_page.
void save_button(std::string& out, int index, bool installed) {
    appendf(out,
            "    <input type=\"button\" value=\"Save\" class=\"btn_green\" "
            "onmouseover=\"this.className='btn_green_hover'\" "
            "onmouseout=\"this.className='btn_green'\" onclick=\"%s('conn_wait_div',%d)\" />\n",
            installed ? "save_sat_conf" : "save_new_sat_conf", index);
}

// Name and id are the same, built as name_index_k: byte 8 of the first satellite's sat_detail list
// becomes sat_detail_0_8. Code that looks the fields up depends on this pattern.
void hidden(std::string& out, const char* name, int index, std::size_t k, int value) {
    const int kk = static_cast<int>(k);
    appendf(out, "<input type=\"hidden\" name=\"%s_%d_%d\" id=\"%s_%d_%d\" value=\"%d\" />\n", name,
            index, kk, name, index, kk, value);
}

// One field per cell, named name_index_group_cell: cell 5 of group 1 of the first satellite's
// sat_cal is sat_cal_0_1_5. Only the first TABLE_CELLS bytes of each payload are written.
void hidden_table(std::string& out, const char* name, int index,
                  const std::array<sat::Payload, sat::GROUPS>& tables) {
    for (std::size_t m = 0; m < sat::GROUPS; ++m)
        for (std::size_t k = 0; k < sat::TABLE_CELLS; ++k) {
            const int mm = static_cast<int>(m);
            const int kk = static_cast<int>(k);
            appendf(out,
                    "<input type=\"hidden\" name=\"%s_%d_%d_%d\" id=\"%s_%d_%d_%d\" value=\"%d\" "
                    "/>\n",
                    name, index, mm, kk, name, index, mm, kk, tables[m][k]);
        }
}

// Writes bytes 0 to n - 1, so n must not exceed the length of the payload.
void hidden_list(std::string& out, const char* name, int index, const sat::Payload& p,
                 std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) hidden(out, name, index, k, p[k]);
}

// Leaves three elements open: the Configuration fieldset, the Description fieldset and the div.
// configuration_box_descriptions_close ends the last two and form_close the first, which puts the
// settings table and the Save button inside the Configuration box.
void configuration_box_open(std::string& out) {
    lines(out, {"<fieldset style=\"border-style:solid;border-color:grey;\" >",
                "  <legend><b>Configuration</b></legend>", "  <br>", "  <fieldset>",
                "    <legend><b>Description</b></legend>", "    <br>",
                "    <div style=\"width:400px;position:relative;left:30px;\" >"});
}

void configuration_box_descriptions_close(std::string& out) {
    lines(out, {"    </div>", "  </fieldset>"});
}

// The type's settings table; false when the relay table found no events (no Save button).
bool settings_table(std::string& out, int index, Form form, int type, const InputSettings& input,
                    const RelaySettings& relay, const sat::LabelCells& labels,
                    std::span<const event_record> events) {
    // A type without a table adds nothing but still gives true, so its descriptions can be saved.
    // The relay printer returns 0 when it printed settings and -1 without events, hence the
    // comparison.
    switch (type) {
        case sat::TYPE_AI:
            print_html_ai_set(out, index, form, input, labels);
            return true;
        case sat::TYPE_PT100:
            print_html_pt100_set(out, index, form, input, labels);
            return true;
        case sat::TYPE_OUT:
            return print_html_rele_set(out, index, form, relay, labels, events) == 0;
        default:
            return true;
    }
}

// Ends the Configuration fieldset, then the form. The empty conn_wait_div in between is the
// element that the Save and Uninstall buttons name in their script calls.
void form_close(std::string& out) {
    lines(out, {"</fieldset>", "<div id=\"conn_wait_div\" >", "</div>", "<br>", "<br>"});
    out += "</form>\n";
}

void save_section(std::string& out, int index, bool installed) {
    lines(out, {"  <center>"});
    save_button(out, index, installed);
    lines(out, {"  </center>"});
}

}  // namespace

// Nothing has been read from a satellite at this point, so the page depends on index alone.
std::string new_1_page(int index) {
    const int n = index + 1;
    std::string out;
    lines(out, {"<br><br>", "<center>"});
    appendf(out, "  <span><b>New Satellite ID:%d Configuration</b></span>\n", n);
    lines(out,
          {"</center>", "<br>", "<br>", "<div style=\"width:400px;position:relative;left:50px;\" >",
           "  <span><b>Check List:</b></span><br>"});
    appendf(out, "  <span> - the ID on the Satellite Back must be number:%d</span><br>\n", n);
    lines(out,
          {"  <span> - the Satellite Xport is connected to the bus</span><br>",
           "  <span> - the Satellite is powered</span><br>", "</div>", "<br>", "<br>", "<center>"});
    appendf(out, "  <span>Proceed to connect the Satellite ID %d</span>\n", n);
    lines(out, {"  <br>",
                "  <span>Note: during the connection the satellites values on the modbus are "
                "not refreshed</span>",
                "  <br>", "  <br>"});
    connect_button(out, index);
    lines(out, {"</center>", "<div id=\"conn_wait_div\" >", "</div>"});
    return out;
}

std::string connection_page(int index, const SatData& data, std::span<const event_record> events) {
    const int n = index + 1;
    const int type = data.type();
    std::string out;
    lines(out, {"<form id=\"form_sat_detail\" name=\"form_sat_detail\" action=\"#\">"});
    hidden_list(out, "sat_detail", index, data.info, sat::PAYLOAD_SIZE);
    if (sat::calibrated_type(type)) {
        hidden_table(out, "sat_offset", index, data.offset);
        hidden_table(out, "sat_cal", index, data.cal);
        hidden_list(out, "sat_cal_ref", index, data.cal_ref, 6);
        hidden_list(out, "sat_rotomedia", index, data.rotomedia, 4);
        hidden_list(out, "sat_fune", index, data.fune, 8);
    } else if (type == sat::TYPE_OUT) {
        for (std::size_t k = 0; k < 3; ++k) {
            hidden(out, "sat_db_fw", index, k, data.db_fw[k]);
            hidden(out, "sat_db_hw", index, k, data.db_hw[k]);
        }
    }
    lines(out, {"<br>", "<center>"});
    appendf(out,
            "<span><b>Connection with the Satellite ID %d has been successfully "
            "completed</b></span>\n",
            n);
    lines(out, {"</center>", "<br>"});

    const sat::IdentityRecord id(data.info);
    lines(out, {"<fieldset style=\"border-style:solid;border-color:grey;\">",
                "  <legend><b>Satellite details</b></legend>",
                "  <div style=\"width:400px;position:relative;left:30px;\" >"});
    appendf(out, "    <span><b>ID:</b>%d</span><br>\n", n);
    appendf(out, "    <span><b>Type:</b> %s</span><br>\n",
            std::string(sat_type_conversion(type)).c_str());
    const auto hw = id.hw();
    const auto fw = id.fw();
    appendf(out, "    <span><b>HW ver:</b> %d.%d.%d</span><br>\n", hw[0], hw[1], hw[2]);
    appendf(out, "    <span><b>FW ver:</b> %d.%d.%d</span><br>\n", fw[0], fw[1], fw[2]);
    if (type == sat::TYPE_OUT) {
        appendf(out, "    <span><b>DB FW ver:</b> %d.%d.%d</span><br>\n", data.db_fw[0],
                data.db_fw[1], data.db_fw[2]);
        appendf(out, "    <span><b>DB HW ver:</b> %d.%d.%d</span><br>\n", data.db_hw[0],
                data.db_hw[1], data.db_hw[2]);
    }
    appendf(out, "    <span><b>S/N:</b>  %s</span><br>\n",
            sat::sat_serial_text(id.serial()).c_str());
    lines(out, {"  </div>", "</fieldset>", "<br>"});

    configuration_box_open(out);
    short_description(out, index, sat_type_conv_short_descr(type), false);
    notes(out, index, sat_type_conversion(type));
    configuration_box_descriptions_close(out);
    static const InputSettings NEW_INPUT{};
    static const sat::LabelCells NO_LABELS{};
    auto relay = std::make_unique<RelaySettings>();
    if (settings_table(out, index, Form::new_sat, type, NEW_INPUT, *relay, NO_LABELS, events))
        save_section(out, index, false);
    form_close(out);
    return out;
}

// Each value other than gpio takes the communication text, so a new Problem value needs a branch
// of its own to be worded differently.
std::string problem_page(int index, Problem problem) {
    std::string out;
    lines(out, {"<br>", "<br>", "<center>"});
    if (problem == Problem::gpio)
        appendf(out,
                "<span><b>GPIO Problems with satellite ID:%d  Contact Quarmel "
                "S.R.L.</b></span><br/>\n",
                index + 1);
    else
        appendf(out, "<span><b>Communication Problems with satellite ID:%d  </b></span><br/>\n",
                index + 1);
    lines(out, {"</center>"});
    return out;
}

// Versions and serial number arrive as stored text, hence %s where connection_page prints bytes
// with %d. The type is the one satellite detail that goes into a hidden field.
std::string installed_page(int index, const InstalledView& v,
                           std::span<const event_record> events) {
    const int n = index + 1;
    std::string out;
    lines(out, {"<form id=\"form_sat_detail_old\" name=\"form_sat_detail_old\" action=\"#\">"});
    appendf(out, "<input type=\"hidden\" name=\"sat_type_%d\" id=\"sat_type_%d\" value=\"%d\" />\n",
            index, index, v.type);
    lines(out, {"<br>", "<fieldset style=\"border-style:solid;border-color:grey;\">",
                "  <legend><b>Satellite details</b></legend>", "  <table>", "  <tr>", "  <td>",
                "  <div style=\"width:400px;position:relative;left:30px;\" >"});
    appendf(out, "    <span><b>STATUS:&nbsp;</b>%s</span><br>\n", v.status.c_str());
    appendf(out, "    <span><b>ID:</b>%d</span><br>\n", n);
    appendf(out, "    <span><b>Type:</b> %s</span><br>\n",
            std::string(sat_type_conversion(v.type)).c_str());
    // The cells follow the order of the information record, 0 to 2 for FW and 3 to 5 for HW. Each
    // call returns a temporary string that lives to the end of its appendf statement, which keeps
    // the c_str() pointers valid.
    const auto cell = [&v](std::size_t k) { return html_escape(text_of(v.details[k])); };
    appendf(out, "    <span><b>HW ver:</b> %s.%s.%s</span><br>\n", cell(3).c_str(), cell(4).c_str(),
            cell(5).c_str());
    appendf(out, "    <span><b>FW ver:</b> %s.%s.%s</span><br>\n", cell(0).c_str(), cell(1).c_str(),
            cell(2).c_str());
    if (v.type == sat::TYPE_OUT) {
        const auto version = [](const sat::VersionCells& c, std::size_t k) {
            return html_escape(text_of(c[k]));
        };
        appendf(out, "    <span><b>DB FW ver:</b> %s.%s.%s</span><br>\n",
                version(v.relay.db_fw, 0).c_str(), version(v.relay.db_fw, 1).c_str(),
                version(v.relay.db_fw, 2).c_str());
        appendf(out, "    <span><b>DB HW ver:</b> %s.%s.%s</span><br>\n",
                version(v.relay.db_hw, 0).c_str(), version(v.relay.db_hw, 1).c_str(),
                version(v.relay.db_hw, 2).c_str());
    }
    // The two serial cells are joined as text, with no number computed: "12" and "34" would show
    // as 1234 after the prefix.
    appendf(out, "    <span><b>S/N:</b>  QM-DEV%s%s</span><br>\n", cell(6).c_str(),
            cell(7).c_str());
    lines(out, {"  </div>", "  </td>", "  <td>", "  <div  >"});
    uninstall_button(out, n, index, v.type);
    lines(out, {"  </div>", "  </td>", "  </tr>", "  </table>", "</fieldset>", "<br>"});

    configuration_box_open(out);
    short_description(out, index, text_of(v.short_descr), true);
    notes(out, index, text_of(v.descr));
    configuration_box_descriptions_close(out);
    // A relay satellite without events can still be viewed and uninstalled from this page, but not
    // saved.
    if (settings_table(out, index, Form::installed, v.type, v.input, v.relay, v.labels, events))
        save_section(out, index, true);
    form_close(out);
    return out;
}

std::string config_files_problem_page(int index) {
    std::string out;
    lines(out, {"<br>", "<br>", "<center>"});
    appendf(out,
            "<span><b>Problems with configuration files for satellite ID:%d  </b></span><br/>\n",
            index + 1);
    lines(out, {"</center>"});
    return out;
}

namespace {

// Success shows a reminder and the Continue button, failure a lower box that asks for a retry and
// has no button. The callers pass fixed literals, which go into the page as they are; text from
// elsewhere would need html_escape first.
std::string result_page(bool ok, std::string_view done, std::string_view failed) {
    std::string out;
    if (ok) {
        lines(out, {"<div style=\"height: 430px; \">"});
        appendf(out, "  <br><br><center><b>%s</b></center><br><br>\n", std::string(done).c_str());
        lines(out, {"  <br><br><center><b>To view changes on Modbus ri-generate the sic-files, "
                    "please!</b></center><br><br>",
                    "  <center>"});
        continue_button(out);
        lines(out, {"  </center>", "</div>"});
    } else {
        lines(out, {"<div style=\"height: 100px; \">"});
        appendf(out, "  <br><br><center><b>%s</b><br><b>Please retry!</b></center><br><br>\n",
                std::string(failed).c_str());
        lines(out, {"</div>"});
    }
    return out;
}

}  // namespace

std::string saved_page(bool ok) {
    return result_page(ok, "Configuration Saved!", "Error, Configuration Not Saved!");
}

std::string uninstalled_page(bool ok) {
    return result_page(ok, "Satellite Uninstalled!", "Error, Satellite Not Uninstalled!");
}

std::string status_line(const std::string& status) {
    return status + "<br>\n";
}

}  // namespace omu::satpanel
