// The reload after a page changed the device's files: a daemon reads its settings only at its
// start, so each daemon that reads a file changed since it started is started again. The Modbus
// server is never among them: its restart would drop every client.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace omu::web {

struct Daemon {
    std::string name;                // the kernel's process name
    std::vector<std::string> files;  // what it reads at its start (a directory: its files)
};

// The daemons of the device and their files; the active analog-input plug-in is the one named
// in /var/www/ai-plugin (when that name is plain).
std::vector<Daemon> device_daemons();

// The newest modification time of the files (seconds since the epoch), nullopt when none exists.
std::optional<double> newest_change(const std::vector<std::string>& files);

// The start times of the processes named name (seconds since the epoch).
std::vector<double> start_times(const std::string& name);

// The daemons to restart: one whose oldest process started before its newest file changed.
std::vector<std::string> stale_daemons(
    const std::vector<Daemon>& daemons,
    const std::function<std::optional<double>(const Daemon&)>& changed,
    const std::function<std::vector<double>(const std::string&)>& started);

// Restarts one daemon of the device: through its unit under systemd, otherwise by name (killed,
// then started detached as the start-up does). false when it could not be started.
bool restart_daemon(const std::string& name);

}  // namespace omu::web
