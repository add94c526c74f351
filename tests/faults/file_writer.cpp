// One writer of the device's settings and configuration files, for the fault-injection tests:
//   file_writer KIND PATH
// KIND: atomic (a 3000-byte text), sat_modes (a saved page's modes in sat.omu), sat_f_r (the
// rope and rolling average of index 0), gpio_prop (the GPIO property file), generating
// (generating_info.inf), sat_recall and sat_f_r_recall (the daemon's recall of a replaced
// satellite's data into sat.omu and sat_f_r.omu), sat_install (a panel install in sat.omu),
// sat_remove and sat_user_remove (an uninstall in sat.omu, sat_user.omu), linear_save (the
// linear plug-in's save: linear.cfg, then ai-plugin.sh and ai-plugin beside it; PATH may also be
// their directory), calibration_reset (a user offset reset in adc8_user.omu), adc8_merge (a
// pending adc8_bk.omu beside adc8.omu merged into it), and with PATH a directory: event_add,
// event_enable, event_mname and event_clear (the event list there: an append, the two edits of its
// first line, the collector's clearing), sat_cfg_new and sat_cfg_update (a satellite configuration
// file made, then changed, by the panel), regexport (the register table, the dictionary and the
// generating-info file made anew, without contributors). Exit status 0 when the writer reported
// success, 1 when it reported a failure, 3 when it answered neither.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// The linear plug-in has an export.h of its own: the register export's is named by its place.
#include "calibration/calibrate.h"
#include "device/events.h"
#include "export/sic.h"
#include "linear/activation.h"
#include "local/settings.h"
#include "os/files.h"
#include "os/report.h"
#include "regexport/export.h"
#include "sat/cfg.h"
#include "sat/line_case.h"
#include "sat/settings.h"
#include "satpanel/records.h"

using namespace omu;

namespace {

template <class C>
C cells(const char* value) {
    C c{};
    for (auto& cell : c) std::strncpy(cell.data(), value, cell.size() - 1);
    return c;
}

// Nothing to attach or start: the reset needs no reading, and the reload is not the writer's.
class NoDevice final : public calibration::Device {
  public:
    std::optional<calibration::Image> acquisition_image() override { return std::nullopt; }
    void start_reload(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string kind = argv[1];
    const std::string path = argv[2];
    // The writers' texts on standard output, as the daemons print them.
    os::StreamReport out(stdout);
    bool ok = false;
    if (kind == "atomic") {
        ok = write_file_atomic(path, std::string(3000, 'n'));
    } else if (kind == "sat_modes") {
        ok = sat::update_mode_file_sat_omu(0, cells<sat::ChannelNumCells>("2"), 0, path) == 0;
    } else if (kind == "sat_f_r") {
        ok = sat::update_file_sat_f_r_0(0, cells<sat::FuneCells>("7"),
                                        cells<sat::RotomediaCells>("9"), path) == 0;
    } else if (kind == "gpio_prop") {
        ok = genera_sat_gpio_file(1, 0, path) == 0;
    } else if (kind == "generating") {
        ok = sic::write_generating_info({7, 1}, path);
    } else if (kind == "sat_recall") {
        sat::Settings st;
        sat::CalibrationPages pages;
        pages.offset[0].fill(3);
        pages.reference.fill(7);
        ok = sat::update_file_sat_omu(st, 0, sat::TYPE_AI, 8, pages, out, path) == 0;
    } else if (kind == "sat_f_r_recall") {
        sat::Settings st;
        sat::Payload rope{};
        rope.fill(2);
        sat::Payload rotomedia{};
        rotomedia.fill(5);
        ok = sat::update_file_sat_f_r(st, 0, rope, rotomedia, out, path) == 0;
    } else if (kind == "sat_install") {
        ok = sat::update_file_sat_omu_0(0, sat::TYPE_AI, cells<sat::DetailsCells>("1"),
                                        cells<sat::TableCells>("3"), cells<sat::TableCells>("4"),
                                        cells<sat::CalRefCells>("5"),
                                        cells<sat::ChannelNumCells>("1"), 0, path) == 0;
    } else if (kind == "sat_remove") {
        ok = sat::rem_sat_from_sat_omu(0, path) == 0;
    } else if (kind == "sat_user_remove") {
        ok = sat::rem_sat_from_sat_user_omu(0, path) == 0;
    } else if (kind == "sat_cfg_new" || kind == "sat_cfg_update") {
        const auto labels = cells<sat::LabelCells>(kind == "sat_cfg_new" ? "In" : "Out");
        const std::string& dir = path;
        ok = kind == "sat_cfg_new"
                 ? sat::genera_sat_config_file_0(
                       "Boiler", "Notes",
                       *satpanel::identity_record("0", cells<sat::DetailsCells>("1")),
                       satpanel::calibration_record({.offset = cells<sat::TableCells>("0"),
                                                     .cal = cells<sat::TableCells>("0"),
                                                     .cal_ref = cells<sat::CalRefCells>("0"),
                                                     .rotomedia = cells<sat::RotomediaCells>("0"),
                                                     .fune = cells<sat::FuneCells>("0")}),
                       labels, dir) == 0
                 : sat::update_sat_config_file_0("0", "1", "Pump", "Other", labels, dir) == 0;
    } else if (kind == "linear_save") {
        // PATH linear.cfg, or the directory for all three files.
        const bool in_dir = std::filesystem::is_directory(path);
        const std::string dir = in_dir ? path : std::filesystem::path(path).parent_path().string();
        linear::Files files;
        files.linear_cfg = in_dir ? dir + "/linear.cfg" : path;
        files.ai_plugin = dir + "/ai-plugin";
        files.ai_plugin_sh = dir + "/ai-plugin.sh";
        const std::vector<std::string_view> values(linear::SAVE_VALUES, "1");
        // The previous plug-in is not stopped here: its name would reach this machine's processes.
        const std::string page = linear::save_request(values, files, [](const std::string&) {});
        if (page != linear::SAVED_PAGE && page != linear::SAVE_ERROR_PAGE) return 3;
        ok = page == linear::SAVED_PAGE;
    } else if (kind == "calibration_reset") {
        calibration::Files files;
        files.adc8_user = path;
        files.float_enabled = std::filesystem::path(path).parent_path().string() + "/float_enabled";
        NoDevice device;
        calibration::Query reset;
        reset.code = 1;
        const std::string page = calibration::serve(reset, files, device);
        if (!page.ends_with(calibration::DONE) && !page.ends_with(calibration::SAVE_ERROR))
            return 3;
        ok = page.ends_with(calibration::DONE);
    } else if (kind == "adc8_merge") {
        const std::string dir = std::filesystem::path(path).parent_path().string();
        local::LocalFiles files;
        files.adc8_omu = path;
        files.adc8_bk = dir + "/adc8_bk.omu";
        files.adc8_user = dir + "/adc8_user.omu";
        local::Settings settings;
        ok = local::read_settings(settings, out, false, files) == 1;
    } else if (kind == "regexport") {
        regexport::Paths paths;
        paths.www = path;
        paths.satpanel = path + "/no-satpanel";
        paths.core_cfg = path + "/core.cfg";
        paths.float_enabled = path + "/float_enabled";
        paths.files = {path + "/registertable.sic", path + "/dictionary.sic",
                       path + "/generating_info.inf"};
        const regexport::Outcome done = regexport::run_export(stdout, paths);
        ok = done.table_written && done.dictionary_written && done.stopped.empty();
    } else if (kind == "event_add" || kind == "event_enable" || kind == "event_mname" ||
               kind == "event_clear") {
        static const std::string list = path + "/events";
        static const std::string next = path + "/events_next_id";
        static const std::string tmp = path + "/events_tmp";
        event_list_filename = list.c_str();
        next_id_filename = next.c_str();
        event_list_filename_tmp = tmp.c_str();
        event_record ev{};
        ev.id = 0;
        if (kind == "event_add")
            ok = add_event("/home/omu/sat.out", "new event") >= 0;
        else if (kind == "event_enable")
            ok = set_event_enabled(&ev, 0) == 0;
        else if (kind == "event_mname")
            ok = set_mnemonic_name(&ev, "Alarm1") == 0;
        else
            ok = clear_event_list() == 0;
    } else {
        return 2;
    }
    std::printf("%s\n", ok ? "written" : "failed");
    return ok ? 0 : 1;
}
