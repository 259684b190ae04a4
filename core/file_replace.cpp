#include "core/file_replace.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vorn {

namespace {

// Keeps errno across clean-up calls, so that a failure reports its own cause.
class KeepErrno {
public:
    KeepErrno() : mSaved(errno) {}
    ~KeepErrno() { errno = mSaved; }

private:
    int mSaved;
};

// A name no other writer picks: the process, a counter and the clock.
void unique_name(const char* target, char* out) {
    static std::atomic<uint32_t> counter{0};
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::snprintf(out, 256, ".%.200s.%x.%x%lx.tmp", target, unsigned(getpid()), counter.fetch_add(1),
                  static_cast<unsigned long>(now.tv_nsec));
}

// Splits path into its directory (opened) and its last component.
bool open_directory(const char* path, int* directory, char* name) {
    const char* slash = std::strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    const size_t baseLength = std::strlen(base);
    if (baseLength == 0) {
        errno = EISDIR;
        return false;
    }
    if (baseLength > 255) {
        errno = ENAMETOOLONG;
        return false;
    }
    char parent[PATH_MAX];
    if (slash == nullptr) {
        std::strcpy(parent, ".");
    } else {
        const size_t length = slash == path ? 1 : size_t(slash - path);
        if (length >= sizeof parent) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(parent, path, length);
        parent[length] = '\0';
    }
    int fd = ::open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that may be written but not listed can still take the file.
    if (fd < 0 && errno == EACCES) fd = ::open(parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::memcpy(name, base, baseLength + 1);
    *directory = fd;
    return true;
}

// Unnamed files get their name through the process's descriptor links.
bool can_link_unnamed() { return ::access("/proc/self/fd", X_OK) == 0; }

// Whether names in the directory can be added but never removed or renamed
// (false where the file system keeps no such attribute, or the directory was
// opened only as a path and cannot be asked).
bool is_append_only(int directory) {
    int flags = 0;
    KeepErrno keep;
    return ::ioctl(directory, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

}  // namespace

FileReplacement::~FileReplacement() { abandon(); }

void FileReplacement::abandon() {
    KeepErrno keep;
    if (mFile >= 0) ::close(mFile);
    if (mTemporary[0] != '\0') ::unlinkat(mDirectory, mTemporary, 0);
    if (mDirectory >= 0) ::close(mDirectory);
    mFile = mDirectory = -1;
    mTemporary[0] = mTarget[0] = '\0';
    mInPlace = mUnnamed = mAppendOnly = mFailed = false;
}

bool FileReplacement::fail() {
    if (!mFailed) mError = errno != 0 ? errno : EIO;
    mFailed = true;
    return false;
}

bool FileReplacement::make_named(char* name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        unique_name(mTarget, name);
        mFile = ::openat(mDirectory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (mFile >= 0) return true;
        if (errno != EEXIST) break;
    }
    name[0] = '\0';
    return false;
}

// The unnamed file takes the name in the directory; fails (EEXIST) where
// the name is taken, the target's own included when it has appeared meanwhile.
bool FileReplacement::link_file(const char* name) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", mFile);
    return ::linkat(AT_FDCWD, link, mDirectory, name, AT_SYMLINK_FOLLOW) == 0;
}

bool FileReplacement::link_unnamed(char* name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        unique_name(mTarget, name);
        if (link_file(name)) return true;
        if (errno != EEXIST) break;
    }
    name[0] = '\0';
    return false;
}

EFileStatus FileReplacement::begin(const char* path, EMethod method) {
    abandon();
    if (path == nullptr) {
        errno = EINVAL;
        return EFileStatus::OpenFailed;
    }
    // The file a symbolic link names is the one replaced; the link stays.
    char resolved[PATH_MAX];
    const char* target = path;
    struct stat info;
    bool inPlace = false;
    if (::lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
        if (::realpath(path, resolved) != nullptr)
            target = resolved;
        else
            inPlace = true;  // a link to nothing yet: the open makes what it names
    }
    const bool exists = !inPlace && ::stat(target, &info) == 0;
    if (!inPlace && !exists && errno != ENOENT) return EFileStatus::OpenFailed;

    if (inPlace || (exists && !S_ISREG(info.st_mode))) {
        // Nothing to keep: a device or FIFO takes the bytes where it is, and
        // a directory is refused by the open. A FIFO without a reader would
        // keep the open waiting for one: ENXIO instead. Once open, writes
        // wait for a slow reader as they would anywhere.
        mFile = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
        if (mFile < 0) return EFileStatus::OpenFailed;
        mInPlace = true;
        const int flags = ::fcntl(mFile, F_GETFL);
        if (flags < 0 || ::fcntl(mFile, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            abandon();
            return EFileStatus::OpenFailed;
        }
        return EFileStatus::Ok;
    }
    // A file this process may not write is not replaced either.
    if (exists && ::faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) return EFileStatus::OpenFailed;
    if (!open_directory(target, &mDirectory, mTarget)) return EFileStatus::OpenFailed;
    // A name made there would stay for good if anything failed, and the
    // target could not be replaced anyway.
    mAppendOnly = is_append_only(mDirectory);
    if (mAppendOnly && (exists || method != EMethod::Automatic || !can_link_unnamed())) {
        abandon();
        errno = EPERM;
        return EFileStatus::OpenFailed;
    }

    if (method == EMethod::Automatic && can_link_unnamed()) {
        mFile = ::openat(mDirectory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        mUnnamed = mFile >= 0;
    }
    if (mAppendOnly && !mUnnamed) {
        KeepErrno keep;
        abandon();
        return EFileStatus::OpenFailed;
    }
    if (!mUnnamed && !make_named(mTemporary)) {
        abandon();
        return EFileStatus::OpenFailed;
    }
    if (exists) {
        // The owner first: changing it clears the set-id bits the mode restores.
        if (info.st_uid != ::geteuid() || info.st_gid != ::getegid()) {
            KeepErrno keep;
            // Only a privileged process may give a file away: else it stays this one's.
            if (::fchown(mFile, info.st_uid, info.st_gid) != 0) {
            }
        }
        if (::fchmod(mFile, info.st_mode & 07777) != 0) {
            abandon();
            return EFileStatus::OpenFailed;
        }
    }
    return EFileStatus::Ok;
}

bool FileReplacement::write(const void* data, uint64_t size) {
    if (mFailed) return false;
    if (mFile < 0) {
        errno = EBADF;
        return fail();
    }
    if (size > 0 && data == nullptr) {
        errno = EFAULT;
        return fail();
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const size_t chunk = size < (uint64_t(1) << 30) ? size_t(size) : size_t(1) << 30;
        const ssize_t written = ::write(mFile, bytes, chunk);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return fail();
        }
        bytes += written;
        size -= uint64_t(written);
    }
    return true;
}

EFileStatus FileReplacement::commit() {
    if (mFile < 0 && !mFailed) {
        errno = EBADF;
        return EFileStatus::IoError;
    }
    bool ok = !mFailed;
    if (mInPlace) {
        // Data the system only refuses when the file is closed counts too.
        ok = ::close(mFile) == 0 && ok;
        if (!ok) fail();
        mFile = -1;
    } else if (mAppendOnly) {
        ok = ok && (::fsync(mFile) == 0 || fail());
        ok = ok && (link_file(mTarget) || fail());
        if (ok) {
            const int file = mFile;
            mFile = -1;
            KeepErrno keep;
            // The data is on disk already; the name is made.
            if (::close(file) != 0) {
            }
            if (::fsync(mDirectory) != 0) {
            }
        }
    } else {
        ok = ok && (::fsync(mFile) == 0 || fail());
        ok = ok && (!mUnnamed || link_unnamed(mTemporary) || fail());
        if (ok) {
            const int file = mFile;
            mFile = -1;
            ok = ::close(file) == 0 || fail();
        }
        ok = ok && (::renameat(mDirectory, mTemporary, mDirectory, mTarget) == 0 || fail());
        if (ok) {
            mTemporary[0] = '\0';
            // The new name on disk as well; a directory opened only as a path cannot be synced.
            KeepErrno keep;
            if (::fsync(mDirectory) != 0) {
            }
        }
    }
    const int error = mError;
    abandon();
    if (ok) return EFileStatus::Ok;
    errno = error;
    return EFileStatus::IoError;
}

EFileStatus replace_file(const char* path, const void* data, uint64_t size) {
    FileReplacement file;
    const EFileStatus opened = file.begin(path);
    if (opened != EFileStatus::Ok) return opened;
    file.write(data, size);
    return file.commit();
}

}  // namespace vorn
