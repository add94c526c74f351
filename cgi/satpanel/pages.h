// The settings tables of the satellite pages, one per satellite type (AI, PT100, OUT), each in
// two forms: right after a connection (Form::new_sat, defaults) and for an installed satellite
// (Form::installed, from sat.omu and the satellite's configuration file). The field names are
// the interface with the device's pages, which send the values back in the save requests.
//
// The functions are pure: they append HTML to `out` from what the caller passes in and read no
// file; the caller prints. `index` is the satellite index 0..15 (checked by the caller); fields
// are named after the bus address s = index + 1. Texts from files (labels, event names) are
// HTML-escaped.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/events.h"
#include "sat/cells.h"

namespace omu::satpanel {

enum class Form { installed = 0, new_sat = 1 };

// An AI or PT100 satellite as sat.omu describes it.
struct InputSettings {
    std::uint8_t float_flag = 0;                      // sat_float_array: non-zero = float
    std::array<std::uint8_t, sat::CHANNELS> modes{};  // sat_channels_sl_operating_mode
};

// An OUT satellite's relay settings as the page shows them, the configuration file's relay
// record in cells (satpanel/records.h converts). Large (two event cell
// arrays of 16 KiB): keep one per request, not on a small stack.
struct RelaySettings {
    sat::EventCells event_att{};     // per channel: PROC_ARGS, then LABEL
    sat::EventCells event_disatt{};  // the same for the deactivation event
    sat::VersionCells db_fw{};
    sat::VersionCells db_hw{};
    sat::ChannelFlagCells ch_on_off{};            // RELE_CH_ON_OFF: "1" = channel enabled
    sat::ChannelFlagCells deactivation_status{};  // RELE_DEACTIVATION_STATUS: "1" = Armed
    sat::ChannelFlagCells last_status{};          // RELE_LAST_STATUS
    sat::ChannelFlagCells status_type{};          // RELE_STATUS_TYPE (not shown)
    sat::ChannelNumCells att_delay{};
    sat::ChannelFlagCells att_delay_ut{};
    sat::ChannelNumCells att_timer{};
    sat::ChannelFlagCells att_timer_ut{};
    sat::ChannelNumCells disatt_delay{};
    sat::ChannelFlagCells disatt_delay_ut{};
};

// The event list as the relay page offers it: one record per complete line of the list
// (get_event_count, not the next-Id file, which may disagree after a kill), record j filled from
// line j as get_label_proc_enable_mname fills it; a line that cannot be read leaves its record
// cleared, so that position j still names line j. Empty when there is no list or it has no line.
std::vector<event_record> load_event_records();

// The mnemonic name of the first record whose program-and-arguments field contains
// `progs_and_args` and whose label field contains `label` (substring tests); "N.A." when none
// does. The view points into `events` (or is static).
std::string_view get_mname(std::span<const event_record> events, std::string_view progs_and_args,
                           std::string_view label);

// The AI table: data-format box, then per channel the label (installed: labels[c]; new:
// "S<s> - CH<c+1>"), the measurement-type select (installed: settings.modes[c]; new: code 1) and,
// installed only, the offset buttons. `settings` and `labels` are not used in the new form.
void print_html_ai_set(std::string& out, int index, Form form, const InputSettings& settings,
                       const sat::LabelCells& labels);

// The PT100 table: data-format box, then per channel the label, the Disable check box (a channel
// with code 0 is disabled: greyed label, box checked) and, installed only, the offset buttons;
// then the hidden "mode_<s>_<c>" fields, all 3.
void print_html_pt100_set(std::string& out, int index, Form form, const InputSettings& settings,
                          const sat::LabelCells& labels);

// The OUT page: installed form only, a summary table; then one configuration box per channel
// (enable, label, deactivation status, last status, delays and timer with their units,
// activation and deactivation events). 0, or -1 when `events` is empty: then only the notice
// "There are not Events" is appended and the caller prints no Save button. The new form uses
// neither `relay` nor `labels`.
int print_html_rele_set(std::string& out, int index, Form form, const RelaySettings& relay,
                        const sat::LabelCells& labels, std::span<const event_record> events);

}  // namespace omu::satpanel
