#include "satd/replacement.h"

#include <cstdio>
#include <memory>

#include "os/cli.h"
#include "os/file_lock.h"
#include "sat/protocol.h"
#include "sat/tuning.h"

namespace omu::sat {

namespace {

// Exchange counters of the daemon's requests.
constexpr std::uint8_t INFO_EC = 1;
constexpr std::uint8_t CLEAR_FIRST_START_EC = 2;
constexpr std::uint8_t ROTOMEDIA_EC = 10;
constexpr std::uint8_t ROPE_EC = 11;
constexpr std::uint8_t RELAY_INFO_EC = 10;
constexpr std::uint8_t DEFAULT_STATUS_EC = 1;

// The slot's module on the bus: every request of the recall goes through here.
struct Module {
    Bus& bus;
    std::uint8_t address;
    int autosensing;
    int gpio_exist;

    bool read(std::uint8_t cmd, std::uint8_t cmdv, std::uint8_t ec, Payload& out) const {
        return sat_read_values(bus, address, cmd, cmdv, ec, out, autosensing, gpio_exist) == OK;
    }
    bool clear_first_start() const {
        Payload out{};
        return sat_set_single_values(bus, address, Cmd::first_start_clear, 0, CLEAR_FIRST_START_EC,
                                     out, autosensing, gpio_exist) == OK;
    }
    bool tune(int s) const {
        return tuning_delay_risposta(bus, s, autosensing, gpio_exist,
                                     {.reported = true, .line_low_first = true}) == 0;
    }
};

// Offset pages 1, 3, 5, calibration pages 2, 4, 6, the reference page, each page read with its
// own number as exchange counter; then the rolling-average and rope pages.
bool read_calibration(const Module& m, CalibrationPages& pages, Payload& rotomedia, Payload& rope) {
    for (std::size_t g = 0; g < GROUPS; ++g) {
        const std::uint8_t page = offset_page(g + 1);
        if (!m.read(Cmd::calibration_read, page, page, pages.offset[g])) return false;
    }
    for (std::size_t g = 0; g < GROUPS; ++g) {
        const std::uint8_t page = calibration_page(g + 1);
        if (!m.read(Cmd::calibration_read, page, page, pages.calibration[g])) return false;
    }
    return m.read(Cmd::calibration_read, REFERENCE_PAGE, REFERENCE_PAGE, pages.reference) &&
           m.read(Cmd::rolling_average_read, 0, ROTOMEDIA_EC, rotomedia) &&
           m.read(Cmd::rope_read, 0, ROPE_EC, rope);
}

// The relay boards' versions, and the power-up states written into the new module: a channel
// that is enabled and set to resume its last state resumes it.
bool recall_relay(const Module& m, const ChannelInts& on_off, const ChannelInts& last_status,
                  Payload& db_fw, Payload& db_hw) {
    if (!m.read(Cmd::relay_page_read, RELAY_CONTROLLER_PAGE, RELAY_INFO_EC, db_fw) ||
        !m.read(Cmd::relay_page_read, RELAY_DAUGHTER_PAGE, RELAY_INFO_EC, db_hw))
        return false;
    std::array<std::uint8_t, CHANNELS> defaults{};
    for (std::size_t c = 0; c < CHANNELS; ++c)
        if (on_off[c] == 1 && last_status[c] == 1) defaults[c] = POWER_UP_LAST_STATUS;
    const Data default_status = relay_page(defaults);
    Payload out{};
    return sat_rele_send_and_read(m.bus, m.address, Cmd::relay_page_write, RELAY_DEFAULTS_PAGE,
                                  DEFAULT_STATUS_EC, &default_status, out, m.autosensing,
                                  m.gpio_exist) == OK;
}

// One read-modify-write of a settings file under its lock, on a copy of the settings that
// replaces st only once the file holds it: the daemon's values follow the files.
template <class Update>
bool update_locked(Bus& bus, Settings& st, const std::string& path, const Update& update) {
    const os::Fd lock = os::lock_settings_file(path, bus.clock);
    if (!lock) return false;
    auto next = std::make_unique<Settings>(st);
    if (update(*next) != 0) return false;
    st = *next;
    return true;
}

}  // namespace

bool stesso_seriale(const Payload& info, int stored_serial) {
    const int serial = IdentityRecord(info).serial();
    std::printf("sn_new_sat:%d sn_old:%d\n", serial, stored_serial);
    return serial == stored_serial;
}

bool stesso_tipo(const Payload& info, int stored_type) {
    const int type = IdentityRecord(info).type();
    std::printf("new_sat_type:%d old_sat_type:%d\n", type, stored_type);
    return type == stored_type;
}

int recall_param_e_calibration(Bus& bus, Settings& st, int s, const Payload& info, int autosensing,
                               int gpio_exist, const SatFiles& files) {
    const Module m{bus, static_cast<std::uint8_t>(s + 1), autosensing, gpio_exist};
    const IdentityRecord id(info);
    const int type = id.type();
    CalibrationPages pages;
    Payload rotomedia{};
    Payload rope{};
    Payload db_fw{};
    Payload db_hw{};
    if (calibrated_type(type)) {
        if (!read_calibration(m, pages, rotomedia, rope)) return -1;
        std::puts("recuperati valori cal");
    } else if (type == TYPE_OUT) {
        ChannelInts on_off{};
        ChannelInts last_status{};
        // Power-up states are written only from the settings the operator made.
        if (read_sat_conf_file_rele_parz(s, type, on_off, last_status, files.cfg_dir) != 0)
            return -2;
        if (!recall_relay(m, on_off, last_status, db_fw, db_hw)) return -1;
    }

    // The configuration file, with the new serial, last: a recall cut short anywhere before it
    // still finds the old serial at the next first-start report and is done again.
    if (!update_locked(bus, st, files.sat_omu, [&](Settings& next) {
            return update_file_sat_omu(next, s, type, id.samples(), pages, cli::stdout_report(),
                                       files.sat_omu);
        })) {
        std::puts("update_file_sat_omu false");
        return -2;
    }
    if (calibrated_type(type) && !update_locked(bus, st, files.sat_f_r, [&](Settings& next) {
            return update_file_sat_f_r(next, s, rope, rotomedia, cli::stdout_report(),
                                       files.sat_f_r);
        })) {
        std::puts("update_file_sat_f_r false");
        return -2;
    }
    const auto cfg = sat_cfg_path(s, type, files.cfg_dir);
    if (!cfg || !update_locked(bus, st, *cfg, [&](Settings&) {
            return update_sat_config_file(s, type, info, pages.offset, pages.calibration,
                                          pages.reference, rotomedia, rope, db_fw, db_hw,
                                          files.cfg_dir);
        })) {
        std::puts("update_sat_config_file false");
        return -2;
    }
    return 0;
}

int check_sat_restarted(Bus& bus, Settings& st, int s, int autosensing, int gpio_exist,
                        bool& serial_unreadable, const SatFiles& files) {
    const Module m{bus, static_cast<std::uint8_t>(s + 1), autosensing, gpio_exist};
    const int stored_type = st.sat_type[static_cast<std::size_t>(s)];
    std::puts("recupero il seriale dal satellite");
    Payload info{};
    if (!m.read(Cmd::identity_read, 0, INFO_EC, info)) return -1;

    std::puts("recupero il seriale dal file config");
    int stored_serial = 0;
    // Without the stored serial any module would look swapped and be adopted again at every
    // first-start report, rewriting the settings each time.
    if (read_sat_config_serial(s, stored_type, &stored_serial, files.cfg_dir) != 0) {
        // Checked again at every first-start report: said once, until the file is read again.
        if (!serial_unreadable) {
            const auto path = sat_cfg_path(s, stored_type, files.cfg_dir);
            std::printf("stored serial not readable: %s\n",
                        path ? path->c_str() : files.cfg_dir.c_str());
        }
        serial_unreadable = true;
        return -1;
    }
    serial_unreadable = false;

    if (stesso_seriale(info, stored_serial)) {
        std::puts("stesso seriale");
        if (!m.tune(s)) {
            std::puts("errore tuning");
            return -1;
        }
        if (!m.clear_first_start()) {
            std::puts("errore no tolto flag");
            return -1;
        }
        return 0;
    }

    std::puts("seriale diverso");
    if (!stesso_tipo(info, stored_type)) return -3;
    std::puts("stesso tipo, recupero le info e calibrazioni");
    if (recall_param_e_calibration(bus, st, s, info, autosensing, gpio_exist, files) != 0) {
        std::puts("errore recall_param_e_calibration");
        return -1;
    }
    std::puts("tuning");
    if (!m.tune(s)) {
        std::puts("errore tuning");
        return -1;
    }
    std::puts("tolgo il flag");
    (void)m.clear_first_start();
    return 0;
}

}  // namespace omu::sat
