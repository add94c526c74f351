// The plug-in's inputs from the outside: linear.cfg of any content and length, the values of a
// save, the name in /var/www/ai-plugin. One byte stream serves all three.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "linear/activation.h"
#include "linear/linear_cfg.h"
#include "os/files.h"

using namespace omu;
using namespace omu::linear;

namespace {

void check_finite(const LinearConfig& c) {
    for (const ChannelRange& r : c.range)
        for (const float f : {r.in_min, r.in_max, r.out_min, r.out_max})
            if (!std::isfinite(f)) std::abort();
}

// What is stored reads back the same, the enables as their low byte.
void check_round_trip(const LinearConfig& c) {
    const CfgBytes bytes = encode_linear_cfg(c);
    const LinearConfig back = decode_linear_cfg(bytes);
    if (back.range != c.range) std::abort();
    for (std::size_t i = 0; i < CHANNELS; ++i)
        if (back.ch_en[i] != (c.ch_en[i] & 0xFF)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const LinearConfig file = decode_linear_cfg(bytes);
    check_finite(file);
    check_round_trip(file);
    const LinearConfig page = decode_page_cfg(bytes);
    check_finite(page);
    if (size <= LEGACY_SIZE && page != decode_legacy_cfg(bytes)) std::abort();

    // The same bytes as the blank-separated values of a save.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> values;
    for (std::size_t p = 0; p < text.size();) {
        const std::size_t end = std::min(text.find(' ', p), text.size());
        values.push_back(text.substr(p, end - p));
        p = end + 1;
    }
    const LinearConfig saved = parse_save_values(values);
    check_finite(saved);
    check_round_trip(saved);

    // And as the text of /var/www/ai-plugin: a name to stop is a plain name, never linear's.
    if (const auto name = plugin_to_stop(std::string(text))) {
        if (!is_plain_file_name(*name) || name->starts_with("linear") ||
            name->size() > PLUGIN_NAME_MAX)
            std::abort();
    }
    return 0;
}
