// The whole device in a virtual device, as a plant would have it: local slots A and B on the
// converters, two AI satellites (integer and float layout), a PT100 satellite and a relay
// satellite whose channels follow server.out's event registers, the linear plug-in rescaling a
// few channels; started in the device's order (evcollect, adc8, sat, the plug-in through
// /var/www/ai-plugin.sh, server). Shared by the end-to-end tests and the device benchmark, so it
// reports failures by throwing std::runtime_error (GoogleTest turns them into failures).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modbus_client.h"
#include "vdev/device.h"

namespace omu::e2e {

using vdev::Device;
using vdev::Process;
using namespace std::chrono_literals;

// ---- The plant

inline constexpr const char* HOST_NAME = "PLANT-7";  // line 8 of core.cfg

// Satellites by index (bus address index + 1).
inline constexpr int AI_INT = 0;    // AI, integer layout: ch0 mode 1 (mV), ch1 mode 2 (1/100 mA)
inline constexpr int AI_FLOAT = 1;  // AI, float layout, every channel mode 1 (V)
inline constexpr int PT100 = 2;     // PT100, integer layout (tenths of degree)
inline constexpr int RELAY = 3;     // OUT, integer layout
inline constexpr int SPARE = 4;     // an AI satellite on the bus that is not installed

// server.out's event registers (register numbers, from 1): channel 0 of the relay goes on 2 s
// after ON_DELAYED and off 3 s later; channel 1 follows ON and OFF at once. NEVER is the
// deactivation event of channel 0, which nobody raises.
inline constexpr int EV_ON_DELAYED = 500;
inline constexpr int EV_ON = 501;
inline constexpr int EV_OFF = 502;
inline constexpr int EV_NEVER = 503;
inline constexpr int DELAYED_ON_S = 2;
inline constexpr int DELAYED_TIMER_S = 3;

// Rope and rolling average of every satellite and of the local slots: a step of more than
// GAP counts (and more than 3) passes both at once.
inline constexpr int GAP = 50;
inline constexpr int WINDOW = 10;

// A channel the plug-in rescales: out = out_min + (in - in_min) (out_max - out_min) /
// (in_max - in_min), in the channel's own layout.
struct Scaled {
    int index;  // linear's channel index: 8 l + c for slot l, 24 + 8 s + c for satellite s
    float in_min, in_max, out_min, out_max;
};
// slot A ch0 (V) -> 0..1000, slot B ch1 (V, mode 3) -> 4..20, AI_INT ch0 (mV) -> 0..1000,
// AI_INT ch1 (1/100 mA) 4..20 mA -> 0..1000, AI_FLOAT ch0 (V) -> 0..100, RELAY ch0 (never
// scaled: relay channels pass through).
const std::vector<Scaled>& scaled_channels();
std::optional<Scaled> scaling_of(int index);

struct PlantOptions {
    int answer_delay_ms = 5;    // of every simulated satellite
    bool spare_on_bus = false;  // the spare AI satellite answers at address SPARE + 1
};

// The simulators' scenario: satellites and converters with their starting inputs.
std::string scenario(const PlantOptions& options);

// The reload script of the installation stands for the web installation's: it restarts sat, the
// plug-in and server, then adds a line to this file.
inline constexpr const char* RELOADS = "/home/omu/reloads";

// The files an installation leaves (settings, satellite configuration files, the plug-in
// declaring server.out's events, the first event register, the reload script), and linear's
// configuration saved through linear.cgi -s, as its page does.
void install(Device& dev);

// The device's daemons, started in the device's order; evcollect has run, the plug-in runs
// detached from /var/www/ai-plugin.sh.
struct Daemons {
    Process adc8;
    Process sat;
    Process server;
};
Daemons start_in_order(Device& dev);

// Host pid of the running program with this name in the device (for detached ones such as
// linear.cgi); std::nullopt when none.
std::optional<pid_t> pid_in_device(const Process& any_of_the_device, const std::string& comm);

// ---- Registers (addresses from 0, as on the wire)

int local_address(int slot, int channel, bool float_layout);
// channel -1: the status word.
int sat_address(int sat, int channel, bool float_layout);
inline int event_address(int register_number) {
    return register_number - 1;
}

// A Modbus TCP client (libmodbus) in the device's network.
class Client {
  public:
    explicit Client(const Device& dev);
    std::vector<std::uint16_t> registers(int address, int quantity);  // empty on failure
    std::optional<int> integer(int address);                          // one signed register
    std::optional<float> real(int address);                           // two registers
    // A read of exactly this one register (raises the event of an event register).
    bool read_one(int address);

  private:
    test::ModbusClient c_;
};

// ---- What the treatments publish for a steady 12-bit input

double volts_10v(int counts);  // mode 1, in V
double mamps_20(int counts);   // mode 2, in mA
double volts_2v(int counts);   // mode 3 on an AI satellite or a local slot, in V
double rescaled(const Scaled& s, double x);

// Waits until cond holds, polling; the time it took, or std::nullopt after timeout.
std::optional<std::chrono::duration<double>> time_until(const std::function<bool()>& cond,
                                                        std::chrono::milliseconds timeout);

}  // namespace omu::e2e
