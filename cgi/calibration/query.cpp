#include "calibration/query.h"

#include "os/byte_functions.h"
#include "os/files.h"

namespace omu::calibration {

namespace {

// The query as the device's parser sees it: a terminating NUL just past the end.
char at(std::string_view q, std::size_t i) {
    return i < q.size() ? q[i] : '\0';
}

bool separator_at(std::string_view q, std::size_t i) {
    return at(q, i) == '@' || at(q, i + 1) == '$';
}

}  // namespace

QueryTexts split_query(std::string_view q) {
    QueryTexts texts;
    std::size_t i = 0;
    while (i < q.size() && !separator_at(q, i)) ++i;
    // May step past the end, as in a query without a separator; the i < q.size() tests then leave
    // all six texts empty.
    i += 2;
    for (std::string& text : texts) {
        while (i < q.size() && !separator_at(q, i)) {
            char c = q[i];
            if (c == '%' && i + 2 < q.size()) {
                c = static_cast<char>(char_to_hex_h(q[i + 1]) + char_to_hex_l(q[i + 2]));
                i += 3;
            } else {
                ++i;
            }
            if (text.size() < PARAMETER_MAX) text.push_back(c);
        }
        if (i >= q.size()) break;
        i += 2;
    }
    return texts;
}

Query parse_query(std::string_view query) {
    const QueryTexts t = split_query(query);
    return {leading_int(t[0]), leading_int(t[1]), leading_int(t[2]),
            leading_int(t[3]), leading_int(t[4]), leading_int(t[5])};
}

}  // namespace omu::calibration
