// Whole files are replaced only by complete new ones: a write that fails, or
// a process that dies while writing, leaves the previous file as it was and
// no other file beside it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "core/file_io.h"
#include "core/file_replace.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using test::read_file_bytes;

mode_t mode_of(const std::string& path) {
    struct stat info = {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Runs write in a child whose files may not grow past 4 KiB, where crossing
// the limit is refused (EFBIG) or, with the signal's default action, ends
// the process in the middle of the write. The child's exit status is 0 when
// write returned true.
int run_limited(bool killedAtLimit, bool (*write)(const char* path), const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit size = {4096, 4096};
        const rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_FSIZE, &size);
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::signal(SIGXFSZ, killedAtLimit ? SIG_DFL : SIG_IGN);
        ::_exit(write(path.c_str()) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

const std::string& large_payload() {
    static const std::string payload(64 << 10, 'n');
    return payload;
}

bool write_whole_refused_for_size(const char* path) {
    const AssetData data{{uint32_t(large_payload().size()), reinterpret_cast<uint8_t*>(const_cast<char*>(large_payload().data()))}};
    errno = 0;
    return write_whole_file(path, data) == EFileStatus::IoError && errno == EFBIG;
}

bool write_named_refused_for_size(const char* path) {
    FileReplacement file;
    if (file.begin(path, FileReplacement::EMethod::Named) != EFileStatus::Ok) return false;
    file.write(large_payload().data(), large_payload().size());
    errno = 0;
    return file.commit() == EFileStatus::IoError && errno == EFBIG;
}

TEST(ReplaceFile, AWriteRefusedForItsSizeLeavesThePreviousFileAndNothingElse) {
    struct Case {
        const char* name;
        bool (*write)(const char*);
    } cases[] = {{"unnamed while written", write_whole_refused_for_size}, {"named while written", write_named_refused_for_size}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string previous = "{\"version\": 1}\n";
        const std::string path = dir.write("scene.json", previous);
        const int status = run_limited(false, c.write, path);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with EFBIG";
        EXPECT_EQ(read_file_bytes(path), previous);
        EXPECT_EQ(dir.names(), std::set<std::string>{"scene.json"});
    }
}

// Whether the directory's file system makes unnamed files, which a killed
// writer cannot leave behind.
bool makes_unnamed_files(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// The process dies at the limit, as a killed one would, half way through.
TEST(ReplaceFile, AProcessKilledWhileWritingLeavesThePreviousFileAndNothingElse) {
    test::TempDir dir;
    const std::string previous = "previous contents";
    const std::string path = dir.write("scene.json", previous);
    const int status = run_limited(true, write_whole_refused_for_size, path);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(read_file_bytes(path), previous);
    // Elsewhere the named new file stays, hidden beside the target.
    if (makes_unnamed_files(dir.path())) {
        EXPECT_EQ(dir.names(), std::set<std::string>{"scene.json"});
    }
}

TEST(ReplaceFile, ANewFileReplacesTheTargetAndKeepsItsModeAndLinks) {
    const mode_t umaskBefore = ::umask(022);
    for (const FileReplacement::EMethod method : {FileReplacement::EMethod::Automatic, FileReplacement::EMethod::Named}) {
        SCOPED_TRACE(method == FileReplacement::EMethod::Named ? "named" : "automatic");
        test::TempDir dir;
        const std::string kept = dir.write("kept.bin", "old bytes, longer than the new ones");
        ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
        const std::string link = dir.file("link.bin");
        ASSERT_EQ(::symlink("kept.bin", link.c_str()), 0);
        const std::string fresh = dir.file("fresh.bin");

        for (const std::string* path : {&kept, &fresh}) {
            FileReplacement file;
            ASSERT_EQ(file.begin(path->c_str(), method), EFileStatus::Ok);
            ASSERT_TRUE(file.write("new", 3));
            ASSERT_EQ(file.commit(), EFileStatus::Ok);
            EXPECT_EQ(read_file_bytes(*path), "new");
        }
        EXPECT_EQ(mode_of(kept), 0640u);
        EXPECT_EQ(mode_of(fresh), 0644u);

        // Through the link: the file it names is replaced, the link stays.
        ASSERT_EQ(replace_file(link.c_str(), "linked", 6), EFileStatus::Ok);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(read_file_bytes(kept), "linked");
        EXPECT_EQ(mode_of(kept), 0640u);
        EXPECT_EQ(dir.names(), (std::set<std::string>{"kept.bin", "link.bin", "fresh.bin"}));
    }
    ::umask(umaskBefore);
}

TEST(ReplaceFile, AReplacementNotCommittedLeavesNothingBehind) {
    for (const FileReplacement::EMethod method : {FileReplacement::EMethod::Automatic, FileReplacement::EMethod::Named}) {
        test::TempDir dir;
        const std::string path = dir.write("a.json", "previous");
        {
            FileReplacement file;
            ASSERT_EQ(file.begin(path.c_str(), method), EFileStatus::Ok);
            ASSERT_TRUE(file.write("half", 4));
        }
        EXPECT_EQ(read_file_bytes(path), "previous");
        EXPECT_EQ(dir.names(), std::set<std::string>{"a.json"});
    }
}

// A file this process may not write stays refused, as opening it would be,
// even where the directory would take a new file.
TEST(ReplaceFile, AFileThatMayNotBeWrittenIsNotReplaced) {
    test::TempDir dir;
    const std::string path = dir.write("locked.json", "locked");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Root may write anything: the check runs as an ordinary user.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        errno = 0;
        const bool refused = replace_file(path.c_str(), "x", 1) == EFileStatus::OpenFailed && errno == EACCES;
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file_bytes(path), "locked");
    EXPECT_EQ(dir.names(), std::set<std::string>{"locked.json"});
}

TEST(ReplaceFile, TargetsThatAreNoRegularFileAreWrittenWhereTheyAre) {
    test::TempDir dir;
    EXPECT_EQ(replace_file("/dev/null", "x", 1), EFileStatus::Ok);
    errno = 0;
    EXPECT_EQ(replace_file(dir.path().c_str(), "x", 1), EFileStatus::OpenFailed);
    EXPECT_EQ(errno, EISDIR);
    // A link to a file not made yet makes it.
    const std::string link = dir.file("ahead");
    ASSERT_EQ(::symlink("made.txt", link.c_str()), 0);
    EXPECT_EQ(replace_file(link.c_str(), "made", 4), EFileStatus::Ok);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file_bytes(dir.file("made.txt")), "made");
}

// A FIFO takes the bytes where it is, as a device does, but only from a
// writer some process reads: without one the open would wait for good, so it
// is refused at once (ENXIO) instead; with one the bytes arrive whole.
TEST(ReplaceFile, AFifoWithoutAReaderIsRefusedAtOnceAndOneWithAReaderTakesTheBytes) {
    test::TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto unread = std::async(std::launch::async, [&] {
        errno = 0;
        const EFileStatus status = replace_file(fifo.c_str(), "lost", 4);
        return std::make_pair(status, errno);
    });
    if (unread.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the export waited for a reader";
        // A reader that comes and goes lets the waiting open go on.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        unread.wait();
        if (reader >= 0) ::close(reader);
    }
    const auto [status, error] = unread.get();
    EXPECT_EQ(status, EFileStatus::OpenFailed);
    EXPECT_EQ(error, ENXIO);

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
    // A second writer of the test's own keeps the reads waiting for data
    // rather than finding the end before the export has opened the FIFO.
    const int keep = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(keep, 0);
    const std::string bytes(200000, 'j');
    auto written = std::async(std::launch::async, [&] { return replace_file(fifo.c_str(), bytes.data(), bytes.size()); });
    // More than a pipe holds: the writer waits for the reader, as it should.
    std::string read;
    char chunk[65536];
    while (read.size() < bytes.size()) {
        const ssize_t got = ::read(reader, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        ASSERT_GT(got, 0);
        read.append(chunk, size_t(got));
    }
    EXPECT_EQ(written.get(), EFileStatus::Ok);
    ::close(keep);
    EXPECT_EQ(::read(reader, chunk, sizeof chunk), 0);
    ::close(reader);
    EXPECT_EQ(read.size(), bytes.size());
    EXPECT_TRUE(read == bytes);
    EXPECT_EQ(dir.names(), std::set<std::string>{"pipe"});
}

}  // namespace
}  // namespace vorn
