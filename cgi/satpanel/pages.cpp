#include "satpanel/pages.h"

#include "os/files.h"
#include "sat/settings.h"
#include "satpanel/tokens.h"
#include "web/measure_select.h"
#include "web/text.h"

namespace omu::satpanel {

namespace {

// The formats print channel numbers and event positions with %d, which needs an int; a size_t
// passed there would not match.
int number(std::size_t n) {
    return static_cast<int>(n);
}

constexpr std::string_view NOT_AVAILABLE = "N.A.";
constexpr std::uint8_t NEW_AI_MODE = 1;  // ±10 V
constexpr int PT100_MODE = 3;            // the ±2 V mode of the satellite

constexpr const char* TABLE_LINE = "<br><table width=\"650\" border=\"0\">  \n";
// Closes the fieldset as well as the table, so it pairs with an opened fieldset followed by
// TABLE_LINE, as in section_start, summary and channel_box.
constexpr const char* TABLE_END = "</table></fieldset><br>\n";

std::string_view cell(std::span<const char> c) {
    return sat::cell_text(c);
}

int cell_int(std::span<const char> c) {
    return leading_int(std::string(cell(c)));
}

// A flag is set when its text reads as 1; another number, 0 or 2 alike, counts as not set.
bool flag_set(std::span<const char> c) {
    return cell_int(c) == 1;
}

// One stored cell holds two texts: the first EVENT_HALF characters are compared with an event's
// progs_and_args, the rest with its label. Whatever fills the cell must keep the same split, or
// event_select and get_mname compare the wrong halves.
std::string_view event_progs_and_args(const std::array<char, sat::EVENT_CELL>& c) {
    return cell(std::span(c).first(sat::EVENT_HALF));
}

std::string_view event_label(const std::array<char, sat::EVENT_CELL>& c) {
    return cell(std::span(c).subspan(sat::EVENT_HALF));
}

// The channel label as the page shows it: the stored one, or the default of a new satellite.
std::string label_text(Form form, int s, std::size_t c, const sat::LabelCells& labels) {
    // s already counts from 1 but c from 0, so s = 1 and c = 2 give "S1 - CH3". The stored label
    // is escaped here because the callers place it inside a value attribute.
    if (form == Form::new_sat) {
        std::string text;
        appendf(text, "S%d - CH%d", s, number(c + 1));
        return text;
    }
    return html_escape(cell(labels[c]));
}

// Leaves the fieldset and the table open; the caller adds the rows and ends with TABLE_END.
void section_start(std::string& out, int s) {
    out += "<fieldset>\n";
    appendf(out, "<legend><center><b>SAT %d - Hardware ID %d</b> </center></legend>", s, s);
    out += TABLE_LINE;
}

// The radio buttons share one name, so the browser keeps a single choice, and exactly one is
// printed as checked. The hidden sat_old_float_enabled field keeps the state at the time of
// printing, against which a later choice can be compared.
void data_format_box(std::string& out, int s, bool as_float) {
    out += "<br /><fieldset>  <legend><b>Data Format</b></legend>  <center>    <table>";
    out += "      <tr><td><center>";
    appendf(out,
            "<input type=\"radio\" name=\"sat_float_enabled_%d\" id=\"sat_float_enabled_%d\" "
            "value=\"1\"%s> Float </center></td></tr>",
            s, s, as_float ? " checked" : "");
    out += "      <tr><td><center>";
    appendf(out,
            "<input type=\"radio\" name=\"sat_float_enabled_%d\" id=\"sat_float_enabled_%d\" "
            "value=\"0\"%s> Integer ",
            s, s, as_float ? "" : " checked");
    out += "  </center></td></tr>    </table>  </center></fieldset>";
    appendf(out,
            "    <input type=\"hidden\" name=\"sat_old_float_enabled_%d\" "
            "id=\"sat_old_float_enabled_%d\" value=\"%d\" >",
            s, s, as_float ? 1 : 0);
    out += "<br>";
}

// Builds a Show and a Hide link with one script call per channel: for s = 1 the first begins with
// show('id_offset_utente_1_0');. These ids must match the divs in the channel rows, which are
// printed hidden. end is the white space that the calling table wants after the cell.
void offset_header(std::string& out, int s, const char* end) {
    out += "<td> <center> <b>Offset</b> (<a href=\"#\" onclick=\"";
    for (std::size_t c = 0; c < sat::CHANNELS; ++c)
        appendf(out, " show('id_offset_utente_%d_%d');", s, number(c));
    out += " return false;\">Show</a> / <a href=\"#\" onclick=\"";
    for (std::size_t c = 0; c < sat::CHANNELS; ++c)
        appendf(out, " hide('id_offset_utente_%d_%d');", s, number(c));
    out += " return false;\">Hide</a>) </center> </td>";
    out += end;
}

constexpr const char* EMPTY_HEADER_CELL = "<td> <center> <b>&nbsp;</b> </center> </td>  ";
// Ends the row as well as the cell, so the branches for a new satellite go straight on to the next
// channel.
constexpr const char* EMPTY_OFFSET_CELL = "<td><center>&nbsp;</center> </td></tr> \n";

// A new satellite has no stored flag and starts with the integer format, whatever settings holds.
bool as_float(Form form, const InputSettings& settings) {
    return form == Form::installed && sat::sat_float_layout(settings.float_flag);
}

// ---- The relay page.

void unit_select(std::string& out, const char* name, int s, std::size_t c, Form form,
                 std::span<const char> stored) {
    appendf(out, "<select name=\"%s_%d_%d\" id=\"%s_%d_%d\" style=\"background-color: #f1f1f1;\" >",
            name, s, number(c), name, s, number(c));
    // A new satellite gets code 0, which matches none of the units 1 to 3: the list is complete,
    // nothing is marked and the browser shows the first unit. A stored 2 marks the second one. A
    // code outside 0 to 3 leaves the list without options.
    const int code = form == Form::installed ? cell_int(stored) : 0;
    if (code >= 0 && code <= 3) {
        for (int unit = 1; unit <= 3; ++unit)
            appendf(out,
                    " <option value=\"%d\" style=\"background-color: #f1f1f1;\" %s>%s</option>",
                    unit, unit == code ? "selected " : "", sat::sat_timeunit_to_string(unit));
    }
    out += " </select>";
}

void number_input(std::string& out, const char* name, int s, std::size_t c, Form form,
                  std::span<const char> stored) {
    appendf(out,
            "<input type=\"text\" class=\"text_yellow\" "
            "onfocus=\"this.className='text_yellow_hover'\" "
            "onblur=\"this.className='text_yellow';sat_valid_number(this);\" "
            "onkeyup=\"sat_valid_number(this)\" name=\"%s_%d_%d\" id=\"%s_%d_%d\" maxlength=\"3\" "
            "size=\"4\"",
            name, s, number(c), name, s, number(c));
    // The input tag is still open here, and both branches add the value and close it. The stored
    // text is shown as text, without a conversion to a number.
    if (form == Form::installed)
        appendf(out, " value=\"%s\" />", html_escape(cell(stored)).c_str());
    else
        out += " value=\"0\" />";
}

void event_select(std::string& out, const char* name, int s, std::size_t c, Form form,
                  const std::array<char, sat::EVENT_CELL>& stored,
                  std::span<const event_record> events) {
    // The option value is the event's position in events, so it has a meaning only together with
    // the same list in the same order.
    appendf(out, "<select name=\"%s_%d_%d\" id=\"%s_%d_%d\" > ", name, s, number(c), name, s,
            number(c));
    // Both halves must be found in the same event. An empty half is found in every text and so
    // does not narrow the match. For a new satellite nothing is marked, and the browser shows the
    // first event.
    const std::string_view progs_and_args = event_progs_and_args(stored);
    const std::string_view label = event_label(stored);
    for (std::size_t j = 0; j < events.size(); ++j) {
        const event_record& ev = events[j];
        // Every matching event is marked, as the page has always done: the stored texts name
        // events by substrings, and more than one may contain them.
        const bool selected = form == Form::installed &&
                              cell(ev.progs_and_args).find(progs_and_args) != std::string::npos &&
                              cell(ev.label).find(label) != std::string::npos;
        appendf(out, "<option value=\"%d\" style=\"background-color: #f1f1f1;\" %s>%s</option> ",
                number(j), selected ? "selected " : "",
                html_escape(cell(ev.mnemonic_name)).c_str());
    }
    out += " </select>";
}

// A value of 5 comes out as 5, a space and the name of its unit. The value stays text; the unit
// cell is read as a number to look up that name.
std::string time_text(std::span<const char> value, std::span<const char> unit) {
    std::string text = html_escape(cell(value));
    text += ' ';
    text += sat::sat_timeunit_to_string(cell_int(unit));
    return text;
}

// Shows the stored relay settings without input fields, one row per channel. It reads the cells
// directly and has no form parameter, so it suits installed satellites only. Events appear by name
// through get_mname, or as N.A. when the list has no match.
void summary(std::string& out, int s, const RelaySettings& relay, const sat::LabelCells& labels,
             std::span<const event_record> events) {
    out += "<br><fieldset>\n";
    appendf(out, "<legend><center><b>SAT %d - Hardware ID %d Summary</b> </center></legend>", s, s);
    out += TABLE_LINE;
    out +=
        "<tr> <td> <center> <b>CH</b> </center> </td><td> <center> <b>Label</b> </center> </td> "
        "<td>&nbsp;</td> <td> <center> <b>Delay Activation</b> </center> </td> <td> <center> "
        "<b>Activation</b> </center> </td> <td> <center> <b>Timer Activation</b> </center> "
        "</td><td>&nbsp;</td> <td> <center> <b>Delay Deactivation</b> </center> </td> <td> "
        "<center> <b>Deactivation</b> </center> </td>";
    out += "</tr>  ";
    for (std::size_t c = 0; c < sat::CHANNELS; ++c) {
        // The style attribute is left open here and closed by the next statement, which strikes
        // the row through when the channel is off. Rows alternate: c = 0 is white, c = 1 light
        // blue.
        out += c % 2 == 1 ? "<tr style=\"background-color: #E6F0FF; "
                          : "<tr style=\"background-color: #FFFFFF; ";
        out += flag_set(relay.ch_on_off[c]) ? "\" >" : "text-decoration: line-through;\" >";
        appendf(out, "<td> <center><b> %d </b> </center> </td>", number(c + 1));
        appendf(out, "<td> <center> %s </center> </td>", html_escape(cell(labels[c])).c_str());
        out += "<td><center>&nbsp;</center></td>";
        appendf(out, "<td><center>%s</center></td>",
                time_text(relay.att_delay[c], relay.att_delay_ut[c]).c_str());
        out += "<td><center>";
        out += html_escape(get_mname(events, event_progs_and_args(relay.event_att[c]),
                                     event_label(relay.event_att[c])));
        out += "</center></td>";
        appendf(out, "<td><center>%s</center></td>",
                time_text(relay.att_timer[c], relay.att_timer_ut[c]).c_str());
        out += "<td><center>&nbsp;</center></td>";
        appendf(out, "<td><center>%s</center></td>",
                time_text(relay.disatt_delay[c], relay.disatt_delay_ut[c]).c_str());
        out += "<td><center>";
        out += html_escape(get_mname(events, event_progs_and_args(relay.event_disatt[c]),
                                     event_label(relay.event_disatt[c])));
        out += "</center></td>";
        out += "</tr>\n";
    }
    out += TABLE_END;
}

// One channel's fields: enable box and label, then status, activation and deactivation. Field
// names end in s and the channel from 0, such as event_attiv_delay_1_0 under the heading CHANNEL
// 1.
void channel_box(std::string& out, int s, std::size_t c, Form form, const RelaySettings& relay,
                 const sat::LabelCells& labels, std::span<const event_record> events) {
    const int ch = number(c);
    const bool installed = form == Form::installed;
    // Decides the style of the label field alone. The checkbox tests the stored flag itself, so on
    // a new satellite the label looks normal while the box starts unchecked.
    const bool enabled = !installed || flag_set(relay.ch_on_off[c]);
    out += "<fieldset>\n";
    appendf(out, "<legend><center><b>CHANNEL %d</b> </center></legend>", ch + 1);
    appendf(out,
            "<input type=\"checkbox\" name=\"rele_ch_enable_%d_%d\" id=\"rele_ch_enable_%d_%d\"  "
            "%s/> ENABLED ",
            s, ch, s, ch, installed && flag_set(relay.ch_on_off[c]) ? "checked=\"checked\" " : "");
    if (enabled)
        appendf(
            out,
            "<input type=\"text\" class=\"text_yellow\" "
            "onfocus=\"this.className='text_yellow_hover'\" "
            "onblur=\"this.className='text_yellow';sat_valid_text(this);\" "
            "onkeyup=\"sat_valid_text(this)\" name=\"rele_label_%d_%d\" id=\"rele_label_%d_%d\" "
            "value=\"",
            s, ch, s, ch);
    else
        appendf(out,
                "<input type=\"text\" class=\"disabilitato\"  onkeyup=\"sat_valid_text(this)\" "
                "name=\"rele_label_%d_%d\" id=\"rele_label_%d_%d\" value=\"",
                s, ch, s, ch);
    // Both branches above stop inside the value attribute, so the label and the closing quote fit
    // either one.
    out += label_text(form, s, c, labels);
    out += "\" size=\"35\" maxlength=\"32\" /> ";
    out += "<br>";
    out += TABLE_LINE;

    // Armed needs an installed satellite with its flag at 1; otherwise NotArmed is marked, so one
    // of the two is chosen in each case. The radio buttons share a name and differ in the id's
    // ending, _1 or _0.
    const bool armed = installed && flag_set(relay.deactivation_status[c]);
    out += "<tr><td>&nbsp;</td> <td> <center> Deactiv Status:";
    appendf(out,
            "<input type=\"radio\" name=\"rele_deactivation_status_%d_%d\" "
            "id=\"rele_deactivation_status_%d_%d_1\" value=\"1\" %s/> Armed "
            "<input type=\"radio\" name=\"rele_deactivation_status_%d_%d\" "
            "id=\"rele_deactivation_status_%d_%d_0\" value=\"0\" %s/> NotArmed ",
            s, ch, s, ch, armed ? "checked=\"checked\" " : "", s, ch, s, ch,
            armed ? "" : "checked=\"checked\" ");
    out += "</center> </td> <td> <center> Last Status On PowerOn:";
    appendf(out,
            "<input type=\"checkbox\" name=\"rele_last_status_%d_%d\" "
            "id=\"rele_last_status_%d_%d\" %s/>",
            s, ch, s, ch,
            installed && flag_set(relay.last_status[c]) ? "checked=\"checked\" " : "");
    out += "</center> </td> </tr>  ";
    out += "<tr>  <td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td> </tr>  ";

    out +=
        "<tr> <td> <center> Delay Activation </center> </td> <td> <center> Activation </center> "
        "</td> <td> <center> Timer Activation </center> </td>";
    out += "</tr>  ";
    out += "<tr>  <td><center>";
    // The helpers get the form along with the stored cell: for a new satellite they write 0 and
    // mark no unit or event, and the cell's content does not show.
    number_input(out, "event_attiv_delay", s, c, form, relay.att_delay[c]);
    unit_select(out, "event_attiv_delay_ut", s, c, form, relay.att_delay_ut[c]);
    out += "</center></td><td><center>";
    event_select(out, "event_attiv", s, c, form, relay.event_att[c], events);
    out += "</center></td><td><center>";
    number_input(out, "event_attiv_timer", s, c, form, relay.att_timer[c]);
    unit_select(out, "event_attiv_timer_ut", s, c, form, relay.att_timer_ut[c]);
    out += "</center></td></tr>  ";

    // Deactivation has a delay and an event but no timer, so a blank third cell keeps these rows
    // as wide as the activation rows.
    out +=
        "<tr> <td> <center> Delay Deactivation </center> </td> <td> <center> Deactivation "
        "</center> </td> <td> &nbsp; </td>";
    out += "</tr>  ";
    out += "<tr><td><center>";
    number_input(out, "event_disattiv_delay", s, c, form, relay.disatt_delay[c]);
    unit_select(out, "event_disattiv_delay_ut", s, c, form, relay.disatt_delay_ut[c]);
    out += "</center></td><td><center>";
    event_select(out, "event_disattiv", s, c, form, relay.event_disatt[c], events);
    out += "</center></td><td><center>&nbsp;</center></td></tr>\n";
    out += TABLE_END;
}

}  // namespace

// A count of zero or below gives an empty list, which is a valid result: print_html_rele_set then
// prints a notice in place of the settings.
std::vector<event_record> load_event_records() {
    const int n = get_event_count();
    if (n <= 0) return {};
    std::vector<event_record> records(static_cast<std::size_t>(n));
    for (std::size_t j = 0; j < records.size(); ++j) {
        // The id is set after init_event, so it holds whatever init_event writes into the record.
        // It equals the position in the list, the same number that event_select uses as the option
        // value.
        init_event(&records[j]);
        records[j].id = number(j);
    }
    // One reading of the list for all of them: a list of thousands of events stays quick.
    get_label_proc_enable_mnames(records.data(), n);
    return records;
}

// The first event that contains both texts wins, so the order of the list decides between several
// matches; two empty texts match the first event. The result is a view into events or the constant
// N.A., so it must not be used after the records are gone.
std::string_view get_mname(std::span<const event_record> events, std::string_view progs_and_args,
                           std::string_view label) {
    for (const event_record& ev : events)
        if (cell(ev.progs_and_args).find(progs_and_args) != std::string::npos &&
            cell(ev.label).find(label) != std::string::npos)
            return cell(ev.mnemonic_name);
    return NOT_AVAILABLE;
}

// Header and rows branch on the same installed flag, which keeps the last column in line: offset
// buttons for an installed satellite, a blank cell for a new one.
void print_html_ai_set(std::string& out, int index, Form form, const InputSettings& settings,
                       const sat::LabelCells& labels) {
    const int s = index + 1;
    const bool installed = form == Form::installed;
    data_format_box(out, s, as_float(form, settings));
    section_start(out, s);
    out +=
        "<tr> <td> <center> <b>Channel</b> </center> </td> <td><center> <b>Label</b> </center> "
        "</td>  <td> <center> <b>Measurement type</b> </center> </td>";
    if (installed)
        offset_header(out, s, "  ");
    else
        out += EMPTY_HEADER_CELL;
    out += "</tr>  ";
    for (std::size_t c = 0; c < sat::CHANNELS; ++c) {
        const int ch = number(c);
        // settings.modes counts for an installed satellite only; each channel of a new one starts
        // with NEW_AI_MODE.
        const std::uint8_t code = installed ? settings.modes[c] : NEW_AI_MODE;
        appendf(out,
                "<tr> <td><center> <b>CH%d</b> </center></td> <td> <input type=\"text\" "
                "class=\"text_yellow\" onfocus=\"this.className='text_yellow_hover'\" "
                "onblur=\"this.className='text_yellow';sat_valid_text(this);\" "
                "onkeyup=\"sat_valid_text(this)\" name=\"label_%d_%d\" id=\"label_%d_%d\" "
                "value=\"",
                ch + 1, s, ch, s, ch);
        out += label_text(form, s, c, labels);
        out += "\" size=\"30\" maxlength=\"32\" /> </td>  ";
        // The offset buttons further down read the current choice through mode_s_ch.value, so the
        // prefix given here and the name in those calls have to stay the same.
        web::append_measure_select(out, code, "mode", s, ch);
        if (!installed) {
            out += EMPTY_OFFSET_CELL;
            continue;
        }
        // The calls mix both numberings: index 0, channel 2 and code 1 give set_offset_user(0, 2,
        // 1 ,mode_1_2.value, 0 ). The code is the mode stored when the page was printed, while the
        // value is read at the click and may differ by then. Zeroing passes a fixed 0 as the
        // offset.
        appendf(out,
                "<td><div id=\"id_offset_utente_%d_%d\" style=\"visibility: hidden;\"> <center> "
                "<input type=\"hidden\" name=\"offset_utente_%d_%d\" value=\"0\" size=\"5\" "
                "maxlength=\"5\" onkeyup=\"sat_valid_number(this)\" "
                "onblur=\"sat_valid_number(this)\"> <input type=\"button\" value=\"Zeroing\" "
                "class=\"btn_green_sat\" onmouseover=\"this.className='btn_green_hover_sat'\" "
                "onmouseout=\"this.className='btn_green_sat'\" onclick=\"set_offset_user(%d, %d, "
                "%d ,mode_%d_%d.value, 0 )\">&nbsp;&nbsp;<input type=\"button\" value=\"Reset\" "
                "class=\"btn_green_sat\" onmouseover=\"this.className='btn_green_hover_sat'\" "
                "onmouseout=\"this.className='btn_green_sat'\" onclick=\"reset_offset_user(%d, "
                "%d, %d ,mode_%d_%d.value )\"> </center></div> </td></tr> \n\n",
                s, ch, s, ch, index, ch, code, s, ch, index, ch, code, s, ch);
    }
    out += TABLE_END;
}

// Has a Disable box where the AI table has the measurement type: the mode is fixed for this type,
// and a stored mode of 0 stands for a channel that is switched off.
void print_html_pt100_set(std::string& out, int index, Form form, const InputSettings& settings,
                          const sat::LabelCells& labels) {
    const int s = index + 1;
    const bool installed = form == Form::installed;
    data_format_box(out, s, as_float(form, settings));
    section_start(out, s);
    if (installed) {
        out +=
            "<tr> <td> <center> <b>Channel</b> </center> </td> <td style=\"width:270px;\"><center> "
            "<b>Label</b> </center> </td> <td style=\"width:70px;\"><center> <b>Disable</b> "
            "</center> </td>";
        offset_header(out, s, " ");
    } else {
        out +=
            "<tr> <td style=\"width:70px;\"> <center> <b>Channel</b> </center> </td> <td "
            "style=\"width:270px;\"><center> <b>Label</b> </center> </td><td "
            "style=\"width:70px;\"><center> <b>Disable</b> </center> </td>";
        out += EMPTY_HEADER_CELL;
    }
    out += "</tr>  ";
    for (std::size_t c = 0; c < sat::CHANNELS; ++c) {
        const int ch = number(c);
        const std::uint8_t code = settings.modes[c];
        // Mode 0 means disabled, but only for an installed satellite; on a new one all channels
        // start enabled, whatever settings.modes contains.
        const bool enabled = !installed || code != 0;
        if (enabled)
            appendf(out,
                    "<tr> <td><center> <b><span id=\"ch_label_%d_%d\" >CH%d</span></b> "
                    "</center></td> <td> <input type=\"text\" class=\"text_yellow\" "
                    "onfocus=\"this.className='text_yellow_hover'\" "
                    "onblur=\"this.className='text_yellow';sat_valid_text(this);\" "
                    "onkeyup=\"sat_valid_text(this)\" name=\"label_%d_%d\" id=\"label_%d_%d\" "
                    "value=\"",
                    s, ch, ch + 1, s, ch, s, ch);
        else
            appendf(out,
                    "<tr> <td><center> <b><span id=\"ch_label_%d_%d\" "
                    "style=\"color:#B0B0B0;\">CH%d</span></b> </center></td> <td> <input "
                    "type=\"text\" class=\"disabilitato\"  onkeyup=\"sat_valid_text(this)\" "
                    "name=\"label_%d_%d\" id=\"label_%d_%d\" value=\"",
                    s, ch, ch + 1, s, ch, s, ch);
        out += label_text(form, s, c, labels);
        out += "\" size=\"35\" maxlength=\"32\" /> </td> ";
        // Carries the stored mode code itself rather than a yes or no: 0 for a channel that was
        // off, its mode otherwise.
        if (installed)
            appendf(out,
                    "<input type=\"hidden\" id=\"old_disabled_ch_%d_%d\" "
                    "name=\"old_disabled_ch_%d_%d\"  value=\"%d\" >",
                    s, ch, s, ch, code);
        // A tick means disabled, the reverse of the enabled flag. The script gets the ids of the
        // label field and of the channel caption, so they must match the ids printed in the first
        // two cells of the row.
        appendf(out,
                "<td><center><input type=\"checkbox\" id=\"disabled_ch_%d_%d\" "
                "name=\"disabled_ch_%d_%d\" %sonclick=\"set_readonly(this,'label_%d_%d','ch_label_"
                "%d_%d');\" ></center></td>",
                s, ch, s, ch, enabled ? "" : " checked ", s, ch, s, ch);
        if (!installed) {
            out += EMPTY_OFFSET_CELL;
            continue;
        }
        // Here the offset is typed into a visible field and Set passes its value, where the AI
        // table sends 0. Both buttons give PT100_MODE as the code, also for a channel whose stored
        // mode is 0.
        appendf(out,
                "<td><div id=\"id_offset_utente_%d_%d\" style=\"visibility: hidden;\"> <center> "
                "<input type=\"text\" name=\"offset_utente_%d_%d\" value=\"0\" size=\"5\" "
                "maxlength=\"5\" onkeyup=\"sat_valid_number(this)\" "
                "onblur=\"sat_valid_number(this)\"> <input type=\"button\" value=\"Set\" "
                "class=\"btn_green_sat\" onmouseover=\"this.className='btn_green_hover_sat'\" "
                "onmouseout=\"this.className='btn_green_sat'\" onclick=\"set_offset_user(%d, %d, "
                "%d ,mode_%d_%d.value, offset_utente_%d_%d.value )\">&nbsp;&nbsp;<input "
                "type=\"button\" value=\"Reset\" class=\"btn_green_sat\" "
                "onmouseover=\"this.className='btn_green_hover_sat'\" "
                "onmouseout=\"this.className='btn_green_sat'\" onclick=\"reset_offset_user(%d, "
                "%d, %d ,mode_%d_%d.value )\"> </center></div> </td></tr> \n\n",
                s, ch, s, ch, index, ch, PT100_MODE, s, ch, s, ch, index, ch, PT100_MODE, s, ch);
    }
    out += TABLE_END;
    // With no measurement select in this table, these hidden fields provide the mode_s_ch that the
    // offset buttons name. The buttons read them at the click, so it does not matter that they
    // come after the table. They are written for both forms and for disabled channels too.
    for (std::size_t c = 0; c < sat::CHANNELS; ++c)
        appendf(out,
                " <input type=\"hidden\" name=\"mode_%d_%d\" id=\"mode_%d_%d\" value=\"%d\" /> \n",
                s, number(c), s, number(c), PT100_MODE);
}

// Returns 0 when the settings were printed and -1 when there are no events to choose from;
// settings_table turns the -1 into a page without a Save button.
int print_html_rele_set(std::string& out, int index, Form form, const RelaySettings& relay,
                        const sat::LabelCells& labels, std::span<const event_record> events) {
    const int s = index + 1;
    // Tested before anything is written, so the notice takes the place of both summary and
    // settings. It opens and closes its own section, which leaves the markup balanced for the
    // caller.
    if (events.empty()) {
        out += "<br>";
        section_start(out, s);
        out += "<tr> <td> <center> <b>There are not Events</b> </center> </td> </tr>  \n";
        out += "<tr> <td> <center> Please Generate New Events First. </center> </td> </tr>  \n";
        out += TABLE_END;
        return -1;
    }
    if (form == Form::installed) summary(out, s, relay, labels, events);
    // This fieldset stays open around the boxes of all channels; each channel_box opens and closes
    // its own inside it.
    out += "<br><fieldset>\n";
    appendf(out, "<legend><center><b>SAT %d - Hardware ID %d Configuration</b> </center></legend>",
            s, s);
    out += "<br>";
    for (std::size_t c = 0; c < sat::CHANNELS; ++c)
        channel_box(out, s, c, form, relay, labels, events);
    out += "</fieldset><br>\n";
    return 0;
}

}  // namespace omu::satpanel
