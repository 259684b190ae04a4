// The runner the build links the fuzz drivers with (libFuzzer in the clang
// sanitizer build, the standalone one in the gcc build), run on the probe
// target's command files: a failing case fails the run, the last line names
// the slowest case, and no temporary directory outlives the run however it
// ends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace vorn {
namespace {

struct ProbeRun {
    bool clean = false;       // exited with status 0
    std::string output;       // stdout and stderr
    std::string summary;      // the line starting "fuzz vorn_fuzz_probe:"
    size_t leftOver = 0;      // entries left in the runner's temporary directory
};

class FuzzRunner : public ::testing::Test {
protected:
    // Runs the probe on one command file per command, in the test's
    // directory, with $TMPDIR a directory of its own.
    ProbeRun run_probe(const std::vector<std::string>& commands) {
        const std::string tmp = mDir.file("tmp");
        std::filesystem::create_directories(tmp);
        std::vector<std::string> args{VORN_FUZZ_PROBE};
        for (const std::string& command : commands) args.push_back(mDir.write(command + "_case", command));
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> env{"TMPDIR=" + tmp};
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string output = mDir.file("output.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, mDir.path().c_str());
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ProbeRun result;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << VORN_FUZZ_PROBE;
            return result;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        result.clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::ifstream in(output);
        result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("fuzz vorn_fuzz_probe:", 0) == 0) result.summary = line;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(tmp)) ++result.leftOver;
        return result;
    }

    test::TempDir mDir;
};

TEST_F(FuzzRunner, TheLastLineNamesTheSlowestCaseAndTheDirectoryIsGone) {
    const ProbeRun run = run_probe({"sleep", "quick"});
    EXPECT_TRUE(run.clean) << run.output;
    ASSERT_NE(run.summary, "") << run.output;
    const size_t slowest = run.summary.find("slowest ");
    ASSERT_NE(slowest, std::string::npos) << run.summary;
    EXPECT_NE(run.summary.find("sleep_case", slowest), std::string::npos) << run.summary;
    EXPECT_EQ(run.summary.find("quick_case", slowest), std::string::npos) << run.summary;
    EXPECT_EQ(run.leftOver, 0u) << run.output;
}

TEST_F(FuzzRunner, FailingCasesFailTheRunAndLeaveNoDirectory) {
    struct Case {
        const char* command;
        const char* report;  // what the output says
    };
    const Case cases[] = {
        {"abort", "ABRT"},
        {"leak", "LeakSanitizer"},
        {"hold", "engine memory still held"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ProbeRun run = run_probe({"quick", c.command});
        EXPECT_FALSE(run.clean) << run.output;
        EXPECT_NE(run.output.find(c.report), std::string::npos) << run.output;
        EXPECT_EQ(run.leftOver, 0u) << run.output;
    }
}

}  // namespace
}  // namespace vorn
