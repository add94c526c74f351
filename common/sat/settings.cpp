#include "sat/settings.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "os/files.h"
#include "os/text_format.h"

namespace omu::sat {

Load load_settings_file(const std::string& path, std::span<std::uint8_t> out) {
    // One byte more than the size tells a long file from an exact one.
    const auto bytes = read_file_prefix(path, out.size() + 1);
    if (!bytes) return Load::missing;
    if (bytes->size() < out.size()) return Load::short_file;
    std::memcpy(out.data(), bytes->data(), out.size());
    return bytes->size() > out.size() ? Load::long_file : Load::ok;
}

std::optional<SatOmuBytes> load_sat_omu(const std::string& path) {
    SatOmuBytes bytes{};
    const Load r = load_settings_file(path, bytes);
    if (r != Load::ok && r != Load::long_file) return std::nullopt;
    return bytes;
}

namespace {

// The daemon's way of opening its files: a missing file is created zero-filled at its size, a
// shorter one fails, bytes beyond the size are ignored.
bool read_daemon_file(const std::string& path, const char* name, std::span<std::uint8_t> out,
                      const char* open_failure, os::Report& report) {
    if (!file_exists(path)) {
        const std::string file(name);
        report.line("fp == null; create file " + file);
        const std::vector<std::uint8_t> zeros(out.size(), 0);
        if (!write_file_atomic(path, zeros)) {
            report.line("Error while saving " + file + " settings.. <br /> Please try again. ");
            return false;
        }
        report.line("created file " + file + " <br> ");
    }
    const Load r = load_settings_file(path, out);
    if (r == Load::missing) {
        report.line(open_failure);
        return false;
    }
    return r == Load::ok || r == Load::long_file;
}

int hb(int v) {
    return signed_integer_to_byte_h(v);
}
int lb(int v) {
    return signed_integer_to_byte_l(v);
}

int pos_in_file(std::size_t s, std::size_t pos) {
    return static_cast<int>(s * SAT_RECORD_SIZE + pos);
}

struct GroupTables {
    const char* tag;
    PerChannel<int>& rif;
    PerChannel<int>& nlv;
};

std::array<GroupTables, GROUPS> group_tables(Settings& st) {
    return {{{"VG", st.adc_nlv_rif_vg, st.adc_nlv_vg},
             {"CC", st.adc_nlv_rif_cc, st.adc_nlv_cc},
             {"VP", st.adc_nlv_rif_vp, st.adc_nlv_vp}}};
}

std::array<PerSat<int>*, 6> fr_tables(Settings& st) {
    return {&st.LENGTH_HALF_ROPE_0, &st.LENGTH_HALF_ROPE_1, &st.LENGTH_HALF_ROPE_2,
            &st.LENGTH_HALF_ROPE_3, &st.LUNGH_ARRAY_MEDIA,  &st.GAP_SALTA_ROTOMEDIA};
}

constexpr std::array<const char*, 6> fr_names = {"LENGTH_HALF_ROPE_0", "LENGTH_HALF_ROPE_1",
                                                 "LENGTH_HALF_ROPE_2", "LENGTH_HALF_ROPE_3",
                                                 "LUNGH_ARRAY_MEDIA",  "GAP_SALTA_ROTOMEDIA"};

// Loads the daemon's six values of slot s from its record, adding them to text when asked.
template <class Byte>
void take_fr(Settings& st, const BasicFrRecord<Byte>& rec, std::size_t s, std::string* text) {
    const auto tables = fr_tables(st);
    for (int k = 0; k < 4; ++k) (*tables[static_cast<std::size_t>(k)])[s] = rec.length_half_rope(k);
    (*tables[4])[s] = rec.lungh_array_media();
    (*tables[5])[s] = rec.gap_salta_rotomedia();
    if (text == nullptr) return;
    for (std::size_t k = 0; k < tables.size(); ++k)
        appendf(*text, "%s[%d]: %d \n", fr_names[k], static_cast<int>(s), (*tables[k])[s]);
}

// A page value of channel (or reference) i: low byte first on the satellite.
int page_value(const Payload& page, int i) {
    const std::size_t at = 2 * static_cast<std::size_t>(i);
    return bytes_to_signed_integer(page[at + 1], page[at]);
}

int page_unsigned(const Payload& page, int i) {
    const std::size_t at = 2 * static_cast<std::size_t>(i);
    return bytes_to_unsigned_integer(page[at + 1], page[at]);
}

// The writers' read of the whole file: 0, -1 when it cannot be read, -2 when it is not exactly
// its size or the slot is not 0..15.
int load_for_update(int slot, const std::string& path, std::span<std::uint8_t> buf) {
    if (slot < 0 || slot >= static_cast<int>(SATS)) return -2;
    const Load r = load_settings_file(path, buf);
    if (r == Load::missing) return -1;
    return r == Load::ok ? 0 : -2;
}

// A number cell of the pages as a file byte: atoi's value, modulo 256.
std::uint8_t cell_byte(std::span<const char> cell) {
    return static_cast<std::uint8_t>(cell_number(cell));
}

// A 16-bit value of a page held in cells: low byte in cell low, high byte in the next one.
template <std::size_t N>
int cell_pair(const Cells<N, NUM_CELL>& cells, std::size_t low) {
    return bytes_to_unsigned_integer(cell_byte(cells[low + 1]), cell_byte(cells[low]));
}
template <std::size_t N>
int signed_cell_pair(const Cells<N, NUM_CELL>& cells, std::size_t low) {
    return bytes_to_signed_integer(cell_byte(cells[low + 1]), cell_byte(cells[low]));
}

bool valid_type(int type) {
    return type >= TYPE_AI && type <= TYPE_OUT;
}
bool valid_float_flag(int float_flag) {
    return float_flag == 0 || float_flag == 1;
}

// The panel writers' read-modify-write of sat.omu or sat_user.omu around one record.
template <class Change>
int change_sat_record(int index, const std::string& path, Change change) {
    SatOmuBytes buf{};
    if (const int r = load_for_update(index, path, buf); r != 0) return r;
    change(sat_record(buf, static_cast<std::size_t>(index)));
    return write_file_atomic(path, buf) ? 0 : -3;
}

void put_modes(const SatRecord& rec, const ChannelNumCells& array_modes) {
    for (std::size_t c = 0; c < CHANNELS; ++c)
        rec.set_sat_ch_mode(static_cast<int>(c), cell_byte(array_modes[c]));
}

void install(const SatRecord& rec, int index, int type, const DetailsCells& array_details) {
    rec.set_sat_id(static_cast<std::uint8_t>(index + 1));
    rec.set_sat_number_of_samples(cell_byte(array_details[9]));
    rec.set_sat_type(static_cast<std::uint8_t>(type));
}

}  // namespace

int read_settings(Settings& st, os::Report& report, bool debug, const std::string& path) {
    SatOmuBytes buf{};
    if (!read_daemon_file(path, "sat.omu", buf, "fp == null; create file sat.omu", report))
        return 0;

    std::string text;
    for (std::size_t s = 0; s < SATS; ++s) {
        const ConstSatRecord rec = sat_record(std::as_const(buf), s);
        const int n = static_cast<int>(s) + 1;

        if (debug) appendf(text, "ADC SAT%d enable, pos_buffer:%d \n", n, pos_in_file(s, SAT_ID));
        st.modules_slaves[s] = rec.sat_id();
        st.sat_num_cicli[s] = rec.installed() ? rec.sat_number_of_samples() : 1;
        st.sat_type[s] = rec.installed() ? rec.sat_type() : 0;
        st.sat_float_array[s] = rec.sat_float_array();
        if (debug) {
            appendf(text, "SAT%d sat_num_cicli:%d  pos_buffer:%d \n", n, st.sat_num_cicli[s],
                    pos_in_file(s, SAT_NUMBER_OF_SAMPLES));
            appendf(text, "SAT%d type:%d  pos_buffer:%d \n", n, st.sat_type[s],
                    pos_in_file(s, SAT_TYPE));
            appendf(text, "ADC SAT%d enable:%d \n", n, st.modules_slaves[s]);
            appendf(text, "SAT%d float:%d  pos_buffer:%d \n", n, st.sat_float_array[s],
                    pos_in_file(s, SAT_FLOAT_ARRAY));
            appendf(text, "OPERATING MODE ADC SAT%d , pos_buffer:%d \n", n,
                    pos_in_file(s, SAT_CH_MODE));
        }

        for (int c = 0; c < static_cast<int>(CHANNELS); ++c) {
            const auto ci = static_cast<std::size_t>(c);
            const std::uint8_t mode = rec.sat_ch_mode(c);
            st.channels_sl_operating_mode[s][ci] = mode;
            if (debug) appendf(text, "OPERATING MODE ADC SAT%d channel %d = %d \n", n, c, mode);
        }

        for (int c = 0; c < static_cast<int>(CHANNELS); ++c) {
            const auto ci = static_cast<std::size_t>(c);
            const std::uint8_t mode = st.channels_sl_operating_mode[s][ci];
            const int group = mode_group(mode);
            st.channels_sl_offset[s][ci] = group == 0 ? 0 : rec.sat_ch_offset(group, c);
            if (debug && group != 0) {
                const std::size_t pos = offset_pos(group, c);
                appendf(text, "OFFSET ADC SAT%d , pos_buffer:%d, mode:%d \n", n,
                        pos_in_file(s, pos), mode);
                appendf(text, "OFFSET ADC SAT%d channel %d = %d - %x %x \n", n, c,
                        st.channels_sl_offset[s][ci], rec.bytes()[pos], rec.bytes()[pos + 1]);
            }
        }

        const auto tables = group_tables(st);
        for (int g = 1; g <= static_cast<int>(GROUPS); ++g) {
            const GroupTables& t = tables[static_cast<std::size_t>(g - 1)];
            for (int c = 0; c < static_cast<int>(CHANNELS); ++c) {
                const auto ci = static_cast<std::size_t>(c);
                t.rif[s][ci] = rec.sat_cal_ref(g, c);
                t.nlv[s][ci] = rec.sat_cal_val(g, c);
                if (debug)
                    appendf(text, "%s sat%d ch:%d pos_buff:%d nlv:%d rif%d\n", t.tag, n, c,
                            pos_in_file(s, cal_ref_pos(g, c)), t.nlv[s][ci], t.rif[s][ci]);
            }
        }
    }
    report.write(text);
    return 1;
}

int read_sat_user(Settings& st, os::Report& report, bool debug, const std::string& path) {
    SatOmuBytes buf{};
    if (!read_daemon_file(path, "sat_user.omu", buf, "fp == null;", report)) return 0;

    std::string text;
    for (std::size_t s = 0; s < SATS; ++s) {
        const ConstSatRecord rec = sat_record(std::as_const(buf), s);
        const int n = static_cast<int>(s) + 1;
        for (int c = 0; c < static_cast<int>(CHANNELS); ++c) {
            const auto ci = static_cast<std::size_t>(c);
            const std::uint8_t mode = st.channels_sl_operating_mode[s][ci];
            const int group = mode_group(mode);
            st.channels_sl_offset_user[s][ci] = group == 0 ? 0 : rec.sat_ch_offset(group, c);
            if (debug && group != 0) {
                const std::size_t pos = offset_pos(group, c);
                appendf(text, "OFFSET UTENTE ADC SAT%d , pos_buffer:%d, mode:%d \n", n,
                        pos_in_file(s, pos), mode);
                appendf(text, "OFFSET UTENTE ADC SAT%d channel %d = %d - %x %x \n\n", n, c,
                        st.channels_sl_offset_user[s][ci], rec.bytes()[pos], rec.bytes()[pos + 1]);
            }
        }
    }
    report.write(text);
    return 1;
}

int read_settings_fune_rotom(Settings& st, os::Report& report, bool debug,
                             const std::string& path) {
    SatFrBytes buf{};
    if (!read_daemon_file(path, "sat_f_r.omu", buf, "fp == null;", report)) return 0;

    std::string text;
    for (std::size_t s = 0; s < SATS; ++s) {
        take_fr(st, fr_record(std::as_const(buf), s), s, debug ? &text : nullptr);
    }
    report.write(text);
    return 1;
}

void calc_m_q_retta_calibrazione(Settings& st) {
    st.m_rc_pt100 = {};
    st.q_rc_pt100 = {};
    for (std::size_t s = 0; s < SATS; ++s) {
        if (st.sat_type[s] != TYPE_PT100) continue;
        for (std::size_t c = 0; c < CHANNELS; ++c) {
            const int ref = st.adc_nlv_rif_vp[s][c];
            const int f = lb(ref) * 100;  // first reference resistance, hundredths of ohm
            const int h = hb(ref) * 100;  // second
            const int l = st.channels_sl_offset[s][c];  // reading at the first reference
            const int m = st.adc_nlv_vp[s][c];          // reading at the second
            // Equal readings would give no line (a division by zero): keep the identity.
            if (hb(l) != lb(l) && m != ref && m != l) {
                const auto span = static_cast<float>(m - l);
                st.m_rc_pt100[s][c] = static_cast<float>(h - f) / span;
                st.q_rc_pt100[s][c] = static_cast<float>(f) +
                                      (static_cast<float>(f - h) / span) * static_cast<float>(l);
            } else {
                st.m_rc_pt100[s][c] = 1.0F;
                st.q_rc_pt100[s][c] = 0.0F;
            }
        }
    }
}

int update_file_sat_omu(Settings& st, int slot, int type, int samples,
                        const CalibrationPages& pages, os::Report& report,
                        const std::string& path) {
    SatOmuBytes buf{};
    if (const int r = load_for_update(slot, path, buf); r != 0) return r;

    const auto s = static_cast<std::size_t>(slot);
    const SatRecord rec = sat_record(buf, s);
    const auto n_samples = static_cast<std::uint8_t>(samples);
    rec.set_sat_number_of_samples(n_samples);
    st.sat_num_cicli[s] = n_samples;
    std::string text;
    appendf(text, "sat_num_cicli[%d] = %d\n", slot, n_samples);

    if (calibrated_type(type)) {
        const int n = slot + 1;
        for (int g = 1; g <= static_cast<int>(GROUPS); ++g)
            for (int c = 0; c < static_cast<int>(CHANNELS); ++c)
                rec.set_sat_ch_offset(g, c,
                                      page_value(pages.offset[static_cast<std::size_t>(g - 1)], c));
        for (int c = 0; c < static_cast<int>(CHANNELS); ++c) {
            const auto ci = static_cast<std::size_t>(c);
            const int group = mode_group(st.channels_sl_operating_mode[s][ci]);
            const int offset = group == 0 ? 0 : rec.sat_ch_offset(group, c);
            st.channels_sl_offset[s][ci] = offset;
            appendf(text, "OFFSET ADC SAT%d channel %d = %d - %x %x \n", n, c, offset, hb(offset),
                    lb(offset));
        }

        const auto tables = group_tables(st);
        for (int g = 1; g <= static_cast<int>(GROUPS); ++g) {
            const auto gi = static_cast<std::size_t>(g - 1);
            const int ref = page_value(pages.reference, g - 1);
            for (int c = 0; c < static_cast<int>(CHANNELS); ++c) {
                const auto ci = static_cast<std::size_t>(c);
                const int val = page_value(pages.calibration[gi], c);
                rec.set_sat_cal_ref(g, c, ref);
                rec.set_sat_cal_val(g, c, val);
                tables[gi].rif[s][ci] = ref;
                tables[gi].nlv[s][ci] = val;
                appendf(text, "%s sat%d ch:%d nlv:%d rif%d\n", tables[gi].tag, n, c, val, ref);
            }
        }

        if (type == TYPE_PT100) {
            calc_m_q_retta_calibrazione(st);
            text += "aggiorno retta di calibrazione\n";
        }
    }
    report.write(text);

    return write_file_atomic(path, buf) ? 0 : -3;
}

int update_file_sat_f_r(Settings& st, int slot, const Payload& rope, const Payload& rotomedia,
                        os::Report& report, const std::string& path) {
    SatFrBytes buf{};
    if (const int r = load_for_update(slot, path, buf); r != 0) return r;

    const auto s = static_cast<std::size_t>(slot);
    const FrRecord rec = fr_record(buf, s);
    for (int k = 0; k < 4; ++k) rec.set_length_half_rope(k, page_unsigned(rope, k));
    rec.set_lungh_array_media(page_unsigned(rotomedia, 0));
    rec.set_gap_salta_rotomedia(page_unsigned(rotomedia, 1));
    std::string text;
    take_fr(st, rec, s, &text);
    report.write(text);

    return write_file_atomic(path, buf) ? 0 : -3;
}

int update_file_sat_omu_0(int index, int type, const DetailsCells& array_details,
                          const TableCells& array_offset, const TableCells& array_cal,
                          const CalRefCells& array_cal_ref, const ChannelNumCells& array_modes,
                          int float_flag, const std::string& path) {
    if (!valid_type(type) || !valid_float_flag(float_flag)) return -2;
    return change_sat_record(index, path, [&](const SatRecord& rec) {
        install(rec, index, type, array_details);
        rec.set_sat_float_array(static_cast<std::uint8_t>(float_flag));
        put_modes(rec, array_modes);
        for (int g = 1; g <= static_cast<int>(GROUPS); ++g) {
            const auto m = static_cast<std::size_t>(g - 1);
            const int ref = signed_cell_pair(array_cal_ref, 2 * m);
            for (int c = 0; c < static_cast<int>(CHANNELS); ++c) {
                const std::size_t at = table_cell(m, 2 * static_cast<std::size_t>(c));
                rec.set_sat_ch_offset(g, c, signed_cell_pair(array_offset, at));
                rec.set_sat_cal_ref(g, c, ref);
                rec.set_sat_cal_val(g, c, signed_cell_pair(array_cal, at));
            }
        }
    });
}

int update_file_sat_omu_1(int index, int type, const DetailsCells& array_details,
                          const std::string& path) {
    if (!valid_type(type)) return -2;
    return change_sat_record(
        index, path, [&](const SatRecord& rec) { install(rec, index, type, array_details); });
}

int update_file_sat_f_r_0(int index, const FuneCells& array_fune,
                          const RotomediaCells& array_rotomedia, const std::string& path) {
    SatFrBytes buf{};
    if (const int r = load_for_update(index, path, buf); r != 0) return r;
    const FrRecord rec = fr_record(buf, static_cast<std::size_t>(index));
    for (int k = 0; k < 4; ++k)
        rec.set_length_half_rope(k, cell_pair(array_fune, 2 * static_cast<std::size_t>(k)));
    rec.set_lungh_array_media(cell_pair(array_rotomedia, 0));
    rec.set_gap_salta_rotomedia(cell_pair(array_rotomedia, 2));
    return write_file_atomic(path, buf) ? 0 : -3;
}

int update_mode_file_sat_omu(int index, const ChannelNumCells& array_modes, int float_flag,
                             const std::string& path) {
    if (!valid_float_flag(float_flag)) return -2;
    return change_sat_record(index, path, [&](const SatRecord& rec) {
        rec.set_sat_float_array(static_cast<std::uint8_t>(float_flag));
        put_modes(rec, array_modes);
    });
}

int rem_sat_from_sat_omu(int index, const std::string& path) {
    return change_sat_record(index, path, [](const SatRecord& rec) {
        rec.set_sat_id(0);
        rec.set_sat_number_of_samples(0);
        rec.set_sat_type(0);
        rec.set_sat_float_array(0);
        std::ranges::fill(rec.bytes().subspan(SAT_CH_MODE), std::uint8_t{0});
    });
}

int rem_sat_from_sat_user_omu(int index, const std::string& path) {
    return rem_sat_from_sat_omu(index, path);
}

}  // namespace omu::sat
