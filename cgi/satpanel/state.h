// What the panel knows of the installed satellites at start (sat.omu), and the files it works
// on: one place for the device paths, so that the tests point a request at fixture files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "export/sic.h"
#include "gpio.h"
#include "plugins.h"
#include "sat/cells.h"
#include "sat/settings.h"
#include "sat_cfg.h"

namespace omu::satpanel {

struct Files {
    std::string sat_omu = sat::SAT_OMU_PATH;
    std::string sat_user_omu = sat::SAT_USER_OMU_PATH;
    std::string sat_f_r_omu = sat::SAT_F_R_OMU_PATH;
    std::string cfg_dir = sat::SAT_CFG_DIR;
    std::string core_cfg = CORE_CFG;
    std::string gpio_prop = SAT_GPIO_PROP;
    std::string register_table = sic::REGISTER_TABLE_PATH;
    std::string dictionary = sic::DICTIONARY_PATH;
    std::string generating_info = sic::GENERATING_INFO_PATH;
    std::string reload_script = plugins::RELOAD_SCRIPT;
};

// The records of sat.omu as the requests use them. A slot counts as installed by
// sat::slot_installed of its sat_id; the type of an empty slot reads 0.
struct PanelState {
    std::array<std::uint8_t, sat::SATS> sat_modules_slaves{};
    std::array<std::uint8_t, sat::SATS> sat_type{};
    std::array<std::uint8_t, sat::SATS> sat_float_array{};
    std::array<std::array<std::uint8_t, sat::CHANNELS>, sat::SATS> sat_channels_sl_operating_mode{};

    bool installed(std::size_t s) const { return sat::slot_installed(sat_modules_slaves[s]); }
};

PanelState panel_state_of(const sat::SatOmuBytes& file);
// sat.omu of exactly 2576 bytes; std::nullopt for a missing file (missing set) or one of
// another size.
std::optional<PanelState> load_panel_state(const std::string& path, bool* missing = nullptr);

}  // namespace omu::satpanel
