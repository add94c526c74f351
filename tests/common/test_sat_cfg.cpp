// Satellite configuration files through the real libconfig: generated files against golden
// files, reading them back, the missing-setting and bad-file cases of every reader and updater,
// the daemon's identity rewrite, and a reader racing a writer in another process.
#include "sat/cfg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cell_texts.h"
#include "satpanel/records.h"
#include "satpanel/tokens.h"
#include "temp_dir.h"

using namespace omu;
using namespace omu::sat;
using omu::test::text_of;
using omu::test::texts;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// Reads a reference file in binary, so that comparisons are byte for byte. A file that cannot be
// opened fails the expectation and gives an empty text; the test goes on with it.
std::string golden(const std::string& name) {
    std::ifstream in(std::string(OMU_CFG_DATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text with one piece replaced; the piece must be there.
std::string edited(std::string text, const std::string& from, const std::string& to) {
    // Only the first match is replaced, so the piece must be one whose first occurrence is the
    // setting meant. "\nDESCRIPTION", for example, begins with the line end to pass over
    // SHORT_DESCRIPTION.
    const auto pos = text.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos) text.replace(pos, from.size(), to);
    return text;
}

// Cells full of an earlier request's text, as the panel's reused global arrays would be.
template <std::size_t N, std::size_t W>
Cells<N, W> dirty() {
    // Each cell becomes W - 1 letters x and a terminator. A cell the reader leaves alone then
    // still reads as a text, "xxx" for a detail, and can be told from one that was emptied or
    // filled.
    Cells<N, W> cells;
    for (auto& cell : cells) {
        cell.fill('x');
        cell.back() = '\0';
    }
    return cells;
}

// An event cell holds two texts side by side, EVENT_HALF bytes each: which = 0 is the program with
// its arguments, which = 1 the label.
std::string half(const EventCells& cells, std::size_t channel, std::size_t which) {
    return text_of(std::span(cells[channel]).subspan(which * EVENT_HALF, EVENT_HALF));
}

void put_event(EventCells& cells, std::size_t channel, const std::string& proc_args,
               const std::string& label) {
    // The copies below write no terminator. The zeros laid here end both texts, which is why each
    // copy stops at EVENT_HALF - 1 characters.
    cells[channel].fill('\0');
    std::copy_n(proc_args.begin(), std::min(proc_args.size(), EVENT_HALF - 1),
                cells[channel].begin());
    std::copy_n(label.begin(), std::min(label.size(), EVENT_HALF - 1),
                cells[channel].begin() + EVENT_HALF);
}

// Builds the list form that the decoders take, with a question mark after each item: "New " gives
// "New 1?New 2?" and so on up to "New 8?".
std::string numbered(const std::string& prefix) {
    std::string list;
    for (int c = 1; c <= 8; ++c) list += prefix + std::to_string(c) + "?";
    return list;
}

// What the panel hands over for a new AI or PT100 satellite.
struct AnalogInput {
    std::string s_id;
    std::string short_descr;
    std::string descr;
    // Cells 0 to 2 are the firmware version, 3 to 5 the hardware version, 6 and 7 the serial's
    // high and low byte, 8 the type, then cicle_num, pr6 and filter_freq in 9 to 11.
    DetailsCells details{};
    TableCells offset{};
    TableCells cal{};
    CalRefCells cal_ref{};
    RotomediaCells rotomedia{};
    FuneCells fune{};
    LabelCells labels{};

    // As the panel saves it: records made of the cells, nothing when the texts name no file.
    cfg::Calibration calibration() const {
        return satpanel::calibration_record({offset, cal, cal_ref, rotomedia, fune});
    }
    // Gives -1 without calling the generator when s_id or the type cell names no file, otherwise
    // the generator's own result. Index and type also make the file name: s_id "5" with "2" in
    // cell 8 gives sat_5_2.cfg.
    int generate(const std::string& dir) const {
        const auto identity = satpanel::identity_record(s_id, details);
        return identity ? genera_sat_config_file_0(short_descr, descr, *identity, calibration(),
                                                   labels, dir)
                        : -1;
    }
};

// Gives 48 byte values in steps of 5, wrapped at 256: from 200 the list runs 200, 205 up to 255
// and goes on with 4. As 5 and 256 share no factor, no value occurs twice in a list, so a shifted
// or swapped element shows in a comparison.
std::string table_list(int first) {
    std::string list;
    for (int i = 0; i < 48; ++i) list += std::to_string((first + 5 * i) % 256) + "?";
    return list;
}

// The panel's usual install: index 0, information record 1,2,3, 4,5,6, 0,42, 1,16,77,50.
AnalogInput ai_input() {
    // The serial bytes 0 and 42 make serial 42, stored as "QM-DEV00042". Many tests below edit
    // this text and other literal pieces of the golden file, so a change of these values means a
    // new golden file and new edits.
    AnalogInput in{.s_id = "0", .short_descr = "Sat AI", .descr = "AI Type"};
    decode_details("1?2?3?4?5?6?0?42?1?16?77?50?0?9?0?0?0?", in.details);
    decode_offset(table_list(0).c_str(), in.offset);
    decode_cal(table_list(100).c_str(), in.cal);
    decode_cal_ref("10?1?20?2?30?3?", in.cal_ref);
    decode_rotomedia("8?0?2?0?", in.rotomedia);
    decode_fune("1?0?2?0?3?0?4?0?", in.fune);
    decode_labels(numbered("S1 - CH").c_str(), in.labels);
    return in;
}

// Serial bytes beyond a byte (384, 256) are taken modulo 256: 0x80, 0x00, serial 32768.
AnalogInput pt100_input() {
    // The quotes and the backslash in the description have to be escaped in the file and come back
    // unchanged when it is read.
    AnalogInput in{.s_id = "5", .short_descr = "Oven", .descr = "PT100 Type, \"kiln\" \\ line 2"};
    decode_details("1?0?7?2?1?0?384?256?2?8?0?60?0?0?0?0?0?", in.details);
    decode_offset(table_list(3).c_str(), in.offset);
    decode_cal(table_list(200).c_str(), in.cal);
    decode_cal_ref("0?128?0?128?255?127?", in.cal_ref);
    decode_rotomedia("16?0?4?0?", in.rotomedia);
    decode_fune("2?0?4?0?6?0?8?1?", in.fune);
    decode_labels("T1?T2?T3?T4?T5?T6?T7?T8?", in.labels);
    return in;
}

// The relay page of the panel as text cells. The generator and the updater do not take these cells
// themselves but the record that record() makes of them, so both go through the panel's own
// conversion.
struct RelayOutput {
    std::string s_id;
    std::string short_descr;
    std::string descr;
    DetailsCells details{};
    // One event per channel in att and in disatt, each cell laid out by put_event as two halves.
    EventCells att{};
    EventCells disatt{};
    VersionCells db_fw{};
    VersionCells db_hw{};
    ChannelFlagCells ch_enable{}, deactivation_status{}, last_status{}, status_type{};
    ChannelNumCells attiv_delay{};
    ChannelFlagCells attiv_delay_ut{};
    ChannelNumCells attiv_timer{};
    ChannelFlagCells attiv_timer_ut{};
    ChannelNumCells disattiv_delay{};
    ChannelFlagCells disattiv_delay_ut{};
    LabelCells labels{};

    // The record as the panel makes it from its cells.
    std::unique_ptr<cfg::Relay> record() const {
        // The braces fill RelaySettings by position, so this order has to follow its members.
        // Several neighbours share one type, and two of them swapped would still compile and show
        // only as wrong values in a file.
        const auto cells = std::make_unique<satpanel::RelaySettings>(satpanel::RelaySettings{
            att, disatt, db_fw, db_hw, ch_enable, deactivation_status, last_status, status_type,
            attiv_delay, attiv_delay_ut, attiv_timer, attiv_timer_ut, disattiv_delay,
            disattiv_delay_ut});
        auto r = std::make_unique<cfg::Relay>();
        satpanel::relay_record(*cells, *r);
        return r;
    }
    int generate(const std::string& dir) const {
        const auto identity = satpanel::identity_record(s_id, details);
        return identity
                   ? genera_sat_config_file_1(short_descr, descr, *identity, *record(), labels, dir)
                   : -1;
    }
    // The type comes from the caller and not from details[8], so a test can aim relay cells at the
    // file of another type.
    int update(const std::string& dir, const std::string& type) const {
        return update_sat_config_file_1(s_id, type, short_descr, descr, *record(), labels, dir);
    }
};

RelayOutput out_input() {
    // Takes the upper ends of the ranges: index 15 is the highest satellite index, and the serial
    // bytes 255 and 255 make 65535, the highest serial.
    RelayOutput in{.s_id = "15", .short_descr = "Sat OUT", .descr = "OUT Type"};
    decode_details("3?1?4?1?0?2?255?255?3?2?0?50?0?0?0?0?0?", in.details);
    // All channels first get the text "N.A." in both halves; the events set below then replace it
    // for the channels that have one. Channel 1 gets only an activation event, so its disatt cell
    // keeps the placeholder.
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        put_event(in.att, c, "N.A.", "N.A.");
        put_event(in.disatt, c, "N.A.", "N.A.");
    }
    put_event(in.att, 0, "/var/www/plug-in/others/door -o 1", "Door open");
    put_event(in.disatt, 0, "/var/www/plug-in/others/door -c 1", "Door closed");
    put_event(in.att, 1, "modbus 3,1", "Alarm \"high\"");
    decode_arr_events_4car("2?1?0?", in.db_fw);
    decode_arr_events_4car("1?0?3?", in.db_hw);
    decode_arr_events_2car("1?1?0?1?0?0?0?1?", in.ch_enable);
    decode_arr_events_2car("0?1?0?0?0?0?0?0?", in.deactivation_status);
    decode_arr_events_2car("1?0?0?0?0?0?0?1?", in.last_status);
    decode_arr_events_2car("0?1?2?0?0?0?0?0?", in.status_type);
    // 999 is the widest number a page can show here: these cells hold three characters and a
    // terminator.
    decode_arr_events_4car("0?5?999?0?0?0?0?1?", in.attiv_delay);
    decode_arr_events_2car("1?1?2?1?1?1?1?3?", in.attiv_delay_ut);
    decode_arr_events_4car("0?10?0?0?0?0?0?0?", in.attiv_timer);
    decode_arr_events_2car("1?1?1?1?1?1?1?1?", in.attiv_timer_ut);
    decode_arr_events_4car("0?0?3?0?0?0?0?0?", in.disattiv_delay);
    decode_arr_events_2car("1?2?1?1?1?1?1?1?", in.disattiv_delay_ut);
    decode_labels(numbered("Relay ").c_str(), in.labels);
    return in;
}

// A device directory holding copies of the golden files under their own names.
struct Dir {
    test::TempDir tmp;
    const std::string& path() const { return tmp.path(); }
    // An earlier file of the same name is replaced, so a test can run a series of edited texts
    // through one directory. The full path is returned for readers that take a path instead of an
    // index and a type.
    std::string put(const std::string& name, const std::string& text) const {
        tmp.write(name, text);
        return tmp.file(name);
    }
    std::string put_golden(const std::string& name) const { return put(name, golden(name)); }
    std::string read(const std::string& name) const { return tmp.read(name); }
};

// The panel's reader into cells that start dirty.
struct PanelRead {
    std::array<char, SHORT_DESCR_SIZE> short_descr{};
    std::array<char, DESCR_SIZE> descr{};
    DetailsCells details = dirty<17, NUM_CELL>();
    LabelCells labels = dirty<CHANNELS, LABEL_CELL>();
    int result = 0;

    // The constructor does the read, so one object carries the result together with whatever the
    // reader wrote. Cells it did not touch still hold the letter x, which is how the tests tell
    // "kept" from "read".
    PanelRead(const std::string& dir, const char* s_id, std::uint8_t type) {
        short_descr.fill('x');
        descr.fill('x');
        // Both buffers get a terminator, so that even an untouched one can be compared as a C
        // string.
        short_descr.back() = descr.back() = '\0';
        result = read_sat_config_file(s_id, type, short_descr, descr, details, labels, dir);
    }
};

// A relay record whose numbers all start at -7, with dirty event texts.
std::unique_ptr<cfg::Relay> dirty_relay() {
    // No relay file used here holds -7, so a number that is still -7 after a read was not read.
    auto r = std::make_unique<cfg::Relay>();
    r->db_fw.fill(-7);
    r->db_hw.fill(-7);
    cfg::RelayChannels& ch = r->channels;
    // An array missing from this list would start at its default value, and a test could then not
    // tell a stored 0 from a setting that was skipped.
    for (auto* a : {&ch.rele_ch_on_off, &ch.rele_deactivation_status, &ch.rele_last_status,
                    &ch.rele_status_type, &ch.att_delay, &ch.att_delay_ut, &ch.att_timer,
                    &ch.att_timer_ut, &ch.disatt_delay, &ch.disatt_delay_ut})
        a->fill(-7);
    for (auto* cells : {&r->att, &r->disatt})
        for (auto& c : *cells) {
            c.fill('x');
            c.back() = '\0';
        }
    return r;
}

// The panel's reader: the record, and the cells the page shows from it.
struct PanelRelay {
    // The references further down are short names for members of *cells. They are bound while the
    // object is built, in the order of declaration, so cells has to stay above them.
    std::unique_ptr<cfg::Relay> record = dirty_relay();
    std::unique_ptr<satpanel::RelaySettings> cells = std::make_unique<satpanel::RelaySettings>();
    LabelCells labels = dirty<CHANNELS, LABEL_CELL>();
    int result = 0;
    const EventCells &att = cells->event_att, &disatt = cells->event_disatt;
    const VersionCells &db_fw = cells->db_fw, &db_hw = cells->db_hw;
    const ChannelFlagCells &ch_enable = cells->ch_on_off,
                           &deactivation_status = cells->deactivation_status,
                           &last_status = cells->last_status, &status_type = cells->status_type;
    const ChannelNumCells& attiv_delay = cells->att_delay;
    const ChannelFlagCells& attiv_delay_ut = cells->att_delay_ut;
    const ChannelNumCells& attiv_timer = cells->att_timer;
    const ChannelFlagCells& attiv_timer_ut = cells->att_timer_ut;
    const ChannelNumCells& disattiv_delay = cells->disatt_delay;
    const ChannelFlagCells& disattiv_delay_ut = cells->disatt_delay_ut;

    // The cells are made whatever the read returned. After -2 they show the settings read up to
    // that point, and the record tells by its -7 values which numbers were not reached.
    PanelRelay(const std::string& dir, int s_id, std::uint8_t type) {
        result = read_sat_conf_file_rele(s_id, type, *record, labels, dir);
        satpanel::relay_cells(*record, *cells);
    }
};

// The daemon's reader.
struct DaemonRelay {
    // As in PanelRelay, the references below point into the record on the heap, so record has to
    // be declared first. The numbers are compared as they are, without the panel's conversion to
    // text.
    std::unique_ptr<cfg::Relay> record = dirty_relay();
    const EventCells &att = record->att, &disatt = record->disatt;
    const VersionInts& db_fw = record->db_fw;
    const cfg::RelayChannels& ch = record->channels;
    const ChannelInts &on_off = ch.rele_ch_on_off,
                      &deactivation_status = ch.rele_deactivation_status,
                      &last_status = ch.rele_last_status, &status_type = ch.rele_status_type,
                      &att_delay = ch.att_delay, &att_delay_ut = ch.att_delay_ut,
                      &att_timer = ch.att_timer, &att_timer_ut = ch.att_timer_ut,
                      &disatt_delay = ch.disatt_delay, &disatt_delay_ut = ch.disatt_delay_ut;
    int result = 0;

    // Calls the overload without a labels argument, so the daemon's read does not depend on the
    // labels in the file.
    DaemonRelay(const std::string& dir, int s_id, int type) {
        result = read_sat_conf_file_rele(s_id, type, *record, dir);
    }
};

// The labels that ai_input puts in, and so those the golden AI file reads back as.
const std::vector<std::string> AI_LABELS = {"S1 - CH1", "S1 - CH2", "S1 - CH3", "S1 - CH4",
                                            "S1 - CH5", "S1 - CH6", "S1 - CH7", "S1 - CH8"};

}  // namespace

// ---- Names

TEST(SatCfgNames, OnlyValidatedNumbersMakeNames) {
    EXPECT_EQ(sat_cfg_path("3", "1"), "/home/omu/sat/sat_3_1.cfg");
    EXPECT_EQ(sat_cfg_path(15, 3), "/home/omu/sat/sat_15_3.cfg");
    EXPECT_EQ(sat_cfg_path("0", "2", "/x"), "/x/sat_0_2.cfg");
    // A text is accepted in one form only, the one the number itself prints as: "01", "+3" and "3
    // " are refused although they mean a valid number. So a satellite has a single file name, and
    // a text such as "3/../x" cannot lead out of the directory. The index runs from 0 to 15 and
    // the type from 1 to 3.
    const std::vector<std::pair<const char*, const char*>> refused = {
        {"01", "1"}, {"", "1"},   {"3/../x", "1"}, {"16", "1"},         {"-1", "1"},
        {" 3", "1"}, {"3 ", "1"}, {"+3", "1"},     {"3", "0"},          {"3", "4"},
        {"3", "01"}, {"3", "1x"}, {"3", ""},       {"99999999999", "1"}};
    for (const auto& [s_id, type] : refused)
        EXPECT_EQ(sat_cfg_path(s_id, type), std::nullopt) << '"' << s_id << "\" \"" << type << '"';
    EXPECT_EQ(sat_cfg_path(-1, 1), std::nullopt);
    EXPECT_EQ(sat_cfg_path(16, 1), std::nullopt);
    EXPECT_EQ(sat_cfg_path(0, 0), std::nullopt);
}

TEST(SatCfgNames, NameBufferHoldsTheLongestName) {
    std::array<char, CFG_NAME_SIZE> name{};
    ASSERT_EQ(genera_cfg_nomefile("15", "3", name), 0);
    EXPECT_STREQ(name.data(), "/home/omu/sat/sat_15_3.cfg");
    name.fill('x');
    // A refusal empties the buffer, so the path of an earlier call does not stay behind in it.
    EXPECT_EQ(genera_cfg_nomefile("3/../x", "1", name), -1);
    EXPECT_STREQ(name.data(), "");
    // A path that does not fit is refused as a whole. A cut one could name some other file.
    EXPECT_EQ(genera_cfg_nomefile("15", "3", name, "/a/directory/far/too/long"), -1);
    EXPECT_STREQ(name.data(), "");
}

// The failure is the panel's to print.
TEST(SatCfgNames, RemovalReturnsItsFailure) {
    const Dir d;
    d.put("sat_4_2.cfg", "VERSION = \"1.0\";\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(elimina_sat_config_file("4", "2", d.path()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(std::filesystem::exists(d.tmp.file("sat_4_2.cfg")));

    // Three different failures with the same answer: the type 2 file has just been removed, type 1
    // was not there, and "02" is not a valid type text.
    for (const char* type : {"2", "1", "02"}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(elimina_sat_config_file("4", type, d.path()), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << type;
    }
}

// ---- Serial numbers

TEST(SatCfgSerial, UnsignedTextAndOlderSignedOnes) {
    // The number is padded to five digits, the width of the highest serial, 65535.
    EXPECT_EQ(sat_serial_text(0), "QM-DEV00000");
    EXPECT_EQ(sat_serial_text(42), "QM-DEV00042");
    EXPECT_EQ(sat_serial_text(32768), "QM-DEV32768");
    EXPECT_EQ(sat_serial_text(65535), "QM-DEV65535");

    // A minus sign marks a signed 16-bit number, and 65536 is added to it: -32768 reads as 32768
    // and -1 as 65535. The count of digits is free, but the sign must be a minus, the rest digits
    // only, and the value within -32768 to -1 or 0 to 65535; "-0" is refused.
    const std::vector<std::pair<const char*, std::optional<std::uint16_t>>> cases = {
        {"QM-DEV01234", 1234},
        {"QM-DEV00042", 42},
        {"QM-DEV00000", 0},
        {"QM-DEV65535", 65535},
        {"QM-DEV32768", 32768},
        {"QM-DEV-32768", 32768},
        {"QM-DEV-0001", 65535},
        {"QM-DEV-1", 65535},
        {"QM-DEV65536", std::nullopt},
        {"QM-DEV-32769", std::nullopt},
        {"QM-DEV-0", std::nullopt},
        {"QM-DEV", std::nullopt},
        {"QM-DEV-", std::nullopt},
        {"QM-DEV+0042", std::nullopt},
        {"QM-DEV 0042", std::nullopt},
        {"QM-DEV0042x", std::nullopt},
        {"QM-DEV99999999999999999999", std::nullopt},
        {"XX-DEV00042", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [sn, value] : cases) EXPECT_EQ(sat_serial_value(sn), value) << sn;
}

// ---- Generation

TEST(SatCfgGenerate, GoldenFilesForEachType) {
    const Dir d;
    // This directory does not exist yet, so the first generate has to make it and the next two
    // find it there.
    const std::string dir = d.path() + "/sat";
    ASSERT_EQ(ai_input().generate(dir), 0);
    ASSERT_EQ(pt100_input().generate(dir), 0);
    ASSERT_EQ(out_input().generate(dir), 0);
    // The names follow from index and type of the inputs: 0 and 1 for AI, 5 and 2 for PT100, 15
    // and 3 for OUT.
    for (const char* name : {"sat_0_1.cfg", "sat_5_2.cfg", "sat_15_3.cfg"})
        EXPECT_EQ(d.read(std::string("sat/") + name), golden(name)) << name;
}

// The directory is open to every program that saves a satellite, whatever the caller's umask,
// and the caller keeps its umask.
TEST(SatCfgGenerate, CreatesTheDirectoryOpenToAll) {
    const Dir d;
    const std::string dir = d.path() + "/sat";
    // Under this umask a plain mkdir with mode 0777 would give 0755. The 0777 expected below is
    // reached only if the generator sets the mode in spite of the umask.
    const mode_t old = ::umask(022);
    EXPECT_EQ(ai_input().generate(dir), 0);
    // The umask can be read only by setting it. This one call puts the test's earlier mask back
    // and returns the one generate left behind.
    const mode_t after = ::umask(old);
    EXPECT_EQ(after, 022);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask takes in the set-id and sticky bits too, so these have to be clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    // An existing directory, and an earlier file, are no obstacle.
    auto in = ai_input();
    in.short_descr = "Renamed";
    EXPECT_EQ(in.generate(dir), 0);
    EXPECT_THAT(d.read("sat/sat_0_1.cfg"), HasSubstr("SHORT_DESCRIPTION = \"Renamed\";"));
}

TEST(SatCfgGenerate, OtherTypesWriteOnlyDescriptionsAndIdentity) {
    const Dir d;
    auto ai = ai_input();
    // Type 3 goes through the analog generator here, and type 2 through the relay generator below.
    // The file is named by the type given, but each generator adds its tables only for the types
    // it serves: 1 and 2 for the first, 3 for the second.
    decode_details("1?2?3?4?5?6?0?42?3?16?77?50?", ai.details);
    ASSERT_EQ(ai.generate(d.path()), 0);
    auto out = out_input();
    decode_details("1?2?3?4?5?6?0?42?2?16?77?50?", out.details);
    ASSERT_EQ(out.generate(d.path()), 0);
    for (const char* name : {"sat_0_3.cfg", "sat_15_2.cfg"}) {
        const std::string text = d.read(name);
        EXPECT_THAT(text, HasSubstr("SN = \"QM-DEV00042\";")) << name;
        for (const char* absent : {"CALIBRATION", "EXTRA_DETAILS", "RELE_", "EVENTS", "LABELS"})
            EXPECT_THAT(text, Not(HasSubstr(absent))) << name;
    }
    // A type that names no file writes nothing, not even the directory: the panel makes no
    // record of such texts, and the generators refuse a record of such numbers.
    for (const char* type : {"0", "4", "01", ""}) {
        // The type is the ninth item of the list, cell 8. With "4" the text is
        // 1?2?3?4?5?6?0?42?4?16?, and with "" the cell is empty.
        decode_details((std::string("1?2?3?4?5?6?0?42?") + type + "?16?").c_str(), ai.details);
        out.details = ai.details;
        EXPECT_EQ(ai.generate(d.path() + "/sat"), -1) << type;
        EXPECT_EQ(out.generate(d.path() + "/sat"), -1) << type;
    }
    const auto relay = out_input().record();
    // Each pair lies one step outside a range: types 0 and 4, indexes 16 and -1. The other number
    // of the pair is valid, so it cannot be the cause of the refusal.
    for (const auto& [id, type] :
         {std::pair{0, 0}, std::pair{0, 4}, std::pair{16, 1}, std::pair{-1, 1}}) {
        // identity_record gives no record for such numbers. A valid one is made first and its
        // numbers are overwritten, so that the generators' own check has to refuse them.
        cfg::Identity identity = *satpanel::identity_record("0", ai_input().details);
        identity.id = id;
        identity.type = type;
        EXPECT_EQ(genera_sat_config_file_0("S", "D", identity, ai_input().calibration(), ai.labels,
                                           d.path() + "/sat"),
                  -1)
            << id << " " << type;
        EXPECT_EQ(
            genera_sat_config_file_1("S", "D", identity, *relay, ai.labels, d.path() + "/sat"), -1)
            << id << " " << type;
    }
    EXPECT_FALSE(std::filesystem::exists(d.path() + "/sat"));
}

// The panel's conversion of a new satellite's cells: index and type texts as the file names take
// them, numbers by the leading-integer rule, serial bytes modulo 256.
TEST(SatCfgGenerate, IdentityFromThePanelsCells) {
    DetailsCells details;
    // Numbers are read as far as their digits go: "1x" gives 1 and "abc" gives 0. The serial bytes
    // 1 and 2 give 1 * 256 + 2 = 258, which is 0x0102.
    decode_details("1x?2?3?4?5?6?1?2?2?16?abc?50?9?", details);
    const auto identity = satpanel::identity_record("7", details);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->id, 7);
    EXPECT_EQ(identity->type, 2);
    EXPECT_EQ(identity->cicle_num, 16);
    EXPECT_EQ(identity->pr6, 0);
    EXPECT_EQ(identity->filter_freq, 50);
    EXPECT_THAT(identity->fw, ElementsAre(1, 2, 3));
    EXPECT_THAT(identity->hw, ElementsAre(4, 5, 6));
    EXPECT_EQ(identity->serial, 0x0102);
    // 511 and -1 are both 255 modulo 256, so the serial is 255 * 256 + 255 = 65535.
    decode_details("0?0?0?0?0?0?511?-1?3?", details);
    EXPECT_EQ(satpanel::identity_record("15", details)->serial, 0xFFFF);

    // Index and type are stricter than the other cells: the whole text has to match. "1x" passes
    // as a firmware number above but is no type here, because these two texts make the file name.
    const std::vector<std::pair<const char*, const char*>> no_file = {
        {"07", "1"}, {"7 ", "1"}, {"16", "1"}, {"-1", "1"}, {"", "1"},
        {"7", "0"},  {"7", "4"},  {"7", "01"}, {"7", "1x"}, {"7", ""}};
    for (const auto& [s_id, type] : no_file) {
        decode_details((std::string("1?2?3?4?5?6?0?42?") + type + "?").c_str(), details);
        EXPECT_FALSE(satpanel::identity_record(s_id, details).has_value())
            << '"' << s_id << "\" \"" << type << '"';
    }
}

TEST(SatCfgGenerate, UnwritableDirectoryFails) {
    const Dir d;
    // A plain file takes the directory's name, so neither making the directory nor writing into it
    // can work. Unlike missing permissions, this also stops a test that runs as root.
    d.put("sat", "a file where the directory should be");
    EXPECT_EQ(ai_input().generate(d.path() + "/sat"), -1);
}

// ---- Records

namespace {

// Puts the members into a tuple so that one comparison covers them all. flags() keeps the same
// order, which lets a row of flags be read against the fields.
auto fields(const cfg::Identity& i) {
    return std::tuple(i.id, i.type, i.cicle_num, i.pr6, i.filter_freq, i.fw, i.hw, i.serial);
}
auto flags(const cfg::IdentityFound& f) {
    return std::tuple(f.id, f.type, f.cicle_num, f.pr6, f.filter_freq, f.fw, f.hw, f.serial);
}

// The starting values of a record before a read; a member that still has them was not written. The
// serial gets 7 because serials have no negative values.
constexpr cfg::Identity UNREAD_IDENTITY{.id = -7,
                                        .type = -7,
                                        .cicle_num = -7,
                                        .pr6 = -7,
                                        .filter_freq = -7,
                                        .fw = {-7, -7, -7},
                                        .hw = {-7, -7, -7},
                                        .serial = 7};

// The table values in the files are bytes, 0 to 255, so -7 marks a number that was not read.
// offset and cal hold one table per mode and are filled table by table.
cfg::Calibration unread_calibration() {
    cfg::Calibration k{};
    for (auto& t : k.offset) t.fill(-7);
    for (auto& t : k.cal) t.fill(-7);
    k.cal_ref.fill(-7);
    k.rotomedia.fill(-7);
    k.fune.fill(-7);
    return k;
}

// The text as a file in d, read.
struct Stored {
    SatConfig c;
    // A text that does not parse fails the expectation, but the object is still built, so the
    // checks after it run on a configuration without the expected settings.
    Stored(const Dir& d, const std::string& name, const std::string& text) {
        EXPECT_TRUE(c.read(d.put(name, text))) << name;
    }
};

}  // namespace

// The golden files read back as the records the panel made of its cells.
TEST(SatCfgRecords, IdentityAndCalibrationReadBack) {
    const Dir d;
    // The expected records come from the same cells that generate the golden files. The reader is
    // thus checked against the panel's conversion, and no second list of numbers has to be kept in
    // step.
    for (const auto& [name, in] :
         {std::pair{"sat_0_1.cfg", ai_input()}, std::pair{"sat_5_2.cfg", pt100_input()}}) {
        const Stored file(d, name, golden(name));
        const SatConfig& c = file.c;
        cfg::Identity identity = UNREAD_IDENTITY;
        cfg::IdentityFound found;
        EXPECT_EQ(read_identity(c, identity, found), cfg::Result::ok) << name;
        EXPECT_EQ(fields(identity), fields(*satpanel::identity_record(in.s_id, in.details)))
            << name;
        EXPECT_EQ(flags(found), flags({true, true, true, true, true, true, true, true})) << name;

        cfg::Calibration k = unread_calibration();
        const cfg::Calibration expected = in.calibration();
        EXPECT_EQ(read_calibration(c, k), cfg::Result::ok) << name;
        EXPECT_EQ(k.offset, expected.offset) << name;
        EXPECT_EQ(k.cal, expected.cal) << name;
        EXPECT_EQ(k.cal_ref, expected.cal_ref) << name;
        EXPECT_EQ(k.rotomedia, expected.rotomedia) << name;
        EXPECT_EQ(k.fune, expected.fune) << name;
    }
}

// Every member is looked for: a missing one, or one of another kind or length, is flagged and
// left as it was, the others are read.
TEST(SatCfgRecords, IdentityReadSaysWhatItFound) {
    const Dir d;
    const std::string ai = golden("sat_0_1.cfg");
    const cfg::Identity whole = *satpanel::identity_record("0", ai_input().details);
    struct Case {
        const char* what;
        std::string text;
        // Written in the order id, type, cicle_num, pr6, filter_freq, fw, hw, serial. It also
        // decides below which members must hold the file's value and which must still hold their
        // starting one.
        cfg::IdentityFound found;
    };
    constexpr bool Y = true;
    constexpr bool N = false;
    const std::vector<Case> cases = {
        {"no ID", edited(ai, "  ID =", "  IX ="), {N, Y, Y, Y, Y, Y, Y, Y}},
        {"TYPE a string", edited(ai, "  TYPE = 1;", "  TYPE = \"1\";"), {Y, N, Y, Y, Y, Y, Y, Y}},
        {"no PR6, no FILTER_FREQ",
         edited(edited(ai, "  PR6 =", "  PR7 ="), "FILTER_FREQ", "F"),
         {Y, Y, Y, N, N, Y, Y, Y}},
        {"2 FW elements",
         edited(ai, "FW = [ 1, 2, 3 ]", "FW = [ 1, 2 ]"),
         {Y, Y, Y, Y, Y, N, Y, Y}},
        {"4 HW elements",
         edited(ai, "HW = [ 4, 5, 6 ]", "HW = [ 4, 5, 6, 7 ]"),
         {Y, Y, Y, Y, Y, Y, N, Y}},
        {"SN names no serial", edited(ai, "QM-DEV00042", "QM-DEV4x"), {Y, Y, Y, Y, Y, Y, Y, N}},
        {"no SN", edited(ai, "  SN =", "  SX ="), {Y, Y, Y, Y, Y, Y, Y, N}},
        {"no DETAILS", edited(ai, "DETAILS :", "DETAILX :"), {N, N, N, N, N, N, N, N}},
    };
    for (const auto& [what, text, expected] : cases) {
        const Stored file(d, "sat_0_1.cfg", text);
        const SatConfig& c = file.c;
        cfg::Identity identity = UNREAD_IDENTITY;
        cfg::IdentityFound found;
        // One setting not found is enough for this result, however many others were read. Only the
        // flags tell a caller which members it may use.
        EXPECT_EQ(read_identity(c, identity, found), cfg::Result::missing) << what;
        EXPECT_EQ(flags(found), flags(expected)) << what;
        // Takes the file's value where the flag is expected and the starting value where it is
        // not. The single comparison below then checks two things: found members were read, and
        // the others were left alone.
        const auto pick = [](bool f, auto read, auto unread) { return f ? read : unread; };
        const cfg::Identity kept{
            .id = pick(expected.id, whole.id, UNREAD_IDENTITY.id),
            .type = pick(expected.type, whole.type, UNREAD_IDENTITY.type),
            .cicle_num = pick(expected.cicle_num, whole.cicle_num, UNREAD_IDENTITY.cicle_num),
            .pr6 = pick(expected.pr6, whole.pr6, UNREAD_IDENTITY.pr6),
            .filter_freq =
                pick(expected.filter_freq, whole.filter_freq, UNREAD_IDENTITY.filter_freq),
            .fw = pick(expected.fw, whole.fw, UNREAD_IDENTITY.fw),
            .hw = pick(expected.hw, whole.hw, UNREAD_IDENTITY.hw),
            .serial = pick(expected.serial, whole.serial, UNREAD_IDENTITY.serial)};
        EXPECT_EQ(fields(identity), fields(kept)) << what;
    }
}

// The calibration read stops at the first missing table, the tables before it read.
TEST(SatCfgRecords, CalibrationReadStopsAtTheFirstMissingTable) {
    const Dir d;
    const std::string ai = golden("sat_0_1.cfg");
    const cfg::Calibration whole = ai_input().calibration();

    cfg::Calibration k = unread_calibration();
    // The temporary Stored lives until the end of the whole call, so the reference to its c is
    // valid while read_calibration works on it. CAL_MODE_2 is the second cal table: offset and
    // cal[0] are read before it, while cal[1] and fune keep -7.
    EXPECT_EQ(
        read_calibration(Stored(d, "sat_0_1.cfg", edited(ai, "CAL_MODE_2", "CAL_MODE_X")).c, k),
        cfg::Result::missing);
    EXPECT_EQ(k.offset, whole.offset);
    EXPECT_EQ(k.cal[0], whole.cal[0]);
    EXPECT_EQ(k.cal[1], unread_calibration().cal[1]);
    EXPECT_EQ(k.fune, unread_calibration().fune);

    // A relay file has no CALIBRATION group, so it gets the same answer as an AI file that has
    // lost its own.
    for (const auto& [what, text] :
         {std::pair{"no CALIBRATION", edited(ai, "CALIBRATION :", "CALIBRATIOX :")},
          std::pair{"an OUT file", golden("sat_15_3.cfg")}}) {
        // The reads before this one left values in k, so it is reset for each text.
        k = unread_calibration();
        EXPECT_EQ(read_calibration(Stored(d, "sat_0_1.cfg", text).c, k), cfg::Result::missing)
            << what;
        EXPECT_EQ(k.offset, unread_calibration().offset) << what;
    }
}

// ---- The panel's readers

TEST(SatCfgPanelRead, EachTypeReadsBack) {
    const Dir d;
    for (const char* name : {"sat_0_1.cfg", "sat_5_2.cfg", "sat_15_3.cfg"}) d.put_golden(name);

    const PanelRead ai(d.path(), "0", 1);
    EXPECT_EQ(ai.result, 0);
    EXPECT_STREQ(ai.short_descr.data(), "Sat AI");
    EXPECT_STREQ(ai.descr.data(), "AI Type");
    // Twelve cells are filled and the last five are left alone. Cells 6 and 7 now hold the
    // serial's decimal digits, 00042 split into "00" and "042", while on input they are its high
    // and low byte. Cells that were read can therefore not go back into identity_record: "65" and
    // "535" would give 65 * 256 + 23 = 16663 and not 65535.
    EXPECT_THAT(texts(ai.details), ElementsAre("1", "2", "3", "4", "5", "6", "00", "042", "1", "16",
                                               "77", "50", "xxx", "xxx", "xxx", "xxx", "xxx"));
    EXPECT_EQ(texts(ai.labels), AI_LABELS);

    const PanelRead pt100(d.path(), "5", 2);
    EXPECT_EQ(pt100.result, 0);
    EXPECT_STREQ(pt100.descr.data(), "PT100 Type, \"kiln\" \\ line 2");
    EXPECT_THAT(texts(pt100.details),
                ElementsAre("1", "0", "7", "2", "1", "0", "32", "768", "2", "8", "0", "60", "xxx",
                            "xxx", "xxx", "xxx", "xxx"));
    EXPECT_THAT(texts(pt100.labels), ElementsAre("T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8"));

    // A relay satellite's labels come with its relay settings, not here.
    const PanelRead out(d.path(), "15", 3);
    EXPECT_EQ(out.result, 0);
    EXPECT_STREQ(out.short_descr.data(), "Sat OUT");
    EXPECT_THAT(texts(out.details), ElementsAre("3", "1", "4", "1", "0", "2", "65", "535", "3", "2",
                                                "0", "50", "xxx", "xxx", "xxx", "xxx", "xxx"));
    EXPECT_EQ(texts(out.labels),
              std::vector<std::string>(CHANNELS, std::string(LABEL_CELL - 1, 'x')));

    LabelCells labels = dirty<CHANNELS, LABEL_CELL>();
    EXPECT_EQ(read_sat_conf_file_label(0, 1, labels, d.path()), 0);
    EXPECT_EQ(texts(labels), AI_LABELS);
    // Unlike the read above, this function also gives a relay file's labels. The cells still hold
    // the AI labels at this point, so the check shows that all eight were replaced.
    EXPECT_EQ(read_sat_conf_file_label(15, 3, labels, d.path()), 0);
    EXPECT_THAT(texts(labels), ElementsAre("Relay 1", "Relay 2", "Relay 3", "Relay 4", "Relay 5",
                                           "Relay 6", "Relay 7", "Relay 8"));
}

TEST(SatCfgPanelRead, RelaySettingsAsText) {
    const Dir d;
    d.put_golden("sat_15_3.cfg");
    // Checks two steps in one: the numbers and events read into the record, and the text that
    // relay_cells makes of them for the page.
    const PanelRelay r(d.path(), 15, 3);
    EXPECT_EQ(r.result, 0);
    EXPECT_THAT(texts(r.db_fw), ElementsAre("2", "1", "0"));
    EXPECT_THAT(texts(r.db_hw), ElementsAre("1", "0", "3"));
    EXPECT_THAT(texts(r.ch_enable), ElementsAre("1", "1", "0", "1", "0", "0", "0", "1"));
    EXPECT_THAT(texts(r.deactivation_status), ElementsAre("0", "1", "0", "0", "0", "0", "0", "0"));
    EXPECT_THAT(texts(r.last_status), ElementsAre("1", "0", "0", "0", "0", "0", "0", "1"));
    EXPECT_THAT(texts(r.status_type), ElementsAre("0", "1", "2", "0", "0", "0", "0", "0"));
    EXPECT_THAT(texts(r.attiv_delay), ElementsAre("0", "5", "999", "0", "0", "0", "0", "1"));
    EXPECT_THAT(texts(r.attiv_delay_ut), ElementsAre("1", "1", "2", "1", "1", "1", "1", "3"));
    EXPECT_THAT(texts(r.attiv_timer), ElementsAre("0", "10", "0", "0", "0", "0", "0", "0"));
    EXPECT_THAT(texts(r.attiv_timer_ut), ElementsAre("1", "1", "1", "1", "1", "1", "1", "1"));
    EXPECT_THAT(texts(r.disattiv_delay), ElementsAre("0", "0", "3", "0", "0", "0", "0", "0"));
    EXPECT_THAT(texts(r.disattiv_delay_ut), ElementsAre("1", "2", "1", "1", "1", "1", "1", "1"));
    EXPECT_EQ(half(r.att, 0, 0), "/var/www/plug-in/others/door -o 1");
    EXPECT_EQ(half(r.att, 0, 1), "Door open");
    EXPECT_EQ(half(r.att, 1, 1), "Alarm \"high\"");
    EXPECT_EQ(half(r.disatt, 0, 1), "Door closed");
    // Channel 7 has no event; its placeholder comes back as ordinary text, with no special
    // treatment.
    EXPECT_EQ(half(r.disatt, 7, 0), "N.A.");
    EXPECT_EQ(texts(r.labels)[7], "Relay 8");
}

// A missing setting: "--" for a description, the cell kept for a detail, -2 for a required one
// with the cells before it filled.
TEST(SatCfgPanelRead, MissingSettings) {
    const Dir d;
    const std::string ai = golden("sat_0_1.cfg");

    d.put("sat_0_1.cfg", edited(ai, "LABELS =", "LABELX ="));
    // The labels are looked for after the descriptions and details, so these are already in their
    // cells when the read ends with -2.
    const PanelRead no_labels(d.path(), "0", 1);
    EXPECT_EQ(no_labels.result, -2);
    EXPECT_STREQ(no_labels.short_descr.data(), "Sat AI");
    EXPECT_EQ(texts(no_labels.details)[7], "042");
    EXPECT_EQ(texts(no_labels.labels)[0], std::string(LABEL_CELL - 1, 'x'));

    d.put("sat_5_2.cfg", edited(golden("sat_5_2.cfg"), "SHORT_DESCRIPTION", "SHORT_DESCRIPTIOX"));
    const PanelRead no_short(d.path(), "5", 2);
    EXPECT_EQ(no_short.result, 0);
    EXPECT_STREQ(no_short.short_descr.data(), "--");

    d.put("sat_0_1.cfg", edited(edited(ai, "  HW =", "  HX ="), "  PR6 =", "  PR7 ="));
    // HW is required and PR6 is not. Cells 6 and 7 stay as they were although SN is in the file:
    // the read ends at HW, before the serial, with the type, cicle_num and filter_freq already
    // filled in.
    const PanelRead no_hw(d.path(), "0", 1);
    EXPECT_EQ(no_hw.result, -2);
    EXPECT_THAT(texts(no_hw.details),
                ElementsAre("1", "2", "3", "xxx", "xxx", "xxx", "xxx", "xxx", "1", "16", "xxx",
                            "50", "xxx", "xxx", "xxx", "xxx", "xxx"));

    d.put("sat_0_1.cfg",
          edited(edited(ai, "DETAILS :", "DETAILX :"), "DESCRIPTION = \"AI", "X = \"AI"));
    // The descriptions stand outside the DETAILS group, so they are dealt with before its absence
    // ends the read: one is read, the other, renamed too, becomes "--".
    const PanelRead no_details(d.path(), "0", 1);
    EXPECT_EQ(no_details.result, -2);
    EXPECT_STREQ(no_details.short_descr.data(), "Sat AI");
    EXPECT_STREQ(no_details.descr.data(), "--");
    EXPECT_EQ(texts(no_details.details)[0], "xxx");

    // No serial: cells 6 and 7 as they were.
    d.put("sat_0_1.cfg", edited(ai, "  SN =", "  SX ="));
    const PanelRead no_sn(d.path(), "0", 1);
    EXPECT_EQ(no_sn.result, 0);
    EXPECT_EQ(texts(no_sn.details)[6], "xxx");
}

// An older file's signed serial shows as the unsigned number; an unreadable one as stored.
TEST(SatCfgPanelRead, SerialSplitForDisplay) {
    const Dir d;
    const std::string ai = golden("sat_0_1.cfg");
    // A valid serial is first turned into its five digits and then split after the second: 1
    // becomes 00001 and shows as "00" and "001". A text that is no serial is split by position
    // behind "QM-DEV" instead, so "abcdefgh" shows as "ab" and "cde", and a text that ends earlier
    // gives two empty cells.
    const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
        {"QM-DEV-32768", "32", "768"},
        {"QM-DEV01234", "01", "234"},
        {"QM-DEVabcdefgh", "ab", "cde"},
        {"QM-DEV1", "00", "001"},
        {"QM", "", ""}};
    for (const auto& [sn, cell6, cell7] : cases) {
        d.put("sat_0_1.cfg", edited(ai, "\"QM-DEV00042\"", std::string("\"") + sn + "\""));
        const PanelRead r(d.path(), "0", 1);
        EXPECT_EQ(r.result, 0) << sn;
        EXPECT_EQ(texts(r.details)[6], cell6) << sn;
        EXPECT_EQ(texts(r.details)[7], cell7) << sn;
    }
}

TEST(SatCfgPanelRead, RelayMissingSettings) {
    const Dir d;
    const std::string out = golden("sat_15_3.cfg");

    d.put("sat_15_3.cfg", edited(out, "DB_HW", "DB_HX"));
    const PanelRelay no_hw(d.path(), 15, 3);
    EXPECT_EQ(no_hw.result, 0);
    // A missing DB_HW shows as zeros and not as the -7 the record started with, and the read still
    // succeeds.
    EXPECT_THAT(texts(no_hw.db_hw), ElementsAre("0", "0", "0"));

    d.put("sat_15_3.cfg", edited(out, "EXTRA_DETAILS", "EXTRA_DETAILX"));
    const PanelRelay no_extra(d.path(), 15, 3);
    // The versions belong to the EXTRA_DETAILS group. Without it the read fails, and db_fw keeps
    // its starting value.
    EXPECT_EQ(no_extra.result, -2);
    EXPECT_EQ(no_extra.record->db_fw[0], -7);

    d.put("sat_15_3.cfg", edited(out, "RELE_STATUS_TYPE", "RELE_STATUS_TYPX"));
    const PanelRelay no_status_type(d.path(), 15, 3);
    EXPECT_EQ(no_status_type.result, -2);
    // RELE_LAST_STATUS is read before the missing RELE_STATUS_TYPE, so its values are in the
    // record in spite of the -2.
    EXPECT_EQ(no_status_type.record->channels.rele_last_status[0], 1);
    EXPECT_EQ(no_status_type.record->channels.rele_status_type[0], -7);

    d.put("sat_15_3.cfg", edited(out, "LABELS", "LABELX"));
    const PanelRelay no_labels(d.path(), 15, 3);
    EXPECT_EQ(no_labels.result, -2);
    // The events are read before the labels, so they are there even though the read failed.
    EXPECT_EQ(half(no_labels.disatt, 0, 1), "Door closed");
    EXPECT_EQ(texts(no_labels.labels)[0], std::string(LABEL_CELL - 1, 'x'));

    // The labels reader of the linear plug-in.
    LabelCells labels{};
    // The two failures differ: -2 is a file without the setting, and -1 on the next line is no
    // file for index 14.
    EXPECT_EQ(read_sat_conf_file_label(15, 3, labels, d.path()), -2);
    EXPECT_EQ(read_sat_conf_file_label(14, 3, labels, d.path()), -1);
}

// ---- The daemon's readers

TEST(SatCfgDaemonRead, StoredSerial) {
    const Dir d;
    for (const char* name : {"sat_0_1.cfg", "sat_5_2.cfg", "sat_15_3.cfg"}) d.put_golden(name);
    int serial = -1;
    // serial starts at -1, a value no stored serial can have, so each check shows that the call
    // really wrote it.
    EXPECT_EQ(read_sat_config_serial(0, 1, &serial, d.path()), 0);
    EXPECT_EQ(serial, 42);
    EXPECT_EQ(read_sat_config_serial(5, 2, &serial, d.path()), 0);
    EXPECT_EQ(serial, 32768);
    EXPECT_EQ(read_sat_config_serial(15, 3, &serial, d.path()), 0);
    EXPECT_EQ(serial, 65535);

    // The serial the daemon compares with the module's, and never a number it did not read.
    const std::string ai = golden("sat_0_1.cfg");
    // Each failure sets the serial to 0, so the -1 from before the call does not survive. The sign
    // and the free count of digits follow the rules of sat_serial_value: "QM-DEV0004" is 4.
    const std::vector<std::tuple<const char*, std::string, int, int>> cases = {
        {"QM-DEV01234", edited(ai, "QM-DEV00042", "QM-DEV01234"), 0, 1234},
        {"older signed", edited(ai, "QM-DEV00042", "QM-DEV-32768"), 0, 32768},
        {"four digits", edited(ai, "QM-DEV00042", "QM-DEV0004"), 0, 4},
        {"not digits", edited(ai, "QM-DEV00042", "QM-DEV4x"), -2, 0},
        {"beyond 16 bits", edited(ai, "QM-DEV00042", "QM-DEV70000"), -2, 0},
        {"a number", edited(ai, "\"QM-DEV00042\"", "42"), -2, 0},
        {"no SN", edited(ai, "  SN =", "  SX ="), -2, 0},
        {"no DETAILS", edited(ai, "DETAILS :", "DETAILX :"), -2, 0}};
    for (const auto& [what, text, result, value] : cases) {
        d.put("sat_0_1.cfg", text);
        serial = -1;
        EXPECT_EQ(read_sat_config_serial(0, 1, &serial, d.path()), result) << what;
        EXPECT_EQ(serial, value) << what;
    }
    serial = -1;
    // No file for index 1: the result is -1 instead of -2, and the serial is set to 0 here as
    // well.
    EXPECT_EQ(read_sat_config_serial(1, 1, &serial, d.path()), -1);
    EXPECT_EQ(serial, 0);
}

TEST(SatCfgDaemonRead, RelaySettingsAsNumbers) {
    const Dir d;
    const std::string out = golden("sat_15_3.cfg");
    // Neither DB_HW nor LABELS is needed.
    d.put("sat_15_3.cfg", edited(edited(out, "DB_HW", "DB_HX"), "LABELS", "LABELX"));
    const DaemonRelay r(d.path(), 15, 3);
    EXPECT_EQ(r.result, 0);
    EXPECT_THAT(r.db_fw, ElementsAre(2, 1, 0));
    EXPECT_THAT(r.on_off, ElementsAre(1, 1, 0, 1, 0, 0, 0, 1));
    EXPECT_THAT(r.deactivation_status, ElementsAre(0, 1, 0, 0, 0, 0, 0, 0));
    EXPECT_THAT(r.last_status, ElementsAre(1, 0, 0, 0, 0, 0, 0, 1));
    EXPECT_THAT(r.status_type, ElementsAre(0, 1, 2, 0, 0, 0, 0, 0));
    EXPECT_THAT(r.att_delay, ElementsAre(0, 5, 999, 0, 0, 0, 0, 1));
    EXPECT_THAT(r.att_delay_ut, ElementsAre(1, 1, 2, 1, 1, 1, 1, 3));
    EXPECT_THAT(r.att_timer, ElementsAre(0, 10, 0, 0, 0, 0, 0, 0));
    EXPECT_THAT(r.att_timer_ut, ElementsAre(1, 1, 1, 1, 1, 1, 1, 1));
    EXPECT_THAT(r.disatt_delay, ElementsAre(0, 0, 3, 0, 0, 0, 0, 0));
    EXPECT_THAT(r.disatt_delay_ut, ElementsAre(1, 2, 1, 1, 1, 1, 1, 1));
    EXPECT_EQ(half(r.att, 0, 0), "/var/www/plug-in/others/door -o 1");
    EXPECT_EQ(half(r.disatt, 0, 1), "Door closed");

    // The short reader returns two of the relay arrays, the channel switches and the last status.
    // It gives -2 when the last status is missing, as the end of this test shows.
    ChannelInts on_off{}, last{};
    EXPECT_EQ(read_sat_conf_file_rele_parz(15, 3, on_off, last, d.path()), 0);
    EXPECT_THAT(on_off, ElementsAre(1, 1, 0, 1, 0, 0, 0, 1));
    EXPECT_THAT(last, ElementsAre(1, 0, 0, 0, 0, 0, 0, 1));

    d.put("sat_15_3.cfg", edited(out, "DB_FW", "DB_FX"));
    // The daemon's reader insists on DB_FW although it does without DB_HW.
    EXPECT_EQ(DaemonRelay(d.path(), 15, 3).result, -2);
    d.put("sat_15_3.cfg", edited(out, "  DISATT_DELAY_UT", "  DISATT_DELAY_UX"));
    // DISATT_DELAY is read before its missing DISATT_DELAY_UT, so the one holds the file's values
    // and the other its -7.
    const DaemonRelay partial(d.path(), 15, 3);
    EXPECT_EQ(partial.result, -2);
    EXPECT_THAT(partial.disatt_delay, ElementsAre(0, 0, 3, 0, 0, 0, 0, 0));
    EXPECT_THAT(partial.disatt_delay_ut, ElementsAre(-7, -7, -7, -7, -7, -7, -7, -7));
    d.put("sat_15_3.cfg", edited(out, "RELE_LAST_STATUS", "RELE_LAST_STATUX"));
    EXPECT_EQ(read_sat_conf_file_rele_parz(15, 3, on_off, last, d.path()), -2);
}

// ---- The panel's updaters

TEST(SatCfgPanelUpdate, DescriptionsAndLabels) {
    const Dir d;
    LabelCells labels{};
    decode_labels(numbered("New ").c_str(), labels);

    // AI: descriptions and labels, nothing else.
    d.put_golden("sat_0_1.cfg");
    ASSERT_EQ(update_sat_config_file_0("0", "1", "Tank", "Level, \"north\"", labels, d.path()), 0);
    // The expected text is the golden one with single strings exchanged, so a change to another
    // setting or to the layout would show too.
    std::string expected = golden("sat_0_1.cfg");
    expected = edited(expected, "\"Sat AI\"", "\"Tank\"");
    // The quotes of the new description stand escaped in the file.
    expected = edited(expected, "\"AI Type\"", "\"Level, \\\"north\\\"\"");
    for (int c = 1; c <= 8; ++c)
        expected = edited(expected, "\"S1 - CH" + std::to_string(c) + "\"",
                          "\"New " + std::to_string(c) + "\"");
    EXPECT_EQ(d.read("sat_0_1.cfg"), expected);

    // _1 on an AI file: the same change.
    d.put_golden("sat_0_1.cfg");
    auto relay = out_input();
    // With index 0 and type 1 the relay updater meets a file that has no relay settings. It saves
    // the descriptions and labels, and the relay values handed over with them are dropped.
    relay.s_id = "0";
    relay.short_descr = "Tank";
    relay.descr = "Level, \"north\"";
    relay.labels = labels;
    ASSERT_EQ(relay.update(d.path(), "1"), 0);
    EXPECT_EQ(d.read("sat_0_1.cfg"), expected);

    // _0 keeps an OUT file's labels.
    d.put_golden("sat_15_3.cfg");
    // The description passed is the one already stored, so the short description is the only text
    // that may differ afterwards.
    ASSERT_EQ(update_sat_config_file_0("15", "3", "Pumps", "OUT Type", labels, d.path()), 0);
    EXPECT_EQ(d.read("sat_15_3.cfg"), edited(golden("sat_15_3.cfg"), "\"Sat OUT\"", "\"Pumps\""));
}

// _1 on an OUT file rewrites every relay and event setting: the result is the file that the
// generator makes of the same cells.
TEST(SatCfgPanelUpdate, RelaySettings) {
    const Dir d;
    d.put_golden("sat_15_3.cfg");
    // Each setting changed below differs from the golden file in at least one channel, so one that
    // the updater skipped would leave the two files unequal.
    auto in = out_input();
    in.short_descr = "Pumps";
    decode_arr_events_2car("0?0?1?1?1?1?1?1?", in.ch_enable);
    decode_arr_events_2car("1?1?1?1?1?1?1?0?", in.deactivation_status);
    decode_arr_events_2car("0?0?0?0?0?0?0?0?", in.last_status);
    decode_arr_events_2car("3?3?3?3?3?3?3?3?", in.status_type);
    decode_arr_events_4car("7?7?7?7?7?7?7?7?", in.attiv_delay);
    decode_arr_events_2car("2?2?2?2?2?2?2?2?", in.attiv_delay_ut);
    decode_arr_events_4car("8?8?8?8?8?8?8?8?", in.attiv_timer);
    decode_arr_events_2car("3?3?3?3?3?3?3?3?", in.attiv_timer_ut);
    decode_arr_events_4car("9?9?9?9?9?9?9?9?", in.disattiv_delay);
    decode_arr_events_2car("0?0?0?0?0?0?0?0?", in.disattiv_delay_ut);
    put_event(in.att, 7, "pump -on", "Pump on");
    put_event(in.disatt, 7, "pump -off", "Pump off");
    decode_labels(numbered("Pump ").c_str(), in.labels);
    ASSERT_EQ(in.update(d.path(), "3"), 0);
    const std::string updated = d.read("sat_15_3.cfg");

    // The generator uses the same file name, so it gets a directory of its own. That file is made
    // from nothing, while the updated one began as the golden file.
    const Dir fresh;
    ASSERT_EQ(in.generate(fresh.path()), 0);
    EXPECT_EQ(updated, fresh.read("sat_15_3.cfg"));
}

// All or nothing: a missing or malformed setting leaves the file byte for byte as it was.
TEST(SatCfgPanelUpdate, MissingSettingsLeaveTheFile) {
    const Dir d;
    const std::string ai = golden("sat_0_1.cfg");
    const std::string out = golden("sat_15_3.cfg");
    LabelCells labels{};
    const auto update_ai = [&] {
        return update_sat_config_file_0("0", "1", "S", "D", labels, d.path());
    };
    const auto update_out = [&] { return out_input().update(d.path(), "3"); };
    // The settings are broken by name, by length or by kind, and some come late in the update,
    // when others may already have been changed in memory. The piece for DISATT.LABEL includes
    // "Door closed" because the ATT group has a LABEL too.
    const std::vector<std::tuple<const char*, std::string, std::function<int()>>> cases = {
        {"no DESCRIPTION", edited(ai, "\nDESCRIPTION", "\nDESCRIPTIOX"), update_ai},
        {"no LABELS", edited(ai, "LABELS", "LABELX"), update_ai},
        {"7 labels", edited(ai, ", \"S1 - CH8\"", ""), update_ai},
        {"SHORT_DESCRIPTION a number", edited(ai, "\"Sat AI\"", "5"), update_ai},
        {"no OUT labels", edited(out, "LABELS", "LABELX"), update_out},
        {"no DISATT.LABEL",
         edited(out, "    LABEL = [ \"Door closed\"", "    LABEX = [ \"Door closed\""), update_out},
        {"7 RELE_LAST_STATUS",
         edited(out, "RELE_LAST_STATUS = [ 1, 0, 0, 0, 0, 0, 0, 1 ]",
                "RELE_LAST_STATUS = [ 1, 0, 0, 0, 0, 0, 0 ]"),
         update_out},
        {"no EVENTS", edited(out, "EVENTS :", "EVENTX :"), update_out},
    };
    for (const auto& [what, text, update] : cases) {
        // The short description tells a relay text from an AI one. The name has to match the file
        // that the case's update opens.
        const std::string name =
            text.find("Sat OUT") != std::string::npos ? "sat_15_3.cfg" : "sat_0_1.cfg";
        d.put(name, text);
        EXPECT_EQ(update(), -2) << what;
        EXPECT_EQ(d.read(name), text) << what;
    }
}

// ---- The daemon's rewrite of identity and calibration

// Rewriting a file with another module's payloads gives the file generated for that module:
// identity and calibration changed, descriptions, labels and relay settings kept.
TEST(SatCfgDaemonUpdate, EachTypeBecomesTheNewModule) {
    // Turns the panel's cells into the bytes a module would send. The "0" in front makes an empty
    // cell read as 0, where stoi would throw, and the cast takes 384 as 128, as the panel's own
    // conversion does.
    const auto payload = [](const DetailsCells& cells) {
        Payload p{};
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<std::uint8_t>(std::stoi("0" + text_of(cells[i])));
        return p;
    };
    // The flat list becomes one payload per mode: cell i goes to page i / TABLE_CELLS, place i %
    // TABLE_CELLS.
    const auto pages = [](const TableCells& cells) {
        std::array<Payload, TABLE_MODES> p{};
        for (std::size_t i = 0; i < cells.size(); ++i)
            p[i / TABLE_CELLS][i % TABLE_CELLS] =
                static_cast<std::uint8_t>(std::stoi(text_of(cells[i])));
        return p;
    };
    // For the shorter lists: the cells fill the front of the payload and the rest stays 0. No cell
    // may be empty here, because stoi throws on an empty text.
    const auto bytes = [](const auto& cells) {
        Payload p{};
        for (std::size_t i = 0; i < cells.size(); ++i)
            p[i] = static_cast<std::uint8_t>(std::stoi(text_of(cells[i])));
        return p;
    };

    // Runs both ways, PT100 values into an AI file and AI values into a PT100 file, so neither set
    // of values can pass just because it was there already.
    for (const auto& [old_module, new_module] :
         {std::pair{ai_input(), pt100_input()}, std::pair{pt100_input(), ai_input()}}) {
        // The same index and type, another module.
        auto replaced = new_module;
        replaced.s_id = old_module.s_id;
        replaced.short_descr = old_module.short_descr;
        replaced.descr = old_module.descr;
        replaced.labels = old_module.labels;
        // Cell 8 is the type. It belongs to the file's name and stays with the old module, while
        // the rest of the identity comes from the new one.
        replaced.details[8] = old_module.details[8];
        const Dir before, after;
        ASSERT_EQ(old_module.generate(before.path()), 0);
        ASSERT_EQ(replaced.generate(after.path()), 0);
        const int id = std::stoi(old_module.s_id);
        const int type = std::stoi(text_of(old_module.details[8]));
        // Rewrites the file in before; after holds the file generated directly for the new module.
        // The last two payloads are DB_FW and DB_HW, passed empty for an analog module.
        EXPECT_EQ(update_sat_config_file(id, type, payload(replaced.details),
                                         pages(replaced.offset), pages(replaced.cal),
                                         bytes(replaced.cal_ref), bytes(replaced.rotomedia),
                                         bytes(replaced.fune), Payload{}, Payload{}, before.path()),
                  0);
        const std::string name = "sat_" + old_module.s_id + "_" + std::to_string(type) + ".cfg";
        EXPECT_EQ(before.read(name), after.read(name)) << name;
    }

    const Dir before, after;
    const RelayOutput old_module = out_input();
    RelayOutput replaced = old_module;
    // Cell 8 stays 3, so the file keeps its name. The bytes 0 and 1 make the new serial 1, and all
    // the other identity numbers change as well.
    decode_details("9?8?7?6?5?4?0?1?3?4?5?60?", replaced.details);
    decode_arr_events_4car("5?6?7?", replaced.db_fw);
    decode_arr_events_4car("8?9?10?", replaced.db_hw);
    ASSERT_EQ(old_module.generate(before.path()), 0);
    ASSERT_EQ(replaced.generate(after.path()), 0);
    // A relay file has no calibration, so the tables are passed empty. The call still has to
    // succeed and must not look for them in the file.
    const std::array<Payload, TABLE_MODES> none{};
    EXPECT_EQ(update_sat_config_file(15, 3, payload(replaced.details), none, none, Payload{},
                                     Payload{}, Payload{}, bytes(replaced.db_fw),
                                     bytes(replaced.db_hw), before.path()),
              0);
    EXPECT_EQ(before.read("sat_15_3.cfg"), after.read("sat_15_3.cfg"));
}

TEST(SatCfgDaemonUpdate, MissingSettingsLeaveTheFile) {
    const Dir d;
    const std::string ai = golden("sat_0_1.cfg");
    const std::string out = golden("sat_15_3.cfg");
    // All payloads are zero while the stored numbers are not, so a write that got through would
    // change the file and be seen below.
    const std::array<Payload, TABLE_MODES> pages{};
    const auto update = [&](int index, int type) {
        return update_sat_config_file(index, type, Payload{}, pages, pages, Payload{}, Payload{},
                                      Payload{}, Payload{}, Payload{}, d.path());
    };
    // The rewrite is stricter than the panel's read, which accepts a file without SN. Here a
    // missing SN or an ID of another kind refuses the whole update.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no FUNE", edited(ai, "FUNE", "FUNX")},
        {"7 CAL_REF elements",
         edited(ai, "CAL_REF = [ 10, 1, 20, 2, 30, 3 ]", "CAL_REF = [ 10, 1, 20, 2, 30 ]")},
        {"ID a string", edited(ai, "  ID = 0;", "  ID = \"0\";")},
        {"no SN", edited(ai, "  SN =", "  SX =")},
        {"no CALIBRATION", edited(ai, "CALIBRATION", "CALIBRATIOX")},
        {"no DB_FW", edited(out, "DB_FW", "DB_FX")},
    };
    for (const auto& [what, text] : cases) {
        const bool is_out = text.find("Sat OUT") != std::string::npos;
        const std::string name = is_out ? "sat_15_3.cfg" : "sat_0_1.cfg";
        d.put(name, text);
        EXPECT_EQ(is_out ? update(15, 3) : update(0, 1), -2) << what;
        EXPECT_EQ(d.read(name), text) << what;
    }
    // DB_HW is written only where it is.
    d.put("sat_15_3.cfg", edited(out, "DB_HW", "DB_HX"));
    // The update succeeds without DB_HW and does not add one: the renamed setting keeps 1, 0, 3,
    // while DB_FW takes the zeros of the payload.
    EXPECT_EQ(update(15, 3), 0);
    EXPECT_THAT(d.read("sat_15_3.cfg"), HasSubstr("DB_HX = [ 1, 0, 3 ];"));
    EXPECT_THAT(d.read("sat_15_3.cfg"), HasSubstr("DB_FW = [ 0, 0, 0 ];"));
}

// ---- Bad files

namespace {

// Every reader and updater on the files of index 0 (one per type).
std::vector<std::pair<const char*, std::function<int(const std::string&)>>> every_operation() {
    // labels and relay are static because the functions in the list use them after this one has
    // returned; a plain local would be gone by then. Static objects need no capture in the
    // lambdas.
    static LabelCells labels{};
    static const RelayOutput relay = [] {
        RelayOutput r = out_input();
        // Index 0, so that the three files sat_0_1.cfg to sat_0_3.cfg serve all the operations.
        r.s_id = "0";
        return r;
    }();
    return {
        {"panel read", [](const std::string& dir) { return PanelRead(dir, "0", 1).result; }},
        {"labels",
         [](const std::string& dir) { return read_sat_conf_file_label(0, 1, labels, dir); }},
        {"panel relay", [](const std::string& dir) { return PanelRelay(dir, 0, 3).result; }},
        {"serial",
         [](const std::string& dir) {
             int serial = 0;
             return read_sat_config_serial(0, 2, &serial, dir);
         }},
        {"daemon relay", [](const std::string& dir) { return DaemonRelay(dir, 0, 3).result; }},
        {"relay parz",
         [](const std::string& dir) {
             ChannelInts a{}, b{};
             return read_sat_conf_file_rele_parz(0, 3, a, b, dir);
         }},
        {"update_0",
         [](const std::string& dir) {
             return update_sat_config_file_0("0", "2", "S", "D", labels, dir);
         }},
        {"update_1", [](const std::string& dir) { return relay.update(dir, "3"); }},
        {"daemon update",
         [](const std::string& dir) {
             const std::array<Payload, TABLE_MODES> pages{};
             return update_sat_config_file(0, 1, Payload{}, pages, pages, Payload{}, Payload{},
                                           Payload{}, Payload{}, Payload{}, dir);
         }},
    };
}

}  // namespace

TEST(SatCfgBadFiles, EveryOperation) {
    const std::string big_garbage(1 << 20, '{');
    // -1 stands for a file that does not parse, -2 for one that parses but lacks a setting. An
    // empty text is valid libconfig without settings, hence -2. The binary text is given with its
    // length, 5, because its first byte is zero and would otherwise end it.
    const std::vector<std::tuple<const char*, std::string, int>> cases = {
        {"not libconfig", "DETAILS : { ID = 0; \n", -1},
        {"binary", std::string("\x00\xff\x01=;", 5), -1},
        {"1 MB of garbage", big_garbage, -1},
        {"empty", "", -2},
        {"only a version", "VERSION = \"1.0\";\n", -2},
        {"groups of other kinds", "DETAILS = 5;\nEXTRA_DETAILS = [ 1 ];\nRELE_CH_ON_OFF = \"1\";\n",
         -2},
    };
    for (const auto& [what, text, result] : cases) {
        const Dir d;
        for (const char* name : {"sat_0_1.cfg", "sat_0_2.cfg", "sat_0_3.cfg"}) d.put(name, text);
        for (const auto& [op, run] : every_operation()) {
            EXPECT_EQ(run(d.path()), result) << what << ", " << op;
            // Checked after each operation, updaters included, so a failed update cannot change
            // the text that the next one meets.
            for (const char* name : {"sat_0_1.cfg", "sat_0_2.cfg", "sat_0_3.cfg"})
                EXPECT_EQ(d.read(name), text) << what << ", " << op;
        }
    }
    // No file at all, or a name that is not a file.
    const Dir d;
    // The type 1 name is a directory, and for types 2 and 3 there is nothing at all. Each
    // operation meets one of the two cases, and both have to give -1.
    std::filesystem::create_directory(d.path() + "/sat_0_1.cfg");
    for (const auto& [op, run] : every_operation()) EXPECT_EQ(run(d.path()), -1) << op;
}

// Wrong kinds read as missing: an optional detail keeps its cell, a required one gives -2.
TEST(SatCfgBadFiles, WrongKinds) {
    const Dir d;
    const std::string ai = golden("sat_0_1.cfg");
    d.put("sat_0_1.cfg", edited(ai, "  TYPE = 1;", "  TYPE = \"1\";"));
    const PanelRead string_type(d.path(), "0", 1);
    EXPECT_EQ(string_type.result, 0);
    EXPECT_EQ(texts(string_type.details)[8], "xxx");

    d.put("sat_0_1.cfg", edited(ai, "FW = [ 1, 2, 3 ]", "FW = [ \"1\", \"2\", \"3\" ]"));
    EXPECT_EQ(PanelRead(d.path(), "0", 1).result, -2);
    // In libconfig parentheses make a list and brackets an array. The numbers are the same, but
    // the reader accepts only the array.
    d.put("sat_0_1.cfg", edited(ai, "FW = [ 1, 2, 3 ]", "FW = ( 1, 2, 3 )"));
    EXPECT_EQ(PanelRead(d.path(), "0", 1).result, -2);
    // An array that is too long is refused as well; the first three elements are not taken out of
    // it.
    d.put("sat_0_1.cfg", edited(ai, "FW = [ 1, 2, 3 ]", "FW = [ 1, 2, 3, 4 ]"));
    EXPECT_EQ(PanelRead(d.path(), "0", 1).result, -2);

    const std::string out = golden("sat_15_3.cfg");
    d.put("sat_15_3.cfg", edited(out, "RELE_CH_ON_OFF = [ 1, 1, 0, 1, 0, 0, 0, 1 ]",
                                 "RELE_CH_ON_OFF = [ 1, 1, 0, 1, 0, 0, 0 ]"));
    // Both readers refuse seven elements instead of making up a value for the eighth channel.
    EXPECT_EQ(PanelRelay(d.path(), 15, 3).result, -2);
    EXPECT_EQ(DaemonRelay(d.path(), 15, 3).result, -2);
}

// Texts longer than their cells are cut; numbers outside their ranges come back as stored (as
// far as a cell holds them).
TEST(SatCfgBadFiles, OverlongTextsAndOutOfRangeValues) {
    const Dir d;
    // A file of 1 MB; libconfig takes time quadratic in a string's length, so only one string
    // is that long.
    const std::string huge(1 << 20, 'a');
    const std::string long_text(5000, 'a');
    d.put("sat_0_1.cfg", edited(edited(golden("sat_0_1.cfg"), "\"AI Type\"", "\"" + huge + "\""),
                                "\"S1 - CH3\"", "\"" + long_text + "\""));
    const PanelRead ai(d.path(), "0", 1);
    // Cutting a text is no failure: the result stays 0, and each cell keeps its size less one,
    // with the last byte left for the terminator.
    EXPECT_EQ(ai.result, 0);
    EXPECT_EQ(std::string(ai.descr.data()), std::string(DESCR_SIZE - 1, 'a'));
    EXPECT_EQ(texts(ai.labels)[2], std::string(LABEL_CELL - 1, 'a'));

    std::string out = golden("sat_15_3.cfg");
    out = edited(out, "\"Door open\"", "\"" + long_text + "\"");
    out = edited(out, "\"Sat OUT\"", "\"" + long_text + "\"");
    // The numbers are part of the piece because "ATT_DELAY" is also the end of the name
    // DISATT_DELAY; the name alone could match the wrong setting.
    out = edited(out, "ATT_DELAY = [ 0, 5, 999,", "ATT_DELAY = [ 5000, -5, 999,");
    out = edited(out, "ATT_DELAY_UT = [ 1, 1, 2,", "ATT_DELAY_UT = [ 9, -1, 2,");
    d.put("sat_15_3.cfg", out);
    const DaemonRelay daemon(d.path(), 15, 3);
    EXPECT_EQ(daemon.result, 0);
    // The long label is cut to its own half, so the program text in the other half, checked next,
    // stays whole.
    EXPECT_EQ(half(daemon.att, 0, 1), std::string(EVENT_HALF - 1, 'a'));
    EXPECT_EQ(half(daemon.att, 0, 0), "/var/www/plug-in/others/door -o 1");
    EXPECT_THAT(daemon.att_delay, ElementsAre(5000, -5, 999, 0, 0, 0, 0, 1));
    EXPECT_THAT(daemon.att_delay_ut, ElementsAre(9, -1, 2, 1, 1, 1, 1, 3));
    const PanelRelay panel(d.path(), 15, 3);
    EXPECT_EQ(panel.result, 0);
    // The record holds 5000 and -1 in full, as the daemon's reader shows. The page's cells have
    // room for three characters and for one, so they show "500" and "-".
    EXPECT_THAT(texts(panel.attiv_delay), ElementsAre("500", "-5", "999", "0", "0", "0", "0", "1"));
    EXPECT_THAT(texts(panel.attiv_delay_ut), ElementsAre("9", "-", "2", "1", "1", "1", "1", "3"));
    const PanelRead head(d.path(), "15", 3);
    EXPECT_EQ(std::string(head.short_descr.data()), std::string(SHORT_DESCR_SIZE - 1, 'a'));
}

// ---- Concurrency

namespace {

// A writer process, stopped at the end of the test however the test ends.
struct Writer {
    pid_t pid;
    ~Writer() {
        // The pid is 0 in the child and -1 after a failed fork. kill would take 0 as the whole
        // process group and -1 as all processes it may signal, so neither must reach it.
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

}  // namespace

// The panel saving a page while the daemon reads the same file: every read finds a whole file,
// the one before or the one after a save.
TEST(SatCfgConcurrency, ReaderNeverSeesAPartialFile) {
    const Dir d;
    d.put_golden("sat_0_1.cfg");
    LabelCells labels{};
    decode_labels(numbered("S1 - CH").c_str(), labels);
    // Brings the file into state A before the writer starts. The golden file's own texts are
    // neither A nor B, and an early read of them would fail the checks in the loop.
    ASSERT_EQ(update_sat_config_file_0("0", "1", "A", std::string(4000, 'a'), labels, d.path()), 0);

    // Empties the stdio buffers before the fork, so that the child does not start with a copy of
    // output still waiting to be printed.
    std::fflush(nullptr);
    const Writer writer{::fork()};
    ASSERT_GE(writer.pid, 0);
    // The child leaves this branch only through _exit or by being killed. Going on would make it
    // run the reader's checks and the tests after them as a second process.
    if (writer.pid == 0) {
        for (unsigned long i = 1;; ++i) {
            // The file is in state A at the start, so the first save, with i = 1, writes B. The
            // short description and the 4000 letters of the description change together, which
            // lets the reader recognise a mixture of two saves.
            const bool b = (i % 2) == 1;
            if (update_sat_config_file_0("0", "1", b ? "B" : "A", std::string(4000, b ? 'b' : 'a'),
                                         labels, d.path()) != 0)
                ::_exit(1);
        }
    }
    int seen_a = 0;
    int seen_b = 0;
    // Reads at least 500 times and goes on until each state was seen 20 times, so that the reads
    // fall among many saves. The bound of 100000 ends the loop if one state does not turn up.
    for (int reads = 0; reads < 100000 && (reads < 500 || seen_a < 20 || seen_b < 20); ++reads) {
        const PanelRead r(d.path(), "0", 1);
        ASSERT_EQ(r.result, 0) << "read " << reads;
        const std::string short_descr = r.short_descr.data();
        ASSERT_TRUE(short_descr == "A" || short_descr == "B") << short_descr;
        // The letter must belong to the short description from the same read, over the full length
        // the cell can hold. Parts of two saves in one file would fail here.
        ASSERT_EQ(std::string(r.descr.data()),
                  std::string(DESCR_SIZE - 1, short_descr == "A" ? 'a' : 'b'));
        ASSERT_EQ(texts(r.labels), AI_LABELS);
        (short_descr == "A" ? seen_a : seen_b)++;
    }
    // With WNOHANG the call returns 0 while the child is still running. The child's pid would mean
    // that it has ended, which it does by itself only after a failed update.
    EXPECT_EQ(::waitpid(writer.pid, nullptr, WNOHANG), 0) << "the writer failed";
    EXPECT_GT(seen_a, 0);
    EXPECT_GT(seen_b, 0);
}
