#include "tests/support/memory_cap.h"
#include "tests/support/sanitizers.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>


namespace vorn::test {

namespace {

// A "Name:   N kB" line of /proc/self/status in bytes; 0 where there is none.
uint64_t status_bytes(const char* name) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(name) + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) * 1024;
    }
    return 0;
}

}  // namespace

uint64_t mapped_address_space() { return status_bytes("VmSize"); }

uint64_t resident_bytes() { return status_bytes("VmRSS"); }

uint64_t peak_resident_bytes() { return status_bytes("VmHWM"); }

bool reset_peak_resident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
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
