// Fuzzing the satellite configuration files and the pages' token lists: one byte stream is at
// once a request argument for every parser and the text of a configuration file for every
// reader and updater. Whatever it holds, each must give its result code or its cut cells,
// without overrunning a cell, and an updater that refuses must leave the file as it was.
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
#include "satpanel/tokens.h"

namespace {

using namespace omu;
using namespace omu::sat;

const std::string& work_dir() {
    static const test::FuzzWorkDir dir("fuzz_sat_cfg");
    return dir.path();
}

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

void read_all(int type, const std::string& dir) {
    std::array<char, SHORT_DESCR_SIZE> short_descr{};
    std::array<char, DESCR_SIZE> descr{};
    DetailsCells details{};
    LabelCells labels{};
    const std::string id = "0";
    const std::string type_text = std::to_string(type);
    const auto t = static_cast<std::uint8_t>(type);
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

    int serial = -1;
    if (read_sat_config_serial(0, type, &serial, dir) == 0 && (serial < 0 || serial > 65535))
        std::abort();
    read_sat_conf_file_rele(0, type, relay, dir);
    std::array<ChannelInts, 2> ints{};
    read_sat_conf_file_rele_parz(0, type, ints[0], ints[1], dir);

    // An updater that refuses leaves the file byte for byte.
    const std::string path = dir + "/sat_0_" + type_text + ".cfg";
    const auto before = read_file_prefix(path, 1 << 21);
    if (update_sat_config_file_0(id, type_text, "S", "D", labels, dir) != 0) {
        if (read_file_prefix(path, 1 << 21) != before) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    parse_all(text.c_str());
    const std::string& dir = work_dir();
    for (const int type : {1, 2, 3}) {
        if (!write_file_atomic(dir + "/sat_0_" + std::to_string(type) + ".cfg", text)) std::abort();
        read_all(type, dir);
    }
    return 0;
}
