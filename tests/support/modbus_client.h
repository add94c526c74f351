// A libmodbus client on a connection made in a virtual device's network (header only: the tests
// that use it link libmodbus).
#pragma once

#include <modbus.h>

#include <cstdint>
#include <vector>

#include "os/fd.h"

namespace omu::test {

class ModbusClient {
  public:
    explicit ModbusClient(os::Fd fd) : ctx_(modbus_new_tcp("127.0.0.1", 502)) {
        modbus_set_socket(ctx_, fd.release());
    }
    ~ModbusClient() {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;

    // The registers, or nothing when the request failed.
    std::vector<std::uint16_t> input_registers(int address, int quantity) {
        std::vector<std::uint16_t> v(static_cast<std::size_t>(quantity));
        if (modbus_read_input_registers(ctx_, address, quantity, v.data()) != quantity) v.clear();
        return v;
    }

    // For the requests the wrapper does not name.
    modbus_t* context() { return ctx_; }

  private:
    modbus_t* ctx_;
};

}  // namespace omu::test
