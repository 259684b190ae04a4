// A process that imports a stage and exits at once must exit cleanly: OpenUSD
// keeps a thread of its own calling the task scheduler while the process's
// exit handlers run. Only the exit code can tell, so the import runs in child
// processes, many times, since the fault shows in a fraction of exits.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/importers/usd_test_env.h"
#include "tests/support/sanitizers.h"
#include "tests/support/test_child.h"

namespace vorn {
namespace {

constexpr const char* kStageVariable = "VORN_USD_EXIT_STAGE";

class UsdExit : public test::UsdTest {};

// The child: one import whose stage is released just before the process
// ends, as in a script that loads one file and quits.
TEST_F(UsdExit, ChildImportsThenExits) {
    const char* path = std::getenv(kStageVariable);
    if (path == nullptr) GTEST_SKIP() << "runs as the child of ImportingProcessesExitCleanly";
    EXPECT_EQ(import(path), nullptr);
}

// The children's own test report is of no interest here.
pid_t spawn_child(const std::string& stagePath) {
    return test::start_test_child("UsdExit.ChildImportsThenExits", {std::string(kStageVariable) + "=" + stagePath}, true);
}

TEST_F(UsdExit, ImportingProcessesExitCleanly) {
    // A stage without render meshes: the import is short, so the release
    // comes as close to the exit as it can.
    const std::string path = file("empty.usda");
    ASSERT_TRUE(test::run_python("s = new_stage('" + path + "')\nUsdGeom.Xform.Define(s, '/World')\n"
                                 "UsdGeom.Sphere.Define(s, '/World/ball')\ns.GetRootLayer().Save()\n"));
    // Under AddressSanitizer each child takes seconds to start the
    // interpreter and pxr: fewer children there, the full count in the plain
    // build, which is where a rare fault shows.
#if VORN_TEST_ASAN
    constexpr int kChildren = 16, kAtOnce = 4;
#else
    constexpr int kChildren = 64, kAtOnce = 4;
#endif
    int clean = 0;
    std::vector<std::string> failures;
    for (int started = 0; started < kChildren; started += kAtOnce) {
        std::vector<pid_t> running;
        for (int i = 0; i < kAtOnce; ++i) running.push_back(spawn_child(path));
        for (pid_t pid : running) {
            ASSERT_GT(pid, 0) << "could not start the child process";
            int status = 0;
            waitpid(pid, &status, 0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                ++clean;
            } else {
                failures.push_back(WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                       : "exit code " + std::to_string(WEXITSTATUS(status)));
            }
        }
    }
    std::string summary;
    for (const std::string& failure : failures) summary += " " + failure;
    EXPECT_EQ(clean, kChildren) << "children that did not exit cleanly:" << summary;
}

}  // namespace
}  // namespace vorn
