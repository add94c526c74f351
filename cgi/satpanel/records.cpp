#include "satpanel/records.h"

#include <span>
#include <string>

#include "os/files.h"

namespace omu::satpanel {

std::optional<sat::cfg::Identity> identity_record(std::string_view s_id,
                                                  const sat::DetailsCells& details) {
    if (!sat::sat_cfg_path(s_id, sat::cell_text(details[8]))) return std::nullopt;
    const auto number = [&details](std::size_t i) { return sat::cell_number(details[i]); };
    const auto byte = [&number](std::size_t i) { return static_cast<std::uint8_t>(number(i)); };
    return sat::cfg::Identity{.id = leading_int(std::string(s_id)),
                              .type = number(8),
                              .cicle_num = number(9),
                              .pr6 = number(10),
                              .filter_freq = number(11),
                              .fw = {number(0), number(1), number(2)},
                              .hw = {number(3), number(4), number(5)},
                              .serial = static_cast<std::uint16_t>(byte(6) << 8 | byte(7))};
}

sat::cfg::Calibration calibration_record(const CalibrationCells& cells) {
    sat::cfg::Calibration k{};
    for (std::size_t m = 0; m < sat::TABLE_MODES; ++m) {
        const auto mode = [m](const sat::TableCells& table) {
            return sat::cell_numbers(
                std::span(table).subspan(sat::TABLE_CELLS * m).first<sat::TABLE_CELLS>());
        };
        k.offset[m] = mode(cells.offset);
        k.cal[m] = mode(cells.cal);
    }
    k.cal_ref = sat::cell_numbers(cells.cal_ref);
    k.rotomedia = sat::cell_numbers(cells.rotomedia);
    k.fune = sat::cell_numbers(cells.fune);
    return k;
}

void relay_record(const RelaySettings& cells, sat::cfg::Relay& record) {
    sat::cfg::RelayChannels& ch = record.channels;
    record.db_fw = sat::cell_numbers(cells.db_fw);
    record.db_hw = sat::cell_numbers(cells.db_hw);
    ch.rele_ch_on_off = sat::cell_numbers(cells.ch_on_off);
    ch.rele_deactivation_status = sat::cell_numbers(cells.deactivation_status);
    ch.rele_last_status = sat::cell_numbers(cells.last_status);
    ch.rele_status_type = sat::cell_numbers(cells.status_type);
    ch.att_delay = sat::cell_numbers(cells.att_delay);
    ch.att_delay_ut = sat::cell_numbers(cells.att_delay_ut);
    ch.att_timer = sat::cell_numbers(cells.att_timer);
    ch.att_timer_ut = sat::cell_numbers(cells.att_timer_ut);
    ch.disatt_delay = sat::cell_numbers(cells.disatt_delay);
    ch.disatt_delay_ut = sat::cell_numbers(cells.disatt_delay_ut);
    record.att = cells.event_att;
    record.disatt = cells.event_disatt;
}

void relay_cells(const sat::cfg::Relay& record, RelaySettings& cells) {
    const sat::cfg::RelayChannels& ch = record.channels;
    sat::put_cell_numbers(cells.db_fw, record.db_fw);
    sat::put_cell_numbers(cells.db_hw, record.db_hw);
    sat::put_cell_numbers(cells.ch_on_off, ch.rele_ch_on_off);
    sat::put_cell_numbers(cells.deactivation_status, ch.rele_deactivation_status);
    sat::put_cell_numbers(cells.last_status, ch.rele_last_status);
    sat::put_cell_numbers(cells.status_type, ch.rele_status_type);
    sat::put_cell_numbers(cells.att_delay, ch.att_delay);
    sat::put_cell_numbers(cells.att_delay_ut, ch.att_delay_ut);
    sat::put_cell_numbers(cells.att_timer, ch.att_timer);
    sat::put_cell_numbers(cells.att_timer_ut, ch.att_timer_ut);
    sat::put_cell_numbers(cells.disatt_delay, ch.disatt_delay);
    sat::put_cell_numbers(cells.disatt_delay_ut, ch.disatt_delay_ut);
    cells.event_att = record.att;
    cells.event_disatt = record.disatt;
}

}  // namespace omu::satpanel
