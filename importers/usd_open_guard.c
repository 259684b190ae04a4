// The open guard of a USD reading process (usd_reader.py), preloaded into
// its interpreter. OpenUSD resolves and opens layers itself, through format
// arguments, expression variables and anchoring rules of its own; any walk
// ahead of it that resolves names can disagree with it. So the process's
// opens are judged where they happen: once the reader arms the guard, every
// file the process opens is opened without blocking, and kept only when the
// kernel reached a regular file below the model's directory (every link
// followed), whose crate table, if it is a crate, lies within it, and while
// no more than VORN_USD_MOST_FILES distinct files have been opened. The
// first refused file ends the process at once, its name and the reason left
// in the page shared with the engine.
//
// Plain C over libc, built without the sanitizers: it runs inside an
// ordinary interpreter, never in the engine's process.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "importers/usd_reader_usage.h"

#define EXPORT __attribute__((visibility("default")))

typedef int (*OpenAtFn)(int, const char*, int, ...);
typedef FILE* (*FdOpenFn)(int, const char*);

static OpenAtFn sRealOpenAt;
static FdOpenFn sRealFdOpen;
static int (*sRealOpen)(const char*, int, ...);
static FILE* (*sRealFopen)(const char*, const char*);
static FILE* (*sRealFopen64)(const char*, const char*);

static volatile int sArmed;
static struct UsdReaderUsage* sUsage;
static char sHome[PATH_MAX];
static size_t sHomeLength;
// The root layer's file, read wherever its name leads (a scene names its
// files where it likes); only what it names is held to its directory.
static dev_t sRootDevice;
static ino_t sRootInode;
static int sRootKnown;
static pthread_mutex_t sLock = PTHREAD_MUTEX_INITIALIZER;

// The distinct files opened, by device and inode, open-addressed at half
// load at most.
#define FILE_SLOTS (2 * VORN_USD_MOST_FILES)
static struct {
    dev_t device;
    ino_t inode;
    int used;
} sFiles[FILE_SLOTS];

__attribute__((constructor)) static void find_libc(void) {
    sRealOpenAt = (OpenAtFn)dlsym(RTLD_NEXT, "openat");
    sRealOpen = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    sRealFdOpen = (FdOpenFn)dlsym(RTLD_NEXT, "fdopen");
    sRealFopen = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
    sRealFopen64 = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen64");
}

static void copy_text(char* out, size_t size, const char* text) {
    size_t n = text != NULL ? strlen(text) : 0;
    if (n >= size) n = size - 1;
    if (n > 0) memcpy(out, text, n);
    out[n] = '\0';
}

// Leaves the reason in the shared page and ends the process: nothing the
// stage holds is read past a file refused.
__attribute__((noreturn)) static void refuse(uint64_t reason, const char* name) {
    pthread_mutex_lock(&sLock);
    if (sUsage->refusal == kUsdGuardNone) {
        copy_text(sUsage->refused, sizeof(sUsage->refused), name);
        __atomic_store_n(&sUsage->refusal, reason, __ATOMIC_RELEASE);
    }
    _exit(VORN_USD_GUARD_REFUSED_EXIT);
}

static uint64_t little_u64(const unsigned char* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// OpenUSD sizes a crate's list of sections from the count the file gives
// before it checks that the sections fit the file: a damaged count of a few
// bytes has it allocate and clear gigabytes. A file that is no crate fits.
static int crate_sections_fit(int fd, uint64_t size, uint64_t out[3]) {
    unsigned char bootstrap[24];
    if (pread(fd, bootstrap, sizeof(bootstrap), 0) != (ssize_t)sizeof(bootstrap) ||
        memcmp(bootstrap, "PXR-USDC", 8) != 0)
        return 1;
    const uint64_t table = little_u64(bootstrap + 16);
    unsigned char word[8];
    uint64_t count = 0;
    int fits = size >= 8 && table >= sizeof(bootstrap) && table <= size - 8 &&
               pread(fd, word, 8, (off_t)table) == 8;
    if (fits) count = little_u64(word);
    fits = fits && count <= (size - table - 8) / 32;
    for (uint64_t k = 0; fits && k < count; ++k) {
        // A 16-byte name, then the section's start and size.
        unsigned char section[32];
        fits = pread(fd, section, sizeof(section), (off_t)(table + 8 + k * 32)) == (ssize_t)sizeof(section);
        const uint64_t start = fits ? little_u64(section + 16) : 0, length = fits ? little_u64(section + 24) : 0;
        fits = fits && start <= size && length <= size - start;
    }
    out[0] = count;
    out[1] = table;
    out[2] = size;
    return fits;
}

// Whether resolved lies below the model's directory (or is it, for a
// directory).
static int inside_home(const char* resolved, int directory) {
    if (sHomeLength == 1) return 1;  // the model lies in "/"
    if (strncmp(resolved, sHome, sHomeLength) != 0) return 0;
    return resolved[sHomeLength] == '/' || (directory && resolved[sHomeLength] == '\0');
}

// Counts a regular file on its first open; 0 past the most a read opens.
static int count_file(const struct stat* file) {
    uint64_t slot = ((uint64_t)file->st_dev * 0x9E3779B97F4A7C15ull ^ (uint64_t)file->st_ino) % FILE_SLOTS;
    pthread_mutex_lock(&sLock);
    while (sFiles[slot].used && !(sFiles[slot].device == file->st_dev && sFiles[slot].inode == file->st_ino))
        slot = (slot + 1) % FILE_SLOTS;
    int counted = 1;
    if (!sFiles[slot].used) {
        if (sUsage->filesOpened >= VORN_USD_MOST_FILES) {
            counted = 0;
        } else {
            sFiles[slot].used = 1;
            sFiles[slot].device = file->st_dev;
            sFiles[slot].inode = file->st_ino;
            __atomic_add_fetch(&sUsage->filesOpened, 1, __ATOMIC_RELAXED);
        }
    }
    pthread_mutex_unlock(&sLock);
    return counted;
}

// The judged open: the descriptor of a file that may be read, -1 with errno
// for one that cannot be opened at all (missing: OpenUSD's to report), and
// the end of the process for one that may not.
static int judged_open(int directoryFd, const char* name, int flags, mode_t mode) {
    if ((flags & O_PATH) != 0) return sRealOpenAt(directoryFd, name, flags, mode);
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
        refuse(kUsdGuardWrite, name);
    // Never blocks on a FIFO's other end or a device.
    const int fd = sRealOpenAt(directoryFd, name, flags | O_NONBLOCK | O_NOCTTY, mode);
    // Out of descriptors, OpenUSD would take the file for missing and read
    // the stage without it: the limit is named instead.
    if (fd < 0 && errno == EMFILE) {
        struct rlimit limit;
        sUsage->descriptors = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? (uint64_t)limit.rlim_cur : 0;
        refuse(kUsdGuardNoDescriptors, name);
    }
    if (fd < 0) return fd;
    const int wantDirectory = (flags & O_DIRECTORY) != 0;
    struct stat file;
    if (fstat(fd, &file) != 0 || !(wantDirectory ? S_ISDIR(file.st_mode) : S_ISREG(file.st_mode)))
        refuse(kUsdGuardNotRegular, name);
    char link[64], resolved[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, resolved, sizeof(resolved) - 1);
    if (length <= 0) refuse(kUsdGuardOutside, name);
    resolved[length] = '\0';
    const int root = sRootKnown && !wantDirectory && file.st_dev == sRootDevice && file.st_ino == sRootInode;
    if (!root && !inside_home(resolved, wantDirectory)) refuse(kUsdGuardOutside, name);
    if (!wantDirectory) {
        uint64_t crate[3] = {0, 0, 0};
        if (!crate_sections_fit(fd, (uint64_t)file.st_size, crate)) {
            sUsage->crateSections = crate[0];
            sUsage->crateTable = crate[1];
            sUsage->crateSize = crate[2];
            refuse(kUsdGuardCrateTable, name);
        }
        if (!count_file(&file)) refuse(kUsdGuardTooManyFiles, name);
    }
    if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

static mode_t mode_argument(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0;
}

static FILE* judged_fopen(const char* name, const char* mode, FILE* (*real)(const char*, const char*)) {
    if (!sArmed) return real(name, mode);
    if (mode == NULL || mode[0] != 'r' || strchr(mode, '+') != NULL) refuse(kUsdGuardWrite, name);
    const int fd = judged_open(AT_FDCWD, name, O_RDONLY | (strchr(mode, 'e') != NULL ? O_CLOEXEC : 0), 0);
    if (fd < 0) return NULL;
    FILE* stream = sRealFdOpen(fd, mode);
    if (stream == NULL) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}

// Arms the guard: from now on every open of the process is judged against
// home, resolved here, the root layer's file (root) excepted. usageFd is the
// page shared with the engine. 0 when armed; -1 (nothing armed) when home
// cannot be resolved or the page mapped.
EXPORT int vorn_usd_guard_arm(const char* home, const char* root, int usageFd) {
    void* page = mmap(NULL, VORN_USD_USAGE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, usageFd, 0);
    if (page == MAP_FAILED) return -1;
    if (realpath(home, sHome) == NULL) {
        munmap(page, VORN_USD_USAGE_BYTES);
        return -1;
    }
    sHomeLength = strlen(sHome);
    struct stat rootFile;
    if (root != NULL && stat(root, &rootFile) == 0) {
        sRootDevice = rootFile.st_dev;
        sRootInode = rootFile.st_ino;
        sRootKnown = 1;
    }
    sUsage = (struct UsdReaderUsage*)page;
    copy_text(sUsage->home, sizeof(sUsage->home), sHome);
    __atomic_store_n(&sArmed, 1, __ATOMIC_RELEASE);
    return 0;
}

EXPORT int openat(int directoryFd, const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return sArmed ? judged_open(directoryFd, name, flags, mode) : sRealOpenAt(directoryFd, name, flags, mode);
}

EXPORT int open(const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return sArmed ? judged_open(AT_FDCWD, name, flags, mode) : sRealOpen(name, flags, mode);
}

EXPORT int __open_2(const char* name, int flags) { return open(name, flags); }
EXPORT int __openat_2(int directoryFd, const char* name, int flags) { return openat(directoryFd, name, flags); }
EXPORT int creat(const char* name, mode_t mode) { return open(name, O_CREAT | O_WRONLY | O_TRUNC, mode); }

// The other names libc gives the same calls: 64-bit offsets are the default
// on 64-bit Linux, and fortified builds call the checked forms above.
EXPORT int openat64(int directoryFd, const char* name, int flags, ...) __attribute__((alias("openat")));
EXPORT int open64(const char* name, int flags, ...) __attribute__((alias("open")));
EXPORT int __open64_2(const char* name, int flags) __attribute__((alias("__open_2")));
EXPORT int __openat64_2(int directoryFd, const char* name, int flags) __attribute__((alias("__openat_2")));
EXPORT int creat64(const char* name, mode_t mode) __attribute__((alias("creat")));

EXPORT FILE* fopen(const char* name, const char* mode) { return judged_fopen(name, mode, sRealFopen); }
EXPORT FILE* fopen64(const char* name, const char* mode) { return judged_fopen(name, mode, sRealFopen64); }
