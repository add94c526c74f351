// Fuzzing calibration.cgi's request parser: any QUERY_STRING, read straight from the fuzzer's
// buffer (no terminating NUL, so a read past its end is caught), gives six texts of at most
// PARAMETER_MAX bytes; one without any '@' or '$' gives six empty ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "calibration/query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace omu::calibration;
    const std::string_view q(reinterpret_cast<const char*>(data), size);
    const QueryTexts texts = split_query(q);
    const bool separators = q.find_first_of("@$") != std::string_view::npos;
    for (const std::string& t : texts) {
        if (t.size() > PARAMETER_MAX) std::abort();
        if (!separators && !t.empty()) std::abort();
    }
    const Query parsed = parse_query(q);
    (void)parsed;
    return 0;
}
