// The relay satellites: set-up of their outputs at start and the relay step of each cycle.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "sat/protocol.h"
#include "satd/daemon.h"

namespace omu::sat {

namespace {

constexpr std::uint8_t RELAY_EC = 1;

// An event cell holds two strings: this one starts at byte 0, the label at EVENT_HALF. Both
// functions return pointers into the cell, so it must outlive their use.
const char* proc_args(const std::array<char, EVENT_CELL>& cell) {
    return cell.data();
}
const char* label(const std::array<char, EVENT_CELL>& cell) {
    return cell.data() + EVENT_HALF;
}

// The shift binds before the mask: for value 5, bits 0, 1 and 2 give 1, 0 and 1.
int bit(unsigned value, std::size_t n) {
    return static_cast<int>(value >> n & 1U);
}

// A buffer of the step as "%d " per byte and a line end.
void print_buffer(const char* title, std::span<const std::uint8_t> bytes) {
    std::fputs(title, stdout);
    for (const std::uint8_t b : bytes) std::printf("%d ", b);
    std::printf("\n");
}

// Takes the leading bytes of the step's buffer, as many as a request's data holds; a Payload must
// never be shorter than Data.
Data page_data(const Payload& buffer) {
    Data d{};
    std::copy_n(buffer.begin(), d.size(), d.begin());
    return d;
}

// A delay or timer of the settings in seconds; below 1 means none.
std::int64_t seconds(int value, int unit) {
    // Negative settings would otherwise turn into huge delays in the unsigned comparisons of
    // relay_channel.
    return std::max<std::int64_t>(0, delay_to_seconds(value, unit));
}

}  // namespace

// The bus address is looked up on each call, so a changed setting applies from the next request
// on.
int Daemon::relay_request(int s, std::uint8_t cmd, std::uint8_t cmdv, const Payload* data,
                          Payload& answer) {
    const Data sent = data != nullptr ? page_data(*data) : Data{};
    return sat_rele_send_and_read(bus_, st_.modules_slaves[static_cast<std::size_t>(s)], cmd, cmdv,
                                  RELAY_EC, data != nullptr ? &sent : nullptr, answer,
                                  line_.autosensing, line_.gpio_exist);
}

// relay_driven must hold before the set-up of a slot, which uses the relay memory without a
// further check.
void Daemon::relay_setup(bool event_memory) {
    for (int s = 0; s < POLLED_SLOTS; ++s)
        if (relay_driven(static_cast<std::size_t>(s))) relay_setup_slot(s, event_memory);
}

void Daemon::relay_setup_slot(int s, bool event_memory) {
    RelaySlot& slot = relays_[static_cast<std::size_t>(s)];
    RelaySettings& r = slot.settings;
    const auto file = std::make_unique<cfg::Relay>();
    const int loaded = read_sat_conf_file_rele(s, TYPE_OUT, *file, files_.cfg_dir);
    // Only the channel part is kept for the cycle; the event cells are needed just until the
    // records below are attached.
    static_cast<cfg::RelayChannels&>(r) = file->channels;
    if (loaded != 0) {
        // Outputs are never driven from settings that were not read.
        r = {};
        std::printf("rele sat:%d configuration not read (%d): channels disabled\n", s, loaded);
    }

    // After a failed load every channel is disabled, so this page and the outputs page both go out
    // all zero and the stored output byte becomes 0.
    Payload power_up{};
    for (std::size_t c = 0; c < CHANNELS; ++c)
        if (r.enabled(c) && r.rele_last_status[c] == 1) power_up[2 * c] = POWER_UP_LAST_STATUS;
    Payload answer{};
    gest_comunic_sat(
        relay_request(s, Cmd::relay_page_write, RELAY_DEFAULTS_PAGE, &power_up, answer), s, answer);

    // The stored outputs again; a channel whose deactivation setting changed since they were
    // stored is inverted, so that it keeps its activated or deactivated meaning.
    const std::uint8_t stored = relay_memory_->read_rele_state(s);
    std::uint8_t outputs = 0;
    Payload data{};
    std::array<std::uint8_t, CHANNELS> flags{};
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        const int ch = static_cast<int>(c);
        // A disabled channel is off, which is its deactivated state under setting 0.
        if (!r.enabled(c)) continue;
        // A value other than 1 counts as 0, the same test as in activated_level, so the flag and
        // the levels agree.
        const std::uint8_t setting = r.rele_deactivation_status[c] == 1 ? 1 : 0;
        const auto b = static_cast<std::uint8_t>(bit(stored, c));
        // Example: stored bit 1 with flag 0 was activated. If the setting is now 1, the level
        // becomes 1 ^ 1 = 0, which is the activated level under setting 1.
        const std::uint8_t level = (relay_memory_->read_status_flag(s, ch) & 1U) == setting
                                       ? b
                                       : static_cast<std::uint8_t>(b ^ 1U);
        data[2 * c] = level;
        outputs = static_cast<std::uint8_t>(outputs | unsigned{level} << c);
        flags[c] = setting;
    }
    answer = {};
    gest_comunic_sat(relay_request(s, Cmd::relay_page_write, RELAY_OUTPUTS_PAGE, &data, answer), s,
                     answer);
    // Stored whether or not the satellite answered: relay_step compares the outputs it reads with
    // this byte and sends them again when they differ.
    relay_memory_->set_rele_state(s, outputs);
    // The flags must be stored along with the outputs they describe, or the next start would
    // invert the wrong channels. A disabled channel gets bit 0 and flag 0; enabled later with
    // setting 1, it starts at 0 ^ 1 = 1, deactivated.
    for (std::size_t c = 0; c < CHANNELS; ++c)
        relay_memory_->set_status_flag(s, static_cast<int>(c), flags[c]);

    // Without records relay_event reports nothing, but delays and on-times already in the relay
    // memory still run out.
    if (!event_memory || loaded != 0) return;
    slot.events = std::make_unique<std::array<event_record, 2 * CHANNELS>>();
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        for (const bool activation : {true, false}) {
            event_record& ev = (*slot.events)[2 * c + (activation ? 0 : 1)];
            const auto& cell = activation ? file->att[c] : file->disatt[c];
            init_event(&ev);
            ev.id = get_event_offset(proc_args(cell), label(cell));
            attach_event(&ev);
            print_event(&ev);
            std::printf(activation ? "evento attiv label:%s sat:%d ch:%d attached\n"
                                   : "evento disattiv label:%s sat:%d ch:%d attached\n",
                        ev.label.data(), s, static_cast<int>(c));
        }
    }
}

bool Daemon::relay_event(RelaySlot& slot, std::size_t record) {
    if (!slot.events) return false;
    event_record& ev = (*slot.events)[record];
    // The status counts only after a read that succeeded; a failed read is no event.
    return read_event(&ev) >= 0 && ev.status == 1;
}

// Works on the step's buffers and the stored stamps only; relay_step sends the result. Running
// delays and the on-time are checked before new events, so an event sees the stamps as this pass
// left them. A stamp of 0 means that nothing is running.
void Daemon::relay_channel(int s, std::size_t c, RelayStep& step) {
    RelaySlot& slot = relays_[static_cast<std::size_t>(s)];
    const RelaySettings& r = slot.settings;
    const int ch = static_cast<int>(c);
    const bool debug = options_.debug;
    if (debug) {
        const unsigned o = step.outputs;
        std::printf("rele sat:%d ch:%d abilitato:%d\n", s, ch, r.enabled(c) ? 1 : 0);
        std::printf("mem_rele_output_byte:%d,%d, %d,%d, %d,%d, %d,%d\n", bit(o, 0), bit(o, 1),
                    bit(o, 2), bit(o, 3), bit(o, 4), bit(o, 5), bit(o, 6), bit(o, 7));
        print_buffer("buff_pduM_temp ", step.data);
        print_buffer("buff_pduS_temp ", step.answer);
    }
    // A disabled channel keeps its output bit, its stamps and its events untouched.
    if (!r.enabled(c)) return;

    // Keeps the two forms of the outputs in step: outputs 5 with channel 1 set to 1 becomes 7, and
    // byte 2 of the data becomes 1. The step counts as changed even when the level was already the
    // same, so the page is then written again.
    const auto command = [&](std::uint8_t level) {
        step.data[2 * c] = level;
        step.outputs =
            static_cast<std::uint8_t>((step.outputs & ~(1U << c)) | unsigned{level} << c);
        step.changed = true;
    };
    // What the step stores is what its later checks see.
    std::uint32_t t0 = relay_memory_->read_timestamp(s, ch, ACTIVATION_DELAY);
    std::uint32_t t1 = relay_memory_->read_timestamp(s, ch, ACTIVATION_TIMER);
    std::uint32_t t2 = relay_memory_->read_timestamp(s, ch, DEACTIVATION_DELAY);
    const auto store = [&](int use_now, std::int64_t added, int which) {
        relay_memory_->set_timestamp(s, ch, use_now, added, which);
        const std::uint32_t v = relay_memory_->read_timestamp(s, ch, which);
        (which == ACTIVATION_DELAY ? t0 : which == ACTIVATION_TIMER ? t1 : t2) = v;
    };
    const std::int64_t att_delay_s = seconds(r.att_delay[c], r.att_delay_ut[c]);
    const std::int64_t att_timer_s = seconds(r.att_timer[c], r.att_timer_ut[c]);
    const std::int64_t disatt_delay_s = seconds(r.disatt_delay[c], r.disatt_delay_ut[c]);
    // One reading serves all the checks of this pass; set_timestamp reads the clock again, so a
    // new stamp can be slightly later.
    const std::int64_t now = relay_memory_->now();
    const auto print_check = [&](const char* name, std::int64_t secs, std::uint32_t old,
                                 std::int64_t diff) {
        if (debug)
            std::printf("%s secondi:%" PRId64 " old_timestamp:%" PRIu32 " timestamp_now:%" PRId64
                        " diff:%" PRIu64 "\n",
                        name, secs, old, now, static_cast<std::uint64_t>(diff));
    };

    // Delays count unsigned: a start ahead of the clock (a stamp of an earlier daemon that counted
    // Unix seconds) expires at once.
    if (t0 != 0) {
        // With a start of 990 and a delay of 10 the channel switches from 1000 on. A start of 5000
        // at time 1000 gives -4000, which as an unsigned number is far above any delay.
        const std::int64_t diff = now - t0;
        print_check("b_ritardo_attiv", att_delay_s, t0, diff);
        if (static_cast<std::uint64_t>(diff) >= static_cast<std::uint64_t>(att_delay_s)) {
            // The on-time stamp stays: it was stored ahead, to begin at this delayed switching.
            command(r.activated_level(c));
            store(0, 0, ACTIVATION_DELAY);
        }
    }
    // An activation that expired just above has cleared t0, so a deactivation due as well follows
    // in the same pass, and the later command decides the level.
    if (t2 != 0 && t0 == 0) {
        const std::int64_t diff = now - t2;
        print_check("b_ritardo_disattiv", disatt_delay_s, t2, diff);
        if (static_cast<std::uint64_t>(diff) >= static_cast<std::uint64_t>(disatt_delay_s)) {
            command(r.deactivated_level(c));
            store(0, 0, DEACTIVATION_DELAY);
            // The channel is off already; a remaining on-time would switch it off a second time.
            store(0, 0, ACTIVATION_TIMER);
        }
    }
    // The on-time counts signed: after a delayed activation its start lies ahead, by the
    // activation delay at most.
    if (t1 != 0) {
        // Example: activation at 1000 with delay 10 and on-time 5 stores 1010. At 1005 the
        // difference is -5 and the on-time goes on; at 1015 it is 5 and the channel is
        // deactivated.
        const std::int64_t diff = now - t1;
        print_check("b_timer_attiv", att_timer_s, t1, diff);
        // A start further ahead than a delay can explain is not waited for: the on-time ends at
        // once.
        if (diff >= att_timer_s || -diff > std::max(LONGEST_DELAY_S, att_delay_s)) {
            command(r.deactivated_level(c));
            store(0, 0, ACTIVATION_TIMER);
        }
    }

    if (relay_event(slot, 2 * c)) {
        if (debug) std::printf("\nATTIVAZIONE sat:%d ch:%d\n", s, ch);
        // A running delay or on-time is not restarted by a further event. The number as stored
        // decides, not the seconds: 500 in unit 0 is 0 seconds but still sets a stamp, and the
        // channel switches in a later cycle.
        if (r.att_delay[c] >= 1 && t0 == 0 && t1 == 0) {
            store(1, 0, ACTIVATION_DELAY);
            if (debug)
                std::printf("\nATTIVAZIONE array_event_attiv_timer[num_sat][ch]:%d\n",
                            r.att_timer[c]);
            // The on-time counts from the delayed switching.
            if (r.att_timer[c] >= 1) store(1, att_delay_s, ACTIVATION_TIMER);
        }
        // A delay started just above has set t0, so the event either waits or switches now, never
        // both.
        if (t0 == 0 && t1 == 0) {
            if (debug) std::printf("\nATTIVAZIONE eseguo");
            command(r.activated_level(c));
            if (r.att_timer[c] >= 1) store(1, 0, ACTIVATION_TIMER);
        }
    }

    if (relay_event(slot, 2 * c + 1)) {
        if (debug) std::printf("\nDISATTIVAZIONE sat:%d ch:%d\n", s, ch);
        // Further events during the delay do not extend it.
        if (r.disatt_delay[c] >= 1 && t2 == 0) {
            if (debug) std::printf("\nDISATTIVAZIONE timestamp_iniz_attiv:%" PRIu32 "\n", t0);
            // Behind a pending activation the deactivation waits only when the activation comes
            // first; otherwise the activation stands.
            if (t0 == 0 || std::int64_t{t0} + att_delay_s - now < disatt_delay_s)
                store(1, 0, DEACTIVATION_DELAY);
        }
        // Reached without a delay of its own and with no activation pending. Example for the wait
        // above: activation due in 6 s, deactivation delay 8 s: it waits; with 5 s nothing is
        // stored and t0 keeps this branch out too.
        if (t2 == 0 && t0 == 0) {
            if (debug) std::printf("\nDISATTIVAZIONE eseguo");
            command(r.deactivated_level(c));
            store(0, 0, ACTIVATION_TIMER);
        }
    }
}

bool Daemon::relay_step(int s) {
    const auto i = static_cast<std::size_t>(s);
    RelayStep step;
    // The relay memory, not the satellite, says what the outputs should be; the satellite's answer
    // is only compared with it.
    step.outputs = relay_memory_->read_rele_state(s);
    for (std::size_t c = 0; c < CHANNELS; ++c)
        step.data[2 * c] = static_cast<std::uint8_t>(bit(step.outputs, c));
    const bool debug = options_.debug;
    if (debug) std::printf("\n\nrele sat:%d\n", s);

    // All channels are settled first, so that one page write carries every change of the cycle.
    for (std::size_t c = 0; c < CHANNELS; ++c) relay_channel(s, c, step);
    if (debug) std::printf("b_change_rele_state:%d\n", step.changed ? 1 : 0);

    const RelaySettings& r = relays_[i].settings;
    int result = OK;
    bool mismatch = false;
    if (step.changed) {
        // Stored before the request: if the write fails, a later cycle reads the old outputs,
        // finds the difference and sends the page again.
        relay_memory_->set_rele_state(s, step.outputs);
        if (debug) print_buffer("save changes buff_pduM_temp ", step.data);
        result =
            relay_request(s, Cmd::relay_page_write, RELAY_OUTPUTS_PAGE, &step.data, step.answer);
        if (debug) {
            std::printf("change read_result:%d ", result);
            print_buffer("buff_pduS_temp ", step.answer);
        }
        gest_comunic_sat(result, s, step.answer);
    } else {
        result = relay_request(s, Cmd::relay_page_read, RELAY_ACTUAL_PAGE, nullptr, step.answer);
        if (debug) {
            std::printf("no change read_result:%d ", result);
            print_buffer("buff_pduS_temp ", step.answer);
        }
        // Only a good answer can be compared; a failed read goes to the failure count with its own
        // result.
        if (result == OK) {
            // Nothing changed: the page-1 data still hold the stored output bits.
            for (std::size_t c = 0; c < CHANNELS; ++c)
                if (r.enabled(c) && step.answer[2 * c] != step.data[2 * c]) mismatch = true;
            if (debug) {
                std::printf("check b_bit_diverso:%d ", mismatch ? 1 : 0);
                print_buffer("buff_pduM_temp ", step.data);
            }
        }
        if (mismatch) {
            // Outputs that do not follow count as a failed request on every cycle, so that a
            // stuck relay reaches status 1; the read's success must not reset the count first.
            relay_request(s, Cmd::relay_page_write, RELAY_OUTPUTS_PAGE, &step.data, step.answer);
            gest_comunic_sat(NO_ANSWER, s, step.answer);
        } else {
            gest_comunic_sat(result, s, step.answer);
        }
    }

    // Outputs as read back go into the image; a satellite that stopped answering keeps the
    // last ones read and shows its status 1.
    const bool read_back = !step.changed && result == OK && !mismatch;
    // A cycle that wrote has no outputs read back, so the image waits for a later cycle that
    // reads.
    if (read_back) {
        for (std::size_t c = 0; c < CHANNELS; ++c) {
            if (debug)
                std::printf("buff_pduS_temp%d High:%d Low:%d\n", static_cast<int>(c),
                            step.answer[2 * c + 1], step.answer[2 * c]);
            // The answer has the low byte first, the image the high byte first: 1, 0 becomes 0, 1.
            sat_data_[i][2 * c] = step.answer[2 * c + 1];
            sat_data_[i][2 * c + 1] = step.answer[2 * c];
        }
        measured_[i] = true;
    }
    // Without fresh values the image is rewritten only once the failures exceed FAILURES_KEPT, to
    // show the status.
    if (read_back || failures_[i] > FAILURES_KEPT) update_shared_memory();
    return true;
}

}  // namespace omu::sat
