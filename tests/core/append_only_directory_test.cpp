// Replacing files in an append-only directory (chattr +a), where a name can
// be made but never taken away again: neither renamed over the target nor
// removed after a failure. Nothing may be left beside the target.
//
// Setting the attribute needs a privilege tests seldom have, so this suite
// also emulates it: it is linked with the system calls that judge it wrapped
// (-Wl,--wrap), and for the directory a test marks FS_IOC_GETFLAGS reports
// FS_APPEND_FL while renames and removals of its names fail with EPERM, as the
// kernel's do. Where the real attribute can be set the same cases run on it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "core/file_replace.h"
#include "tests/support/temp_dir.h"

namespace {

// The directory that behaves as append-only, by device and inode; none
// while st_ino is 0.
struct stat gMarked = {};

bool in_marked(int directory) {
    struct stat info = {};
    return gMarked.st_ino != 0 && ::fstat(directory, &info) == 0 && info.st_dev == gMarked.st_dev && info.st_ino == gMarked.st_ino;
}

}  // namespace

extern "C" {
int __real_ioctl(int fd, unsigned long request, ...);
int __real_renameat(int oldDirectory, const char* oldPath, int newDirectory, const char* newPath);
int __real_unlinkat(int directory, const char* path, int flags);

int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (request == FS_IOC_GETFLAGS && in_marked(fd)) {
        *static_cast<int*>(argument) = FS_APPEND_FL;
        return 0;
    }
    return __real_ioctl(fd, request, argument);
}

int __wrap_renameat(int oldDirectory, const char* oldPath, int newDirectory, const char* newPath) {
    if (in_marked(oldDirectory) || in_marked(newDirectory)) {
        errno = EPERM;
        return -1;
    }
    return __real_renameat(oldDirectory, oldPath, newDirectory, newPath);
}

int __wrap_unlinkat(int directory, const char* path, int flags) {
    if (in_marked(directory)) {
        errno = EPERM;
        return -1;
    }
    return __real_unlinkat(directory, path, flags);
}
}  // extern "C"

namespace vorn {
namespace {

using test::read_file_bytes;

// Sets or clears the real attribute; false where the process may not.
bool set_append_only(const std::string& directory, bool on) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = __real_ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && __real_ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

enum class EAttribute { Emulated, Real };

// A directory holding "old.json", append-only for the length of the object.
class AppendOnlyDirectory {
public:
    explicit AppendOnlyDirectory(EAttribute attribute) : mAttribute(attribute) {
        mDir.write("old.json", "previous");
        if (mAttribute == EAttribute::Real) {
            mSet = set_append_only(mDir.path(), true);
        } else {
            mSet = ::stat(mDir.path().c_str(), &gMarked) == 0;
        }
    }
    ~AppendOnlyDirectory() {
        if (mAttribute == EAttribute::Real && mSet) set_append_only(mDir.path(), false);
        gMarked = {};
    }
    bool ready() const { return mSet; }
    std::string file(const std::string& name) const { return mDir.file(name); }
    const std::string& path() const { return mDir.path(); }
    std::set<std::string> names() const { return mDir.names(); }

private:
    test::TempDir mDir;
    EAttribute mAttribute;
    bool mSet = false;
};

class AppendOnlyDirectoryTest : public ::testing::TestWithParam<EAttribute> {};

TEST_P(AppendOnlyDirectoryTest, NewFilesAreMadeWholeAndExistingOnesRefusedWithNothingBeside) {
    AppendOnlyDirectory dir(GetParam());
    if (!dir.ready()) GTEST_SKIP() << "this process may not set the append-only attribute";
    // A new file is made in one step, complete.
    EXPECT_EQ(replace_file(dir.file("new.json").c_str(), "made", 4), EFileStatus::Ok) << std::strerror(errno);
    EXPECT_EQ(read_file_bytes(dir.file("new.json")), "made");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"old.json", "new.json"}));
    // An existing file cannot be replaced there: refused before anything is made.
    for (const char* name : {"old.json", "new.json"}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_EQ(replace_file(dir.file(name).c_str(), "other", 5), EFileStatus::OpenFailed);
        EXPECT_EQ(errno, EPERM);
    }
    EXPECT_EQ(read_file_bytes(dir.file("old.json")), "previous");
    EXPECT_EQ(read_file_bytes(dir.file("new.json")), "made");
    // Without unnamed files a new file would need a name of its own first.
    FileReplacement named;
    errno = 0;
    EXPECT_EQ(named.begin(dir.file("third.json").c_str(), FileReplacement::EMethod::Named), EFileStatus::OpenFailed);
    EXPECT_EQ(errno, EPERM);
    // A writer that gives up leaves nothing either.
    {
        FileReplacement abandoned;
        ASSERT_EQ(abandoned.begin(dir.file("fourth.json").c_str()), EFileStatus::Ok);
        EXPECT_TRUE(abandoned.write("half", 4));
    }
    EXPECT_EQ(dir.names(), (std::set<std::string>{"old.json", "new.json"}));
}

INSTANTIATE_TEST_SUITE_P(Attribute, AppendOnlyDirectoryTest, ::testing::Values(EAttribute::Emulated, EAttribute::Real),
                         [](const ::testing::TestParamInfo<EAttribute>& info) {
                             return info.param == EAttribute::Real ? std::string("Real") : std::string("Emulated");
                         });

}  // namespace
}  // namespace vorn
