// Fuzzing the satellite configuration files and the pages' token lists: one byte stream is at
// once a request argument for every parser and the text of a configuration file for every
// reader and updater. Whatever it holds, each must give its result code or its cut cells,
// without overrunning a cell, and an updater that refuses must leave the file as it was. The
// parsed cells then make a new satellite's records, as the panel makes them, and the file
// generated from them must read back as the same records and cells.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_work_dir.h"
#include "os/files.h"
#include "sat/cfg.h"
#include "satpanel/records.h"
#include "satpanel/tokens.h"

namespace {

using namespace omu;
using namespace omu::sat;

// The directory object is built on the first call and kept until the process exits, so the
// returned reference stays valid and every input works in the same directory.
const std::string& work_dir() {
    static const test::FuzzWorkDir dir("fuzz_sat_cfg");
    return dir.path();
}

// The search stops at W bytes. A cell filled to its edge without a terminator is therefore caught
// here, instead of the search running on into the next cell and finding that one's NUL.
template <std::size_t N, std::size_t W>
void check_terminated(const Cells<N, W>& cells) {
    for (const auto& cell : cells)
        if (std::memchr(cell.data(), '\0', W) == nullptr) std::abort();
}

void parse_all(const char* text) {
    DetailsCells details;
    TableCells table;
    CalRefCells cal_ref;
    RotomediaCells rotomedia;
    FuneCells fune;
    ChannelNumCells numbers;
    ChannelFlagCells flags;
    LabelCells labels;
    VersionCells versions;
    decode_details(text, details);
    decode_offset(text, table);
    // This check has to come before decode_cal, which writes the same table; a cell left open by
    // decode_offset could otherwise be hidden by the second decoder.
    check_terminated(table);
    decode_cal(text, table);
    decode_cal_ref(text, cal_ref);
    decode_rotomedia(text, rotomedia);
    decode_fune(text, fune);
    decode_modes(text, numbers);
    decode_labels(text, labels);
    decode_ch_disabled(text, numbers);
    decode_arr_events_4car(text, numbers);
    decode_arr_events_4car(text, versions);
    decode_arr_events_2car(text, flags);
    check_terminated(details);
    check_terminated(table);
    check_terminated(cal_ref);
    check_terminated(rotomedia);
    check_terminated(fune);
    check_terminated(numbers);
    check_terminated(flags);
    check_terminated(labels);
    check_terminated(versions);
}

void check_relay_cells(const satpanel::RelaySettings& r) {
    check_terminated(r.event_att);
    check_terminated(r.event_disatt);
    check_terminated(r.db_fw);
    check_terminated(r.db_hw);
    // The lists hold pointers, so no table is copied. Each list needs one element type, which is
    // why the flag tables and the number tables are walked separately.
    for (const auto* flags : {&r.ch_on_off, &r.deactivation_status, &r.last_status, &r.status_type,
                              &r.att_delay_ut, &r.att_timer_ut, &r.disatt_delay_ut})
        check_terminated(*flags);
    for (const auto* numbers : {&r.att_delay, &r.att_timer, &r.disatt_delay})
        check_terminated(*numbers);
}

// Cells are compared by what cell_text returns, not as raw arrays, so bytes that it leaves out of
// the text do not count as a difference.
template <std::size_t N, std::size_t W>
bool same(const Cells<N, W>& a, const Cells<N, W>& b) {
    for (std::size_t i = 0; i < N; ++i)
        if (cell_text(a[i]) != cell_text(b[i])) return false;
    return true;
}

// An event cell carries two texts, one from its start and one from EVENT_HALF. Each half is
// compared on its own, so a difference in the second text is seen even when the first ones agree.
template <std::size_t N, std::size_t W>
bool same_events(const Cells<N, W>& a, const Cells<N, W>& b) {
    for (std::size_t i = 0; i < N; ++i)
        for (const std::size_t half : {std::size_t{0}, EVENT_HALF})
            if (cell_text(std::span(a[i]).subspan(half, EVENT_HALF)) !=
                cell_text(std::span(b[i]).subspan(half, EVENT_HALF)))
                return false;
    return true;
}

// The event tables go through same_events and the other fields through their own ==. The round
// trip in generate_all checks only what is listed here, so a field added to the record needs a
// term here as well; the same holds for the two overloads below.
bool same(const cfg::Relay& a, const cfg::Relay& b) {
    const cfg::RelayChannels& x = a.channels;
    const cfg::RelayChannels& y = b.channels;
    return a.db_fw == b.db_fw && a.db_hw == b.db_hw && x.rele_ch_on_off == y.rele_ch_on_off &&
           x.rele_deactivation_status == y.rele_deactivation_status &&
           x.rele_last_status == y.rele_last_status && x.rele_status_type == y.rele_status_type &&
           x.att_delay == y.att_delay && x.att_delay_ut == y.att_delay_ut &&
           x.att_timer == y.att_timer && x.att_timer_ut == y.att_timer_ut &&
           x.disatt_delay == y.disatt_delay && x.disatt_delay_ut == y.disatt_delay_ut &&
           same_events(a.att, b.att) && same_events(a.disatt, b.disatt);
}

bool same(const cfg::Identity& a, const cfg::Identity& b) {
    return a.id == b.id && a.type == b.type && a.cicle_num == b.cicle_num && a.pr6 == b.pr6 &&
           a.filter_freq == b.filter_freq && a.fw == b.fw && a.hw == b.hw && a.serial == b.serial;
}

// Equality has no tolerance: a value that changes at all on its way through the file's text counts
// as a failure.
bool same(const cfg::Calibration& a, const cfg::Calibration& b) {
    return a.offset == b.offset && a.cal == b.cal && a.cal_ref == b.cal_ref &&
           a.rotomedia == b.rotomedia && a.fune == b.fune;
}

// A new satellite of each type saved from the request's cells at index 0: the file reads back
// as the records the panel made of the cells, and its labels as the label cells.
void generate_all(const char* text, const std::string& dir) {
    DetailsCells details;
    decode_details(text, details);
    satpanel::CalibrationCells k;
    decode_offset(text, k.offset);
    decode_cal(text, k.cal);
    decode_cal_ref(text, k.cal_ref);
    decode_rotomedia(text, k.rotomedia);
    decode_fune(text, k.fune);
    LabelCells labels;
    decode_labels(text, labels);
    // Being static, these cells still hold the previous input's values on entry. The tables that
    // check_relay_cells looks at are all written again below, before relay_record uses them.
    static satpanel::RelaySettings cells;
    decode_arr_events_4car(text, cells.db_fw);
    decode_arr_events_4car(text, cells.db_hw);
    for (auto* flags :
         {&cells.ch_on_off, &cells.deactivation_status, &cells.last_status, &cells.status_type,
          &cells.att_delay_ut, &cells.att_timer_ut, &cells.disatt_delay_ut})
        decode_arr_events_2car(text, *flags);
    for (auto* numbers : {&cells.att_delay, &cells.att_timer, &cells.disatt_delay})
        decode_arr_events_4car(text, *numbers);
    // The event texts are borrowed from the labels, with a different one in each half: channel 2
    // takes label 2 first and label 5 second, so swapped halves show up unless the two labels are
    // equal. CHANNELS must not exceed 8, because 7 - c is unsigned and would wrap to a huge index.
    for (std::size_t c = 0; c < CHANNELS; ++c)
        for (auto* events : {&cells.event_att, &cells.event_disatt}) {
            put_cell_text(std::span((*events)[c]).first(EVENT_HALF), cell_text(labels[c]));
            put_cell_text(std::span((*events)[c]).subspan(EVENT_HALF), cell_text(labels[7 - c]));
        }
    static cfg::Relay relay;
    satpanel::relay_record(cells, relay);
    // This is a view into labels[0], not a copy, so labels must stay unchanged until the last file
    // has been generated.
    const std::string_view descr = cell_text(labels[0]);

    for (const int type : {TYPE_AI, TYPE_PT100, TYPE_OUT}) {
        // The type replaces whatever the input put in this cell. Without it the record would carry
        // an arbitrary type and would not match the file that is opened below for this type.
        put_cell_text(details[8], std::to_string(type));
        const auto identity = satpanel::identity_record("0", details);
        if (!identity) std::abort();
        const cfg::Calibration calibration = satpanel::calibration_record(k);
        // An output satellite is saved with the relay record, the other two types with the
        // calibration record. The same text serves as both descriptions.
        const int made =
            type == TYPE_OUT
                ? genera_sat_config_file_1(descr, descr, *identity, relay, labels, dir)
                : genera_sat_config_file_0(descr, descr, *identity, calibration, labels, dir);
        if (made != 0) std::abort();

        SatConfig c;
        if (!c.read(*sat_cfg_path(0, type, dir))) std::abort();
        cfg::Identity read_back{};
        cfg::IdentityFound found;
        // The file was just generated from a valid record, so a refusal to read it is as much a
        // failure as a different value.
        if (read_identity(c, read_back, found) != cfg::Result::ok || !same(read_back, *identity))
            std::abort();
        LabelCells labels_back{};
        if (read_sat_conf_file_label(0, static_cast<std::uint8_t>(type), labels_back, dir) != 0 ||
            !same(labels_back, labels))
            std::abort();
        if (type == TYPE_OUT) {
            static cfg::Relay relay_back;
            if (read_relay(c, relay_back) != cfg::Result::ok || !same(relay_back, relay))
                std::abort();
            static satpanel::RelaySettings cells_back;
            // The record read back is also turned into cells again, to check that text which has
            // passed through a file still fits them.
            satpanel::relay_cells(relay_back, cells_back);
            check_relay_cells(cells_back);
        } else {
            cfg::Calibration calibration_back{};
            if (read_calibration(c, calibration_back) != cfg::Result::ok ||
                !same(calibration_back, calibration))
                std::abort();
        }
    }
}

void read_all(int type, const std::string& dir) {
    std::array<char, SHORT_DESCR_SIZE> short_descr{};
    std::array<char, DESCR_SIZE> descr{};
    DetailsCells details{};
    LabelCells labels{};
    const std::string id = "0";
    const std::string type_text = std::to_string(type);
    const auto t = static_cast<std::uint8_t>(type);
    // The result is ignored because arbitrary text may be accepted or refused. Either way the
    // buffers must hold terminated text; the descriptions start zeroed, so a last byte other than
    // NUL means one was filled to its edge.
    read_sat_config_file(id, t, short_descr, descr, details, labels, dir);
    if (short_descr.back() != '\0' || descr.back() != '\0') std::abort();
    check_terminated(details);
    check_terminated(labels);
    read_sat_conf_file_label(0, t, labels, dir);
    check_terminated(labels);

    static cfg::Relay relay;
    read_sat_conf_file_rele(0, type, relay, labels, dir);
    check_terminated(relay.att);
    check_terminated(relay.disatt);
    check_terminated(labels);
    static satpanel::RelaySettings cells;
    // The conversion runs even when the read above failed, so it must cope with a record that was
    // filled partly or kept from an earlier call.
    satpanel::relay_cells(relay, cells);
    check_relay_cells(cells);

    // Starting from -1 makes a reader that reports success without storing a number fail the range
    // check too.
    int serial = -1;
    if (read_sat_config_serial(0, type, &serial, dir) == 0 && (serial < 0 || serial > 65535))
        std::abort();
    read_sat_conf_file_rele(0, type, relay, dir);
    std::array<ChannelInts, 2> ints{};
    read_sat_conf_file_rele_parz(0, type, ints[0], ints[1], dir);

    // An updater that refuses leaves the file byte for byte.
    const std::string path = dir + "/sat_0_" + type_text + ".cfg";
    // Up to 2 MiB (1 << 21 bytes) are compared. The result is optional, so a file that vanished
    // during a refused update also counts as changed.
    const auto before = read_file_prefix(path, 1 << 21);
    if (update_sat_config_file_0(id, type_text, "S", "D", labels, dir) != 0) {
        if (read_file_prefix(path, 1 << 21) != before) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The copy adds the terminator the parsers need, as the fuzzer's data has none. They see the
    // text only up to the first NUL, while the file gets every byte: for the five bytes a, b, NUL,
    // c, d the parsers get "ab" and the file all five.
    const std::string text(reinterpret_cast<const char*>(data), size);
    parse_all(text.c_str());
    const std::string& dir = work_dir();
    for (const int type : {1, 2, 3}) {
        // Each type gets a fresh copy of the input, because the updater in read_all may rewrite
        // the file it is given.
        if (!write_file_atomic(dir + "/sat_0_" + std::to_string(type) + ".cfg", text)) std::abort();
        read_all(type, dir);
    }
    generate_all(text.c_str(), dir);
    return 0;
}
