/*
 * Carries out the requests that install, save or remove a satellite by rewriting its configuration
 * file and the shared settings files. Installing and saving branch on relay or channel type,
 * decode the arguments into cell arrays, then run one writer per file through a locking helper.
 * The steps of a request share one success flag: a negative result clears it for good, yet the
 * later steps still run, so a failed request can have changed some files. At the end finish takes
 * the flag, starts the reload script if it is set and picks the page.
 */
#include "satpanel/saves.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "os/file_lock.h"
#include "os/process.h"
#include "sat/cfg.h"
#include "sat/settings.h"
#include "satpanel/fragments.h"
#include "satpanel/pages.h"
#include "satpanel/records.h"
#include "satpanel/tokens.h"

namespace omu::satpanel {

namespace {

// Disabled PT100 channels take mode 0 whatever the page sent for them.
void apply_disable_flags(const char* flags, sat::ChannelNumCells& modes) {
    // Only the exact text 1 disables a channel. Cells past the end of a short list are empty and
    // leave their mode alone: 0?1? changes channel 1, counted from 0, and no other.
    sat::ChannelNumCells disabled;
    sat::decode_ch_disabled(flags, disabled);
    for (std::size_t c = 0; c < sat::CHANNELS; ++c)
        if (sat::cell_text(disabled[c]) == "1") sat::put_cell_text(modes[c], "0");
}

// The relay lists of arguments 6..17 (both saves lay them out alike).
void decode_relay(std::span<const char* const> args, RelaySettings& r) {
    // Position alone tells what a list carries, so an index that is off by one would fill the
    // wrong field without an error.
    sat::decode_arr_events(args[6], r.event_att);
    sat::decode_arr_events(args[7], r.event_disatt);
    sat::decode_arr_events_2car(args[8], r.ch_on_off);
    sat::decode_arr_events_2car(args[9], r.deactivation_status);
    sat::decode_arr_events_2car(args[10], r.last_status);
    sat::decode_arr_events_2car(args[11], r.status_type);
    sat::decode_arr_events_4car(args[12], r.att_delay);
    sat::decode_arr_events_2car(args[13], r.att_delay_ut);
    sat::decode_arr_events_4car(args[14], r.att_timer);
    sat::decode_arr_events_2car(args[15], r.att_timer_ut);
    sat::decode_arr_events_4car(args[16], r.disatt_delay);
    sat::decode_arr_events_2car(args[17], r.disatt_delay_ut);
}

// A writer's read..replace of path under the file's settings lock, so that a daemon's recall
// or another request between the two cannot be lost. When the lock cannot be had the writer's
// own failure (failed) is the result and nothing is changed.
template <class Write>
int locked(const std::string& path, int failed, const Write& write) {
    const os::Fd lock = os::lock_settings_file(path);
    return lock ? write() : failed;
}

// The configuration file's writers fail with -1; the settings files' with -3 (not writable).
constexpr int CFG_FAILED = -1;
constexpr int SETTINGS_FAILED = -3;

// The configuration file of the index and type texts, under its lock beside it. Before the
// first installation there is no directory yet, and so no file that another program could be
// changing: the writer then runs without the lock and creates the directory.
template <class Write>
int locked_cfg(const Files& files, std::string_view s_id, std::string_view type,
               const Write& write) {
    const auto path = sat::sat_cfg_path(s_id, type, files.cfg_dir);
    if (!path) return write();  // names no file: the writer refuses it itself
    const os::Fd lock = os::lock_settings_file(*path);
    // errno counts only when the lock was not had, and is read before another call can change it.
    // ENOENT alone lets the writer run unlocked; a different cause gives -1 without calling it.
    return lock || errno == ENOENT ? write() : CFG_FAILED;
}

// The flag that decides on the reload also chooses the page, so a started script and a success
// page go together. The outcome of the start itself is not looked at.
std::string finish(bool ok, const Files& files, std::string (*page)(bool)) {
    if (ok) os::start_detached(files.reload_script, {});
    return page(ok);
}

}  // namespace

std::string save_conf_new_sat(const Request& request, std::span<const char* const> args,
                              const Files& files) {
    // Type 0 leaves before a step runs: no file is touched and no reload is started.
    if (request.type == 0) return saved_page(false);
    const int index = request.index;
    sat::DetailsCells details;
    sat::decode_details(args[3], details);
    // identity can be empty. The configuration step then yields -1 without calling its writer,
    // while the settings steps below still run.
    const auto identity = identity_record(args[1], details);
    sat::LabelCells labels;
    bool ok = true;
    // The writer runs while the argument of step is evaluated, before ok is consulted; this is why
    // a failed step does not stop the next one. Results of 0 and above count as success.
    const auto step = [&ok](int result) { ok = ok && result >= 0; };

    if (request.type == sat::TYPE_OUT) {
        auto relay = std::make_unique<RelaySettings>();
        decode_relay(args, *relay);
        // Only an installation carries these two version lists, so the labels come at 20 here and
        // at 18 in save_conf_sat.
        sat::decode_arr_events_4car(args[18], relay->db_fw);
        sat::decode_arr_events_4car(args[19], relay->db_hw);
        sat::decode_labels(args[20], labels);
        auto record = std::make_unique<sat::cfg::Relay>();
        relay_record(*relay, *record);
        // The type text that names the file is cell 8 of the details here; the other two requests
        // carry it as argument 3.
        step(locked_cfg(files, args[1], sat::cell_text(details[8]), [&] {
            return identity ? sat::genera_sat_config_file_1(args[4], args[5], *identity, *record,
                                                            labels, files.cfg_dir)
                            : CFG_FAILED;
        }));
        step(locked(files.sat_omu, SETTINGS_FAILED, [&] {
            return sat::update_file_sat_omu_1(index, request.type, details, files.sat_omu);
        }));
        return finish(ok, files, saved_page);
    }

    CalibrationCells c;
    sat::decode_offset(args[6], c.offset);
    sat::decode_cal(args[7], c.cal);
    sat::decode_cal_ref(args[8], c.cal_ref);
    sat::decode_rotomedia(args[9], c.rotomedia);
    sat::decode_fune(args[10], c.fune);
    sat::ChannelNumCells modes;
    sat::decode_modes(args[11], modes);
    sat::decode_labels(args[12], labels);
    // The flag is a single digit character turned into its number, '1' into 1, so the argument
    // must not be empty.
    const int float_flag = args[13][0] - '0';
    // Must follow decode_modes, which clears and refills the cells and would undo the zeros.
    // Argument 14 is read for PT100 only.
    if (request.type == sat::TYPE_PT100) apply_disable_flags(args[14], modes);
    step(locked_cfg(files, args[1], sat::cell_text(details[8]), [&] {
        return identity
                   ? sat::genera_sat_config_file_0(args[4], args[5], *identity,
                                                   calibration_record(c), labels, files.cfg_dir)
                   : CFG_FAILED;
    }));
    step(locked(files.sat_omu, SETTINGS_FAILED, [&] {
        return sat::update_file_sat_omu_0(index, request.type, details, c.offset, c.cal, c.cal_ref,
                                          modes, float_flag, files.sat_omu);
    }));
    step(locked(files.sat_f_r_omu, SETTINGS_FAILED, [&] {
        return sat::update_file_sat_f_r_0(index, c.fune, c.rotomedia, files.sat_f_r_omu);
    }));
    return finish(ok, files, saved_page);
}

std::string save_conf_sat(const Request& request, std::span<const char* const> args,
                          const Files& files) {
    sat::LabelCells labels;
    bool ok = true;
    const auto step = [&ok](int result) { ok = ok && result >= 0; };
    if (request.type == sat::TYPE_OUT) {
        auto relay = std::make_unique<RelaySettings>();
        decode_relay(args, *relay);
        sat::decode_labels(args[18], labels);
        auto record = std::make_unique<sat::cfg::Relay>();
        relay_record(*relay, *record);
        // Saving a relay page changes the configuration file alone; sat.omu is not written in this
        // branch.
        step(locked_cfg(files, args[1], args[3], [&] {
            return sat::update_sat_config_file_1(args[1], args[3], args[4], args[5], *record,
                                                 labels, files.cfg_dir);
        }));
        return finish(ok, files, saved_page);
    }
    // The lists sit five places earlier than in an installation, which sends its five calibration
    // lists at 6 to 10 first: modes are at 6 instead of 11, disable flags at 9 instead of 14.
    sat::ChannelNumCells modes;
    sat::decode_modes(args[6], modes);
    sat::decode_labels(args[7], labels);
    const int float_flag = args[8][0] - '0';
    if (request.type == sat::TYPE_PT100) apply_disable_flags(args[9], modes);
    step(locked_cfg(files, args[1], args[3], [&] {
        return sat::update_sat_config_file_0(args[1], args[3], args[4], args[5], labels,
                                             files.cfg_dir);
    }));
    step(locked(files.sat_omu, SETTINGS_FAILED, [&] {
        return sat::update_mode_file_sat_omu(request.index, modes, float_flag, files.sat_omu);
    }));
    return finish(ok, files, saved_page);
}

std::string delete_sat(const Request& request, std::span<const char* const> args,
                       const Files& files) {
    bool ok = true;
    const auto step = [&ok](int result) { ok = ok && result >= 0; };
    step(locked_cfg(files, args[1], args[3], [&] {
        // A nonzero code goes to stdout at once, ahead of the page text, which is only returned.
        // If the lock is refused this body does not run and no code is printed.
        const int removed = sat::elimina_sat_config_file(args[1], args[3], files.cfg_dir);
        if (removed != 0) std::printf("errore:%d", removed);
        return removed;
    }));
    step(locked(files.sat_f_r_omu, SETTINGS_FAILED, [&] {
        return sat::update_file_sat_f_r_0(request.index, sat::FuneCells{}, sat::RotomediaCells{},
                                          files.sat_f_r_omu);
    }));
    step(locked(files.sat_omu, SETTINGS_FAILED,
                [&] { return sat::rem_sat_from_sat_omu(request.index, files.sat_omu); }));
    step(locked(files.sat_user_omu, SETTINGS_FAILED,
                [&] { return sat::rem_sat_from_sat_user_omu(request.index, files.sat_user_omu); }));
    return finish(ok, files, uninstalled_page);
}

}  // namespace omu::satpanel
