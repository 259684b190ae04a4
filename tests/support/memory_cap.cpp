#include "tests/support/memory_cap.h"
#include "tests/support/sanitizers.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>


namespace vorn::test {

uint64_t mapped_address_space() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    }
    return 0;
}

bool memory_cap_supported() {
#if VORN_TEST_ASAN
    return false;
#else
    return mapped_address_space() != 0;
#endif
}

int run_under_memory_cap(uint64_t headroom, const std::function<int()>& body) {
    const uint64_t cap = mapped_address_space() + headroom;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const rlimit limit = {rlim_t(cap), rlim_t(cap)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(254);
        _exit(body() & 0xFF);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_capped_where_possible(uint64_t headroom, const std::function<int()>& body) {
    return memory_cap_supported() ? run_under_memory_cap(headroom, body) : body();
}

}  // namespace vorn::test
