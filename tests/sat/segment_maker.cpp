// Test peer in a virtual device: a shared-memory segment of a given key and size, as a program
// of another layout would have left it.
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const auto key = static_cast<key_t>(std::strtol(argv[1], nullptr, 10));
    const auto size = static_cast<std::size_t>(std::strtoul(argv[2], nullptr, 10));
    if (::shmget(key, size, IPC_CREAT | 0666) < 0) {
        std::perror("shmget");
        return 1;
    }
    return 0;
}
