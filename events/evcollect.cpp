// evcollect: rebuilds the event list from the serial drivers and plug-ins, then makes sure the
// event memory exists.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "device/events.h"
#include "device/plugins.h"
#include "os/cli.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/process.h"

using namespace omu;

namespace {

constexpr const char* ai_plugin_dir = "/var/www/plug-in/ai/";
// A hung appender would hold up the device's whole start-up.
constexpr std::chrono::seconds appender_time{10};

// Every appender runs to its end (or is killed after its time) before the next starts; whether
// it succeeds is its own business.
void run(const std::string& program, const std::vector<std::string>& args) {
    if (!program.empty()) os::run_program(program, args, appender_time);
}

void collect_drivers() {
    const auto drivers = plugins::driver_programs();
    if (!drivers) return;  // one port unconfigured: no driver at all
    for (int port = 1; port <= plugins::SERIAL_PORTS; ++port) {
        run((*drivers)[static_cast<std::size_t>(port - 1)], {"-e", "p", std::to_string(port)});
        os::system_clock().sleep(std::chrono::milliseconds(5));
    }
}

void collect_input_plugin() {
    auto name = read_small_text(plugins::AI_PLUGIN_PATH, plugins::MAX_NAME);
    if (!name) return;
    std::erase_if(*name, [](char c) { return c == '\n' || c == '\r'; });
    // The name may only pick a program inside the plug-in directory.
    if (is_plain_file_name(*name)) run(ai_plugin_dir + *name, {"-e"});
}

}  // namespace

int main(int argc, char** argv) {
    if (cli::version_requested(argc, argv, cli::Version{"\nevcollect\nVersion:1.0.1"})) return 0;
    clear_event_list();
    collect_drivers();
    collect_input_plugin();
    for (const auto& plugin : plugins::other_plugins()) run(plugin, {"-e"});

    if (locate_event_memory() == 1) {
        std::puts("EVENT MEMORY LOCATED ok");
        // The segment keeps its size: events beyond it get no slot.
        const int n = get_event_count();
        const int slots = event_memory_slots();
        if (n > slots) std::printf("EVENT MEMORY TOO SMALL: %d SLOTS FOR %d EVENTS\n", slots, n);
    } else {
        create_event_memory();
    }
    return 0;
}
