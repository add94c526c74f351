#include "satpanel/request.h"

#include <array>
#include <string_view>

#include "sat/cells.h"
#include "satpanel/tokens.h"

namespace omu::satpanel {

namespace {

struct Word {
    std::string_view text;
    Action action;
};
// export_zones has no word here because it is recognised by its option letter, before this table
// is searched.
constexpr std::array<Word, 7> WORDS = {{
    {"new_1", Action::new_1},
    {"new_connect", Action::new_connect},
    {"save_conf_new_sat", Action::save_conf_new_sat},
    {"new_0", Action::new_0},
    {"save_conf_sat", Action::save_conf_sat},
    {"delete_sat", Action::delete_sat},
    {"renew_status", Action::renew_status},
}};

Action action_of(std::string_view word) {
    for (const Word& w : WORDS)
        if (w.text == word) return w.action;
    return Action::none;
}

bool float_flag_valid(std::string_view text) {
    return text == "0" || text == "1";
}

// The default branch stands for type 3: both callers have already limited the type to 1..3.
int layout_count(int type, int ai, int pt100, int out) {
    switch (type) {
        case 1:
            return ai;
        case 2:
            return pt100;
        default:
            return out;
    }
}

}  // namespace

std::optional<int> type_code(std::string_view text) {
    // The length test comes first, so text[0] is never read from an empty text.
    if (text.size() != 1 || text[0] < '1' || text[0] > '3') return std::nullopt;
    return text[0] - '0';
}

std::optional<int> sat_index(std::string_view text) {
    if (text.empty() || text.size() > 2) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Refuses a second spelling of the same index: "3" passes, "03" does not, while "0" alone is
    // valid.
    if (text.size() == 2 && text[0] == '0') return std::nullopt;
    // For "15" this gives 10 * 1 + 5 = 15, the highest index accepted; "16" gives 16 and fails the
    // next test.
    const int v = text.size() == 1 ? text[0] - '0' : 10 * (text[0] - '0') + (text[1] - '0');
    if (v >= SAT_COUNT) return std::nullopt;
    return v;
}

std::optional<Request> parse_request(std::span<const char* const> args,
                                     std::span<const std::uint8_t, SAT_COUNT> installed_types) {
    const std::size_t argc = args.size();
    if (argc == 2 && std::string_view(args[1]).size() >= 2 && args[1][1] == 'g')
        return Request{Action::export_zones};
    if (argc < 3) return std::nullopt;
    const auto index = sat_index(args[1]);
    if (!index) return std::nullopt;
    // The index is already valid here, so an unknown word with a good index yields Action::none,
    // while a bad index is refused whatever the word.
    Request r{action_of(args[2]), *index};
    const auto has = [argc](int n) { return argc >= static_cast<std::size_t>(n); };

    switch (r.action) {
        case Action::none:
            return r;
        case Action::new_1:
        case Action::new_connect:
        case Action::new_0:
        case Action::renew_status:
            if (argc != 3) return std::nullopt;
            return r;
        case Action::delete_sat: {
            if (argc != 4) return std::nullopt;
            const auto type = type_code(args[3]);
            if (!type) return std::nullopt;
            r.type = *type;
            return r;
        }
        case Action::save_conf_new_sat: {
            // This guards the read of args[3] below; the full count depends on the type found
            // inside that argument and is tested afterwards.
            if (!has(6)) return std::nullopt;
            sat::DetailsCells details;
            sat::decode_details(args[3], details);
            const auto type = type_code(sat::cell_text(details[8]));
            if (!type) return r;  // type 0: the error page
            r.type = *type;
            if (!has(layout_count(r.type, NEW_SAT_ARGS_AI, NEW_SAT_ARGS_PT100, NEW_SAT_ARGS_OUT)))
                return std::nullopt;
            // args[13] exists because the smallest count for types 1 and 2 is 14. Type 3 has no
            // float flag in its layout.
            if (r.type != 3 && !float_flag_valid(args[13])) return std::nullopt;
            return r;
        }
        case Action::save_conf_sat: {
            if (argc < 4) return std::nullopt;
            const auto type = type_code(args[3]);
            // An empty slot has installed type 0, which type_code never returns, so saving to it
            // is refused here.
            if (!type || *type != installed_types[static_cast<std::size_t>(r.index)])
                return std::nullopt;
            r.type = *type;
            if (!has(layout_count(r.type, SAT_ARGS_AI, SAT_ARGS_PT100, SAT_ARGS_OUT)))
                return std::nullopt;
            if (r.type != 3 && !float_flag_valid(args[8])) return std::nullopt;
            return r;
        }
        // action_of cannot return this value; the case keeps the switch complete and ends in a
        // refusal.
        case Action::export_zones:
            break;
    }
    return std::nullopt;
}

std::string_view refusal_text() {
    return "<br><center><span><b>Invalid request</b></span></center>\n";
}

}  // namespace omu::satpanel
