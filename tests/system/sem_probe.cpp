// Semaphore sets of a device, run inside it:
//   system_sem_probe abandon KEY...   creates each set and never raises it, as a program killed
//                                     between creating and raising it leaves it
//   system_sem_probe check KEY...     one line per set: "KEY value=V operated=0|1 lock=ok|stuck"
//                                     (the lock is tried for 2 s, then given back)
// Exit status 0 when every step worked, 1 otherwise.
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

union semun {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

bool abandon(key_t key) {
    if (::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666) >= 0) return true;
    std::perror("semget");
    return false;
}

bool check(key_t key) {
    const int id = ::semget(key, 1, 0);
    if (id < 0) {
        std::printf("%d missing\n", static_cast<int>(key));
        return false;
    }
    semid_ds ds{};
    semun arg{};
    arg.buf = &ds;
    const int value = ::semctl(id, 0, GETVAL);
    if (value < 0 || ::semctl(id, 0, IPC_STAT, arg) != 0) {
        std::perror("semctl");
        return false;
    }
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = -1;
    op.sem_flg = SEM_UNDO;
    timespec wait{2, 0};
    const bool locked = ::semtimedop(id, &op, 1, &wait) == 0;
    if (locked) {
        op.sem_op = 1;
        ::semop(id, &op, 1);
    }
    std::printf("%d value=%d operated=%d lock=%s\n", static_cast<int>(key), value,
                ds.sem_otime != 0 ? 1 : 0, locked ? "ok" : "stuck");
    return locked;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: system_sem_probe abandon|check KEY...\n", stderr);
        return 2;
    }
    const bool abandoning = std::strcmp(argv[1], "abandon") == 0;
    bool ok = true;
    for (int i = 2; i < argc; ++i) {
        const auto key = static_cast<key_t>(std::atoi(argv[i]));
        ok = (abandoning ? abandon(key) : check(key)) && ok;
    }
    return ok ? 0 : 1;
}
