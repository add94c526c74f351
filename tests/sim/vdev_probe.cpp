// Test-only program for the sandbox tests: holds a shared-memory segment and a listening port
// the way the device's daemons do.
//   vdev_probe serve PORT KEY TAG   creates segment KEY holding TAG, listens on PORT and answers
//                                   every connection with TAG, until killed
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5 || std::string(argv[1]) != "serve") {
        std::fputs("usage: vdev_probe serve PORT KEY TAG\n", stderr);
        return 2;
    }
    const std::string tag = argv[4];
    const int id = shmget(std::atoi(argv[3]), 64, IPC_CREAT | IPC_EXCL | 0666);
    if (id < 0) {
        std::perror("shmget");
        return 1;
    }
    auto* mem = static_cast<char*>(shmat(id, nullptr, 0));
    std::strncpy(mem, tag.c_str(), 63);
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
        std::perror("bind");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const int c = accept(s, nullptr, nullptr);
        if (c < 0) continue;
        [[maybe_unused]] const ssize_t w = write(c, tag.data(), tag.size());
        close(c);
    }
}
