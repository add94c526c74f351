// The satellite pages' settings tables and the measurement-type select, read back through an
// HTML parser for their fields and rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "page_parser.h"
#include "satpanel/pages.h"
#include "temp_dir.h"
#include "web/measure_select.h"

using namespace omu;
using namespace omu::satpanel;
using omu::test::items;
using omu::test::parse_page;

namespace {

// An input as the parser decoded it: the legend of its fieldset and its attributes.
struct Input {
    // Empty when the parser reports none before the first blank.
    std::string legend;
    std::map<std::string, std::string> attrs;
    bool has(const std::string& a) const { return attrs.contains(a); }
    std::string operator[](const std::string& a) const {
        const auto it = attrs.find(a);
        return it == attrs.end() ? "<none>" : it->second;
    }
};

// The parser writes a blank inside a text as a backslash and an s, which keeps blanks free as
// separators. The search goes on one place further, just behind the blank put in.
std::string unblank(std::string s) {
    for (std::size_t at = s.find("\\s"); at != std::string::npos; at = s.find("\\s", at + 1))
        s.replace(at, 2, " ");
    return s;
}

std::vector<Input> inputs(const std::vector<std::string>& lines) {
    std::vector<Input> found;
    for (const auto& line : items(lines, "input ")) {
        Input in;
        std::size_t at = line.find(' ');
        in.legend = unblank(line.substr(0, at));
        while (at != std::string::npos) {
            const std::size_t next = line.find(' ', at + 1);
            const std::string word = line.substr(at + 1, next - at - 1);
            // The first equals sign ends the name, so a value may contain more of them. A bare
            // word such as "checked" gets an empty value and is then found with has().
            const std::size_t eq = word.find('=');
            if (eq == std::string::npos)
                in.attrs[word] = "";
            else
                in.attrs[word.substr(0, eq)] = unblank(word.substr(eq + 1));
            // After the last word next is npos, which ends the loop; substr above has already
            // taken the rest of the line.
            at = next;
        }
        found.push_back(in);
    }
    return found;
}

// Inputs by name (or by id for those without a name).
std::map<std::string, std::vector<Input>> by_name(const std::vector<Input>& all) {
    std::map<std::string, std::vector<Input>> m;
    // Radio buttons share a name, so each name holds a list in page order. In the pages below the
    // button for 1 comes first, at [0], and the one for 0 at [1].
    for (const auto& in : all) m[in.has("name") ? in["name"] : in["id"]].push_back(in);
    return m;
}

// A select of the page: its opening tag and its options (value, selected), in page order. The
// parser of the linear pages reports inputs and cell texts only, so selects are read here from
// the text; their option texts come through the parser in the rows.
struct Select {
    // Values and selections are kept in page order, because the order of the options is itself
    // something the tests check.
    std::string tag;
    std::vector<std::pair<int, bool>> options;
    std::vector<int> values() const {
        std::vector<int> v;
        for (const auto& o : options) v.push_back(o.first);
        return v;
    }
    std::vector<int> selected() const {
        std::vector<int> v;
        for (const auto& o : options)
            if (o.second) v.push_back(o.first);
        return v;
    }
};

// The key starts with a blank so that it matches a whole attribute name and not the end of a
// longer one. The value runs to the next double quote.
std::string attribute(const std::string& tag, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t at = tag.find(key);
    if (at == std::string::npos) return "<none>";
    const std::size_t from = at + key.size();
    return tag.substr(from, tag.find('"', from) - from);
}

// Collects the selects by name. Two with the same name would fall into one entry, which the tests
// notice when they compare the number of selects.
std::map<std::string, Select> selects(const std::string& page) {
    std::map<std::string, Select> found;
    for (std::size_t at = page.find("<select "); at != std::string::npos;
         at = page.find("<select ", at + 1)) {
        Select s;
        s.tag = page.substr(at, page.find('>', at) - at + 1);
        const std::size_t end = page.find("</select>", at);
        // The limit at the closing tag keeps the options of the next select out. When no option is
        // left, find gives npos, which is larger than the limit and ends the loop too.
        for (std::size_t o = page.find("<option ", at); o < end; o = page.find("<option ", o + 1)) {
            const std::string tag = page.substr(o, page.find('>', o) - o + 1);
            // stoi throws on an option without a numeric value, which fails the test.
            s.options.emplace_back(std::stoi(attribute(tag, "value")),
                                   tag.find(" selected ") != std::string::npos);
        }
        found[attribute(s.tag, "name")] = s;
    }
    return found;
}

// Needs the parser's closing "ok" line and no error line. The first error is read for the message
// only if there is one.
void expect_well_formed(const std::vector<std::string>& lines) {
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ok");
    const auto errors = items(lines, "error ");
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// The ending of the field names: s is the ID counted from 1, c the channel counted from 0. Index
// 2, channel 0 is "3_0".
std::string ch(int s, std::size_t c) {
    return std::to_string(s) + "_" + std::to_string(c);
}

sat::LabelCells labels_fixture() {
    sat::LabelCells labels{};
    for (std::size_t c = 0; c < sat::CHANNELS; ++c)
        sat::put_cell_text(labels[c], "Line " + std::to_string(c + 1));
    // Channel 1 gets characters that mean something in HTML, so each page that shows the labels is
    // also tested for escaping.
    sat::put_cell_text(labels[1], "<\"&'");
    return labels;
}

constexpr const char* TEN_VOLT_OPTIONS_ROW =
    "Disabled ±10 Volt 1-5 Volt ±2 Volt ±20 mA 4-20 mA Digital Inputs";
// The same seven texts with ±2 Volt behind the two current ranges and not before them. Read
// against the code lists in the next test, code 3 is ±2 Volt, 2 is ±20 mA and 6 is 4-20 mA.
constexpr const char* ONE_FIVE_OPTIONS_ROW =
    "Disabled ±10 Volt 1-5 Volt ±20 mA 4-20 mA ±2 Volt Digital Inputs";

// ---- The measurement-type select.

TEST(MeasureSelect, OrdersSelectionAndColourFollowTheCurrentCode) {
    // Both lists hold the same codes; 3 changes its place from before 2 and 6 to after them.
    const std::vector<int> low = {0, 1, 5, 3, 2, 6, 4};
    const std::vector<int> high = {0, 1, 5, 2, 6, 3, 4};
    struct Case {
        std::uint8_t code;
        std::vector<int> order;
        int selected;
        const char* colour;
    };
    // The codes 21, 25 and 255 are no measurement types of the list: they show the first order
    // with 0 selected, in the colour of 0.
    const std::vector<Case> cases = {
        {0, low, 0, "#f1f1f1"},   {1, low, 1, "#cee0d2"},  {2, low, 2, "#ffecdd"},
        {3, low, 3, "#d8ffca"},   {4, high, 4, "#ffeabd"}, {5, high, 5, "#edfbff"},
        {6, high, 6, "#d5d4ff"},  {21, low, 0, "#f1f1f1"}, {25, low, 0, "#f1f1f1"},
        {255, low, 0, "#f1f1f1"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.code));
        std::string out;
        web::append_measure_select(out, k.code, "mode", 3, 7);
        const auto found = selects(out);
        ASSERT_EQ(found.size(), 1U);
        // The name is built from the prefix and the two numbers, and the id has to be the same
        // because the scripts address the field by it.
        const Select& s = found.at("mode_3_7");
        EXPECT_EQ(attribute(s.tag, "id"), "mode_3_7");
        EXPECT_EQ(attribute(s.tag, "style"), std::string("background-color: ") + k.colour + ";");
        EXPECT_NE(attribute(s.tag, "onchange"), "<none>");
        EXPECT_EQ(s.values(), k.order);
        EXPECT_EQ(s.selected(), std::vector<int>{k.selected});
        EXPECT_TRUE(out.starts_with("<td>"));
        EXPECT_TRUE(out.ends_with("</td>  "));
    }
    // These codes have no select at all. The text stays exactly as it was, without even the
    // opening that the caller passed, and has_measure_select tells a caller so beforehand.
    for (const std::uint8_t code : std::array<std::uint8_t, 4>{7, 9, 12, 20}) {
        std::string out = "kept";
        web::append_measure_select(out, code, "type", 1, 0, "opening");
        EXPECT_EQ(out, "kept") << static_cast<int>(code);
        EXPECT_FALSE(web::has_measure_select(code));
    }
}

TEST(MeasureSelect, TheLocalPageNamesItsFieldAndOpensWithItsOwnText) {
    std::string out;
    // The opening text closes the label input that comes before the select, so it has to stand in
    // front of the cell.
    const std::string opening = "\" size=\"30\" maxlength=\"32\" > </td>";
    web::append_measure_select(out, 2, "type", 2, 3, opening);
    EXPECT_TRUE(out.starts_with(opening + "<td>"));
    const auto found = selects(out);
    ASSERT_TRUE(found.contains("type_2_3"));
    EXPECT_EQ(attribute(found.at("type_2_3").tag, "id"), "type_2_3");

    // The option texts as a browser shows them, in a row of their own.
    std::string row = "<table><tr>";
    // Code 2 shows the first order of options and code 6 the second, side by side in one row.
    web::append_measure_select(row, 2, "type", 2, 3);
    web::append_measure_select(row, 6, "type", 2, 4);
    row += "</tr></table>";
    const auto lines = parse_page(row);
    expect_well_formed(lines);
    // The parser joins the cells of a row with a bar and the option texts of a select with blanks.
    EXPECT_EQ(items(lines, "row "), std::vector<std::string>{std::string(TEN_VOLT_OPTIONS_ROW) +
                                                             "|" + ONE_FIVE_OPTIONS_ROW});
}

// ---- AI.

TEST(AiPage, NewFormHasDefaultsAndNoOffsetColumn) {
    std::string page;
    // Index 2 gives ID 3 in names and legends. The settings are empty, so whatever the form shows
    // is its own default.
    print_html_ai_set(page, 2, Form::new_sat, {}, {});
    const auto lines = parse_page(page);
    expect_well_formed(lines);
    const auto fields = by_name(inputs(lines));

    for (std::size_t c = 0; c < 8; ++c) {
        // at() throws when the field is missing, so a lost field fails the test here and not in a
        // later comparison.
        const auto& label = fields.at("label_" + ch(3, c));
        ASSERT_EQ(label.size(), 1U);
        EXPECT_EQ(label[0]["id"], "label_" + ch(3, c));
        EXPECT_EQ(label[0]["value"], "S3 - CH" + std::to_string(c + 1));
        EXPECT_EQ(label[0]["size"], "30");
        EXPECT_EQ(label[0]["maxlength"], "32");
        EXPECT_EQ(label[0].legend, "SAT 3 - Hardware ID 3");
    }
    // Float comes first with value 1, Integer second with value 0 and checked, as the format of a
    // new satellite.
    const auto& format = fields.at("sat_float_enabled_3");
    ASSERT_EQ(format.size(), 2U);
    EXPECT_EQ(format[0]["value"], "1");
    EXPECT_FALSE(format[0].has("checked"));
    EXPECT_EQ(format[1]["value"], "0");
    EXPECT_TRUE(format[1].has("checked"));
    EXPECT_EQ(fields.at("sat_old_float_enabled_3")[0]["value"], "0");
    EXPECT_FALSE(fields.contains("offset_utente_3_0"));

    const auto modes = selects(page);
    EXPECT_EQ(modes.size(), 8U);
    // A new analog channel starts at code 1, ±10 Volt, and not disabled.
    for (std::size_t c = 0; c < 8; ++c)
        EXPECT_EQ(modes.at("mode_" + ch(3, c)).selected(), std::vector<int>{1});

    const auto rows = items(lines, "row ");
    // Two rows for the data format, one for the titles and eight for the channels.
    ASSERT_EQ(rows.size(), 11U);
    EXPECT_EQ(rows[0], "Float");
    EXPECT_EQ(rows[1], "Integer");
    EXPECT_EQ(rows[2], "Channel|Label|Measurement type|");
    EXPECT_EQ(rows[3], std::string("CH1||") + TEN_VOLT_OPTIONS_ROW + "|");
    // The cell after CH1 is empty because its label is an input and not a text; the last cell is
    // the offset column, which a new satellite leaves blank.
    EXPECT_EQ(items(lines, "legend "),
              (std::vector<std::string>{"Data Format", "SAT 3 - Hardware ID 3"}));
}

TEST(AiPage, InstalledFormShowsStoredModesLabelsAndOffsetButtons) {
    InputSettings settings;
    settings.float_flag = 2;  // any non-zero flag is the float layout
    // A mix of stored codes: 5 uses the second order of options, 9 has no select and 25 falls back
    // to 0 in the select.
    settings.modes = {5, 9, 25, 0, 1, 2, 3, 4};
    std::string page;
    print_html_ai_set(page, 0, Form::installed, settings, labels_fixture());
    const auto lines = parse_page(page);
    expect_well_formed(lines);
    const auto fields = by_name(inputs(lines));

    EXPECT_EQ(fields.at("label_1_0")[0]["value"], "Line 1");
    EXPECT_EQ(fields.at("label_1_1")[0]["value"], "<\"&'");
    // The parser gave back the stored label above. In the raw page the same characters must not
    // appear unescaped.
    EXPECT_EQ(page.find("<\"&'"), std::string::npos);
    EXPECT_TRUE(fields.at("sat_float_enabled_1")[0].has("checked"));
    EXPECT_FALSE(fields.at("sat_float_enabled_1")[1].has("checked"));
    // The hidden field keeps the stored format, reduced to 0 or 1: the flag 2 becomes 1.
    EXPECT_EQ(fields.at("sat_old_float_enabled_1")[0]["value"], "1");

    const auto modes = selects(page);
    EXPECT_EQ(modes.size(), 7U);  // channel 2 (code 9) has none
    EXPECT_FALSE(modes.contains("mode_1_1"));
    EXPECT_EQ(modes.at("mode_1_0").values(), (std::vector<int>{0, 1, 5, 2, 6, 3, 4}));
    EXPECT_EQ(modes.at("mode_1_0").selected(), std::vector<int>{5});
    EXPECT_EQ(attribute(modes.at("mode_1_0").tag, "style"), "background-color: #edfbff;");
    EXPECT_EQ(modes.at("mode_1_2").selected(), std::vector<int>{0});

    // The offset buttons: a hidden value named only, in a division with an id only.
    const auto& offset = fields.at("offset_utente_1_4");
    ASSERT_EQ(offset.size(), 1U);
    EXPECT_EQ(offset[0]["type"], "hidden");
    EXPECT_FALSE(offset[0].has("id"));
    EXPECT_NE(page.find("<div id=\"id_offset_utente_1_4\" style=\"visibility: hidden;\">"),
              std::string::npos);
    // The arguments start with the index, the channel and the stored code: channel 4 has code 1.
    // The new mode is read from the select when the button is pressed.
    EXPECT_NE(page.find("set_offset_user(0, 4, 1 ,mode_1_4.value, 0 )"), std::string::npos);
    // Channel 2 passes its stored code 25, although its select shows 0.
    EXPECT_NE(page.find("reset_offset_user(0, 2, 25 ,mode_1_2.value )"), std::string::npos);
    EXPECT_NE(page.find(" show('id_offset_utente_1_0'); show('id_offset_utente_1_1');"),
              std::string::npos);

    const auto rows = items(lines, "row ");
    ASSERT_EQ(rows.size(), 11U);
    EXPECT_EQ(rows[2], "Channel|Label|Measurement type|Offset (Show / Hide)");
    EXPECT_EQ(rows[3], std::string("CH1||") + ONE_FIVE_OPTIONS_ROW + "|");
    // Code 9 leaves out the cell of the select, so this row has three cells where the others have
    // four.
    EXPECT_EQ(rows[4], "CH2||");  // no measurement-type cell
}

// ---- PT100.

TEST(Pt100Page, InstalledDisabledChannelIsGreyedCheckedAndKeepsCodeZero) {
    InputSettings settings;
    // For this type code 3 is a channel in use and 0 a disabled one.
    settings.modes = {3, 0, 3, 3, 3, 3, 3, 3};
    std::string page;
    print_html_pt100_set(page, 4, Form::installed, settings, labels_fixture());
    const auto lines = parse_page(page);
    expect_well_formed(lines);
    const auto fields = by_name(inputs(lines));

    // Despite its name the field holds the stored code and not a yes or no: 0 for the disabled
    // channel 1, 3 for channel 0.
    EXPECT_EQ(fields.at("old_disabled_ch_5_1")[0]["value"], "0");
    EXPECT_EQ(fields.at("old_disabled_ch_5_1")[0]["id"], "old_disabled_ch_5_1");
    EXPECT_EQ(fields.at("old_disabled_ch_5_0")[0]["value"], "3");
    // The box means "disable", so it is checked for the channel that is off.
    EXPECT_TRUE(fields.at("disabled_ch_5_1")[0].has("checked"));
    EXPECT_FALSE(fields.at("disabled_ch_5_0")[0].has("checked"));
    EXPECT_EQ(fields.at("label_5_1")[0]["class"], "disabilitato");
    EXPECT_EQ(fields.at("label_5_1")[0]["value"], "<\"&'");
    EXPECT_EQ(fields.at("label_5_0")[0]["class"], "text_yellow");
    EXPECT_EQ(fields.at("label_5_0")[0]["size"], "35");
    EXPECT_NE(page.find("<span id=\"ch_label_5_1\" style=\"color:#B0B0B0;\">CH2</span>"),
              std::string::npos);
    EXPECT_NE(page.find("<span id=\"ch_label_5_0\" >CH1</span>"), std::string::npos);
    EXPECT_FALSE(fields.at("sat_float_enabled_5")[0].has("checked"));

    const auto& offset = fields.at("offset_utente_5_2");
    EXPECT_EQ(offset[0]["type"], "text");
    EXPECT_EQ(offset[0]["size"], "5");
    // The offset is typed into a text field here, so the script reads it from there; the analog
    // page passes a fixed 0 in this place.
    EXPECT_NE(page.find("set_offset_user(4, 2, 3 ,mode_5_2.value, offset_utente_5_2.value )"),
              std::string::npos);
    // The hidden mode is 3 for disabled channels too. That channel 1 is off can be read from its
    // box and from the old code, not from this field.
    for (std::size_t c = 0; c < 8; ++c) {
        const auto& mode = fields.at("mode_" + ch(5, c));
        ASSERT_EQ(mode.size(), 1U);
        EXPECT_EQ(mode[0]["type"], "hidden");
        EXPECT_EQ(mode[0]["value"], "3");
    }
    EXPECT_TRUE(selects(page).empty());
    EXPECT_EQ(items(lines, "row ")[2], "Channel|Label|Disable|Offset (Show / Hide)");
}

TEST(Pt100Page, NewFormEnablesEveryChannel) {
    std::string page;
    // Index 15 gives ID 16, so names and default labels with two digits are covered as well.
    print_html_pt100_set(page, 15, Form::new_sat, {}, {});
    const auto lines = parse_page(page);
    expect_well_formed(lines);
    const auto fields = by_name(inputs(lines));
    for (std::size_t c = 0; c < 8; ++c) {
        EXPECT_FALSE(fields.at("disabled_ch_" + ch(16, c))[0].has("checked"));
        EXPECT_EQ(fields.at("label_" + ch(16, c))[0]["value"], "S16 - CH" + std::to_string(c + 1));
        EXPECT_EQ(fields.at("mode_" + ch(16, c))[0]["value"], "3");
    }
    // Old codes and offsets belong to an installed satellite; a form for a new one must not send
    // them.
    EXPECT_FALSE(fields.contains("old_disabled_ch_16_0"));
    EXPECT_FALSE(fields.contains("offset_utente_16_0"));
    EXPECT_TRUE(fields.at("sat_float_enabled_16")[1].has("checked"));
    EXPECT_EQ(items(lines, "row ")[2], "Channel|Label|Disable|");
}

// ---- OUT.

event_record event(int id, const char* program, const char* label, const char* mname) {
    // init_event sets the record's starting values, so it has to run before the fields are filled.
    event_record ev{};
    init_event(&ev);
    ev.id = id;
    sat::put_cell_text(ev.progs_and_args, program);
    sat::put_cell_text(ev.label, label);
    sat::put_cell_text(ev.mnemonic_name, mname);
    return ev;
}

std::vector<event_record> events_fixture() {
    // The third event's label contains the second one's, and both have the same program, so a
    // search for "ALARM_HI" finds two events. The name with angle brackets tests the escaping.
    return {event(0, "server.out", "REG1", "Register 1"),
            event(1, "drv -e p 1", "ALARM_HI", "High <alarm>"),
            event(2, "drv -e p 1", "ALARM_HI2", "High alarm 2"),
            event(3, "drv -e p 2", "DOOR", "Door")};
}

// An event is stored in one cell of two halves: the program fills the first EVENT_HALF bytes and
// the label starts right behind them. The readers depend on that split.
void put_event(std::array<char, sat::EVENT_CELL>& cell, const char* program, const char* label) {
    sat::put_cell_text(std::span(cell).first(sat::EVENT_HALF), program);
    sat::put_cell_text(std::span(cell).subspan(sat::EVENT_HALF), label);
}

// Channel 0 enabled, armed, last status on, 5 sec delay, 2 min timer, 0 msec deactivation delay,
// activation "ALARM_HI" (two events contain it); channel 1 off, with events that match nothing and
// unit codes 0 and 7; the others enabled with the server's event.
std::unique_ptr<RelaySettings> relay_fixture() {
    auto r = std::make_unique<RelaySettings>();
    for (std::size_t c = 0; c < sat::CHANNELS; ++c) {
        // The values are texts, as they come from a configuration file. The loop gives all
        // channels the same settings apart from the switch; the lines after it change channels 0
        // and 1.
        sat::put_cell_text(r->ch_on_off[c], c == 1 ? "0" : "1");
        sat::put_cell_text(r->deactivation_status[c], "0");
        sat::put_cell_text(r->last_status[c], "0");
        sat::put_cell_text(r->att_delay[c], "1");
        sat::put_cell_text(r->att_delay_ut[c], "1");
        sat::put_cell_text(r->att_timer[c], "2");
        sat::put_cell_text(r->att_timer_ut[c], "1");
        sat::put_cell_text(r->disatt_delay[c], "3");
        sat::put_cell_text(r->disatt_delay_ut[c], "1");
        put_event(r->event_att[c], "server.out", "REG1");
        put_event(r->event_disatt[c], "server.out", "REG1");
    }
    sat::put_cell_text(r->deactivation_status[0], "1");
    sat::put_cell_text(r->last_status[0], "1");
    sat::put_cell_text(r->att_delay[0], "5");
    sat::put_cell_text(r->att_timer[0], "2");
    sat::put_cell_text(r->att_timer_ut[0], "2");
    sat::put_cell_text(r->disatt_delay_ut[0], "0");
    put_event(r->event_att[0], "drv -e p 1", "ALARM_HI");
    put_event(r->event_disatt[0], "drv -e p 2", "DOOR");
    put_event(r->event_att[1], "N.A.", "N.A.");
    // The program belongs to events 1 and 2 and the label to event 3. No single event has both, so
    // nothing may match.
    put_event(r->event_disatt[1], "drv -e p 1", "DOOR");
    sat::put_cell_text(r->att_delay_ut[1], "0");
    sat::put_cell_text(r->att_timer_ut[1], "7");
    return r;
}

TEST(RelayPage, WithoutEventsOnlyTheNoticeAndMinusOne) {
    std::string page;
    // Without events the page is a notice and nothing else, even though stored settings were
    // passed in. The -1 lets the caller tell this from a page that can be saved.
    EXPECT_EQ(print_html_rele_set(page, 2, Form::installed, *relay_fixture(), labels_fixture(), {}),
              -1);
    const auto lines = parse_page(page);
    expect_well_formed(lines);
    EXPECT_TRUE(items(lines, "input ").empty());
    EXPECT_EQ(
        items(lines, "row "),
        (std::vector<std::string>{"There are not Events", "Please Generate New Events First."}));
    EXPECT_EQ(items(lines, "legend "), std::vector<std::string>{"SAT 3 - Hardware ID 3"});
}

TEST(RelayPage, InstalledSummaryShowsUnitsNamesAndDisabledChannels) {
    const auto events = events_fixture();
    std::string page;
    ASSERT_EQ(
        print_html_rele_set(page, 2, Form::installed, *relay_fixture(), labels_fixture(), events),
        0);
    const auto lines = parse_page(page);
    expect_well_formed(lines);
    const auto rows = items(lines, "row ");
    ASSERT_GE(rows.size(), 9U);
    EXPECT_EQ(rows[0],
              "CH|Label||Delay Activation|Activation|Timer Activation||Delay Deactivation|"
              "Deactivation");
    // Two events contain the stored texts: the first one names the channel's event.
    EXPECT_EQ(rows[1], "1|Line 1||5 sec|High <alarm>|2 min||3 msec|Door");
    // The delay has unit 0 and reads msec; the timer has the unknown unit 7, which is shown as
    // sec. Neither stored event matches, so both names are N.A.
    EXPECT_EQ(rows[2], "2|<\"&'||1 msec|N.A.|2 sec||3 sec|N.A.");
    EXPECT_EQ(rows[3], "3|Line 3||1 sec|Register 1|2 sec||3 sec|Register 1");
    // Rows change between white and light blue, and a channel that is switched off is struck
    // through, so its settings stay readable in the summary.
    EXPECT_NE(page.find("<tr style=\"background-color: #FFFFFF; \" ><td> <center><b> 1 </b>"),
              std::string::npos);
    EXPECT_NE(page.find("<tr style=\"background-color: #E6F0FF; text-decoration: line-through;\" "
                        "><td> <center><b> 2 </b>"),
              std::string::npos);
    EXPECT_NE(page.find("<tr style=\"background-color: #FFFFFF; \" ><td> <center><b> 3 </b>"),
              std::string::npos);
    // The parsed row above has the angle brackets back; the raw page must contain them escaped.
    EXPECT_EQ(page.find("High <alarm>"), std::string::npos);
    EXPECT_EQ(items(lines, "legend ")[0], "SAT 3 - Hardware ID 3 Summary");
}

TEST(RelayPage, InstalledBoxesCarryTheStoredSettings) {
    const auto events = events_fixture();
    std::string page;
    ASSERT_EQ(
        print_html_rele_set(page, 2, Form::installed, *relay_fixture(), labels_fixture(), events),
        0);
    const auto lines = parse_page(page);
    const auto fields = by_name(inputs(lines));

    EXPECT_TRUE(fields.at("rele_ch_enable_3_0")[0].has("checked"));
    EXPECT_EQ(fields.at("rele_ch_enable_3_0")[0].legend, "CHANNEL 1");
    EXPECT_FALSE(fields.at("rele_ch_enable_3_1")[0].has("checked"));
    EXPECT_EQ(fields.at("rele_label_3_0")[0]["class"], "text_yellow");
    // A disabled channel keeps its label text and changes only the class of the field.
    EXPECT_EQ(fields.at("rele_label_3_1")[0]["class"], "disabilitato");
    EXPECT_EQ(fields.at("rele_label_3_1")[0]["value"], "<\"&'");
    EXPECT_EQ(fields.at("rele_label_3_1")[0]["id"], "rele_label_3_1");

    const auto& armed0 = fields.at("rele_deactivation_status_3_0");
    // The ids end in the button's value, and the button for 1 comes first. Channel 0 is armed, so
    // [0] is checked; channel 1 is not, so [1] is.
    ASSERT_EQ(armed0.size(), 2U);
    EXPECT_EQ(armed0[0]["id"], "rele_deactivation_status_3_0_1");
    EXPECT_EQ(armed0[0]["value"], "1");
    EXPECT_TRUE(armed0[0].has("checked"));
    EXPECT_EQ(armed0[1]["id"], "rele_deactivation_status_3_0_0");
    EXPECT_FALSE(armed0[1].has("checked"));
    EXPECT_TRUE(fields.at("rele_deactivation_status_3_1")[1].has("checked"));
    EXPECT_TRUE(fields.at("rele_last_status_3_0")[0].has("checked"));
    EXPECT_FALSE(fields.at("rele_last_status_3_1")[0].has("checked"));

    EXPECT_EQ(fields.at("event_attiv_delay_3_0")[0]["value"], "5");
    EXPECT_EQ(fields.at("event_attiv_delay_3_0")[0]["maxlength"], "3");
    EXPECT_EQ(fields.at("event_attiv_delay_3_0")[0]["size"], "4");
    EXPECT_EQ(fields.at("event_attiv_timer_3_0")[0]["value"], "2");
    EXPECT_EQ(fields.at("event_disattiv_delay_3_0")[0]["value"], "3");

    const auto sel = selects(page);
    // The options are 1 for seconds, 2 for minutes and 3 for hours. There is none for
    // milliseconds.
    EXPECT_EQ(sel.at("event_attiv_delay_ut_3_0").selected(), std::vector<int>{1});
    EXPECT_EQ(sel.at("event_attiv_timer_ut_3_0").selected(), std::vector<int>{2});
    // Unit code 0: the three units, none selected; code 7: no options at all.
    EXPECT_EQ(sel.at("event_disattiv_delay_ut_3_0").values(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(sel.at("event_disattiv_delay_ut_3_0").selected().empty());
    EXPECT_TRUE(sel.at("event_attiv_delay_ut_3_1").selected().empty());
    EXPECT_TRUE(sel.at("event_attiv_timer_ut_3_1").options.empty());
    // Every event whose texts contain the stored ones is selected.
    EXPECT_EQ(sel.at("event_attiv_3_0").values(), (std::vector<int>{0, 1, 2, 3}));
    // The summary names the first match alone, while the select marks both events that contain
    // "ALARM_HI".
    EXPECT_EQ(sel.at("event_attiv_3_0").selected(), (std::vector<int>{1, 2}));
    EXPECT_EQ(sel.at("event_disattiv_3_0").selected(), std::vector<int>{3});
    EXPECT_TRUE(sel.at("event_attiv_3_1").selected().empty());
    EXPECT_TRUE(sel.at("event_disattiv_3_1").selected().empty());
    // Five selects for each of the eight channels: three for the units and two for the events.
    EXPECT_EQ(sel.size(), 8U * 5U);

    // Each box: its titles row, with the event names as options in the rows.
    const auto rows = items(lines, "row ");
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Delay Activation|Activation|Timer Activation"),
              rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(),
                        "sec min hour|Register 1 High <alarm> High alarm 2 Door|"),
              rows.end());
}

TEST(RelayPage, NewFormHasDefaultsAndNoSummary) {
    const auto events = events_fixture();
    std::string page;
    // The stored settings are handed in here as well. A new form must ignore them, so each value
    // checked below differs from the fixture on at least one channel.
    ASSERT_EQ(
        print_html_rele_set(page, 0, Form::new_sat, *relay_fixture(), labels_fixture(), events), 0);
    const auto lines = parse_page(page);
    expect_well_formed(lines);
    EXPECT_EQ(items(lines, "legend ")[0], "SAT 1 - Hardware ID 1 Configuration");
    EXPECT_EQ(items(lines, "legend ")[1], "CHANNEL 1");
    const auto fields = by_name(inputs(lines));
    for (std::size_t c = 0; c < 8; ++c) {
        EXPECT_FALSE(fields.at("rele_ch_enable_" + ch(1, c))[0].has("checked"));
        EXPECT_EQ(fields.at("rele_label_" + ch(1, c))[0]["value"],
                  "S1 - CH" + std::to_string(c + 1));
        EXPECT_EQ(fields.at("rele_label_" + ch(1, c))[0]["class"], "text_yellow");
        EXPECT_TRUE(fields.at("rele_deactivation_status_" + ch(1, c))[1].has("checked"));
        EXPECT_FALSE(fields.at("rele_last_status_" + ch(1, c))[0].has("checked"));
        for (const char* n : {"event_attiv_delay_", "event_attiv_timer_", "event_disattiv_delay_"})
            EXPECT_EQ(fields.at(n + ch(1, c))[0]["value"], "0");
    }
    // Nothing is chosen beforehand, but the options must be there, including the units that the
    // fixture's code 7 would have emptied.
    for (const auto& [name, s] : selects(page)) {
        EXPECT_TRUE(s.selected().empty()) << name;
        EXPECT_FALSE(s.options.empty()) << name;
    }
    EXPECT_EQ(page.find("Summary"), std::string::npos);
}

TEST(RelayPage, MnemonicNameOfTheFirstEventContainingBothTexts) {
    const auto events = events_fixture();
    struct Case {
        const char* program;
        const char* label;
        std::string_view mname;
    };
    // Both texts must be contained in the same event, and parts are enough: "p 1" with "HI2" finds
    // the third event. "ALARM" fits two events and the first one wins. "drv -e p 2" with "ALARM"
    // fails because each text is in a different event.
    for (const Case& k :
         {Case{"drv -e p 1", "ALARM", "High <alarm>"}, Case{"p 1", "HI2", "High alarm 2"},
          Case{"server.out", "REG1", "Register 1"}, Case{"", "", "Register 1"},
          Case{"drv -e p 2", "ALARM", "N.A."}, Case{"N.A.", "N.A.", "N.A."}}) {
        EXPECT_EQ(get_mname(events, k.program, k.label), k.mname) << k.program << "/" << k.label;
    }
    // An empty list gives the same N.A. as a search without a match.
    EXPECT_EQ(get_mname({}, "", ""), "N.A.");
}

// ---- The event list.

class EventRecords : public ::testing::Test {
  protected:
    void SetUp() override {
        list_ = dir_.file("events");
        next_ = dir_.file("events_next_id");
        // The two globals tell load_event_records where to read. They only borrow the text of the
        // fixture's strings, so those must be members and stay unchanged while the test runs.
        event_list_filename = list_.c_str();
        next_id_filename = next_.c_str();
    }

    test::TempDir dir_;
    std::string list_;
    std::string next_;
};

TEST_F(EventRecords, SizedByTheListsCompleteLinesNotTheNextId) {
    // After a kill the next-Id file may count more events than the list holds, or fewer.
    dir_.write("events",
               "0,server.out,REG1,0,1,Register 1\n"
               "1,drv -e p 1,AL,0,0,Alarm\n"
               "2,drv -e p 1,AL2,1,1,Alarm 2\n"
               "3,torn");
    // One number is above the three complete lines and one below. Both must give three records:
    // the last line lacks its line feed and doesn't count, whatever the next-Id file says.
    for (const int next_id : {9, 1}) {
        dir_.write("events_next_id", std::to_string(next_id));
        const auto records = load_event_records();
        ASSERT_EQ(records.size(), 3U);
        for (std::size_t j = 0; j < records.size(); ++j)
            EXPECT_EQ(records[j].id, static_cast<int>(j));
        // The program contains blanks, so a line must be split at its commas alone.
        EXPECT_EQ(sat::cell_text(records[1].progs_and_args), "drv -e p 1");
        EXPECT_EQ(sat::cell_text(records[1].label), "AL");
        EXPECT_EQ(records[1].event_enabled, 0);
        EXPECT_EQ(sat::cell_text(records[2].mnemonic_name), "Alarm 2");
    }
}

TEST_F(EventRecords, NoListOrAnEmptyOneGivesNoRecords) {
    // The next-Id file promises four events, but there is no list at first and an empty one
    // afterwards. The count must not lead to blank records.
    dir_.write("events_next_id", "4");
    EXPECT_TRUE(load_event_records().empty());
    dir_.write("events", "");
    EXPECT_TRUE(load_event_records().empty());
}

}  // namespace
