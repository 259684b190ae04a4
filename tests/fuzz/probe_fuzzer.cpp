// A fuzz target for testing the runners themselves: its input, written to
// the runner's temporary directory first, is a command saying how the case
// ends.
//   sleep  takes 300 ms          abort  aborts the process
//   leak   loses a heap block    hold   keeps a block of engine memory,
//                                       still reachable
// Anything else returns at once.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/memory_globals.h"
#include "fuzz/fuzz_engine.h"

namespace {

void* volatile gLost = nullptr;
void* volatile gHeld = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::write_temp_file("input", data, size);
    const std::string command(reinterpret_cast<const char*>(data), size);
    if (command == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (command == "abort") std::abort();
    if (command == "leak") {
        gLost = std::malloc(64);
        gLost = nullptr;
    }
    // Once: libFuzzer may run an input twice to look for a leak.
    if (command == "hold" && gHeld == nullptr) gHeld = vorn::memory_globals::get_system_allocator()->allocate(64, 8);
    return 0;
}
