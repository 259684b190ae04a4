// The process a USD stage is read in: what it may take (processor time
// earned by the file, memory, the records it hands over), and what it leaves
// behind (no process, no descriptor), whatever signals arrive meanwhile and
// however its server ended.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <string>

#include "importers/usd_reader_files.h"
#include "importers/usd_reader_process.h"
#include "importers/usd_reader_server.h"
#include "importers/usd_reader_usage.h"
#include "tests/importers/usd_test_env.h"
#include "tests/scene/tenfold_scene.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

using test::run_python;

// Limits of the reader for one test, put back afterwards.
class ReaderLimits {
public:
    explicit ReaderLimits(const usd::UsdReaderLimits& limits) : mSaved(usd::usd_reader_limits()) {
        usd::set_usd_reader_limits(limits);
    }
    ~ReaderLimits() { usd::set_usd_reader_limits(mSaved); }

private:
    usd::UsdReaderLimits mSaved;
};

class UsdReader : public test::UsdTest {};

// A chain of n classes, each brought in by the next through arc: OpenUSD's
// composition of such chains grows faster than their length (a thousand
// specializes took a minute), within a few kilobytes.
std::string class_chain(const char* arc, int n) {
    std::string text = "#usda 1.0\nclass \"C0\" {\n    def Mesh \"m\" {\n        int[] faceVertexCounts = [3]\n"
                       "        int[] faceVertexIndices = [0, 1, 2]\n        point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n"
                       "    }\n}\n";
    for (int k = 1; k < n; ++k)
        text += "class \"C" + std::to_string(k) + "\" (" + arc + " = </C" + std::to_string(k - 1) + ">) {}\n";
    return text + "def Xform \"World\" (" + arc + " = </C" + std::to_string(n - 1) + ">) {}\n";
}

// Processor time is earned by what the file holds: a small file whose
// composition runs away is stopped once it has used what it earned, while a
// stage of a thousand meshes, under the same base, has the time it needs.
TEST_F(UsdReader, CompositionThatRunsAwayIsStoppedWithinTheTimeItsFileEarns) {
    usd::UsdReaderLimits limits;
    limits.baseSeconds = 1.0;
    ReaderLimits scoped(limits);
    struct Case {
        const char* what;
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {"specializes, 1000 classes", class_chain("specializes", 1000), true},
        {"inherits, 1000 classes", class_chain("inherits", 1000), true},
        {"references, 1000 classes", class_chain("references", 1000), true},
        {"1000 meshes through references", test::usd_tenfold_classes(3, "references"), false},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = mDir.write("stage" + std::to_string(k++) + ".usda", c.text);
        const MeshAsset* mesh = import_expecting(path, c.refused, path + " refused: reading it took OpenUSD more than");
        if (!c.refused && mesh != nullptr) {
            EXPECT_EQ(mesh->indices.size(), 3u * 1000);
        }
    }
}

// The records a read hands over are bounded: meshes whose arrays pass the
// bound are refused before the engine holds them, an indexed primvar
// included (it is handed over as values and indices, never expanded).
TEST_F(UsdReader, ArraysPastWhatOneReadHandsOverAreRefused) {
    usd::UsdReaderLimits limits;
    limits.resultBytes = 256 << 10;
    ReaderLimits scoped(limits);
    ASSERT_TRUE(run_python(
        "s = new_stage(D + '/points.usdc')\n"
        "m = UsdGeom.Mesh.Define(s, '/m')\n"
        "m.CreatePointsAttr(Vt.Vec3fArray.FromNumpy(np.zeros((1 << 15, 3), dtype=np.float32)))\n"
        "m.CreateFaceVertexCountsAttr([3]); m.CreateFaceVertexIndicesAttr([0, 1, 2])\n"
        "s.GetRootLayer().Save()\n"
        "s = new_stage(D + '/st.usdc')\n"
        "m = add_mesh(s, '/m', [(0, 0, 0), (1, 0, 0), (0, 1, 0)], [3], [0, 1, 2])\n"
        "st = UsdGeom.PrimvarsAPI(m).CreatePrimvar('st', Sdf.ValueTypeNames.TexCoord2fArray, 'faceVarying')\n"
        "st.Set([(0.5, 0.5)]); st.SetIndices(Vt.IntArray.FromNumpy(np.zeros(1 << 17, dtype=np.int32)))\n"
        "s.GetRootLayer().Save()\n"
        "s = new_stage(D + '/small.usdc')\nadd_cube(s, '/c')\ns.GetRootLayer().Save()\n"));
    struct Case {
        const char* name;
        bool refused;
    };
    for (const Case& c : {Case{"points.usdc", true}, Case{"st.usdc", true}, Case{"small.usdc", false}}) {
        SCOPED_TRACE(c.name);
        import_expecting(file(c.name), c.refused, file(c.name) + " refused: its meshes hold more than 262144 bytes");
    }
}

// The reader's address space is what the load has left of its bytes, past
// what the read works in: an array larger than that cannot be read, and the
// stage is refused naming it, rather than loading as a mesh without that
// array.
TEST_F(UsdReader, ArraysPastWhatTheLoadHasLeftAreRefused) {
    usd::UsdReaderLimits limits;
    limits.workingBytes = 384ull << 20;
    ReaderLimits scoped(limits);
    LoadCeilings ceilings = db().load_ceilings();
    ceilings[ELoadCount::Bytes] = 64ull << 20;
    db().set_load_ceilings(ceilings);
    ASSERT_TRUE(run_python(
        "s = new_stage(D + '/large.usdc')\n"
        "m = UsdGeom.Mesh.Define(s, '/m')\n"
        "m.CreatePointsAttr([(0, 0, 0), (1, 0, 0), (0, 1, 0)])\n"
        "m.CreateFaceVertexCountsAttr([3])\n"
        "m.CreateFaceVertexIndicesAttr(Vt.IntArray.FromNumpy(np.zeros(1 << 25, dtype=np.int32)))\n"
        "s.GetRootLayer().Save()\ndel s, m\n"));
    test::CaptureLogger log;
    EXPECT_EQ(import(file("large.usdc")), nullptr);
    EXPECT_EQ(log.count_containing("refused: OpenUSD could not read /m.faceVertexIndices"), 1u) << log.dump();
}

uint32_t open_descriptors() {
    uint32_t count = 0;
    if (DIR* listing = opendir("/proc/self/fd")) {
        while (readdir(listing) != nullptr) ++count;
        closedir(listing);
    }
    return count;
}

// The children of this process (of each of its threads).
std::set<pid_t> children_of_this_process() {
    std::set<pid_t> children;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.') continue;
            std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
            for (pid_t pid; list >> pid;) children.insert(pid);
        }
        closedir(tasks);
    }
    return children;
}

// Whether a child of this process has ended and waits to be reaped.
bool unreaped_child() {
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Every read, loaded or refused or stopped, ends with its reader reaped and
// its pipes and page closed; the engine's process is left no child of its
// own (the server started by the first read is no child of it; other
// servers the engine may run are none of this), and no reader of the server
// remains.
TEST_F(UsdReader, ReadsLeaveNoProcessOrDescriptorBehind) {
    usd::UsdReaderLimits limits;
    limits.baseSeconds = 1.0;
    limits.resultBytes = 64 << 10;
    ReaderLimits scoped(limits);
    ASSERT_TRUE(run_python("s = new_stage(D + '/cube.usda')\nadd_cube(s, '/c')\ns.GetRootLayer().Save()\n"
                           "s = new_stage(D + '/big.usdc')\n"
                           "m = UsdGeom.Mesh.Define(s, '/m')\n"
                           "m.CreatePointsAttr(Vt.Vec3fArray.FromNumpy(np.zeros((1 << 14, 3), dtype=np.float32)))\n"
                           "m.CreateFaceVertexCountsAttr([3]); m.CreateFaceVertexIndicesAttr([0, 1, 2])\n"
                           "s.GetRootLayer().Save()\n"));
    mDir.write("outside.usda", "#usda 1.0\n(\n    subLayers = [@/etc/hostname@]\n)\n");
    mDir.write("chain.usda", class_chain("specializes", 1000));
    const std::set<pid_t> children = children_of_this_process();
    ASSERT_NE(import(file("cube.usda")), nullptr);  // the server is started, once per process
    const uint32_t descriptors = open_descriptors();
    const pid_t server = usd::usd_reader_server_process();
    ASSERT_GT(server, 0);
    EXPECT_EQ(children.count(server), 0u);
    for (const char* name : {"cube.usda", "outside.usda", "chain.usda", "big.usdc", "gone.usda"}) {
        SCOPED_TRACE(name);
        import(file(name));
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_EQ(uint32_t(test::usd_readers_of(server).size()), 0u);
        EXPECT_EQ(children_of_this_process(), children);
        EXPECT_FALSE(unreaped_child());
    }
    EXPECT_EQ(usd::usd_reader_server_process(), server);
}

volatile sig_atomic_t gAlarms = 0;
void count_alarm(int) { gAlarms = gAlarms + 1; }

// Signals that arrive while the engine waits for its reader (a timer's,
// a terminal's) interrupt its waits, not the read: the stage loads as it
// does without them.
TEST_F(UsdReader, SignalsArrivingWhileAReadRunsLeaveItWhole) {
    ASSERT_TRUE(run_python("s = new_stage(D + '/cube.usda')\n"
                           "m, p = preview_material(s, '/M', diffuseColor=(1, 0, 0))\n"
                           "bind(add_cube(s, '/c', normals=[(0, 0, 1)] * 24, normal_interp='faceVarying'), m)\n"
                           "s.GetRootLayer().Save()\n"));
    const MeshAsset* quiet = import(file("cube.usda"));
    ASSERT_NE(quiet, nullptr);
    struct sigaction action{}, previous{};
    action.sa_handler = count_alarm;  // no SA_RESTART: every wait is cut short
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    const itimerval every{{0, 500}, {0, 500}}, off{};
    setitimer(ITIMER_REAL, &every, nullptr);
    gAlarms = 0;
    const MeshAsset* interrupted = import(file("cube.usda"));
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GT(gAlarms, 0);
    ASSERT_NE(interrupted, nullptr);
    EXPECT_EQ(interrupted->vertices.size(), quiet->vertices.size());
    EXPECT_EQ(interrupted->indices.size(), quiet->indices.size());
    EXPECT_EQ(interrupted->materials.size(), quiet->materials.size());
}

// The counts the engine reads while a read runs never fall as the reader
// raises them: a count seen in the middle of its write as nothing once
// stopped a large stage for processor time it had earned.
TEST_F(UsdReader, CountsReadWhileTheyRiseNeverFall) {
    // The reader script as the server runs it, without its call of main,
    // then its usage page raised the way a read raises it.
    std::string script(usd::kUsdReaderScript);
    const size_t call = script.rfind("\nmain()");
    ASSERT_NE(call, std::string::npos);
    script.resize(call + 1);
    constexpr uint64_t kWrites = 1000000;
    script += "usage = Usage()\nfor count in range(1, " + std::to_string(kWrites + 1) + "):\n    usage.set(USAGE_PRIMS, count)\n";
    const std::string program = mDir.write("usage_writer.py", script);

    const int page = memfd_create("usage", MFD_CLOEXEC);
    ASSERT_GE(page, 0);
    ASSERT_EQ(ftruncate(page, VORN_USD_USAGE_BYTES), 0);
    void* mapped = mmap(nullptr, VORN_USD_USAGE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, page, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const auto* usage = static_cast<const UsdReaderUsage*>(mapped);
    const pid_t writer = fork();
    if (writer == 0) {
        // The slot the server hands the reader its usage page in; dup2 onto
        // itself would leave it closed by the exec.
        const bool placed = page == 4 ? fcntl(4, F_SETFD, 0) == 0 : dup2(page, 4) == 4;
        if (placed) execl(VORN_TEST_PYTHON, VORN_TEST_PYTHON, "-I", program.c_str(), nullptr);
        _exit(127);
    }
    ASSERT_GT(writer, 0);
    uint64_t last = 0, falls = 0;
    int status = 0;
    for (;;) {
        const bool ended = waitpid(writer, &status, WNOHANG) == writer;
        const uint64_t now = __atomic_load_n(&usage->primsComposed, __ATOMIC_RELAXED);
        if (now < last) ++falls;
        last = now;
        if (ended) break;
    }
    munmap(mapped, VORN_USD_USAGE_BYTES);
    close(page);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(last, kWrites);
    EXPECT_EQ(falls, 0u);
}

// A server that ended (killed, or gone after a minute without a request) is
// started again by the next read.
TEST_F(UsdReader, AServerThatEndedIsStartedAgain) {
    ASSERT_TRUE(run_python("s = new_stage(D + '/cube.usda')\nadd_cube(s, '/c')\ns.GetRootLayer().Save()\n"));
    ASSERT_NE(import(file("cube.usda")), nullptr);
    const pid_t server = usd::usd_reader_server_process();
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGKILL), 0);
    test::CaptureLogger log;
    const MeshAsset* again = import(file("cube.usda"));
    ASSERT_NE(again, nullptr) << log.dump();
    EXPECT_EQ(again->indices.size(), 36u);
    EXPECT_NE(usd::usd_reader_server_process(), server);
    EXPECT_EQ(log.count_containing("could not be read"), 0u) << log.dump();
}

}  // namespace
}  // namespace vorn
