#include "satpanel/panel.h"

#include <cstdio>
#include <memory>

#include "device/shared_memory.h"
#include "os/cli.h"
#include "sat/cfg.h"
#include "satpanel/fragments.h"
#include "satpanel/held_signals.h"
#include "satpanel/pages.h"
#include "satpanel/records.h"
#include "satpanel/sat_export.h"
#include "satpanel/saves.h"

namespace omu::satpanel {

namespace {

// The raw table value is not enough: status_value also takes the satellite's float flag, so both
// lookups must use the same index.
std::string status_text(const PanelState& state, const StatusTable& table, int index) {
    const auto s = static_cast<std::size_t>(index);
    return sat_status_to_string(status_value(table[s], state.sat_float_array[s]));
}

std::string new_0(int index, const PanelState& state, const StatusTable& table, const Files& files,
                  const char* s_id) {
    const auto s = static_cast<std::size_t>(index);
    auto view = std::make_unique<InstalledView>();
    view->type = state.sat_type[s];
    view->status = status_text(state, table, index);
    const auto type = state.sat_type[s];
    bool ok = sat::read_sat_config_file(s_id, type, view->short_descr, view->descr, view->details,
                                        view->labels, files.cfg_dir) >= 0;
    std::vector<event_record> events;
    if (type == sat::TYPE_OUT) {
        auto record = std::make_unique<sat::cfg::Relay>();
        ok = sat::read_sat_conf_file_rele(index, type, *record, view->labels, files.cfg_dir) >= 0 &&
             ok;
        relay_cells(*record, view->relay);
        events = load_event_records();
    }
    if (!ok) return config_files_problem_page(index);
    view->input.float_flag = state.sat_float_array[s];
    view->input.modes = state.sat_channels_sl_operating_mode[s];
    return installed_page(index, *view, events);
}

}  // namespace

Answer serve(std::span<const char* const> args, const PanelState& state,
             const std::function<StatusTable()>& status_table, Station& station,
             const Files& files) {
    const auto request = parse_request(args, state.sat_type);
    if (!request) return {std::string(refusal_text())};
    const int index = request->index;
    switch (request->action) {
        case Action::none:
            return {};
        case Action::new_1:
            return {new_1_page(index)};
        case Action::new_connect: {
            const std::vector<event_record> events = load_event_records();
            ConnectAnswer a;
            {
                const HeldSignals held;
                a = new_connect(index, station, files, events);
            }
            return {std::move(a.page), a.status};
        }
        case Action::save_conf_new_sat:
            return {save_conf_new_sat(*request, args, files)};
        case Action::new_0:
            return {new_0(index, state, status_table(), files, args[1])};
        case Action::save_conf_sat:
            return {save_conf_sat(*request, args, files)};
        case Action::delete_sat:
            return {delete_sat(*request, args, files)};
        case Action::renew_status:
            return {status_line(status_text(state, status_table(), index))};
        case Action::export_zones:
            export_request(state, files);
            return {};
    }
    return {};
}

int run(std::span<const char* const> args, const Files& files) {
    SharedMemory memory(SemWay::initsem, cli::sysv_failures());
    if (memory.locate_memory() != 1) {
        if (memory.create_memory() != 1) {
            std::puts("Memory error");
            return 0;
        }
        std::puts("Memory created..");
    }
    bool missing = false;
    const auto state = load_panel_state(files.sat_omu, &missing);
    if (!state) {
        if (missing) std::puts("fp == null");
        std::puts("Configuration error");
        return 0;
    }
    const auto station = board_station();
    const Answer answer = serve(
        args, *state, [&memory] { return read_status_table(memory); }, *station, files);
    std::fflush(stdout);
    std::fwrite(answer.page.data(), 1, answer.page.size(), stdout);
    return answer.status;
}

}  // namespace omu::satpanel
