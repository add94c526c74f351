// linear.cgi: the device's analog-input plug-in. With -r the run loop that rescales the
// acquisition image into the server image; with -c, -j, -v, -g, -s the one-shot requests of the
// web pages and of the export. The mode is the second character of the first argument; any
// other argument does nothing, and the exit status is always 0.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "linear/activation.h"
#include "linear/export.h"
#include "linear/pages.h"
#include "linear/run_loop.h"
#include "os/cli.h"

using namespace omu;
using namespace omu::linear;

namespace {

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (cli::version_requested(argc, argv, {"\nlinear\nVersion:1.7\n"})) return 0;
    if (argc < 2 || argv[1][0] == '\0') return 0;
    switch (argv[1][1]) {
        case 'r': {
            auto loop = std::make_unique<BoardLoop>();
            if (const char* failed = loop->start()) {
                std::puts(failed);
                return 0;
            }
            print(loop->report());
            std::fflush(stdout);
            loop->run();
        }
        case 'c':
            print(config_page_request());
            break;
        case 'j':
            print(page_script());
            break;
        case 's': {
            const std::vector<std::string_view> values(argv + 2, argv + argc);
            print(save_request(values));
            break;
        }
        case 'v':
            if (const auto page = values_page_request()) print(*page);
            break;
        case 'g':
            print(export_request());
            break;
        default:
            break;
    }
    return 0;
}
