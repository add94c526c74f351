// One run of the panel: the start-up every request shares (image, sat.omu), then the request.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "satpanel/connect.h"
#include "satpanel/request.h"
#include "satpanel/state.h"
#include "satpanel/status.h"

namespace omu::satpanel {

struct Answer {
    std::string page;
    int status = 0;
};

// The request of args (accepted or refused by parse_request) on the loaded state. The status
// table is read only by the requests that show a status.
Answer serve(std::span<const char* const> args, const PanelState& state,
             const std::function<StatusTable()>& status_table, Station& station,
             const Files& files);

// The whole program after "--version": prints the start-up messages and the answer, returns the
// exit status.
int run(std::span<const char* const> args, const Files& files = {});

}  // namespace omu::satpanel
