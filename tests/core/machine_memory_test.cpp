// The memory the process may use: the least of the machine's, its cgroups'
// and what its own limits leave it.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/machine_memory.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

// Bytes in a GiB (2^30), used to state the expected limits.
constexpr uint64_t kGiB = uint64_t(1) << 30;

// Builds a fake cgroup filesystem inside a temporary directory and asks cgroup_memory_limit about
// it. The directory serves as the mount root, and the text plays the part of /proc/self/cgroup.
class CgroupTree {
public:
    // Writes text into the file at path below the mount point.
    void put(const std::string& path, const std::string& text) {
        // Paths start with '/', so plain string concatenation places them below the directory.
        const std::filesystem::path file = mDir.path() + path;
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before limit reads it.
        std::ofstream(file) << text;
    }
    uint64_t limit(const std::string& procSelfCgroup) const { return cgroup_memory_limit(procSelfCgroup.c_str(), mDir.path().c_str()); }

private:
    test::TempDir mDir;
};

TEST(CgroupMemoryLimit, IsTheLeastOfTheProcesssCgroupAndEveryOneAboveIt) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string procSelfCgroup;
        uint64_t limit;
    };
    // In these cases "max" means no limit and gives UINT64_MAX. v2 files sit directly under the
    // root, or under /unified when v1 controllers are also listed. v1 memory files sit under
    // /memory. For example, 4294967296 is 4 GiB. In the v1 case, the parent's very large value
    // loses to the box's 536870912, which is half a GiB.
    const Case cases[] = {
        {"v2, its own limit", {{"/app/job/memory.max", "4294967296\n"}, {"/app/memory.max", "max\n"}}, "0::/app/job\n", 4 * kGiB},
        {"v2, a parent's smaller limit", {{"/app/job/memory.max", "max\n"}, {"/app/memory.max", "2147483648\n"}}, "0::/app/job\n",
         2 * kGiB},
        {"v2 in its own namespace: the root's limit", {{"/memory.max", "1073741824\n"}}, "0::/\n", kGiB},
        {"v2 without limits", {{"/app/memory.max", "max\n"}}, "0::/app\n", UINT64_MAX},
        {"hybrid: v2 under unified", {{"/unified/app/memory.max", "3221225472\n"}}, "1:cpu:/\n0::/app\n", 3 * kGiB},
        {"v1 memory among other controllers",
         {{"/memory/box/memory.limit_in_bytes", "536870912\n"}, {"/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         "5:cpuacct,cpu:/box\n4:memory:/box\n0::/\n", kGiB / 2},
        {"v1 and v2 both: the least", {{"/memory/a/memory.limit_in_bytes", "8589934592\n"}, {"/a/memory.max", "6442450944\n"}},
         "4:memory:/a\n0::/a\n", 6 * kGiB},
        {"no memory controller", {{"/cpu/x/cpu.shares", "1024\n"}}, "3:cpu:/x\n", UINT64_MAX},
        {"a path that is not there", {}, "0::/gone\n4:memory:/gone\n", UINT64_MAX},
        {"text that is no cgroup list", {}, "nothing here", UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree for each case, so files from one case cannot affect another.
        CgroupTree tree;
        for (const auto& [path, text] : c.files) tree.put(path, text);
        EXPECT_EQ(tree.limit(c.procSelfCgroup), c.limit);
    }
}

TEST(ProcessMemoryRoom, IsAtMostThePhysicalMemory) {
    const MemoryRoom room = process_memory_room();
    // Physical memory as page count times page size, the upper bound for the room.
    const uint64_t physical = uint64_t(::sysconf(_SC_PHYS_PAGES)) * uint64_t(::sysconf(_SC_PAGESIZE));
    EXPECT_GT(room.bytes, 0u);
    EXPECT_LE(room.bytes, physical);
    EXPECT_NE(std::string(room.bound), "");
}

// A limit of the process's own binds with the room it leaves above what the
// process has mapped now.
TEST(ProcessMemoryRoom, AnAddressSpaceLimitBindsWithTheRoomItLeaves) {
    if (VORN_TEST_ASAN) GTEST_SKIP() << "AddressSanitizer maps terabytes of address space";
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // Fork so that the lowered address-space limit affects only the child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_ends[0]);
        const MemoryRoom before = process_memory_room();
        struct rlimit limit = {};
        getrlimit(RLIMIT_AS, &limit);
        // A cap 512 MiB above what is mapped now, below the machine's room.
        std::ifstream status("/proc/self/status");
        std::string line;
        uint64_t mapped = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) mapped = std::stoull(line.substr(7)) * 1024;
        limit.rlim_cur = rlim_t(mapped + 512 * (uint64_t(1) << 20));
        setrlimit(RLIMIT_AS, &limit);
        const MemoryRoom after = process_memory_room();
        // The room is what the limit leaves above the memory mapped at the time of the call, which
        // can have grown a little since VmSize was read. It therefore ends up at most 512 MiB and,
        // by this test's margin, above 400 MiB.
        const bool ok = after.bytes <= 512 * (uint64_t(1) << 20) && after.bytes > 400 * (uint64_t(1) << 20) &&
                        std::string(after.bound) == "what RLIMIT_AS leaves" && before.bytes > after.bytes;
        // A gtest expectation failing in the child would not reach the parent's results, so the
        // child sends a single verdict byte through the pipe.
        const char verdict = ok ? 'y' : 'n';
        (void)!write(pipe_ends[1], &verdict, 1);
        // _exit leaves the child without running the test framework's exit handlers.
        _exit(0);
    }
    close(pipe_ends[1]);
    char verdict = 0;
    // If the child exits without writing, read returns 0 and the verdict stays 0, which fails the
    // check below.
    EXPECT_EQ(read(pipe_ends[0], &verdict, 1), 1);
    close(pipe_ends[0]);
    int status = 0;
    // Reap the child so no zombie process is left behind.
    waitpid(child, &status, 0);
    EXPECT_EQ(verdict, 'y');
}

}  // namespace
}  // namespace vorn
