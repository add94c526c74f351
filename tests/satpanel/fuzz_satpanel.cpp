// The panel's command line from one byte stream: the first 16 bytes are the installed types,
// the rest the arguments split at line feeds. An accepted save goes through the token parsers
// of its layout, as the request would, without touching a file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sat/cells.h"
#include "satpanel/request.h"
#include "satpanel/tokens.h"

using namespace omu;
using namespace omu::satpanel;

namespace {

void parse_lists(std::span<const char* const> args) {
    sat::DetailsCells details;
    sat::TableCells table;
    sat::CalRefCells refs;
    sat::RotomediaCells rotomedia;
    sat::FuneCells fune;
    sat::ChannelNumCells nums;
    sat::ChannelFlagCells flags;
    sat::LabelCells labels;
    sat::VersionCells versions;
    sat::decode_details(args[3], details);
    for (std::size_t i = 6; i < args.size(); ++i) {
        sat::decode_offset(args[i], table);
        sat::decode_cal(args[i], table);
        sat::decode_cal_ref(args[i], refs);
        sat::decode_rotomedia(args[i], rotomedia);
        sat::decode_fune(args[i], fune);
        sat::decode_modes(args[i], nums);
        sat::decode_ch_disabled(args[i], nums);
        sat::decode_labels(args[i], labels);
        sat::decode_arr_events_2car(args[i], flags);
        sat::decode_arr_events_4car(args[i], nums);
        sat::decode_arr_events_4car(args[i], versions);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < SAT_COUNT) return 0;
    std::array<std::uint8_t, SAT_COUNT> types{};
    for (std::size_t s = 0; s < SAT_COUNT; ++s) types[s] = data[s] % 5;
    std::vector<std::string> words{"satpanel.cgi"};
    std::string word;
    for (std::size_t i = SAT_COUNT; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            words.push_back(word);
            word.clear();
        } else if (c != '\0') {
            word.push_back(c);
        }
    }
    words.push_back(word);
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    const auto request = parse_request(argv, types);
    if (request &&
        (request->action == Action::save_conf_new_sat || request->action == Action::save_conf_sat))
        parse_lists(argv);
    return 0;
}
