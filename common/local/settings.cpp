#include "local/settings.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "os/files.h"
#include "os/text_format.h"

namespace omu::local {

namespace {

// Copies what a file gave into a zeroed buffer of the file's size, from position from on.
void take(Adc8OmuBytes& buf, const std::vector<std::uint8_t>& bytes, std::size_t from = 0) {
    const std::size_t end = std::min(bytes.size(), buf.size());
    if (end > from)
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                  bytes.begin() + static_cast<std::ptrdiff_t>(end),
                  buf.begin() + static_cast<std::ptrdiff_t>(from));
}

int unsigned_at(const std::vector<std::uint8_t>& bytes, std::size_t pos) {
    return bytes_to_unsigned_integer(bytes[pos], bytes[pos + 1]);
}

int signed_at(const std::vector<std::uint8_t>& bytes, std::size_t pos) {
    return bytes_to_signed_integer(bytes[pos], bytes[pos + 1]);
}

int read_nonlinearity(NonLinearity& table, const std::string& path) {
    const auto bytes = read_file_prefix(path, NONLINEARITY_FILE_SIZE);
    if (!bytes || bytes->size() < NONLINEARITY_FILE_SIZE) return 0;
    for (std::size_t n = 0; n < CHANNELS; ++n) {
        table.rif[n] = signed_at(*bytes, 4 * n);
        table.dev[n] = signed_at(*bytes, 4 * n + 2);
    }
    return 1;
}

}  // namespace

int read_settings(Settings& settings, os::Report& report, bool debug, const LocalFiles& files) {
    Adc8OmuBytes user{};
    Adc8OmuBytes buf{};

    // No length check: what the user file lacks counts as offset 0.
    if (const auto bytes = read_file_prefix(files.adc8_user, SETTINGS_FILE_SIZE))
        take(user, *bytes);

    // A pending header comes from adc8_bk.omu; the offsets always from adc8.omu.
    const bool pending = file_exists(files.adc8_bk);
    const auto first =
        read_file_prefix(pending ? files.adc8_bk : files.adc8_omu, SETTINGS_FILE_SIZE);
    if (!first || first->size() < SETTINGS_FILE_SIZE) return 0;
    take(buf, *first);

    if (debug) report.line("Apro il secondo file..");
    const auto main = read_file_prefix(files.adc8_omu, SETTINGS_FILE_SIZE);
    if (!main) return 0;
    if (debug) report.line("Skip dei primi dati..");
    take(buf, *main, ADC8_HEADER_SIZE);
    const std::size_t reached = std::max(main->size(), ADC8_HEADER_SIZE);
    if (debug) {
        std::string text;
        appendf(text, "Chiudo il secondo file, i vale: %d\n", static_cast<int>(reached));
        report.write(text);
    }
    if (reached != SETTINGS_FILE_SIZE) return 0;

    const ConstAdc8Record rec{std::span<const std::uint8_t, SETTINGS_FILE_SIZE>(buf)};
    const ConstAdc8Record user_rec{std::span<const std::uint8_t, SETTINGS_FILE_SIZE>(user)};
    Settings loaded;
    loaded.sample_delay = static_cast<std::uint16_t>(rec.sample_delay());
    for (int s = 0; s < static_cast<int>(SLOTS); ++s)
        loaded.modules_slaves[static_cast<std::size_t>(s)] = rec.hardware_id(s);
    for (int n = 0; n < static_cast<int>(CHANNELS); ++n)
        loaded.channels_sl_operating_mode[static_cast<std::size_t>(n)] = rec.channel_mode(n);

    std::string text;
    for (int g = 1; g <= OFFSET_GROUPS; ++g) {
        for (int n = 0; n < static_cast<int>(CHANNELS); ++n) {
            const auto ni = static_cast<std::size_t>(n);
            if (offset_group(loaded.channels_sl_operating_mode[ni]) != g) continue;
            loaded.channels_sl_offset[ni] = rec.offset(g, n);
            const int u = user_rec.offset(g, n);
            loaded.channels_user_offset[ni] = u;
            if (debug)
                appendf(text, "OFFSET user ADC SLAVE %d channel %d = %d - %x %x \n",
                        n / static_cast<int>(SLOT_CHANNELS), n % static_cast<int>(SLOT_CHANNELS), u,
                        signed_integer_to_byte_h(u), signed_integer_to_byte_l(u));
        }
    }
    report.write(text);

    if (pending) {
        // Main file first, pending file after: a kill in between repeats the same merge at the
        // next start.
        if (!write_file_atomic(files.adc8_omu, buf)) return 0;
        std::remove(files.adc8_bk.c_str());
    }
    settings = loaded;
    return 1;
}

int read_settings_fune_rotom(FilterSettings& filter, os::Report& report, bool debug,
                             const LocalFiles& files) {
    // One byte more than the size tells a long file from an exact one.
    const auto bytes = read_file_prefix(files.adc8_f_r, SETTINGS_FILE_SIZE + 1);
    if (!bytes || bytes->size() != SETTINGS_FILE_SIZE) return 0;

    FilterSettings loaded;
    for (std::size_t k = 0; k < loaded.length_half_rope.size(); ++k)
        loaded.length_half_rope[k] = unsigned_at(*bytes, 2 * k);
    loaded.lungh_array_media = unsigned_at(*bytes, 8);
    loaded.gap_salta_rotomedia = unsigned_at(*bytes, 10);
    std::string text;
    if (debug) {
        for (std::size_t k = 0; k < loaded.length_half_rope.size(); ++k)
            appendf(text, "LENGTH_HALF_ROPE_%d: %d \n", static_cast<int>(k),
                    loaded.length_half_rope[k]);
        appendf(text, "LUNGH_ARRAY_MEDIA: %d \n", loaded.lungh_array_media);
        appendf(text, "GAP_SALTA_ROTOMEDIA: %d \n", loaded.gap_salta_rotomedia);
    }
    // The window store holds WINDOW_MAX samples per channel, and an empty window would divide
    // the average by zero.
    if (loaded.lungh_array_media < 1 || loaded.lungh_array_media > static_cast<int>(WINDOW_MAX)) {
        appendf(text, "LUNGH_ARRAY_MEDIA %d out of 1..%d\n", loaded.lungh_array_media,
                static_cast<int>(WINDOW_MAX));
        report.write(text);
        return 0;
    }
    report.write(text);
    filter = loaded;
    return 1;
}

int read_calibration_vg(NonLinearity& table, const LocalFiles& files) {
    return read_nonlinearity(table, files.adc8cvg);
}

int read_calibration_vp(NonLinearity& table, const LocalFiles& files) {
    return read_nonlinearity(table, files.adc8cvp);
}

int read_calibration_cc(NonLinearity& table, const LocalFiles& files) {
    return read_nonlinearity(table, files.adc8ccc);
}

std::optional<Adc8OmuBytes> load_adc8_omu(SizeRule rule, const std::string& path) {
    const Adc8OmuPrefix file = load_adc8_omu_prefix(path);
    if (!file.fits(rule)) return std::nullopt;
    return file.bytes;
}

Adc8OmuPrefix load_adc8_omu_prefix(const std::string& path) {
    Adc8OmuPrefix file;
    const auto bytes = read_file_prefix(path, SETTINGS_FILE_SIZE + 1);
    if (!bytes) return file;
    take(file.bytes, *bytes);
    file.size = bytes->size();
    return file;
}

int read_labels(Labels& labels, const std::string& path) {
    labels = {};
    const File in = open_regular_stream(path);
    if (!in) return 0;
    std::size_t line = 0;
    for (int c = std::getc(in.get()); c != EOF && line < SLOT_CHANNELS * LABEL_MODULES;
         c = std::getc(in.get())) {
        if (c == '\r') continue;
        if (c == '\n') {
            ++line;
            continue;
        }
        std::string& label = labels[line / SLOT_CHANNELS][line % SLOT_CHANNELS];
        if (label.size() < LABEL_MAX) label.push_back(static_cast<char>(c));
    }
    return 1;
}

}  // namespace omu::local
