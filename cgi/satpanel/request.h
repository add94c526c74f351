// The panel's command line: which request, for which satellite, and whether the arguments are
// complete enough to be served. Pure: it reads no file and prints nothing.
//
// Contract of parse_request (args is the whole argv, program name first; installed_types is
// sat_type of each index as sat.omu gives it, 0 for an empty slot):
// - {"-g"} alone (second character 'g', exactly 2 arguments): Action::export_zones.
// - Otherwise argument 1 is the satellite index, written as the number is ("0".."15": "03",
//   " 3", "16", "-1" are refused) and argument 2 the request word. A request word that matches
//   nothing gives Action::none (the program prints nothing).
// - new_1, new_connect, new_0, renew_status: exactly 3 arguments.
// - delete_sat: exactly 4; argument 3 the type text "1", "2" or "3" (it may differ from the
//   installed type: the removal of the file then fails and the records are cleared all the same).
// - save_conf_new_sat: at least 6; the type is cell 8 of argument 3 (the information record).
//   For type 1, 2, 3 at least 14, 15, 21 arguments, and for types 1 and 2 the float flag
//   (argument 13) "0" or "1". Another type code is accepted with type 0: the request then
//   answers with its error page and writes nothing.
// - save_conf_sat: argument 3 the type text "1", "2" or "3", equal to the installed type; at
//   least 9, 10, 19 arguments for types 1, 2, 3; for types 1 and 2 the float flag (argument 8)
//   "0" or "1".
// - Anything else is refused: std::nullopt, and the program prints refusal_text() only. Extra
//   arguments beyond a layout are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace omu::satpanel {

inline constexpr int SAT_COUNT = 16;

enum class Action {
    none,
    new_1,
    new_connect,
    save_conf_new_sat,
    new_0,
    save_conf_sat,
    delete_sat,
    renew_status,
    export_zones,
};

struct Request {
    Action action = Action::none;
    int index = 0;  // 0..15 for the satellite requests
    int type = 0;   // 1..3 for the saves and delete_sat; 0 for a save_conf_new_sat of another type
};

// Argument counts, program name included, of the save layouts.
inline constexpr int NEW_SAT_ARGS_AI = 14;
inline constexpr int NEW_SAT_ARGS_PT100 = 15;
inline constexpr int NEW_SAT_ARGS_OUT = 21;
inline constexpr int SAT_ARGS_AI = 9;
inline constexpr int SAT_ARGS_PT100 = 10;
inline constexpr int SAT_ARGS_OUT = 19;

// "1", "2", "3" only: the type codes that name a configuration file.
std::optional<int> type_code(std::string_view text);
// "0".."15" only.
std::optional<int> sat_index(std::string_view text);

std::optional<Request> parse_request(std::span<const char* const> args,
                                     std::span<const std::uint8_t, SAT_COUNT> installed_types);

// What a refused request prints.
std::string_view refusal_text();

}  // namespace omu::satpanel
