// The request parser of calibration.cgi: the texts the page sends, and what odd query strings
// give.
#include <gtest/gtest.h>

#include <climits>

#include "calibration/query.h"

namespace omu::calibration {
namespace {

// `what` serves only as the message of a failed case, to tell which row of the table it was.
struct SplitCase {
    const char* what;
    std::string query;
    QueryTexts want;
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, GivesTheParameterTexts) {
    EXPECT_EQ(split_query(GetParam().query), GetParam().want) << GetParam().what;
}

// With one digit throughout, only the length can differ: of the 300 characters 255 are kept, and
// the 45 dropped must not leak into the next parameter, still 9.
const std::string LONG(300, '7');

// A separator is an @ plus whatever character follows it, and text ahead of the first one is no
// parameter, so the leading x gives nothing. In "@$1@23@$" the 2 goes with its @, leaving 1 and 3.
// In %2d the d counts as 0: 2 * 16 + 0 = 0x20, a space.
INSTANTIATE_TEST_SUITE_P(
    Queries, Split,
    testing::Values(
        SplitCase{
            "as the page sends it", "x@$0@$2@$1@$5@$-40@$1@$", {"0", "2", "1", "5", "-40", "1"}},
        SplitCase{"empty", "", {}}, SplitCase{"no separator", "0123456789", {}},
        SplitCase{"the end ends the parameter", "@$1@$22", {"1", "22"}},
        SplitCase{"a lone @ at the end", "@$1@", {"1"}},
        SplitCase{"upper-case hex", "@$%2D12@$%41@$", {"-12", "A"}},
        SplitCase{"lower-case hex digits count as 0",
                  "@$%2d12@$",
                  {std::string("\x20"
                               "12")}},
        SplitCase{"a % at the end stays", "@$5%", {"5%"}},
        SplitCase{"a % with one character after it stays", "@$%4", {"%4"}},
        SplitCase{"%XX takes a separator with it",
                  "@$%@$7@$",
                  {std::string("\0"
                               "7",
                               2)}},
        SplitCase{
            "a $ ends the parameter before the character ahead of it", "@$12$3@$", {"1", "3"}},
        SplitCase{
            "an @ alone is a separator (with the character after it)", "@$1@23@$", {"1", "3"}},
        SplitCase{"over 255 characters: cut, the rest dropped",
                  "@$" + LONG + "@$9@$",
                  {std::string(255, '7'), "9"}}));

// 7x stops at the x, the blank before -3 is skipped, and a number too large for int stops at
// INT_MAX instead of wrapping.
TEST(Query, NumbersAreLeadingIntegersAndEmptyOnesZero) {
    const Query q = parse_query("@$2@$7x@$@$ -3@$99999999999999999999@$1@$");
    EXPECT_EQ(q.card_no, 2);
    EXPECT_EQ(q.channel_no, 7);
    EXPECT_EQ(q.code, 0);
    EXPECT_EQ(q.offset_adc8_omu, -3);
    EXPECT_EQ(q.calibration, INT_MAX);
    EXPECT_EQ(q.bool_set_offset, 1);
}

TEST(Query, AHundredThousandCharactersAreReadInBounds) {
    std::string q = "@$";
    for (int n = 0; n < 100'000; ++n) q += "%4";
    const QueryTexts t = split_query(q);
    // The whole input is one parameter: it is cut at the limit and nothing spills into the next
    // text.
    EXPECT_EQ(t[0].size(), PARAMETER_MAX);
    EXPECT_TRUE(t[1].empty());
    // Without a separator there is no parameter, so the digits set no field.
    const Query none = parse_query(std::string(100'000, '9'));
    EXPECT_EQ(none.code, 0);
}

}  // namespace
}  // namespace omu::calibration
