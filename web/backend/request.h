// What the device's own web backends take from a request: the form fields of a query string or
// a posted body, the words of a plug-in command line, and the checks every word passes before a
// program is started with it (no shell is ever involved; names are used only when plain).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace omu::web {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The largest request body a backend reads (a relay satellite's save is the longest, ~4 KB).
inline constexpr std::size_t MAX_REQUEST = std::size_t{64} * 1024;

// application/x-www-form-urlencoded: "+" is a blank, "%XX" a byte. nullopt when a "%" is not
// followed by two hexadecimal digits or a field decodes to a NUL byte.
std::optional<Fields> parse_form(std::string_view body);

// text as a plain decimal number: 1..max_digits digits and nothing else, or nullopt.
std::optional<int> plain_number(std::string_view text, std::size_t max_digits);

// The value of the first field named name, or nullopt.
std::optional<std::string> field(const Fields& fields, std::string_view name);
// Every value of the fields named name, in order.
std::vector<std::string> fields_named(const Fields& fields, std::string_view name);
// The first field named name as a plain decimal number (an optional "-", then 1..6 digits) in
// lo..hi, or nullopt.
std::optional<int> field_number(const Fields& fields, std::string_view name, int lo, int hi);

// JavaScript's unescape(): "%XX" a byte, "%uXXXX" a character written as UTF-8, anything else
// as it is. nullopt for a NUL or a lone surrogate.
std::optional<std::string> js_unescape(std::string_view text);

// A command line split at blanks outside double quotes; the quotes are removed, so "" is an
// empty word. nullopt when a quote is left open.
std::optional<std::vector<std::string>> split_command(std::string_view cmd);

// A plug-in below /var/www/plug-in/: one or more plain names joined by "/" ("ai/linear.cgi").
bool is_plugin_name(std::string_view name);

// The satellite panel's arguments from the words of a request: the index 0..15 and a request
// word of the pages, then at most MAX_PANEL_WORDS words in all. nullopt when refused.
inline constexpr std::size_t MAX_PANEL_WORDS = 24;
std::optional<std::vector<std::string>> panel_arguments(const std::vector<std::string>& words);

// A relay satellite's save as the pages send it: the pages have no field for the outputs' status
// type, so its word (the eleventh) comes from the satellite's stored configuration file in dir;
// the words stay as they are when the request is no relay save or no file holds the setting.
void keep_stored_status_type(std::vector<std::string>& words, const std::string& dir);

// The request of a CGI: the posted body (CONTENT_LENGTH bytes of standard input, at most
// MAX_REQUEST) when there is one, otherwise QUERY_STRING. nullopt when the body is too long or
// shorter than announced.
std::optional<std::string> read_request();

// The header line of every page the backends print.
inline constexpr std::string_view HTML_HEADER = "Content-type: text/html\n\n";
inline constexpr std::string_view JSON_HEADER = "Content-type: application/json\n\n";

}  // namespace omu::web
