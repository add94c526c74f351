/*
 * Copies the records of a loaded sat.omu into plain arrays indexed by slot and channel; a file
 * that does not load as ok never reaches that copy.
 */
#include "satpanel/state.h"

namespace omu::satpanel {

PanelState panel_state_of(const sat::SatOmuBytes& file) {
    PanelState st;
    for (std::size_t s = 0; s < sat::SATS; ++s) {
        const sat::ConstSatRecord r = sat::sat_record(file, s);
        st.sat_modules_slaves[s] = r.sat_id();
        st.sat_type[s] = r.installed() ? r.sat_type() : 0;
        st.sat_float_array[s] = r.sat_float_array();
        for (int c = 0; c < static_cast<int>(sat::CHANNELS); ++c)
            st.sat_channels_sl_operating_mode[s][static_cast<std::size_t>(c)] = r.sat_ch_mode(c);
    }
    return st;
}

std::optional<PanelState> load_panel_state(const std::string& path, bool* missing) {
    sat::SatOmuBytes file{};
    const sat::Load r = sat::load_settings_file(path, file);
    // Written on every outcome, so false together with std::nullopt means the file was not missing
    // but still was not accepted.
    if (missing != nullptr) *missing = r == sat::Load::missing;
    if (r != sat::Load::ok) return std::nullopt;
    return panel_state_of(file);
}

}  // namespace omu::satpanel
