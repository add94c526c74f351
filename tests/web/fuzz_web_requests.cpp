// Fuzzing the web backends' request parsers: any body goes through the form decoder and every
// backend's parser; what a parser accepts is served on fixed files without throwing, and the
// rule and offset writers change at most the records the request names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/local_save.h"
#include "backend/request.h"
#include "backend/rules.h"
#include "backend/sat_offset.h"

namespace {

omu::web::RuleInput rule_input() {
    omu::web::RuleInput in;
    in.image.emplace();
    for (std::size_t n = 0; n < omu::local::CHANNELS; ++n)
        in.settings[omu::local::ADC8_CHANNEL_MODES + n] = static_cast<std::uint8_t>(n % 11);
    for (std::size_t i = 0; i < in.image->size(); ++i)
        (*in.image)[i] = static_cast<std::uint8_t>(i * 7);
    return in;
}

omu::web::SatOffsetInput sat_input() {
    omu::web::SatOffsetInput in;
    for (std::size_t s = 0; s < omu::sat::SATS; ++s) {
        const omu::sat::SatRecord rec = omu::sat::sat_record(in.sat_omu, s);
        rec.set_sat_id(static_cast<std::uint8_t>(s % 4 == 0 ? 0 : s + 1));
        rec.set_sat_type(static_cast<std::uint8_t>(s % 4));
        rec.set_sat_float_array(static_cast<std::uint8_t>(s % 2));
        for (int c = 0; c < 8; ++c)
            rec.set_sat_ch_mode(c,
                                static_cast<std::uint8_t>((s + static_cast<std::size_t>(c)) % 8));
    }
    in.image.emplace();
    return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace omu::web;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)js_unescape(body);
    (void)split_command(body);
    const auto fields = parse_form(body);
    if (!fields) return 0;
    (void)panel_arguments(fields_named(*fields, "w"));
    (void)parse_local_save(*fields, omu::local::Adc8OmuBytes{});

    static const RuleInput rules = rule_input();
    if (const auto r = parse_rule_request(*fields)) {
        if (const auto out = apply_rule(*r, rules); out && r->op != RuleRequest::Op::reset_table) {
            // Only the slot's records (or the channel's) may change.
            for (std::size_t t = 0; t < out->size(); ++t)
                for (std::size_t i = 0; i < (*out)[t].size(); ++i) {
                    const std::size_t n = i / 4;
                    const bool named =
                        n / 8 == static_cast<std::size_t>(r->slot) &&
                        (!r->channel || n % 8 == static_cast<std::size_t>(*r->channel));
                    if (!named && (*out)[t][i] != rules.tables[t][i]) std::abort();
                }
        }
    }
    static const SatOffsetInput sats = sat_input();
    if (const auto q = parse_sat_offset_request(*fields)) {
        if (const auto out = apply_sat_offset(*q, sats)) {
            // Two bytes of the index's record at most.
            std::size_t changed = 0;
            for (std::size_t i = 0; i < out->size(); ++i) {
                if ((*out)[i] == sats.sat_user[i]) continue;
                if (i / omu::sat::SAT_RECORD_SIZE != static_cast<std::size_t>(q->index))
                    std::abort();
                ++changed;
            }
            if (changed > 2) std::abort();
        }
    }
    return 0;
}
