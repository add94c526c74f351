// The calibration page's non-linearity rules of the local channels (adc8cvg/cvp/ccc.omu, one
// record of reference and deviation per channel): a table reset, a channel's or a slot's reset,
// and a New Rule that makes a channel read the multimeter's value through adc8's correction
// y + D*y/(R - D).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "backend/request.h"
#include "device/shared_memory.h"
#include "local/settings.h"

namespace omu::web {

using RuleFile = std::array<std::uint8_t, local::NONLINEARITY_FILE_SIZE>;
enum class RuleTable { vg, vp, cc };  // order of RuleFiles
using RuleFiles = std::array<RuleFile, 3>;

struct RuleRequest {
    enum class Op { reset_table, reset, new_rule };
    Op op = Op::reset;
    RuleTable table = RuleTable::vg;  // reset_table
    int slot = 0;                     // reset, new_rule: 0..2
    std::optional<int> channel;       // 0..7; nullopt: every channel of the slot
    int value = 0;                    // new_rule: the multimeter's value in the channel's unit
};

// "op" reset_vg | reset_vp | reset_cc (no other field), or reset | new with "slot", an optional
// "channel" and (new) "value", a signed 16-bit number as the page's field holds it. nullopt for
// anything else.
std::optional<RuleRequest> parse_rule_request(const Fields& fields);

// The table a channel mode is corrected with: vg (1, 4, 5), cc (2, 6), vp (3, 7..10).
std::optional<RuleTable> rule_table(int mode);

struct RuleInput {
    RuleFiles tables{};
    local::Adc8OmuBytes settings{};  // adc8.omu: the channels' modes
    local::Adc8OmuBytes user{};      // adc8_user.omu: the user offsets added after the correction
    std::optional<std::array<std::uint8_t, IMAGE_SIZE>> image;  // nullopt: no acquisition
    bool float_format = true;
};

// The tables after the request. A reset clears the channel's record in all three tables. A New
// Rule sets R = value - U and D = R - y, y being the channel's value before the correction as
// its present reading, present rule and user offset give it; a slot's New Rule takes every
// channel in a mode with a rule of its own (1, 2, 3, 5, 6) and skips the others. nullopt (nothing
// changes) for a single channel in another mode, a slot without such a channel, no image, a
// reading out of its window or not a number, an uncorrected value of 0, a present rule that
// cannot be undone (R = 0) and a rule outside the signed 16-bit range.
std::optional<RuleFiles> apply_rule(const RuleRequest& request, const RuleInput& in);

// The file of each table as adc8 reads it: the first 96 bytes, all zero when shorter or missing.
RuleFile read_rule_file(const std::string& path);

inline constexpr std::array<const char*, 3> RULE_PATHS = {local::ADC8CVG_PATH, local::ADC8CVP_PATH,
                                                          local::ADC8CCC_PATH};

// The request on the device: the three tables locked (os::lock_settings_file) from the read to
// the replace, only the changed files replaced. False when refused or not written.
bool serve_rule(const RuleRequest& request);

}  // namespace omu::web
