// What the local inputs page reads: float_enabled, adc8.omu and labels.lbl.
#pragma once

#include <string>

#include "config/page.h"
#include "device/shared_memory.h"
#include "local/settings.h"

namespace omu::config {

// Where the files are (the device's paths unless a test says otherwise).
struct Files {
    std::string float_enabled = FLOAT_ENABLED_PATH;
    std::string adc8_omu = local::ADC8_OMU_PATH;
    std::string labels = local::LABELS_PATH;
};

// A missing float_enabled means float, a missing or wrong-size adc8.omu no slot (the bytes it
// held are still sent back), a missing label file empty labels.
PageData read_page_data(const Files& files = {});

}  // namespace omu::config
