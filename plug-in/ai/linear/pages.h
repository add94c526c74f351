// The plug-in's answers to the device's web pages: the configuration form (-c), the script that
// posts a save (-j) and the values viewer (-v). Each is a fragment that the calling page inserts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "linear_cfg.h"
#include "local/settings.h"
#include "modules.h"
#include "sat/cells.h"
#include "shared_memory.h"

namespace omu::linear {

// The form: a table of the modules shown, an editable row for each channel whose mode is set
// and a read-only one for the others; hidden fields for the channels of the modules not shown,
// so that every one of the 152 channels has its five fields, holding what a save needs to write
// them back as they are (the ranges exactly, the enable); the Back and Save buttons.
std::string config_page(const LinearConfig& config, const Modules& modules);

// The function save_linear of the page, with the 760 values of a save as its parameters.
std::string page_script();

// The labels of each satellite shown, from its configuration file; std::nullopt where that
// could not be read ("CFG ERROR", empty labels).
using SatLabels = std::array<std::optional<sat::LabelCells>, sat::SATS>;

// What the server image holds, after scaling: the slots shown with every channel, the
// satellites shown with their status and their channels (or "Disabled"). Labels are escaped.
std::string values_page(std::span<const std::uint8_t, IMAGE_SIZE> server_image,
                        const Modules& modules, const local::Labels& labels,
                        const SatLabels& sat_labels);

// On the device: the files read now. The viewer attaches the images, or creates them when
// missing, without a word: std::nullopt when it cannot, and no page is printed.
std::string config_page_request(const Files& files = {});
std::optional<std::string> values_page_request(const Files& files = {});

}  // namespace omu::linear
