// The USD reading server at the edges of the process it serves: a thread
// loading libraries while the first USD file is read, a fork after USD
// files were read, a module on the caller's path named like one the server
// uses, a low descriptor limit, an engine killed while a child it forked
// holds the server's socket, and an engine that is PID 1 of its namespace.
// Each case runs in a fresh process of this binary that imports nothing of
// OpenUSD itself, as a renderer's caller need not, and loads or is refused
// cleanly, leaving no process behind.

#include <gtest/gtest.h>

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "importers/usd_reader_process.h"
#include "importers/usd_reader_server.h"
#include "tests/importers/usd_test_env.h"
#include "tests/support/capture_logger.h"
#include "tests/support/pid_namespace.h"
#include "tests/support/sanitizers.h"
#include "tests/support/test_child.h"

namespace vorn {
namespace {

constexpr const char* kCaseVariable = "VORN_USD_EDGE_CASE";
constexpr const char* kNumberVariable = "VORN_USD_EDGE_NUMBER";
constexpr const char* kDirVariable = "VORN_USD_EDGE_DIR";

// A layer of one triangle alone.
const std::string kBareTriangleLayer = "#usda 1.0\n" + test::kUsdTriangle;

// A thousand classes each specializing the one before: OpenUSD composes
// them for minutes, within a few kilobytes.
std::string runaway_layer() {
    std::string text = "#usda 1.0\nclass \"C0\" {\n    def Mesh \"m\" {}\n}\n";
    for (int k = 1; k < 1000; ++k)
        text += "class \"C" + std::to_string(k) + "\" (specializes = </C" + std::to_string(k - 1) + ">) {}\n";
    return text + "def Xform \"World\" (specializes = </C999>) {}\n";
}

std::string write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    return path;
}

bool process_ended(pid_t pid) {
    const char state = test::process_state(pid);
    return state == '\0' || state == 'Z' || state == 'X';
}

// Whether this process has OpenUSD in it: the pxr package imported, or its
// library mapped.
bool openusd_in_this_process() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libusd_ms") != std::string::npos || line.find("/pxr/") != std::string::npos) return true;
    return test::python_text("__import__('sys').modules.get('pxr') is not None") == "True";
}

class UsdProcessEdges : public test::UsdTest {
protected:
    std::string dir() const {
        const char* dir = std::getenv(kDirVariable);
        return dir != nullptr ? dir : mDir.path();
    }
    std::string triangle() const { return write_file(dir() + "/triangle.usda", kBareTriangleLayer); }
    MeshAsset* expect_triangle(const std::string& path) {
        test::CaptureLogger log;
        MeshAsset* mesh = import(path);
        EXPECT_NE(mesh, nullptr) << log.dump();
        if (mesh != nullptr) {
            EXPECT_EQ(mesh->indices.size(), 3u);
        }
        return mesh;
    }

    void first_load_while_a_thread_loads_libraries();
    void fork_after_usd();
    void module_named_like_the_servers_on_the_path();
    void descriptor_limit(uint64_t most, bool loads);
    void killed_while_a_forked_child_holds_the_socket();
    void pid_one();
};

// A Python thread loads libraries (C extensions, ctypes) throughout the
// first USD read: the engine takes the interpreter's lock only to learn
// where Python and pxr are, and imports nothing of OpenUSD.
void UsdProcessEdges::first_load_while_a_thread_loads_libraries() {
    ASSERT_TRUE(test::run_python(
        "import ctypes, importlib, threading\n"
        "stop = threading.Event()\n"
        "def load():\n"
        "    modules = ['_decimal', '_json', '_csv', '_bz2', '_lzma', 'array', 'cmath', '_sha3', '_statistics',\n"
        "               '_heapq', '_bisect', '_random', 'unicodedata', '_queue', '_struct', 'select', 'mmap']\n"
        "    while not stop.is_set():\n"
        "        if modules:\n"
        "            try:\n"
        "                importlib.import_module(modules.pop())\n"
        "            except ImportError:\n"
        "                pass\n"
        "        for name in ('libm.so.6', 'libc.so.6', None):\n"
        "            ctypes.CDLL(name)\n"
        "loader = threading.Thread(target=load)\n"
        "loader.start()\n"));
    expect_triangle(triangle());
    ASSERT_TRUE(test::run_python("stop.set()\nloader.join()\n"));
    EXPECT_FALSE(openusd_in_this_process());
}

// A process that read USD files forks (its renderer shut down or not): the
// child reads USD files through a server of its own and exits cleanly, its
// exit handlers included, as OpenUSD's threads never were in it.
void UsdProcessEdges::fork_after_usd() {
    expect_triangle(triangle());
    const pid_t parentsServer = usd::usd_reader_server_process();
    EXPECT_GT(parentsServer, 0);
    EXPECT_FALSE(openusd_in_this_process());
    PyGILState_STATE state = PyGILState_Ensure();
    PyOS_BeforeFork();
    const pid_t child = fork();
    if (child == 0) {
        PyOS_AfterFork_Child();
        PyGILState_Release(state);
        MeshAsset* mesh = import(triangle());
        const bool own = usd::usd_reader_server_process() > 0 && usd::usd_reader_server_process() != parentsServer;
        std::exit(mesh != nullptr && mesh->indices.size() == 3 && own ? 0 : 3);
    }
    PyOS_AfterFork_Parent();
    PyGILState_Release(state);
    ASSERT_GT(child, 0);
    const int status = test::wait_test_child(child, 120);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the forked child's wait status " << status;
    // The parent's server served the child nothing and serves on.
    EXPECT_EQ(usd::usd_reader_server_process(), parentsServer);
    expect_triangle(triangle());
}

// A module beside the caller's script named like one the server imports
// ("resource") is never run by the server: it is given no directory of
// the caller's but the one pxr was found in.
void UsdProcessEdges::module_named_like_the_servers_on_the_path() {
    const std::string shadow = dir() + "/shadow", marker = dir() + "/ran";
    ASSERT_EQ(mkdir(shadow.c_str(), 0755), 0);
    write_file(shadow + "/resource.py", "open('" + marker + "', 'w').write('ran')\nraise ImportError('shadowed')\n");
    write_file(shadow + "/select.py", "open('" + marker + "', 'w').write('ran')\nraise ImportError('shadowed')\n");
    ASSERT_TRUE(test::run_python("import sys\nsys.path.insert(0, '" + shadow + "')\n"));
    expect_triangle(triangle());
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the caller's resource.py ran in the reading server";
}

// A caller's descriptor limit either leaves the read what it needs or is
// named in the refusal.
void UsdProcessEdges::descriptor_limit(uint64_t most, bool loads) {
    const std::string path = triangle();
    const rlimit limit{rlim_t(most), rlim_t(most)};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    test::CaptureLogger log;
    MeshAsset* mesh = import(path);
    if (loads) {
        ASSERT_NE(mesh, nullptr) << log.dump();
        EXPECT_EQ(mesh->indices.size(), 3u);
        EXPECT_EQ(log.count_containing("refused"), 0u) << log.dump();
    } else {
        EXPECT_EQ(mesh, nullptr);
        EXPECT_EQ(log.count_containing("RLIMIT_NOFILE"), 1u) << log.dump();
    }
}

// The engine is killed while a read runs and a child it forked holds the
// server's control socket: the server ends with the engine and ends its
// reader, past the socket the child keeps open. Here the child side: it
// starts the server, forks the holder, says who is who, and reads until it
// is killed.
void UsdProcessEdges::killed_while_a_forked_child_holds_the_socket() {
    expect_triangle(triangle());
    const pid_t server = usd::usd_reader_server_process();
    ASSERT_GT(server, 0);
    const pid_t holder = fork();
    if (holder == 0) {
        for (;;) pause();
    }
    write_file(dir() + "/pids.tmp", std::to_string(server) + " " + std::to_string(holder) + "\n");
    ASSERT_EQ(rename((dir() + "/pids.tmp").c_str(), (dir() + "/pids").c_str()), 0);
    usd::UsdReaderLimits limits;
    limits.baseSeconds = 600.0;
    usd::set_usd_reader_limits(limits);
    import(write_file(dir() + "/runaway.usda", runaway_layer()));
    ADD_FAILURE() << "the read ended before the engine was killed";
}

// The engine is PID 1 of its namespace, so every process its children leave
// comes back to it: each server it starts, one killed, and the reader of a
// server killed mid-read, are reaped, and no zombie is left.
void UsdProcessEdges::pid_one() {
    ASSERT_EQ(getpid(), 1) << "the launcher did not start a PID namespace";
    expect_triangle(triangle());
    const pid_t first = usd::usd_reader_server_process();
    ASSERT_GT(first, 0);
    kill(first, SIGKILL);
    expect_triangle(triangle());
    EXPECT_EQ(test::process_state(first), '\0') << "the killed server was not reaped";
    // The server killed while its reader composes a runaway stage.
    usd::UsdReaderLimits limits;
    limits.baseSeconds = 600.0;
    usd::set_usd_reader_limits(limits);
    const pid_t second = usd::usd_reader_server_process();
    std::thread killer([second] {
        for (int tick = 0; tick < 400 && test::usd_readers_of(second).empty(); ++tick)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(second, SIGKILL);
    });
    test::CaptureLogger log;
    EXPECT_EQ(import(write_file(dir() + "/runaway.usda", runaway_layer())), nullptr);
    killer.join();
    usd::set_usd_reader_limits(usd::UsdReaderLimits{});
    expect_triangle(triangle());
    const std::vector<std::string> left = test::zombie_processes();
    std::string names;
    for (const std::string& pid : left) names += " " + pid;
    EXPECT_TRUE(left.empty()) << "zombies left:" << names;
}

// The child: runs the case the environment names; its result is its exit
// status.
TEST_F(UsdProcessEdges, Child) {
    const char* which = std::getenv(kCaseVariable);
    if (which == nullptr) GTEST_SKIP() << "runs as the child of EveryEdgeEndsInALoadOrAClearRefusal";
    const std::string edge = which;
    const char* number = std::getenv(kNumberVariable);
    if (edge == "dlopen") {
        first_load_while_a_thread_loads_libraries();
    } else if (edge == "fork") {
        fork_after_usd();
    } else if (edge == "path") {
        module_named_like_the_servers_on_the_path();
    } else if (edge == "nofile" || edge == "nofile-refused") {
        descriptor_limit(number != nullptr ? std::strtoull(number, nullptr, 10) : 0, edge == "nofile");
    } else if (edge == "killed") {
        killed_while_a_forked_child_holds_the_socket();
    } else if (edge == "pid1") {
        pid_one();
    } else {
        ADD_FAILURE() << "no case " << edge;
    }
}

struct Edge {
    const char* what;
    const char* name;
    uint64_t number;
    bool pidNamespace;
    // Run by the parent while the child runs, when set (the child is killed
    // there).
    std::function<void(pid_t child, const std::string& dir)> during;
};

// Waits for the child's pids file, kills the child mid-read, and expects the
// server and its reader to end with it although the holder keeps the
// socket.
void kill_the_engine(pid_t child, const std::string& dir) {
    pid_t server = 0, holder = 0;
    for (int tick = 0; tick < 2400 && server == 0; ++tick) {
        std::ifstream(dir + "/pids") >> server >> holder;
        if (server == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(server, 0) << "the child never started its read";
    std::vector<pid_t> readers;
    for (int tick = 0; tick < 2400 && readers.empty(); ++tick) {
        readers = test::usd_readers_of(server);
        if (readers.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(readers.size(), 1u) << "the child's read never started";
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    bool ended = false;
    for (int tick = 0; tick < 400 && !ended; ++tick) {
        ended = process_ended(server) && process_ended(readers[0]);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(ended) << "server " << server << " (" << test::process_state(server) << ") or reader " << readers[0] << " ("
                       << test::process_state(readers[0]) << ") outlived the engine";
    EXPECT_FALSE(process_ended(holder)) << "the forked child holding the socket should still run";
    kill(holder, SIGKILL);
}

TEST_F(UsdProcessEdges, EveryEdgeEndsInALoadOrAClearRefusal) {
    const Edge edges[] = {
        {"a thread loads libraries during the first USD read", "dlopen", 0, false, nullptr},
        {"the engine forks after reading USD", "fork", 0, false, nullptr},
        {"a resource.py on the caller's module path", "path", 0, false, nullptr},
        {"RLIMIT_NOFILE 64", "nofile", 64, false, nullptr},
        {"RLIMIT_NOFILE 65", "nofile", 65, false, nullptr},
        {"RLIMIT_NOFILE 66", "nofile", 66, false, nullptr},
        {"RLIMIT_NOFILE 12: too low for the read", "nofile-refused", 12, false, nullptr},
        {"the engine SIGKILLed mid-read while a child it forked holds the socket", "killed", 0, false, kill_the_engine},
        {"the engine is PID 1", "pid1", 0, true, nullptr},
    };
    std::string why;
    const std::vector<std::string> namespaced = test::pid_namespace_launcher(why);
    int k = 0;
    for (const Edge& edge : edges) {
        SCOPED_TRACE(edge.what);
        if (edge.pidNamespace && namespaced.empty()) {
            std::printf("[ SKIPPED  ] %s: no PID namespace can be made here:%s\n", edge.what, why.c_str());
            continue;
        }
        const std::string dir = mDir.path() + "/" + std::to_string(k++);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        std::vector<std::string> environment = {std::string(kCaseVariable) + "=" + edge.name,
                                                std::string(kNumberVariable) + "=" + std::to_string(edge.number),
                                                std::string(kDirVariable) + "=" + dir,
                                                std::string(test::kBarePythonVariable) + "=1"};
#if VORN_TEST_ASAN
        // A forked child exits without its test's tear-down: what the test
        // held is no leak.
        if (std::string(edge.name) == "fork") environment.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
        const pid_t child = test::start_test_child("UsdProcessEdges.Child", environment, false,
                                                   edge.pidNamespace ? namespaced : std::vector<std::string>{});
        ASSERT_GT(child, 0);
        if (edge.during) {
            edge.during(child, dir);
            continue;
        }
        const int status = test::wait_test_child(child, 180);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's wait status " << status;
    }
}

}  // namespace
}  // namespace vorn
