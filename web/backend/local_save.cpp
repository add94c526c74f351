#include "backend/local_save.h"

#include <vector>

#include "device/shared_memory.h"
#include "os/file_lock.h"
#include "os/files.h"

namespace omu::web {
namespace {

// Numbers 0..255 joined by "-", exactly count of them (one "-" after the last is accepted: the
// calibration page's copy of the fields ends so).
std::optional<std::vector<std::uint8_t>> byte_list(std::string_view text, std::size_t count) {
    if (text.ends_with('-')) text.remove_suffix(1);
    std::vector<std::uint8_t> out;
    while (out.size() <= count) {
        const std::size_t end = text.find('-');
        const auto v = plain_number(text.substr(0, end), 3);
        if (!v || *v > 255) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(*v));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    if (out.size() != count) return std::nullopt;
    return out;
}

}  // namespace

std::optional<LocalSave> parse_local_save(const Fields& fields,
                                          const local::Adc8OmuBytes& current) {
    const auto s_cfg = field(fields, "s_cfg");
    const auto f_cfg = field(fields, "f_cfg");
    const auto format = field(fields, "float_enabled");
    if (!s_cfg || !f_cfg || !format || (*format != "0" && *format != "1")) return std::nullopt;
    const auto head = byte_list(*s_cfg, local::ADC8_CHANNEL_MODES);
    const auto offsets = byte_list(*f_cfg, local::SETTINGS_FILE_SIZE - local::ADC8_OFFSETS);
    if (!head || !offsets) return std::nullopt;
    LocalSave save;
    save.float_layout = *format == "1";
    std::copy(head->begin(), head->end(), save.header_file.begin());
    std::copy(offsets->begin(), offsets->end(), save.header_file.begin() + local::ADC8_OFFSETS);
    for (std::size_t n = 0; n < local::CHANNELS; ++n) {
        const std::string suffix = "_" + std::to_string(n / local::SLOT_CHANNELS + 1) + "_" +
                                   std::to_string(n % local::SLOT_CHANNELS);
        std::uint8_t code = current[local::ADC8_CHANNEL_MODES + n];
        const auto type = field(fields, "type" + suffix);
        if (type) {
            const auto v = plain_number(*type, 3);
            if (!v || *v > 255) return std::nullopt;
            code = static_cast<std::uint8_t>(*v);
            auto label = field(fields, "label" + suffix);
            if (!label || label->size() > local::LABEL_MAX ||
                label->find_first_of("\r\n") != std::string::npos)
                return std::nullopt;
            save.labels[n] = std::move(*label);
        }
        save.header_file[local::ADC8_CHANNEL_MODES + n] = code;
    }
    return save;
}

std::string merge_labels(std::string_view old_file,
                         const std::array<std::optional<std::string>, local::CHANNELS>& labels) {
    std::vector<std::string> lines;
    while (!old_file.empty()) {
        const std::size_t nl = old_file.find('\n');
        lines.emplace_back(old_file.substr(0, nl));
        std::erase(lines.back(), '\r');
        old_file = nl == std::string_view::npos ? std::string_view{} : old_file.substr(nl + 1);
    }
    if (lines.size() < local::CHANNELS) lines.resize(local::CHANNELS);
    for (std::size_t n = 0; n < local::CHANNELS; ++n)
        if (labels[n]) lines[n] = *labels[n];
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

bool store_local_save(const LocalSave& save) {
    const os::Fd settings_lock = os::lock_settings_file(local::ADC8_OMU_PATH);
    const os::Fd labels_lock = os::lock_settings_file(local::LABELS_PATH);
    if (!settings_lock || !labels_lock) return false;
    const auto old_labels = read_small_text(local::LABELS_PATH, 1 << 20).value_or("");
    return write_file_atomic(local::ADC8_BK_PATH, save.header_file) &&
           write_file_atomic(FLOAT_ENABLED_PATH, save.float_layout ? "1\n" : "0\n") &&
           write_file_atomic(local::LABELS_PATH, merge_labels(old_labels, save.labels));
}

}  // namespace omu::web
