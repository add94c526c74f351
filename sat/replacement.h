// A satellite that reports its first start (state flag 255): the same module is only re-tuned,
// another module of the same type is adopted by recalling its identity and calibration into the
// configuration file and the settings files, one of another type is flagged.
#pragma once

#include <string>

#include "sat/bus.h"
#include "sat/settings.h"
#include "sat_cfg.h"

namespace omu::sat {

// Where the daemon's files are (the device's paths unless a test says otherwise).
struct SatFiles {
    std::string cfg_dir = SAT_CFG_DIR;
    std::string sat_omu = SAT_OMU_PATH;
    std::string sat_f_r = SAT_F_R_OMU_PATH;
};

// The information record's serial (bytes 6, 7, high first, unsigned) against the stored one;
// prints "sn_new_sat:%d sn_old:%d\n".
bool stesso_seriale(const Payload& info, int stored_serial);
// Its type (byte 8) against the stored one; prints "new_sat_type:%d old_sat_type:%d\n".
bool stesso_tipo(const Payload& info, int stored_type);

// Reads the new module's pages and rewrites sat.omu, for types 1 and 2 sat_f_r.omu, and last
// the slot's configuration file with the new serial; each under its settings lock, stopping at
// the first that fails. st follows the files that were rewritten. 0, -1 (a request failed),
// -2 (a file could not be updated).
int recall_param_e_calibration(Bus& bus, Settings& st, int s, const Payload& info, int autosensing,
                               int gpio_exist, const SatFiles& files = {});

// The restart check of slot s: 0 (the same module, re-tuned, or one of the same type, adopted),
// -1 (a step failed, or the stored serial cannot be read), -3 (a module of another type).
// serial_unreadable is the slot's memory of an unreadable stored serial, which is printed
// (naming the file) only when it was not already.
int check_sat_restarted(Bus& bus, Settings& st, int s, int autosensing, int gpio_exist,
                        bool& serial_unreadable, const SatFiles& files = {});

}  // namespace omu::sat
