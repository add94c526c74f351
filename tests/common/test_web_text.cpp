/*
 * Runs the text helpers and the layout flag over tables of input and expected result. html_escape
 * prepares text for a web page and clean_sic_value for a quoted value in SIC text, while unquoted
 * takes off the quotes a posted value may carry before leading_float reads its number. The table
 * of floats is compared by bit pattern.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <string>
#include <utility>

#include "files.h"
#include "sat/settings.h"
#include "web_text.h"

using namespace omu;

namespace {

TEST(HtmlEscape, EveryMarkupCharacter) {
    // An ampersand is escaped even where it already begins an entity, so escaping twice changes
    // the text: the function belongs on raw text, once.
    for (const auto& [text, want] : {std::pair<std::string, std::string>{"", ""},
                                     {"Pressione 1 (bar)", "Pressione 1 (bar)"},
                                     {"T \xC2\xB0"
                                      "C",
                                      "T \xC2\xB0"
                                      "C"},
                                     {"a&b", "a&amp;b"},
                                     {"&amp;", "&amp;amp;"},
                                     {"<script>x</script>", "&lt;script&gt;x&lt;/script&gt;"},
                                     {"\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},
                                     {"it's", "it&#39;s"}})
        EXPECT_EQ(html_escape(text), want) << text;
}

TEST(CleanSicValue, WhatEndsTheValueOrIsNoXmlCharacter) {
    // The explicit length 5 keeps the NUL byte inside the string; NUL, 0x1F and DEL give one
    // underscore each. Double quotes pass, as the value stands between single ones. In a broken
    // sequence only its own bytes are replaced: E2 82 x gives two underscores and the x stays.
    for (const auto& [text, want] :
         {std::pair<std::string, std::string>{"", ""},
          {"Pressione_1 (bar) \"x\" 50%", "Pressione_1 (bar) \"x\" 50%"},
          {"Pump 1 & 2 <A>", "Pump 1 _ 2 _A_"},
          {"&amp;", "_amp;"},
          {"it's", "it_s"},
          {"a\tb\r\nc", "a_b__c"},
          {std::string("a\0b\x1F\x7F", 5), "a_b__"},
          // UTF-8 characters XML takes stay whole: 2, 3 and 4 bytes, the last before U+FFFE,
          // the highest.
          {"T \xC2\xB0"
           "C \xE2\x82\xAC \xF0\x9F\x94\xA5 \xEF\xBF\xBD \xF4\x8F\xBF\xBF",
           "T \xC2\xB0"
           "C \xE2\x82\xAC \xF0\x9F\x94\xA5 \xEF\xBF\xBD \xF4\x8F\xBF\xBF"},
          // Characters XML refuses: one '_' each (C1 controls, U+FFFE, U+FFFF).
          {"a\xC2\x80"
           "b\xC2\x9F"
           "c\xEF\xBF\xBE"
           "d\xEF\xBF\xBF",
           "a_b_c_d_"},
          // No UTF-8: one '_' a byte (Latin-1, stray continuation, overlong forms, a surrogate,
          // beyond U+10FFFF, a sequence cut by the end or by another character).
          {"Temperatura \xB0"
           "C",
           "Temperatura _C"},
          {"\x80\xBF", "__"},
          {"\xC0\xAF\xC1\xBF", "____"},
          {"\xE0\x80\xAF", "___"},
          {"\xED\xA0\x80", "___"},
          {"\xF4\x90\x80\x80\xF5\xFF", "______"},
          {"ab\xE2\x82", "ab__"},
          {"\xE2\x82x\xC2", "__x_"}})
        EXPECT_EQ(clean_sic_value(text), want) << text;
}

TEST(Unquoted, WithOrWithoutQuotes) {
    // Just one outer pair comes off, inner quotes stay, and a lone quote leaves an empty text.
    for (const auto& [text, want] : {std::pair<std::string_view, std::string_view>{"3.25", "3.25"},
                                     {"\"3.25\"", "3.25"},
                                     {"\"1\"", "1"},
                                     {"\"\"", ""},
                                     {"\"", ""},
                                     {"", ""},
                                     {"\"\"x\"\"", "\"x\""}})
        EXPECT_EQ(unquoted(text), want) << text;
}

// With ==, -0.0f equals 0.0f; comparing the bits tells them apart, which the -0 case below needs.
std::uint32_t bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

TEST(LeadingFloat, DecimalRuleInSinglePrecision) {
    // The longest leading decimal number counts: 1e+ has no exponent digits and reads as 1. Hex,
    // nan and inf are not accepted, so 0x10 stops after its 0. A result beyond FLT_MAX gives 0
    // instead of infinity: 3.4028235e38 still fits, 3.5e38 does not.
    const std::pair<const char*, float> cases[] = {
        {"", 0.0f},
        {"12", 12.0f},
        {" 12.5abc", 12.5f},
        {"\t\n 7", 7.0f},
        {"-1.5e3", -1500.0f},
        {"2E-2", 0.02f},
        {"+.5", 0.5f},
        {"5.", 5.0f},
        {"0.1", 0.1f},
        {"1,5", 1.0f},
        {"1e", 1.0f},
        {"1e+", 1.0f},
        {"1e+2x", 100.0f},
        {"-0", -0.0f},  // as the device has always kept it: the page shows
                        // -0.000
        {".", 0.0f},
        {"-", 0.0f},
        {"+", 0.0f},
        {"-.e5", 0.0f},
        {"0x10", 0.0f},
        {"nan", 0.0f},
        {"-nan", 0.0f},
        {"inf", 0.0f},
        {"-infinity", 0.0f},
        {"1e39", 0.0f},
        {"-1e39", 0.0f},
        {"3.4028235e38", FLT_MAX},
        {"3.5e38", 0.0f},
        {"1e-50", 0.0f},
        {"1e-400", 0.0f},
        {"1e400", 0.0f},
        {"\"3.25\"", 0.0f},  // quotes are the caller's: unquoted()
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(bits(leading_float(text)), bits(want)) << '"' << text << '"';
        // A value posted with its quotes gives the same number.
        EXPECT_EQ(bits(leading_float(unquoted("\"" + std::string(text) + "\""))), bits(want))
            << text;
    }
    EXPECT_EQ(leading_float(unquoted("\"3.25\"")), 3.25f);
    // Long input is read too: three thousand zeros after the point underflow to 0, and as many
    // nines overflow, which also gives 0.
    const std::string long_digits = "0." + std::string(3000, '0') + "1";
    EXPECT_EQ(leading_float(long_digits), 0.0f);
    EXPECT_EQ(leading_float(std::string(3000, '9')), 0.0f);
}

TEST(SatFloatLayout, AnyNonZeroFlag) {
    EXPECT_FALSE(sat::sat_float_layout(0));
    // Here 2, 0x80 and 0xFF count as float as well, while the local inputs page takes only 1 for
    // float.
    for (const int flag : {1, 2, 0x80, 0xFF})
        EXPECT_TRUE(sat::sat_float_layout(static_cast<std::uint8_t>(flag))) << flag;
}

}  // namespace
