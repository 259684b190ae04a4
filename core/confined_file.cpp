#include "core/confined_file.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/file_io.h"
#include "core/path.h"

namespace vorn {

namespace {

// The path the kernel reached the open file by, every link resolved: what
// /proc names for the descriptor, or where /proc is not mounted, the name
// resolved again when it still leads to the same file.
bool resolved_path_of(int descriptor, const char* path, char (&out)[PATH_MAX]) {
    char link[40];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", descriptor);
    const ssize_t length = ::readlink(link, out, sizeof(out) - 1);
    if (length > 0 && size_t(length) < sizeof(out) - 1) {
        out[length] = '\0';
        return out[0] == '/';
    }
    struct stat opened, named;
    return ::realpath(path, out) != nullptr && ::fstat(descriptor, &opened) == 0 && ::stat(out, &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

EConfinedFile open_file_inside_directory(const char* directory, const char* path, int* descriptor, uint64_t* size) {
    *descriptor = -1;
    *size = 0;
    if (directory == nullptr || path == nullptr || !is_path_inside_directory(directory, path)) return EConfinedFile::Outside;
    int fd = -1;
    if (open_regular_file(path, &fd, size) != EFileStatus::Ok) return EConfinedFile::Unreadable;
    char home[PATH_MAX], file[PATH_MAX];
    const bool inside = ::realpath(directory[0] != '\0' ? directory : ".", home) != nullptr &&
                        resolved_path_of(fd, path, file) && relative_path_offset(home, file) > 0;
    if (!inside) {
        ::close(fd);
        *size = 0;
        return EConfinedFile::Outside;
    }
    *descriptor = fd;
    return EConfinedFile::Inside;
}

EConfinedFile check_file_inside_directory(const char* directory, const char* path) {
    int descriptor = -1;
    uint64_t size = 0;
    const EConfinedFile opened = open_file_inside_directory(directory, path, &descriptor, &size);
    if (opened == EConfinedFile::Inside) ::close(descriptor);
    return opened;
}

}  // namespace vorn
