// Fuzzing the readers of the device's small files as other programs, the web pages or a damaged
// flash leave them: the satellite settings files at every size, obs.cfg, core.cfg, the export's
// generating_info.inf, the GPIO property file and the label file. No content crashes a reader,
// sizes an allocation or makes a writer leave a file of another size.
//
// Input: a kind byte, then the file's content.
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "device/plugins.h"
#include "export/sic.h"
#include "fuzz_work_dir.h"
#include "local/settings.h"
#include "os/cli.h"
#include "os/files.h"
#include "os/report.h"
#include "sat/line_case.h"
#include "sat/settings.h"

namespace {

using namespace omu;

enum Kind : std::uint8_t {
    sat_omu,
    sat_user,
    sat_f_r,
    obs,
    core,
    generating,
    gpio_prop,
    labels,
    kinds
};

std::size_t file_size(const std::string& path) {
    return read_file_prefix(path, 1 << 20).value_or(std::vector<std::uint8_t>{}).size();
}

void check_same_size(const std::string& path, std::size_t before) {
    if (file_size(path) != before) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The readers' prints are the device's texts, not what is checked here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static test::FuzzWorkDir dir("fuzz_device_files");
    const std::string path = dir.path() + "/file";
    const std::span<const std::uint8_t> content(data + 1, size - 1);
    if (!write_file_atomic(path, content)) std::abort();

    switch (static_cast<Kind>(data[0] % kinds)) {
        case sat_omu: {
            sat::Settings st;
            os::TextReport report;
            sat::read_settings(st, report, true, path);
            sat::calc_m_q_retta_calibrazione(st);
            (void)sat::load_sat_omu(path);
            const int slot = size > 1 ? data[1] % 20 : 0;
            sat::rem_sat_from_sat_omu(slot, path);
            check_same_size(path, content.size());
            break;
        }
        case sat_user: {
            sat::Settings st;
            os::TextReport report;
            sat::read_sat_user(st, report, true, path);
            sat::rem_sat_from_sat_user_omu(size > 1 ? data[1] % 20 : 0, path);
            check_same_size(path, content.size());
            break;
        }
        case sat_f_r: {
            sat::Settings st;
            os::TextReport report;
            sat::read_settings_fune_rotom(st, report, true, path);
            break;
        }
        case obs: {
            // Counts may be negative (the server's mirrored size deals with them); their sum
            // never overflows.
            const auto lines = plugins::read_obs(path);
            std::int64_t sum = 0;
            for (const int count : plugins::obs_byte_counts(lines)) sum += count;
            if (plugins::obs_total_bytes(lines) != sum) std::abort();
            break;
        }
        case core: {
            int major = 0;
            read_omu_version(&major, cli::stdout_report(), path);
            if (sic::read_device_name(path, 64).size() > 64) std::abort();
            break;
        }
        case generating: {
            const auto info = sic::read_generating_info(path);
            if (info) {
                // What is read back is what a rewrite gives.
                if (!sic::write_generating_info(*info, path)) std::abort();
                const auto again = sic::read_generating_info(path);
                if (!again || again->next_zone != info->next_zone ||
                    again->handed_on != info->handed_on)
                    std::abort();
            }
            break;
        }
        case gpio_prop: {
            int gpio_exist = 0;
            int autosensing = 0;
            read_sat_gpio_file(&gpio_exist, &autosensing, cli::stdout_report(), {}, path);
            read_sat_gpio_file(&gpio_exist, &autosensing, cli::stdout_report(),
                               {.name_missing_key = true}, path);
            break;
        }
        case labels: {
            auto l = std::make_unique<local::Labels>();
            local::read_labels(*l, path);
            break;
        }
        case kinds:
            break;
    }
    return 0;
}
