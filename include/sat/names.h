// The satellite types' names as the pages, the console and the Overview print them.
#pragma once

#include <string_view>

#include "sat/settings.h"

namespace omu::sat {

// 1 "AI", 2 "PT100", 3 "OUT", any other value "da definire". The texts are literals: data() is
// terminated.
constexpr std::string_view type_name(int type) {
    switch (type) {
        case TYPE_AI:
            return "AI";
        case TYPE_PT100:
            return "PT100";
        case TYPE_OUT:
            return "OUT";
        default:
            return "da definire";
    }
}

}  // namespace omu::sat
