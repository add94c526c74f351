#include "backend/overview.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "backend/reload.h"
#include "export/sic.h"
#include "local/settings.h"
#include "os/cli.h"
#include "os/files.h"
#include "sat/line_case.h"
#include "sat/names.h"

namespace omu::web {
namespace {

// The daemons whose stop the page shows: acquisition of the satellites and of the local inputs,
// and the Modbus server.
constexpr std::array<const char*, 3> DAEMONS = {"sat.out", "adc8.out", "server.out"};

// The two registers from register_number on (1-based), as a client's read of them answers.
std::optional<std::pair<std::uint16_t, std::uint16_t>> read_two_registers(
    const DataArray& served, const RegisterLayout& layout, int register_number) {
    if (register_number < 1 || register_number > 0xFFFF) return std::nullopt;
    std::array<std::uint8_t, 4> words{};
    read_registers(served, layout, static_cast<std::uint16_t>(register_number - 1), words);
    const auto word = [&](std::size_t at) {
        return static_cast<std::uint16_t>(words[at] << 8 | words[at + 1]);
    };
    return std::pair{word(0), word(2)};
}

std::string number(double v, bool real) {
    if (!std::isfinite(v)) return "null";
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), real ? "%.3f" : "%.0f", v);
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
    std::string out =
        "{\"device\":" + json_string(in.device_name) + ",\"firmware\":" + json_string(in.firmware) +
        ",\"image\":" + (in.image ? "true" : "false") +
        ",\"dictionary\":" + (in.values.empty() ? "false" : "true") + ",\"daemons\":[";
    for (std::size_t d = 0; d < in.daemons.size(); ++d)
        out += std::string(d == 0 ? "" : ",") + "{\"name\":" + json_string(in.daemons[d].name) +
               ",\"running\":" + (in.daemons[d].running ? "true" : "false") + "}";
    out += "],\"values\":[";
    auto served = std::make_unique<DataArray>();
    if (in.image) std::copy(in.image->begin(), in.image->end(), served->begin());
    const auto reading = [&](int register_number, bool real) -> std::optional<double> {
        if (!in.image) return std::nullopt;
        const auto words = read_two_registers(*served, in.layout, register_number);
        if (!words) return std::nullopt;
        return register_value(words->first, words->second, real);
    };
    bool first = true;
    for (const NamedValue& v : in.values) {
        if (v.status) continue;  // shown with its satellite
        const auto r = reading(v.value.register_number, v.value.real);
        out += first ? "" : ",";
        first = false;
        out += "{\"list\":" + json_string(v.value.list) + ",\"name\":" + json_string(v.label) +
               ",\"value\":" + (r ? number(*r, v.value.real && !v.relay) : "null") +
               ",\"unit\":" + json_string(v.unit) + ",\"relay\":" + (v.relay ? "true" : "false") +
               "}";
    }
    out += "],\"satellites\":[";
    first = true;
    if (in.sat_omu) {
        for (std::size_t s = 0; s < sat::SATS; ++s) {
            const sat::ConstSatRecord rec = sat::sat_record(*in.sat_omu, s);
            if (!rec.installed()) continue;
            // The status word heads the satellite's block of registers.
            std::optional<int> status;
            if (in.image) {
                const std::span<const std::uint8_t, SLOT_SIZE> slot(
                    in.image->data() + sat_block_offset(s), SLOT_SIZE);
                status = sat::sat_float_layout(in.layout.sat_float[s])
                             ? static_cast<int>(slot_float(slot))
                             : slot_integer(slot);
            }
            out += first ? "" : ",";
            first = false;
            out += "{\"number\":" + std::to_string(s + 1) +
                   ",\"type\":" + json_string(sat::type_name(rec.sat_type())) +
                   ",\"status\":" + (status ? std::to_string(*status) : "null") +
                   ",\"text\":" + json_string(status ? status_text(*status) : "no acquisition") +
                   ",\"ok\":" + (status == 0 ? "true" : "false") + "}";
        }
    }
    return out + "]}\n";
}

ChannelModes channel_modes(
    const std::optional<std::array<std::uint8_t, sat::SAT_OMU_SIZE>>& sat_omu,
    const std::optional<local::Adc8OmuBytes>& adc8) {
    ChannelModes modes;
    if (sat_omu)
        for (std::size_t s = 0; s < sat::SATS; ++s) {
            const sat::ConstSatRecord rec = sat::sat_record(*sat_omu, s);
            modes.sat_type[s] = rec.sat_type();
            for (std::size_t c = 0; c < modes.sat_mode[s].size(); ++c)
                modes.sat_mode[s][c] = rec.sat_ch_mode(static_cast<int>(c));
        }
    if (adc8) {
        const local::ConstAdc8Record r{
            std::span<const std::uint8_t, local::SETTINGS_FILE_SIZE>(*adc8)};
        for (std::size_t i = 0; i < local::CHANNELS; ++i)
            modes.local_mode[i] = r.channel_mode(static_cast<int>(i));
    }
    return modes;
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
    if (const auto bytes = read_file_prefix(sat::SAT_OMU_PATH, sat::SAT_OMU_SIZE + 1);
        bytes && bytes->size() == sat::SAT_OMU_SIZE) {
        in.sat_omu.emplace();
        std::copy(bytes->begin(), bytes->end(), in.sat_omu->begin());
    }
    const auto text = [](const char* path) { return read_small_text(path, 1 << 22).value_or(""); };
    in.values =
        name_values(read_dictionary(text(sic::DICTIONARY_PATH), text(sic::REGISTER_TABLE_PATH)),
                    channel_modes(in.sat_omu, local::load_adc8_omu(local::SizeRule::exact)));
    in.layout = read_register_layout();
    SharedMemory memory(SemWay::create_or_get, cli::sysv_failures());
    if (memory.locate_server_memory(nullptr) == 1) {
        in.image.emplace();
        memory.memory_refresh(*in.image);
    }
    for (const char* name : DAEMONS) in.daemons.push_back({name, !start_times(name).empty()});
    return in;
}

}  // namespace omu::web
