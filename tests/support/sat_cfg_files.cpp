/*
 * Builds satellite configuration files for tests by filling a SatConfig with one add call per key
 * and writing it to the path that sat_cfg_path derives from slot, type and directory. The relay
 * writer turns per-channel structs into one array per key, while the measuring writer takes its
 * arrays almost as they stand. Both put fixed values under the keys a caller cannot set, and both
 * report the outcome of the final write as their result.
 */
#include "sat_cfg_files.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "sat/cfg.h"

namespace omu::test {

RelayChannels disabled_relay_channels() {
    RelayChannels channels;
    // The other fields keep their defaults, so a test can enable a single channel by setting its
    // on_off back to 1.
    for (auto& c : channels) c.on_off = 0;
    return channels;
}

bool write_relay_cfg(const std::string& dir, int slot, const RelayChannels& channels) {
    using namespace sat;
    // Turns the array of structs sideways: the pointer to member picks one field, and element c of
    // the result is that field of channel c. With only channel 2 disabled, on_off gives 1, 1, 0, 1
    // and so on.
    const auto ints = [&](int RelayChannel::*field) {
        std::array<int, CHANNELS> v{};
        for (std::size_t c = 0; c < CHANNELS; ++c) v[c] = channels[c].*field;
        return v;
    };
    // The views point into the caller's strings, which outlive the write at the end of this
    // function.
    const auto texts = [&](std::string RelayChannel::*field) {
        std::array<std::string_view, CHANNELS> v{};
        for (std::size_t c = 0; c < CHANNELS; ++c) v[c] = channels[c].*field;
        return v;
    };
    SatConfig c;
    c.add(cfg::VERSION, "1.0");
    c.add(cfg::SHORT_DESCRIPTION, "Sat OUT");
    c.add(cfg::DESCRIPTION, "OUT Type");
    c.add(cfg::DETAILS);
    c.add(cfg::ID, slot);
    c.add(cfg::TYPE, TYPE_OUT);
    c.add(cfg::CICLE_NUM, 16);
    c.add(cfg::PR6, 77);
    c.add(cfg::FILTER_FREQ, 50);
    c.add(cfg::FW, std::array<int, 3>{1, 0, 0});
    c.add(cfg::HW, std::array<int, 3>{0, 1, 4});
    // The serial number follows the slot, so files for different slots differ: slot 3 gets 703.
    c.add(cfg::SN, sat_serial_text(static_cast<std::uint16_t>(700 + slot)));
    c.add(cfg::EXTRA_DETAILS);
    c.add(cfg::DB_FW, std::array<int, 3>{1, 0, 0});
    c.add(cfg::DB_HW, std::array<int, 3>{0, 0, 4});
    c.add(cfg::RELE_CH_ON_OFF, ints(&RelayChannel::on_off));
    c.add(cfg::RELE_DEACTIVATION_STATUS, ints(&RelayChannel::deactivation_status));
    c.add(cfg::RELE_LAST_STATUS, ints(&RelayChannel::last_status));
    c.add(cfg::RELE_STATUS_TYPE, std::array<int, CHANNELS>{});
    c.add(cfg::EVENTS);
    c.add(cfg::ATT_DELAY, ints(&RelayChannel::att_delay));
    c.add(cfg::ATT_DELAY_UT, ints(&RelayChannel::att_delay_ut));
    c.add(cfg::ATT_TIMER, ints(&RelayChannel::att_timer));
    c.add(cfg::ATT_TIMER_UT, ints(&RelayChannel::att_timer_ut));
    c.add(cfg::DISATT_DELAY, ints(&RelayChannel::disatt_delay));
    c.add(cfg::DISATT_DELAY_UT, ints(&RelayChannel::disatt_delay_ut));
    c.add(cfg::ATT);
    c.add(cfg::ATT_PROC_ARGS, texts(&RelayChannel::att_proc));
    c.add(cfg::ATT_LABEL, texts(&RelayChannel::att_label));
    c.add(cfg::DISATT);
    c.add(cfg::DISATT_PROC_ARGS, texts(&RelayChannel::disatt_proc));
    c.add(cfg::DISATT_LABEL, texts(&RelayChannel::disatt_label));
    c.add(cfg::LABELS,
          std::array<std::string_view, CHANNELS>{"1", "2", "3", "4", "5", "6", "7", "8"});
    return c.write(*sat_cfg_path(slot, TYPE_OUT, dir));
}

bool write_measuring_cfg(const std::string& dir, const MeasuringCfg& m) {
    using namespace sat;
    // Every type other than TYPE_AI gets the PT100 default texts, though the file still carries
    // m.type itself.
    const bool ai = m.type == TYPE_AI;
    SatConfig c;
    c.add(cfg::VERSION, "1.0");
    c.add(cfg::SHORT_DESCRIPTION,
          m.short_description.empty() ? (ai ? "Sat AI" : "Sat PT100") : m.short_description);
    c.add(cfg::DESCRIPTION,
          m.description.empty() ? (ai ? "AI Type" : "PT100 Type") : m.description);
    c.add(cfg::DETAILS);
    c.add(cfg::ID, m.slot);
    c.add(cfg::TYPE, m.type);
    c.add(cfg::CICLE_NUM, m.samples);
    c.add(cfg::PR6, 77);
    c.add(cfg::FILTER_FREQ, 50);
    c.add(cfg::FW, std::array<int, 3>{1, 0, 0});
    c.add(cfg::HW, std::array<int, 3>{0, 1, 4});
    c.add(cfg::SN, sat_serial_text(m.serial));
    c.add(cfg::CALIBRATION);
    for (const auto& o : cfg::OFFSET_MODES) c.add(o, std::array<int, TABLE_CELLS>{});
    for (const auto& k : cfg::CAL_MODES) c.add(k, std::array<int, TABLE_CELLS>{});
    c.add(cfg::CAL_REF, std::array<int, 6>{});
    c.add(cfg::ROTOMEDIA, m.rotomedia);
    c.add(cfg::FUNE, m.fune);
    // Without labels the key is left out altogether, which differs from eight empty labels.
    if (m.labels) {
        std::array<std::string_view, CHANNELS> views{};
        for (std::size_t ch = 0; ch < CHANNELS; ++ch) views[ch] = (*m.labels)[ch];
        c.add(cfg::LABELS, views);
    }
    // The error code keeps create_directories from throwing, and an existing directory is no
    // error. Its value is not looked at, since a directory that could not be made shows up as a
    // failed write.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto path = sat_cfg_path(m.slot, m.type, dir);
    return path && c.write(*path);
}

}  // namespace omu::test
