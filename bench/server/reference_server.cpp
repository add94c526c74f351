// Reference Modbus TCP server for the benchmark: the usual libmodbus pattern
// (modbus_tcp_listen + select() over every connection, modbus_receive + modbus_reply), serving
// the same registers 1000..1999 as the device's server does from its serial image.
//
//   bench_server_reference PORT
#include <modbus.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "load_pattern.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", std::atoi(argv[1]));
    // Only input registers are mapped, 2000 of them, so that addresses 1000 to 1999 index the
    // table directly. Those below 1000 stay zero.
    modbus_mapping_t* map = modbus_mapping_new(
        0, 0, 0, omu::bench::SERIAL_FIRST_REGISTER + omu::bench::SERIAL_REGISTERS);
    if (ctx == nullptr || map == nullptr) return 1;
    for (int m = 0; m < omu::bench::SERIAL_REGISTERS; ++m)
        map->tab_input_registers[omu::bench::SERIAL_FIRST_REGISTER + m] =
            omu::bench::register_value(m);

    // A backlog of 128 leaves room for the load generator's 100 simultaneous connections.
    int server = modbus_tcp_listen(ctx, 128);
    if (server < 0) {
        std::perror("modbus_tcp_listen");
        return 1;
    }
    fd_set all;
    FD_ZERO(&all);
    FD_SET(server, &all);
    int fdmax = server;
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        // select overwrites the set it is given, so it works on a copy and all keeps the full
        // list.
        fd_set ready = all;
        if (select(fdmax + 1, &ready, nullptr, nullptr, nullptr) < 0) {
            std::perror("select");
            return 1;
        }
        // A connection accepted during this pass is not in ready, so it is served after the next
        // select at the earliest.
        for (int fd = 0; fd <= fdmax; ++fd) {
            if (!FD_ISSET(fd, &ready)) continue;
            if (fd == server) {
                const int c = modbus_tcp_accept(ctx, &server);
                if (c >= 0) {
                    FD_SET(c, &all);
                    if (c > fdmax) fdmax = c;
                }
                continue;
            }
            // One context serves all connections, so its socket must be switched before receiving;
            // the reply then goes to the same client.
            modbus_set_socket(ctx, fd);
            const int rc = modbus_receive(ctx, query);
            // A result of 0 is a query to ignore, -1 an error or a closed connection. fdmax need
            // not shrink, because a cleared descriptor is simply skipped.
            if (rc > 0) {
                modbus_reply(ctx, query, rc, map);
            } else if (rc == -1) {
                close(fd);
                FD_CLR(fd, &all);
            }
        }
    }
}
