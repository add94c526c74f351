// The initial device files of a scenario:
//   files = ( { path = "/home/omu/core.cfg"; text = "..."; },
//             { path = "/home/omu/sat.omu"; hex = "00 01 ff"; },
//             { path = "/var/www/obs.cfg"; copy = "obs.cfg"; } );   // relative to the scenario
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace omu::vdev {

struct ScenarioFile {
    std::string path;  // device path under /home/omu or /var/www
    std::string bytes;
};

// Throws std::runtime_error with the line of a syntax error or the faulty entry.
std::vector<ScenarioFile> scenario_files(const std::string& scenario, const std::string& base_dir);

// The programs a whole device starts, in order (setting "programs", a list of command lines
// given as lists of words); empty when the scenario names none.
std::vector<std::vector<std::string>> scenario_programs(const std::string& scenario);

// The simulators' seed (setting "seed", 1 when the scenario sets none), and the scenario with
// its seed replaced: devices of one scenario that differ only in their random inputs.
std::uint64_t scenario_seed(const std::string& scenario);
std::string scenario_with_seed(const std::string& scenario, std::uint64_t seed);

}  // namespace omu::vdev
