#include "satpanel/records.h"

namespace omu::satpanel {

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
