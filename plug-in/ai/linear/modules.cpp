/*
 * Gathers the settings of slots and satellites into one array, so that other code can index all
 * 152 channels alike. load_modules reads the files and modules_of fills the array; a missing file
 * leaves its modules not shown, with every mode 0.
 */
#include "linear/modules.h"

namespace omu::linear {

Modules modules_of(const std::optional<local::Adc8OmuBytes>& adc8,
                   const std::optional<sat::SatOmuBytes>& sats, int float_enabled) {
    Modules modules{};
    // Set even without adc8.omu, since local_export takes its register numbers from this flag.
    for (std::size_t m = 0; m < SLOTS; ++m) modules[m].float_layout = float_enabled != 0;
    if (adc8) {
        const local::ConstAdc8Record rec{
            std::span<const std::uint8_t, local::SETTINGS_FILE_SIZE>(*adc8)};
        for (std::size_t m = 0; m < SLOTS; ++m) {
            const int slot = static_cast<int>(m);
            modules[m].shown = rec.hardware_id(slot) != 0;
            // The modes are filled whether or not the slot has a card, so a reader that needs the
            // card must test shown too.
            for (std::size_t c = 0; c < MODULE_CHANNELS; ++c)
                modules[m].modes[c] = rec.channel_mode(static_cast<int>(MODULE_CHANNELS * m + c));
        }
    }
    if (sats) {
        for (std::size_t s = 0; s < sat::SATS; ++s) {
            const sat::ConstSatRecord rec = sat::sat_record(*sats, s);
            Module& module = modules[SLOTS + s];
            module.sat_type = rec.sat_type();
            module.shown = rec.sat_id() != 0 && sat::calibrated_type(rec.sat_type());
            module.float_layout = sat::sat_float_layout(rec.sat_float_array());
            for (std::size_t c = 0; c < MODULE_CHANNELS; ++c)
                module.modes[c] = rec.sat_ch_mode(static_cast<int>(c));
        }
    }
    return modules;
}

Modules load_modules(const Files& files) {
    return modules_of(local::load_adc8_omu(local::SizeRule::at_least, files.adc8_omu),
                      sat::load_sat_omu(files.sat_omu),
                      is_float_enabled(files.float_enabled.c_str()));
}

}  // namespace omu::linear
