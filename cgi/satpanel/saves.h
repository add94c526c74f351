// The requests that change the satellite files: installing a connected satellite, saving an
// installed satellite's page, uninstalling. Every step is attempted; any failure gives the error
// page. After a success the device's reload script is started in the background, so that the
// running programs take the new files.
#pragma once

#include <span>
#include <string>

#include "satpanel/request.h"
#include "satpanel/state.h"

namespace omu::satpanel {

// args: the whole command line, already accepted by parse_request for this request.
std::string save_conf_new_sat(const Request& request, std::span<const char* const> args,
                              const Files& files);
std::string save_conf_sat(const Request& request, std::span<const char* const> args,
                          const Files& files);
std::string delete_sat(const Request& request, std::span<const char* const> args,
                       const Files& files);

}  // namespace omu::satpanel
