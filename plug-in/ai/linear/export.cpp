/*
 * Turns the active local channels into register zones and "DD" lists for the export. The request
 * loads the modules and labels, local_export builds both texts in two passes over the channels,
 * and append_contribution takes them to the export files. Both passes use the same activity test
 * and the same register formula, so the zones and the dictionary entries agree.
 */
#include "linear/export.h"

#include <array>

namespace omu::linear {

namespace {

constexpr std::array<const char*, SLOTS> DD_NAMES = {"SLOT_A", "SLOT_B", "SLOT_C"};

bool active(const Modules& modules, std::size_t channel) {
    const Module& module = modules[channel / MODULE_CHANNELS];
    return module.shown && module.modes[channel % MODULE_CHANNELS] != 0;
}

}  // namespace

LocalExport local_export(const Modules& modules, const local::Labels& labels) {
    // modules_of gives the three slots the same layout, so the flag of slot A holds for all 24
    // channels.
    const bool real = modules[0].float_layout;
    const sic::Format format = sic::format_of(real);
    const auto first_register = [real](std::size_t i) {
        return static_cast<int>(real ? 2 * i + 7 : i + 4);
    };

    LocalExport out;
    int zone = 0;
    int id_min = 1;
    int id_max = real ? 6 : 3;
    bool open = true;
    for (std::size_t i = 0; i < LOCAL_CHANNELS; ++i) {
        if (active(modules, i)) {
            const int first = first_register(i);
            // Integer layout with channels 0, 1 and 3 active: zone 0 grows from 1..3 to 1..5,
            // channel 2 closes it, and channel 3 starts zone 1 at register 7.
            if (!open || id_max + 1 != first) {
                ++zone;
                id_min = first;
            }
            id_max = sic::value_end(first, format);
            open = true;
        } else if (open) {
            out.zones += sic::zone_block(zone, id_min, id_max, format);
            open = false;
        }
    }
    // A zone is written when an inactive channel ends it; one that reaches channel 23 is still
    // open here.
    if (open) out.zones += sic::zone_block(zone, id_min, id_max, format);

    int last = 0;
    for (std::size_t m = 0; m < SLOTS; ++m) {
        bool opened = false;
        for (std::size_t c = 0; c < MODULE_CHANNELS; ++c) {
            const std::size_t i = MODULE_CHANNELS * m + c;
            if (!active(modules, i)) continue;
            if (!opened) out.dictionary += sic::dd_open(DD_NAMES[m]);
            opened = true;
            last = first_register(i);
            out.dictionary += sic::dd_entry(sic::PLUGIN_FORM, labels[m][c], last);
        }
        if (opened) out.dictionary += sic::dd_close(sic::PLUGIN_FORM);
    }
    out.info = {zone + 1, last};
    return out;
}

std::string export_request(const Files& files) {
    const int float_enabled = is_float_enabled(files.float_enabled.c_str());
    const Modules modules =
        modules_of(local::load_adc8_omu(local::SizeRule::at_least, files.adc8_omu), std::nullopt,
                   float_enabled);
    local::Labels labels;
    local::read_labels(labels, files.labels);
    const LocalExport part = local_export(modules, labels);

    sic::append_contribution(part.zones, part.dictionary, part.info,
                             {files.register_table, files.dictionary, files.generating_info});
    return "Generating the file..\n";
}

}  // namespace omu::linear
