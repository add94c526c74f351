#include "os/sysv.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "os/clock.h"
#include "os/fd.h"
#include "os/file_lock.h"

namespace omu::os {

namespace {

// The caller defines semun (see semctl(2)).
union semun {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

bool semaphore_op(int id, short delta) {
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = SEM_UNDO;
    while (::semop(id, &op, 1) == -1) {
        if (errno != EINTR) return false;
    }
    return true;
}

SysvError failed(const char* call) {
    return {call, errno};
}

// Holds the file lock of creation and first raise (SEMAPHORE_LOCK_PATH) for one scope. A lock
// that cannot be had within a few seconds (no /tmp, a holder stopped in its creation) is done
// without: creators go on as without the lock, and nobody raises a set for a dead creator.
class SetupLock {
  public:
    SetupLock() : fd_(take_file_lock(SEMAPHORE_LOCK_PATH, LOCK_WAIT, system_clock(), RETRY_US)) {}
    // The callers report the error number of their own calls.
    ~SetupLock() {
        const int e = errno;
        fd_.reset();
        errno = e;
    }
    SetupLock(const SetupLock&) = delete;
    SetupLock& operator=(const SetupLock&) = delete;
    bool held() const { return static_cast<bool>(fd_); }

  private:
    static constexpr auto LOCK_WAIT = std::chrono::milliseconds(2000);
    static constexpr unsigned int RETRY_US = 2000;

    Fd fd_;
};

bool raise_once(int id, int sem) {
    sembuf op{};
    op.sem_num = static_cast<unsigned short>(sem);
    op.sem_op = 1;
    op.sem_flg = 0;
    return ::semop(id, &op, 1) == 0;
}

// 1 when some semop has ever succeeded on the set (its last-operation time is set), 0 when
// none has, -1 when the set cannot be read.
int operated(int id) {
    semid_ds ds{};
    semun arg{};
    arg.buf = &ds;
    if (::semctl(id, 0, IPC_STAT, arg) != 0) return -1;
    return ds.sem_otime != 0 ? 1 : 0;
}

// A set still never operated on after initsem's wait: its creator died between creating and
// raising it (creators hold the lock across both, so under the lock no creator is midway). Each
// semaphore is set to 0 and raised by an operation, which also records the time that the other
// waiters look for; a second program that got here finds the time and leaves the set alone.
bool raise_abandoned(int id, int nsems) {
    const SetupLock setup;
    if (!setup.held()) return false;
    const int state = operated(id);
    if (state != 0) return state == 1;
    for (int i = 0; i < nsems; ++i) {
        semun arg{};
        arg.val = 0;
        if (::semctl(id, i, SETVAL, arg) == -1) return false;
    }
    for (int i = 0; i < nsems; ++i) {
        if (!raise_once(id, i)) return false;
    }
    return true;
}

}  // namespace

Attachment::Attachment(Attachment&& other) noexcept
    : shmid_(std::exchange(other.shmid_, -1)),
      addr_(std::exchange(other.addr_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

Attachment& Attachment::operator=(Attachment&& other) noexcept {
    if (this != &other) {
        detach();
        shmid_ = std::exchange(other.shmid_, -1);
        addr_ = std::exchange(other.addr_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

Attachment::~Attachment() {
    detach();
}

void Attachment::detach() {
    if (addr_ != nullptr) ::shmdt(addr_);
    addr_ = nullptr;
}

Attachment Attachment::attach_id(int shmid, std::size_t size) {
    void* addr = ::shmat(shmid, nullptr, 0);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): shmat's error
    if (addr == reinterpret_cast<void*>(-1)) return {};
    return Attachment(shmid, static_cast<std::uint8_t*>(addr), size);
}

Attachment Attachment::create(key_t key, std::size_t size, SysvError& failure, Size rule) {
    const int id = ::shmget(key, size, IPC_CREAT | (rule == Size::exact ? IPC_EXCL : 0) | 0666);
    if (id < 0) {
        failure = failed("shmget");
        return {};
    }
    Attachment a = attach_id(id, size);
    if (!a) failure = failed("shmat");
    return a;
}

int Attachment::find(key_t key, std::size_t size) {
    return ::shmget(key, size, 0666);
}

Attachment Attachment::attach(key_t key, std::size_t size, Size rule) {
    const int id = find(key, size);
    if (id < 0) return {};
    if (rule == Size::exact) {
        shmid_ds ds{};
        if (::shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_segsz != size) return {};
    }
    return attach_id(id, size);
}

bool Semaphore::lock() const {
    return semaphore_op(id_, -1);
}
bool Semaphore::release() const {
    return semaphore_op(id_, 1);
}

int Semaphore::initsem(key_t key, int nsems) {
    int id = -1;
    int error = 0;
    {
        const SetupLock setup;
        id = ::semget(key, nsems, IPC_CREAT | IPC_EXCL | 0666);
        error = errno;
        if (id >= 0) {
            // The creator raises each semaphore without the undo flag: the set must stay free
            // after its creator ends. The operation also records the time the waiters look for.
            for (int i = 0; i < nsems; ++i) {
                if (!raise_once(id, i)) {
                    const int e = errno;
                    ::semctl(id, 0, IPC_RMID);
                    errno = e;
                    return -1;
                }
            }
            return id;
        }
    }
    if (error != EEXIST) {
        errno = error;
        return -1;
    }

    id = ::semget(key, nsems, 0);
    if (id < 0) return -1;
    for (int i = 0; i < 10; ++i) {
        if (operated(id) == 1) return id;
        system_clock().sleep_us(1'000'000);
    }
    if (raise_abandoned(id, nsems)) return id;
    errno = ETIME;
    return -1;
}

std::optional<Semaphore> Semaphore::create(key_t key, SysvError& failure) {
    const SetupLock setup;
    const int id = ::semget(key, 1, IPC_CREAT | 0666);
    if (id < 0) {
        failure = failed("semget");
        return std::nullopt;
    }
    const int state = operated(id);
    if (state < 0) {
        failure = failed("semctl");
        return std::nullopt;
    }
    if (state == 0) {
        // Set to 0, then raised to 1 by an operation, as initsem's creator does: the operation's
        // time is what sat and satpanel wait for in initsem, which a value set with SETVAL alone
        // never gives them (they would wait their full 10 s).
        semun arg{};
        arg.val = 0;
        if (::semctl(id, 0, SETVAL, arg) == -1) {
            failure = failed("semctl");
            return std::nullopt;
        }
        if (!raise_once(id, 0)) {
            failure = failed("semop");
            return std::nullopt;
        }
    }
    return Semaphore(id);
}

std::optional<Semaphore> Semaphore::get(key_t key) {
    const int id = ::semget(key, 1, 0);
    if (id < 0) return std::nullopt;
    return Semaphore(id);
}

std::optional<SemaphoreGuard> SemaphoreGuard::take(const Semaphore& sem) {
    if (!sem.lock()) return std::nullopt;
    return SemaphoreGuard(&sem);
}

SemaphoreGuard::SemaphoreGuard(SemaphoreGuard&& other) noexcept
    : sem_(std::exchange(other.sem_, nullptr)) {}

SemaphoreGuard::~SemaphoreGuard() {
    if (sem_ != nullptr) (void)sem_->release();
}

}  // namespace omu::os
