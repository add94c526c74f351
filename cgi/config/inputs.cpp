#include "config/inputs.h"

namespace omu::config {

PageData read_page_data(const Files& files) {
    PageData data;
    data.float_format = is_float_enabled(files.float_enabled.c_str());
    data.settings = local::load_adc8_omu_prefix(files.adc8_omu);
    local::read_labels(data.labels, files.labels);
    return data;
}

}  // namespace omu::config
