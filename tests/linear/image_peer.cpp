// Test peer in a virtual device: writes the acquisition image as adc8 and sat do, under the
// image semaphore, creating the image when it is missing.
//
//   linear_image_peer write FILE   the first 2000 bytes of FILE (a device path) into the image
//   linear_image_peer serve        for each line "OFFSET B0 B1 B2 B3" on standard input (decimal
//                                  offset, hexadecimal bytes) the four bytes at that offset,
//                                  then "written NS" with CLOCK_MONOTONIC in nanoseconds
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device/shared_memory.h"
#include "os/cli.h"
#include "os/files.h"

namespace {

long long monotonic_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

int write_image(const omu::SharedMemory& mem, const char* path) {
    const auto bytes = omu::read_file_prefix(path, omu::IMAGE_SIZE);
    if (!bytes) return 1;
    const auto lock = omu::os::SemaphoreGuard::take(mem.Msem);
    if (!lock) return 1;
    std::copy(bytes->begin(), bytes->end(), mem.shm.bytes().begin());
    std::puts("written");
    return 0;
}

int serve(const omu::SharedMemory& mem) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::puts("ready");
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        unsigned int offset = 0;
        unsigned int b[4] = {};
        if (std::sscanf(line, "%u %x %x %x %x", &offset, &b[0], &b[1], &b[2], &b[3]) != 5 ||
            offset + 4 > omu::IMAGE_SIZE)
            return 1;
        {
            const auto lock = omu::os::SemaphoreGuard::take(mem.Msem);
            if (!lock) return 1;
            for (unsigned int k = 0; k < 4; ++k)
                mem.shm.bytes()[offset + k] = static_cast<std::uint8_t>(b[k]);
        }
        std::printf("written %lld\n", monotonic_ns());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    omu::SharedMemory mem(omu::SemWay::create_or_get, omu::cli::sysv_failures());
    if (mem.locate_memory() != 1 && mem.create_memory() != 1) return 1;
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) return write_image(mem, argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "serve") == 0) return serve(mem);
    return 2;
}
