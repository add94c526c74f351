// Test peer in a virtual device: creates the server image (as the input plug-in does) and the
// serial image (as the serial-port drivers do) and fills both with the test pattern.
#include <cstdio>

#include "device/shared_memory.h"
#include "image_pattern.h"
#include "os/cli.h"

int main() {
    omu::SharedMemory mem(omu::SemWay::create_or_get, omu::cli::sysv_failures());
    if (mem.create_memory() != 1 || mem.create_server_memory() != 1 ||
        mem.create_serial_memory() != 1)
        return 1;
    std::array<std::uint8_t, omu::IMAGE_SIZE> image{};
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = omu::test::server_image_byte(i);
    mem.write_image(image);
    {
        const auto lock = omu::os::SemaphoreGuard::take(mem.Ssem);
        if (!lock) return 1;
        auto serial = mem.Sshm.bytes();
        for (std::size_t i = 0; i < serial.size(); ++i) serial[i] = omu::test::serial_image_byte(i);
    }
    std::puts("images written");
    return 0;
}
