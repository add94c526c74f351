#include "satpanel/sat_export.h"

#include <memory>

#include "os/files.h"
#include "sat/cfg.h"
#include "satpanel/pages.h"

namespace omu::satpanel {

namespace {

// Each satellite owns a block of SAT_REGISTERS registers, installed or not, so an empty slot does
// not shift the ones after it.
int status_register(int index) {
    return SAT_FIRST_REGISTER + SAT_REGISTERS * index;
}

int channel_register(const ExportedSat& sat, std::size_t c) {
    const int ch = static_cast<int>(c);
    // With the status register at R, channel 3 lies at R + 2 + 6 = R + 8 for real values, two
    // registers each, and at R + 1 + 3 = R + 4 otherwise.
    return sat.real ? status_register(sat.index) + 2 + 2 * ch : status_register(sat.index) + 1 + ch;
}

// The runs of one satellite's block: the status register opens the first run; a used channel
// extends the open run or starts the next one where it lies.
void add_zones(std::string& out, const ExportedSat& sat, int& zone) {
    const sic::Format format = sic::format_of(sat.real);
    const int step = sic::registers_per_value(format);
    // zone is the caller's counter, so numbering runs on from one satellite to the next. value_end
    // extends the run to the end of its last value.
    const auto close = [&](int first, int last) {
        out += sic::zone_block(zone++, first, sic::value_end(last, format), format);
    };
    int first = status_register(sat.index);
    int last = first;
    // Without a known type no channel is described, and the status register forms a zone by
    // itself.
    if (sat.type < 1 || sat.type > 3) {
        close(first, last);
        return;
    }
    for (std::size_t c = 0; c < sat::CHANNELS; ++c) {
        // Channel 0 counts as following a used one because the status register has already opened
        // the run.
        const bool previous = c == 0 || sat.used[c - 1];
        if (sat.used[c]) {
            if (previous) last += step;
        } else if (previous) {
            close(first, last);
            // Skips the unused channel to the start of the next. With step 1, status at R and
            // channels 0 and 1 used, last is R + 2; channel 2 unused closes R..R + 2 and moves to
            // R + 4, the register of channel 3.
            first = last = last + 2 * step;
        } else {
            // No run is open after an earlier gap, so the start just moves on by one channel. A
            // used channel reached this way needs no step, since first and last already point at
            // it.
            first = last = last + step;
        }
    }
    // If the last channel is unused, its run was closed in the loop and first now lies past the
    // channels, so nothing more is written.
    if (sat.used[sat::CHANNELS - 1]) close(first, last);
}

}  // namespace

SatExport satellite_export(std::span<const ExportedSat> sats, std::string_view device_name,
                           int first_zone) {
    SatExport out;
    int zone = first_zone;
    for (const ExportedSat& sat : sats) add_zones(out.zones, sat, zone);

    int last = 0;
    const std::string device(device_name);
    for (const ExportedSat& sat : sats) {
        const std::string name = device + "_SAT_" + std::to_string(sat.index + 1);
        out.dictionary += sic::dd_open(name);
        last = status_register(sat.index);
        out.dictionary += sic::dd_entry(sic::PANEL_FORM, name + " STATUS", last);
        if (sat.type >= 1 && sat.type <= 3) {
            for (std::size_t c = 0; c < sat::CHANNELS; ++c) {
                // Unused channels get no entry, just as the zones leave them out.
                if (!sat.used[c]) continue;
                last = channel_register(sat, c);
                out.dictionary += sic::dd_entry(sic::PANEL_FORM, sat.labels[c], last);
            }
        }
        out.dictionary += sic::dd_close(sic::PANEL_FORM);
    }
    out.info = {zone, last + 1};
    return out;
}

std::vector<ExportedSat> exported_sats(const PanelState& state, const std::string& cfg_dir) {
    std::vector<ExportedSat> sats;
    // The relay settings are large; one set serves every relay satellite in turn.
    auto relay = std::make_unique<sat::cfg::Relay>();
    for (std::size_t s = 0; s < sat::SATS; ++s) {
        if (!state.installed(s)) continue;
        ExportedSat sat;
        sat.index = static_cast<int>(s);
        sat.type = state.sat_type[s];
        sat::LabelCells labels{};
        if (sat::calibrated_type(sat.type)) {
            sat.real = sat::sat_float_layout(state.sat_float_array[s]);
            for (std::size_t c = 0; c < sat::CHANNELS; ++c)
                sat.used[c] = state.sat_channels_sl_operating_mode[s][c] != 0;
            if (sat::read_sat_conf_file_label(sat.index, state.sat_type[s], labels, cfg_dir) < 0)
                labels = {};
        } else if (sat.type == sat::TYPE_OUT) {
            *relay = sat::cfg::Relay{};
            const int r =
                sat::read_sat_conf_file_rele(sat.index, state.sat_type[s], *relay, labels, cfg_dir);
            if (r < 0) {
                labels = {};
            } else {
                for (std::size_t c = 0; c < sat::CHANNELS; ++c)
                    sat.used[c] = relay->channels.rele_ch_on_off[c] == 1;
            }
        }
        for (std::size_t c = 0; c < sat::CHANNELS; ++c)
            sat.labels[c] = std::string(sat::cell_text(labels[c]));
        sats.push_back(std::move(sat));
    }
    return sats;
}

void export_request(const PanelState& state, const Files& files) {
    const std::string name = sic::read_device_name(files.core_cfg, DEVICE_NAME_MAX);
    const auto info = sic::read_generating_info(files.generating_info);
    const std::vector<ExportedSat> sats = exported_sats(state, files.cfg_dir);
    // Numbering continues from the zone recorded by earlier contributions, or starts at 0 when
    // there is no such record. The record must be read before the append below, which is given the
    // same path.
    const SatExport part = satellite_export(sats, name, info ? info->next_zone : 0);

    sic::append_contribution(part.zones, part.dictionary, part.info,
                             {files.register_table, files.dictionary, files.generating_info});
}

}  // namespace omu::satpanel
