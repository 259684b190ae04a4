#pragma once
// The ways a reader process can fail, as the test-only request kinds make
// one fail on purpose, with the words the engine's message names each by
// and the limits that end it: shared by the tests of every reader family.

#include <vector>

#include "assets/image_reader_decode.h"
#include "assets/image_reader_protocol.h"
#include "tests/support/sanitizers.h"

namespace vorn::test {

struct ReaderFailureCase {
    const char* what;
    EImageReaderKind kind;
    const char* words;  // in the message, after the file's name
    bool underAsan;     // whether the case can run under AddressSanitizer
    bool slow;          // runs on one fixture of a table, not on each
    double wallFactor;  // the wall-clock bound in processor seconds, past a second of slack
    // The processor-time limit: ample where another limit is meant to end
    // the reader, so that a busy machine does not end it first.
    double baseSeconds;
};

inline std::vector<ReaderFailureCase> reader_failure_cases() {
    return {
        {"a crash", EImageReaderKind::TestCrash, VORN_TEST_ASAN ? "its reader process ended" : "crashed with signal 11", true,
         false, 4.0, 0.5},
        // The sanitizers' shadow needs the address space the limit would refuse.
        {"memory without end", EImageReaderKind::TestAllocate, "address-space limit of 96 MiB", false, false, 4.0, 10.0},
        // Wide, so that a reader starved of the processor on a busy machine
        // still meets its processor-time limit before the wall clock.
        {"a loop", EImageReaderKind::TestSpin, "processor-time limit of 1 s", true, true, 30.0, 0.5},
        {"a wait", EImageReaderKind::TestSleep, "wall-clock bound of 2 s", true, true, 1.0, 0.5},
    };
}

// The limits a case runs under: a small address space, and processor time
// that the bytes do not add to.
inline ImageReaderLimits reader_failure_limits(const ReaderFailureCase& c) {
    ImageReaderLimits limits;
    limits.fixedOverheadBytes = 64ull << 20;
    limits.mostAddressSpaceBytes = 96ull << 20;
    limits.secondsPerInputMiB = 0.0;
    limits.secondsPerOutputMiB = 0.0;
    limits.wallSlackSeconds = 1.0;
    limits.wallFactor = c.wallFactor;
    limits.baseSeconds = c.baseSeconds;
    return limits;
}

}  // namespace vorn::test
