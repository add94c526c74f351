/* Fails one file-system call of a program, as a full disk, a directory it may not write, or a
 * power cut would, or one of its semaphore operations: LD_PRELOAD it with
 *   OMU_FAIL_CALL  write | fsync | rename | ftruncate | create | semop
 *                  (create: an open with O_CREAT)
 *   OMU_FAIL_AT    which matching call fails, from 1
 *   OMU_FAIL_HOW   kill (SIGKILL before the call) or an errno name: ENOSPC, EIO, EACCES
 * A stream's fwrite counts as a write and its fopen for writing or appending as a create: the C
 * library's own calls under them are out of a preload's reach.
 * Only calls on regular files count (the program's terminal output does not). With
 * OMU_DENY_CREATE=1 every open with O_CREAT of a file that does not exist fails with EACCES (a
 * directory the program may not create files in). With OMU_FAIL_COUNT=FILE the numbers of calls are
 * appended to FILE at exit. */
#define _GNU_SOURCE  // NOLINT(bugprone-reserved-identifier): glibc's feature switch
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

enum { CALL_WRITE, CALL_FSYNC, CALL_RENAME, CALL_FTRUNCATE, CALL_CREATE, CALL_SEMOP, CALLS };
static const char* const names[CALLS] = {"write",     "fsync",  "rename",
                                         "ftruncate", "create", "semop"};
static int counts[CALLS];

static int regular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

/* 0: go on; otherwise the call fails with errno set (or the process is killed). */
static int fault(int call) {
    const char* which = getenv("OMU_FAIL_CALL");
    const int n = ++counts[call];
    if (which == NULL || strcmp(which, names[call]) != 0) return 0;
    const char* at = getenv("OMU_FAIL_AT");
    if (at == NULL || atoi(at) != n) return 0;
    const char* how = getenv("OMU_FAIL_HOW");
    if (how == NULL || strcmp(how, "kill") == 0) raise(SIGKILL);
    errno = strcmp(how, "ENOSPC") == 0 ? ENOSPC : strcmp(how, "EACCES") == 0 ? EACCES : EIO;
    return -1;
}

static void report(void) {
    const char* file = getenv("OMU_FAIL_COUNT");
    if (file == NULL) return;
    /* Past the fopen below, which would count itself. */
    FILE* (*real_fopen)(const char*, const char*) = dlsym(RTLD_NEXT, "fopen");
    FILE* f = real_fopen(file, "a");
    if (f == NULL) return;
    for (int i = 0; i < CALLS; ++i) fprintf(f, "%s %d\n", names[i], counts[i]);
    fclose(f);
}

__attribute__((constructor)) static void start(void) {
    atexit(report);
}

#define REAL(ret, name, ...)                \
    static ret (*real_##name)(__VA_ARGS__); \
    if (real_##name == NULL) real_##name = dlsym(RTLD_NEXT, #name)

ssize_t write(int fd, const void* buf, size_t count) {
    REAL(ssize_t, write, int, const void*, size_t);
    if (regular(fd) && fault(CALL_WRITE) != 0) return -1;
    return real_write(fd, buf, count);
}

int fsync(int fd) {
    REAL(int, fsync, int);
    if (regular(fd) && fault(CALL_FSYNC) != 0) return -1;
    return real_fsync(fd);
}

int ftruncate(int fd, off_t length) {
    REAL(int, ftruncate, int, off_t);
    if (regular(fd) && fault(CALL_FTRUNCATE) != 0) return -1;
    return real_ftruncate(fd, length);
}

int semop(int semid, struct sembuf* ops, size_t nops) {
    REAL(int, semop, int, struct sembuf*, size_t);
    if (fault(CALL_SEMOP) != 0) return -1;
    return real_semop(semid, ops, nops);
}

int rename(const char* from, const char* to) {
    REAL(int, rename, const char*, const char*);
    if (fault(CALL_RENAME) != 0) return -1;
    return real_rename(from, to);
}

/* A file that may be created: refused outright in an unwritable directory, or at the Nth try.
 * There, as the kernel does, a file that exists already is opened (exclusive: EEXIST). */
static int create_refused(const char* path, int exclusive) {
    if (getenv("OMU_DENY_CREATE") != NULL) {
        struct stat st;
        if (lstat(path, &st) != 0) {
            errno = EACCES;
            return 1;
        }
        if (exclusive) {
            errno = EEXIST;
            return 1;
        }
        return 0;
    }
    return fault(CALL_CREATE) != 0;
}

int open(const char* path, int flags, ...) {
    REAL(int, open, const char*, int, ...);
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
        if (create_refused(path, (flags & O_EXCL) != 0)) return -1;
    }
    return real_open(path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
    REAL(FILE*, fopen, const char*, const char*);
    if (strpbrk(mode, "wa") != NULL) {
        if (create_refused(path, strchr(mode, 'x') != NULL)) return NULL;
    }
    return real_fopen(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    return fopen(path, mode);
}

/* Nothing of a failed call reaches the stream. */
size_t fwrite(const void* buf, size_t size, size_t n, FILE* stream) {
    REAL(size_t, fwrite, const void*, size_t, size_t, FILE*);
    if (regular(fileno(stream)) && fault(CALL_WRITE) != 0) return 0;
    return real_fwrite(buf, size, n, stream);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return open(path, flags, mode);
}
