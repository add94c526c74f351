// A fleet of virtual devices on one host: N devices side by side, each in its own network
// namespace with an address of its own on a bridge, so that a supervisory system can poll many
// boards at once.
//
// The bridge lives in a network namespace that the fleet creates and holds with a process of its
// own; each device is joined to it by a veth pair (its end "eth0" in the device). Device i
// (counted from 0) has host address i + 2 of the subnet, the bridge host address 1. Everything
// the fleet creates goes when it stops, and with the fleet's process even when that is killed:
// the namespaces die with their holders, and the veths with their namespaces. Construct and
// destroy a Fleet on one thread that lives as long as it (the sandboxes end with the thread that
// started them).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/fd.h"
#include "vdev/device.h"

namespace omu::vdev {

// An IPv4 subnet: its network address (host order) and prefix length.
struct Subnet {
    std::uint32_t network = 0;
    int prefix = 0;

    // Host address n of the subnet (1 is the first after the network address).
    std::uint32_t host(std::uint32_t n) const { return network + n; }
    // Host addresses that are neither the network nor the broadcast address.
    std::uint32_t hosts() const;
};

// "A.B.C.D/P" with P from 8 to 30 and no host bits set; std::nullopt otherwise.
std::optional<Subnet> parse_subnet(std::string_view text);
std::string ipv4_text(std::uint32_t address);

struct FleetOptions {
    std::size_t devices = 1;
    Subnet subnet = *parse_subnet("10.77.0.0/24");
    // Each device's options; device i's seed is the scenario's seed + i, so that the devices of
    // one scenario differ in their random inputs.
    DeviceOptions device;
    // A veth from the host's own network to the bridge, the host end with the subnet's last host
    // address: for an integrator's machine, whose supervisory system then reaches the devices.
    bool host_link = false;
};

// The most devices a subnet holds beside the bridge (and the host link).
std::size_t fleet_capacity(const Subnet& subnet, bool host_link);

class Fleet {
  public:
    explicit Fleet(FleetOptions opts);
    ~Fleet();  // stops the devices and removes the namespaces, links and directories
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    std::size_t size() const { return devices_.size(); }
    Device& device(std::size_t i) { return *devices_.at(i); }
    std::string address(std::size_t i) const;  // device i's address on the bridge
    std::string bridge_address() const;
    // The host end of the host link and its address; empty without the link.
    const std::string& host_link() const { return host_link_; }
    std::string host_address() const;

    // Starts the scenario's programs that are installed on every device, in the scenario's
    // order: each program on all devices, then up to a second for one-shot programs to end
    // before the next. They run until the fleet stops, quietly. Returns what happened, a line
    // per program.
    std::vector<std::string> start_programs();

    // The process that holds the bridge's network namespace: `nsenter -t PID -n COMMAND` runs a
    // poller there.
    pid_t network_pid() const { return holder_; }
    std::string network_namespace() const;
    // A TCP socket of the bridge's network, not yet connected.
    os::Fd tcp_socket() const;

  private:
    void stop();
    void run_ip(const std::string& netns, const std::string& batch) const;

    FleetOptions opts_;
    pid_t holder_ = -1;
    os::Fd netns_;
    std::string dir_;  // the fleet's own files (ip batches)
    std::string host_link_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::deque<Process> programs_;
};

}  // namespace omu::vdev
