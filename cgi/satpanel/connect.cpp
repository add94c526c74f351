#include "satpanel/connect.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "os/cli.h"
#include "os/clock.h"
#include "os/fd.h"
#include "os/gpio.h"
#include "os/serial_port.h"
#include "sat/bus_owner.h"
#include "sat/line_case.h"
#include "sat/protocol.h"
#include "sat/tuning.h"

namespace omu::satpanel {

namespace {

using sat::Cmd;

constexpr std::uint8_t DELAY_VALUE = 50;

struct Reader {
    sat::Bus& bus;
    std::uint8_t address = 0;
    int autosensing = 0;
    int gpio_exist = 0;
    bool ok = true;

    // Reads while nothing has failed yet.
    void read(std::uint8_t cmd, std::uint8_t cmdv, std::uint8_t ec, sat::Payload& out) {
        if (!ok) return;
        ok = sat::sat_read_values(bus, address, cmd, cmdv, ec, out, autosensing, gpio_exist) ==
             sat::OK;
    }
    // Sent whatever happened before.
    void send(std::uint8_t cmd, std::uint8_t cmdv, std::uint8_t ec, sat::Payload& out) {
        // The request is made before ok is looked at; written as ok && sat_read_values(...), it
        // would be skipped after an earlier failure.
        const bool read_ok = sat::sat_read_values(bus, address, cmd, cmdv, ec, out, autosensing,
                                                  gpio_exist) == sat::OK;
        ok = ok && read_ok;
    }
};

}  // namespace

Connection connect_satellite(sat::Bus& bus, int index, const Files& files) {
    Connection c;
    int gpio_exist = 0;
    int autosensing = 0;
    const int checked =
        check_gpio_file_exist(&gpio_exist, &autosensing, bus.report, cli::stderr_report(),
                              {.name_missing_key = true}, files.gpio_prop, files.core_cfg);
    if (checked < 0 ||
        sat::check_dport_communication(bus, index, &autosensing, gpio_exist, files.gpio_prop) < 0) {
        c.problem = Problem::gpio;
        return c;
    }

    Reader r{bus, static_cast<std::uint8_t>(index + 1), autosensing, gpio_exist};
    sat::Payload delay{};
    if (gpio_exist == 1) {
        if (!bus.line.init_GPIO_X()) {
            c.problem = Problem::gpio;
            return c;
        }
        if (autosensing == 0) {
            bus.line.set_gpio_state(0);
            r.read(Cmd::frame_delay_write, DELAY_VALUE, 1, delay);
        } else if (autosensing == 1) {
            bus.line.set_gpio_state(1);
        }
    } else if (autosensing == 0) {
        bus.line.init_old_gpio();
        bus.line.set_old_gpio(0);
        r.read(Cmd::frame_delay_write, DELAY_VALUE, 1, delay);
    }
    r.send(Cmd::identity_read, 0, 1, c.data.info);
    if (!r.ok) {
        c.problem = Problem::communication;
        return c;
    }

    SatData& d = c.data;
    const int type = d.type();
    if (sat::calibrated_type(type)) {
        r.read(Cmd::calibration_read, 1, 1, d.offset[0]);
        r.read(Cmd::calibration_read, 3, 3, d.offset[1]);
        r.read(Cmd::calibration_read, 5, 5, d.offset[2]);
        r.read(Cmd::calibration_read, 2, 2, d.cal[0]);
        r.read(Cmd::calibration_read, 4, 4, d.cal[1]);
        r.read(Cmd::calibration_read, 6, 6, d.cal[2]);
        r.read(Cmd::calibration_read, 9, 9, d.cal_ref);
        r.read(Cmd::rolling_average_read, 0, 10, d.rotomedia);
        r.read(Cmd::rope_read, 0, 11, d.fune);
    } else if (type == sat::TYPE_OUT) {
        r.send(Cmd::relay_page_read, sat::RELAY_CONTROLLER_PAGE, 0, d.db_fw);
        r.send(Cmd::relay_page_read, sat::RELAY_DAUGHTER_PAGE, 0, d.db_hw);
    }
    if (r.ok && sat::tuning_delay_risposta(bus, index, autosensing, gpio_exist, {}) < 0)
        r.ok = false;
    if (!r.ok) c.problem = Problem::communication;
    return c;
}

ConnectAnswer new_connect(int index, Station& station, const Files& files,
                          std::span<const event_record> events) {
    ConnectAnswer answer;
    if (const Station::Take t = station.take_bus(); t != Station::Take::held) {
        if (t == Station::Take::failed) station.return_bus();
        answer.page = problem_page(index, Problem::communication);
        return answer;
    }
    Connection c;
    if (sat::Bus* bus = station.open_bus()) {
        c = connect_satellite(*bus, index, files);
        station.close_bus();
    } else {
        c.problem = Problem::communication;
        answer.status = 1;
    }
    station.return_bus();
    answer.page =
        c.problem ? problem_page(index, *c.problem) : connection_page(index, c.data, events);
    return answer;
}

namespace {

class BoardStation final : public Station {
  public:
    // The killed daemon's port and lock are closed by the kernel when it ends, so the lock
    // taken is also the sign that the port is free.
    Take take_bus() override {
        lock_ = sat::take_bus(sat::kill_daemons, os::system_clock());
        if (lock_) return Take::held;
        return errno == EWOULDBLOCK ? Take::kept : Take::failed;
    }
    void return_bus() override {
        lock_.reset();
        sat::start_daemon(false);
    }
    sat::Bus* open_bus() override {
        const unsigned int speed = os::speed_code(sat::BUS_SPEED, cli::stdout_report());
        port_ = os::SerialPort::open(sat::BUS_DEVICE, speed);
        if (!port_) {
            os::print_open_error(cli::stderr_report());
            return nullptr;
        }
        line_ = std::make_unique<BoardLine>(cli::stdout_report(), cli::stderr_report());
        bus_.emplace(sat::Bus{*port_, speed, os::system_clock(), *line_, cli::stdout_report()});
        return &*bus_;
    }
    void close_bus() override {
        bus_.reset();
        line_.reset();
        port_.reset();
    }

  private:
    os::Fd lock_;
    std::optional<os::SerialPort> port_;
    std::unique_ptr<BoardLine> line_;
    std::optional<sat::Bus> bus_;
};

}  // namespace

std::unique_ptr<Station> board_station() {
    return std::make_unique<BoardStation>();
}

}  // namespace omu::satpanel
