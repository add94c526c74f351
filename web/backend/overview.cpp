#include "backend/overview.h"

#include <cmath>
#include <cstdio>

#include "export/sic.h"
#include "os/files.h"
#include "sat/line_case.h"

namespace omu::web {
namespace {

constexpr std::array<const char*, 3> SLOT_NAMES = {"Slot A", "Slot B", "Slot C"};

std::string unit_of(int mode, bool real, bool pt100) {
    if (pt100) return real ? "\u00b0C" : "0.1 \u00b0C";
    switch (mode) {
        case 1:
        case 3:
        case 5:
            return real ? "V" : "mV";
        case 2:
        case 6:
            return real ? "mA" : "0.01 mA";
        default:
            return "";
    }
}

std::string number(const std::array<std::uint8_t, IMAGE_SIZE>& image, std::size_t at, bool real) {
    const std::span<const std::uint8_t, SLOT_SIZE> slot(image.data() + at, SLOT_SIZE);
    if (!real) return std::to_string(slot_integer(slot));
    const float v = slot_float(slot);
    if (!std::isfinite(v)) return "null";
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.3f", static_cast<double>(v));
    return text.data();
}

std::string status_text(int status) {
    switch (status) {
        case 0:
            return "RUN";
        case 1:
            return "ERROR - Communication Error. Check the connection between ZT-OMU and Satellite";
        case 2:
            return "ERROR - Satellite's Activity fault";
        case 3:
            return "ERROR - Satellite replaced with a different type";
        default:
            return "ERROR - unknown status";
    }
}

std::string type_name(int type) {
    switch (type) {
        case 1:
            return "AI";
        case 2:
            return "PT100";
        case 3:
            return "OUT";
        default:
            return "da definire";
    }
}

void value(std::string& out, bool& first, const std::string& name, const std::string& v,
           const std::string& unit) {
    out += first ? "" : ",";
    first = false;
    out += "{\"name\":" + json_string(name) + ",\"value\":" + v + ",\"unit\":" + json_string(unit) +
           "}";
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            std::array<char, 8> esc{};
            std::snprintf(esc.data(), esc.size(), "\\u%04x", u);
            out += esc.data();
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string overview_json(const OverviewInput& in) {
    std::string out = "{\"device\":" + json_string(in.device_name) +
                      ",\"firmware\":" + json_string(in.firmware) +
                      ",\"image\":" + (in.image ? "true" : "false") + ",\"values\":[";
    bool first = true;
    const auto& image = in.image;
    if (image && in.adc8) {
        const local::ConstAdc8Record r{
            std::span<const std::uint8_t, local::SETTINGS_FILE_SIZE>(*in.adc8)};
        for (std::size_t s = 0; s < local::SLOTS; ++s) {
            const int id = r.hardware_id(static_cast<int>(s));
            if (id == 0 || id == 0xFF) continue;
            for (std::size_t c = 0; c < local::SLOT_CHANNELS; ++c) {
                const int mode = r.channel_mode(static_cast<int>(s * local::SLOT_CHANNELS + c));
                if (mode == 0) continue;
                std::string name = in.labels[s][c];
                if (name.empty()) name = std::string(SLOT_NAMES[s]) + " CH" + std::to_string(c + 1);
                value(out, first, name, number(*image, local_slot_offset(s, c), in.float_layout),
                      unit_of(mode, in.float_layout, false));
            }
        }
    }
    out += "],\"satellites\":[";
    first = true;
    if (in.sat_omu) {
        for (std::size_t s = 0; s < sat::SATS; ++s) {
            const std::uint8_t* rec = in.sat_omu->data() + s * sat::SAT_RECORD_SIZE;
            if (rec[0] == 0 || rec[0] == 0xFF) continue;
            const bool real = rec[5] == 1;
            const int type = rec[2];
            std::optional<int> status;
            if (image) {
                const std::span<const std::uint8_t, SLOT_SIZE> slot(
                    image->data() + sat_block_offset(s), SLOT_SIZE);
                status = real ? static_cast<int>(slot_float(slot)) : slot_integer(slot);
            }
            out += first ? "" : ",";
            first = false;
            out += "{\"number\":" + std::to_string(s + 1) +
                   ",\"type\":" + json_string(type_name(type)) +
                   ",\"status\":" + (status ? std::to_string(*status) : "null") +
                   ",\"text\":" + json_string(status ? status_text(*status) : "no acquisition") +
                   ",\"ok\":" + (status == 0 ? "true" : "false") + ",\"values\":[";
            bool first_value = true;
            if (image && (type == 1 || type == 2)) {
                for (std::size_t c = 0; c < 8; ++c) {
                    const int mode = rec[9 + c];
                    if (mode == 0) continue;
                    value(out, first_value,
                          "SAT " + std::to_string(s + 1) + " CH" + std::to_string(c + 1),
                          number(*image, sat_channel_offset(s, c), real),
                          unit_of(mode, real, type == 2));
                }
            }
            out += "]}";
        }
    }
    return out + "]}\n";
}

OverviewInput read_overview() {
    OverviewInput in;
    in.device_name = sic::read_device_name(CORE_CFG, 64);
    const std::string core = read_small_text(CORE_CFG, 1 << 16).value_or("");
    std::size_t at = 0;
    for (int line = 0; line < 5 && at != std::string::npos; ++line) {
        at = core.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at != std::string::npos) {
        in.firmware = core.substr(at, core.find('\n', at) - at);
        std::erase(in.firmware, '\r');
    }
    in.float_layout = is_float_enabled() != 0;
    in.adc8 = local::load_adc8_omu(local::SizeRule::exact);
    if (const auto bytes = read_file_prefix(sat::SAT_OMU_PATH, sat::SAT_OMU_SIZE + 1);
        bytes && bytes->size() == sat::SAT_OMU_SIZE) {
        in.sat_omu.emplace();
        std::copy(bytes->begin(), bytes->end(), in.sat_omu->begin());
    }
    local::read_labels(in.labels);
    SharedMemory memory(SemWay::create_or_get);
    if (memory.Tlocate_memory() == 1) {
        in.image.emplace();
        memory.memory_refreshT(*in.image);
    }
    return in;
}

}  // namespace omu::web
