#include "tests/support/test_child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/memory_cap.h"

extern char** environ;

namespace vorn::test {

int start_test_child(const std::string& filter, const std::vector<std::string>& environment, bool quiet,
                     const std::vector<std::string>& launcher) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return -1;
    self[length] = '\0';
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) entries.push_back(*e);
    entries.insert(entries.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filterArgument = "--gtest_filter=" + filter;
    std::vector<std::string> words = launcher;
    words.push_back(self);
    words.push_back(filterArgument);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int run_test_child(const std::string& filter, const std::vector<std::string>& environment, uint64_t* peakBytes) {
    const pid_t pid = start_test_child(filter, environment);
    int status = 0;
    rusage usage{};
    if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
    if (peakBytes != nullptr) *peakBytes = uint64_t(usage.ru_maxrss) * 1024;
    return status;
}

int wait_test_child(int pid, int seconds) {
    int status = 0;
    for (int tick = 0; tick < seconds * 20; ++tick) {
        const pid_t reaped = waitpid(pid, &status, WNOHANG);
        if (reaped == pid) return status;
        if (reaped < 0) return -1;
        usleep(50 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -2;
}

void limit_this_process(uint64_t moreAddressSpaceBytes, uint64_t cpuSeconds) {
    if (memory_cap_supported()) {
        const rlim_t most = rlim_t(mapped_address_space() + moreAddressSpaceBytes);
        const rlimit memory = {most, most};
        setrlimit(RLIMIT_AS, &memory);
    }
    const rlimit cpu = {rlim_t(cpuSeconds), rlim_t(cpuSeconds)};
    setrlimit(RLIMIT_CPU, &cpu);
}

}  // namespace vorn::test
