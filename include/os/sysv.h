// System V shared memory and semaphores, owned by RAII types.
//
// Segments and semaphore sets outlive the programs (they stay until the device restarts); the
// types here only own the attachment, never the kernel object.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace omu::os {

// A System V call that failed: its name ("shmget", "shmat", "semget", "semctl", "semop") and the
// error number it left.
struct SysvError {
    const char* call = nullptr;
    int error = 0;
};

// What a program does when a call on its segments or semaphore sets fails. The device's programs
// print the call's name with the system's text (perror) for either; a segment that cannot be had
// is then reported as missing, while a semaphore that cannot be had or operated ends the program.
// When semaphore_failed returns, the operation it stopped is left undone.
class SysvFailures {
  public:
    virtual ~SysvFailures() = default;
    virtual void segment_failed(const SysvError& failure) = 0;
    virtual void semaphore_failed(const SysvError& failure) = 0;
};

class Attachment {
  public:
    Attachment() = default;
    Attachment(int shmid, std::uint8_t* addr, std::size_t size)
        : shmid_(shmid), addr_(addr), size_(size) {}
    Attachment(Attachment&& other) noexcept;
    Attachment& operator=(Attachment&& other) noexcept;
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    ~Attachment();

    explicit operator bool() const { return addr_ != nullptr; }
    int shmid() const { return shmid_; }
    std::span<std::uint8_t> bytes() const { return {addr_, size_}; }

    // How a segment that already exists must match the size asked for. at_least: any larger
    // segment is taken too (shmget's rule). exact: a segment of another size (left by another
    // version of its program) is refused, and creation never takes an existing one.
    enum class Size { at_least, exact };

    // shmget with create and shmat. Empty when either fails, with the failing call in failure.
    static Attachment create(key_t key, std::size_t size, SysvError& failure,
                             Size rule = Size::at_least);
    // An existing segment: empty when it is missing, of a size the rule refuses or cannot be
    // attached (the callers retry or report in their own words).
    static Attachment attach(key_t key, std::size_t size, Size rule = Size::at_least);
    static int find(key_t key, std::size_t size);
    // shmat of a segment found; empty, with errno set, when it fails.
    static Attachment attach_id(int shmid, std::size_t size);

  private:
    void detach();
    int shmid_ = -1;
    std::uint8_t* addr_ = nullptr;
    std::size_t size_ = 0;
};

// The device's programs create a semaphore set and raise it for the first time under an
// exclusive flock of this file (in /tmp: gone at a restart of the device, like the sets). A set
// found never operated on by a holder of the lock was therefore left by a creator that died
// between creating and raising it, and can be raised in its place by exactly one program.
inline constexpr const char* SEMAPHORE_LOCK_PATH = "/tmp/omu-sem.lock";

// One-semaphore set whose value 1 means free. Every operation carries SEM_UNDO so that the
// kernel gives back a lock held by a process that dies. A failed operation ("semop") returns
// false with errno set; the programs end on it.
class Semaphore {
  public:
    Semaphore() = default;
    explicit Semaphore(int id) : id_(id) {}
    int id() const { return id_; }

    [[nodiscard]] bool lock() const;
    [[nodiscard]] bool release() const;

    // Exclusive creation raised once to 1, or waiting (up to 10 s) for the creator of an
    // existing set to have raised it. A set still never operated on after the wait lost its
    // creator: it is raised here, under the lock above and checked again inside it, so that
    // the device comes back instead of every later program ending on its first lock. Returns
    // the id or -1 with errno set (ETIME when the set could not be raised); the caller keeps it
    // unchecked, so a later lock on -1 ends the program.
    static int initsem(key_t key, int nsems);
    static Semaphore initsem(key_t key) { return Semaphore(initsem(key, 1)); }
    // Create (or get) the set; a set never operated on (new, or left by a creator that died) is
    // set to 1 by an operation. A set in use keeps its value: setting it again would hand a lock
    // that a running program holds to the next one as well. Nothing, with the failing call in
    // failure ("semget", "semctl" or "semop"), when the set cannot be had.
    static std::optional<Semaphore> create(key_t key, SysvError& failure);
    // Get an existing set; nothing, with errno set by "semget", when it is missing.
    static std::optional<Semaphore> get(key_t key);

  private:
    int id_ = -1;
};

// Holds a semaphore for one scope.
class SemaphoreGuard {
  public:
    // The semaphore held, or nothing with errno set when the lock's semop failed.
    [[nodiscard]] static std::optional<SemaphoreGuard> take(const Semaphore& sem);
    SemaphoreGuard(SemaphoreGuard&& other) noexcept;
    SemaphoreGuard& operator=(SemaphoreGuard&&) = delete;
    SemaphoreGuard(const SemaphoreGuard&) = delete;
    SemaphoreGuard& operator=(const SemaphoreGuard&) = delete;
    // A release that fails here is not reported: it fails only when the set is gone, and then
    // the program's next lock fails too and ends it there.
    ~SemaphoreGuard();

  private:
    explicit SemaphoreGuard(const Semaphore* sem) : sem_(sem) {}
    const Semaphore* sem_;
};

}  // namespace omu::os
