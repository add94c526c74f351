// The panel's own page fragments: the check list before a connection, the connection form with
// the hidden fields that carry what was read from the satellite, the installed satellite's page
// and the result pages. Each listed text is a line of the fragment. Pure: the caller prints.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "device/events.h"
#include "sat/bus.h"
#include "sat/cells.h"
#include "sat/cfg.h"
#include "sat/protocol.h"
#include "satpanel/pages.h"

namespace omu::satpanel {

// new_1: the check list and the Connect button.
std::string new_1_page(int index);

// Everything new_connect reads from a satellite into the page.
struct SatData {
    sat::Payload info{};  // command 10: information record
    std::array<sat::Payload, sat::GROUPS> offset{};
    std::array<sat::Payload, sat::GROUPS> cal{};
    sat::Payload cal_ref{};
    sat::Payload rotomedia{};
    sat::Payload fune{};
    sat::Payload db_fw{};
    sat::Payload db_hw{};
    int type() const { return sat::IdentityRecord(info).type(); }
};

// new_connect's form. The settings table of the type in its new form; for an OUT satellite
// without events no Save button.
std::string connection_page(int index, const SatData& data, std::span<const event_record> events);

enum class Problem { gpio, communication };
std::string problem_page(int index, Problem problem);

// What new_0 shows of an installed satellite, read from its configuration file.
struct InstalledView {
    int type = 0;
    std::string status;  // the status text
    std::array<char, sat::SHORT_DESCR_SIZE> short_descr{};
    std::array<char, sat::DESCR_SIZE> descr{};
    sat::DetailsCells details{};
    sat::LabelCells labels{};
    InputSettings input;  // types 1, 2
    RelaySettings relay;  // type 3
};
std::string installed_page(int index, const InstalledView& view,
                           std::span<const event_record> events);
std::string config_files_problem_page(int index);

// The result pages of the saves and of delete_sat.
std::string saved_page(bool ok);
std::string uninstalled_page(bool ok);

// renew_status: the status text and "<br>".
std::string status_line(const std::string& status);

}  // namespace omu::satpanel
