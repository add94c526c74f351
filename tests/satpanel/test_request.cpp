// The panel's command line: what is accepted, with which index and type, and what is refused
// before any array is indexed or file named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "satpanel/request.h"

namespace omu::satpanel {
namespace {

// Installed: 0 AI, 1 PT100, 2 OUT; the rest empty.
constexpr std::array<std::uint8_t, SAT_COUNT> TYPES = {1, 2, 3};

// Prepends the program name, so the caller's words start at argv[1] as on a real command line. The
// pointers in argv borrow from words, so words must not change once the loop has begun: another
// insert could move the strings and leave the pointers dangling.
std::optional<Request> parse(std::vector<std::string> words) {
    words.insert(words.begin(), "satpanel.cgi");
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    return parse_request(argv, TYPES);
}

// Pads with "0" until the list plus the program name makes total words. Five words with a total of
// 14 gain eight zeros, so argv runs from 0 to 13. A list that is already long enough comes back
// unchanged.
std::vector<std::string> with(std::vector<std::string> head, std::size_t total) {
    // total counts the program name.
    while (head.size() + 1 < total) head.push_back("0");
    return head;
}

// Counted from 0, cell 8 of the list carries the type: 1 here and 3 in OUT_DETAILS. The required
// number of words depends on it.
constexpr const char* AI_DETAILS = "1?0?0?1?0?0?0?7?1?16?";
constexpr const char* OUT_DETAILS = "1?0?0?1?0?0?0?7?3?16?";

TEST(Request, AcceptedRequests) {
    struct Case {
        std::vector<std::string> args;
        Action action;
        int index;
        int type;
    };
    // Apart from the 40-word case, the totals passed to with() are the smallest accepted for their
    // type, 14 and 21 for save_conf_new_sat and 9, 10 and 19 for save_conf_sat. Refusals repeats
    // them with one word fewer, so the two tables together pin each limit from both sides and must
    // change together.
    std::vector<Case> cases = {
        {{"-g"}, Action::export_zones, 0, 0},
        {{"4", "new_1"}, Action::new_1, 4, 0},
        {{"15", "new_connect"}, Action::new_connect, 15, 0},
        {{"0", "new_0"}, Action::new_0, 0, 0},
        {{"10", "renew_status"}, Action::renew_status, 10, 0},
        {{"3", "no_such_word"}, Action::none, 3, 0},
        {{"3", "delete_sat", "2"}, Action::delete_sat, 3, 2},  // need not be the installed type
        {with({"0", "save_conf_new_sat", AI_DETAILS, "d", "n"}, 14), Action::save_conf_new_sat, 0,
         1},
        {with({"2", "save_conf_new_sat", OUT_DETAILS, "d", "n"}, 21), Action::save_conf_new_sat, 2,
         3},
        // Another type code: accepted with type 0, for the error page.
        {{"0", "save_conf_new_sat", "1?0?0?1?0?0?0?7?4?", "d", "n"},
         Action::save_conf_new_sat,
         0,
         0},
        {with({"0", "save_conf_sat", "1", "d", "n"}, 9), Action::save_conf_sat, 0, 1},
        {with({"1", "save_conf_sat", "2", "d", "n"}, 10), Action::save_conf_sat, 1, 2},
        {with({"2", "save_conf_sat", "3", "d", "n"}, 19), Action::save_conf_sat, 2, 3},
        {with({"2", "save_conf_sat", "3", "d", "n"}, 40), Action::save_conf_sat, 2, 3},  // extra
    };
    for (const Case& c : cases) {
        const auto r = parse(c.args);
        // ASSERT ends the test here, because the lines below dereference the optional.
        ASSERT_TRUE(r) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(r->action, c.action) << c.args[1];
        EXPECT_EQ(r->index, c.index);
        EXPECT_EQ(r->type, c.type) << c.args[1];
    }
}

TEST(Request, Refusals) {
    // The position at counts the program name, which the list does not hold, hence the minus one:
    // 13 replaces a[12], the last of 14 words. The list is taken by value, so the base stays
    // intact for the next case.
    auto float_flag = [](std::vector<std::string> a, std::size_t at, const char* v) {
        a[at - 1] = v;
        return a;
    };
    // Both bases are accepted as they stand in AcceptedRequests. A refusal after float_flag can
    // therefore only come from the one word it changed.
    const auto ai_new = with({"0", "save_conf_new_sat", AI_DETAILS, "d", "n"}, 14);
    const auto ai_sat = with({"0", "save_conf_sat", "1", "d", "n"}, 9);
    // The save_conf_sat lists padded to 20 words are longer than the 19 that type 3 needs, so it
    // is the type that refuses them and not the count.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--help"},
        {"-g", "x"},
        {"4"},
        {"16", "new_1"},
        {"-1", "new_1"},
        {"03", "new_1"},
        {" 3", "new_1"},
        {"3x", "new_1"},
        {"", "new_1"},
        {"99999999999999999999", "new_1"},
        {"4", "new_1", "extra"},
        {"4", "renew_status", "x"},
        {"4", "delete_sat"},
        {"4", "delete_sat", "4"},
        {"4", "delete_sat", "01"},
        {"4", "delete_sat", "1", "x"},
        {"0", "save_conf_new_sat", AI_DETAILS, "d"},
        with({"0", "save_conf_new_sat", AI_DETAILS, "d", "n"}, 13),
        with({"0", "save_conf_new_sat", OUT_DETAILS, "d", "n"}, 20),
        float_flag(ai_new, 13, "2"),
        float_flag(ai_new, 13, ""),
        float_flag(ai_new, 13, "01"),
        with({"0", "save_conf_sat", "1", "d", "n"}, 8),
        with({"1", "save_conf_sat", "2", "d", "n"}, 9),
        with({"2", "save_conf_sat", "3", "d", "n"}, 18),
        with({"0", "save_conf_sat", "2", "d", "n"}, 20),  // not the installed type
        with({"5", "save_conf_sat", "1", "d", "n"}, 20),  // nothing installed
        with({"0", "save_conf_sat", "4", "d", "n"}, 20),
        float_flag(ai_sat, 8, "2"),
    };
    for (const auto& c : cases) {
        std::string shown;
        // The brackets make empty words and leading spaces visible in a failure message.
        for (const auto& w : c) shown += "[" + w.substr(0, 20) + "]";
        EXPECT_FALSE(parse(c)) << shown;
    }
}

TEST(Request, HugeArgumentsAreCountedNotTrusted) {
    const std::string long_token(5000, '7');
    std::string many;
    for (int i = 0; i < 10000; ++i) many += "1?";
    EXPECT_FALSE(parse({long_token, "new_1"}));
    auto a = with({"0", "save_conf_new_sat", many, many, many}, 14);
    EXPECT_EQ(parse(a)->type, 1);  // cell 8 of the list is "1"
    // The list lacks the program name, so a[2] is argv[3], the details. Without a "?" the 5000
    // digits form a single cell. The request is still accepted, which the dereference below relies
    // on.
    a[2] = long_token;
    EXPECT_EQ(parse(a)->type, 0);  // cell 8 empty: no type
}

}  // namespace
}  // namespace omu::satpanel
