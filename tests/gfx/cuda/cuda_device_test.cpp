/*
 * Exercises the CUDA device wrapper against the test driver that CudaInteropTest sets up. Creating
 * a device retains its ordinal's primary context and destroying it releases it, while
 * make_cuda_device wraps a context the caller has already retained. The allocation and copy
 * helpers make their driver calls in the owning context and leave the caller's current context as
 * it was. Failures go through check_cuda_result, whose multi-line report the tests read back in
 * order from a CaptureLogger. One test runs in a fresh child process to see the driver before
 * cuInit.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/memory_globals.h"
#include "gfx/cuda/cuda_device.h"
#include "gfx/cuda/cuda_driver_loader.h"
#include "gfx/cuda/cuda_result.h"
#include "tests/gfx/cuda/cuda_test_driver.h"
#include "tests/support/capture_logger.h"

namespace vorn::test {
namespace {

// Drops tag and level so that a whole report can be compared line by line as one vector.
std::vector<std::string> messages(const CaptureLogger& logger) {
    std::vector<std::string> out;
    for (const LogLine& line : logger.lines) out.push_back(line.message);
    return out;
}

// Uses EXPECT_EQ because a fatal assertion can only return from a void function.
CUuuid uuid_of(CUdevice device) {
    CUuuid uuid;
    EXPECT_EQ(CudaDriverLoader::cuDeviceGetUuid(&uuid, device), CUDA_SUCCESS);
    return uuid;
}

// Before cuInit the driver answers "not initialised", which the report turns
// into one hint. Needs a process where nothing has initialised the driver: a
// fresh copy of this test binary.
TEST(CudaDeviceStartup, OperationBeforeInitAsksForInitCuda) {
    // The threadsafe style starts the child by running the test binary again instead of forking,
    // so the child shares none of this process's driver state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            memory_globals::initialize(ESystemAllocatorType::Track);
            std::string seen;
            CudaDevice* device = nullptr;
            {
                CaptureLogger logger;
                device = create_cuda_device(0);
                for (const LogLine& line : logger.lines) seen += "<" + line.tag + "|" + line.message + ">";
            }
            std::fprintf(stderr, "device %s, log %s\n", device == nullptr ? "null" : "made", seen.c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "device null, log <CUDA API\\|Driver API ERROR:><CUDA API\\|CUDA not initialized, call init_cuda\\(\\).>\n");
}

using CudaDeviceTest = CudaInteropTest;

TEST_F(CudaDeviceTest, CreateRetainsThePrimaryContextAndDestroyReleasesIt) {
    CudaDevice* device = create_cuda_device(1);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->mDevice, 1);
    EXPECT_NE(device->mContext, nullptr);
    EXPECT_EQ(device->mAllocator, memory_globals::get_system_allocator());
    EXPECT_TRUE(primary_context_active(1));
    EXPECT_FALSE(primary_context_active(0));
    EXPECT_EQ(current_context(), nullptr);
    destroy_cuda_device(device);
    EXPECT_FALSE(primary_context_active(1));
    destroy_cuda_device(nullptr);
}

TEST_F(CudaDeviceTest, UnknownOrdinalIsReportedAndGivesNull) {
    CaptureLogger logger;
    EXPECT_EQ(create_cuda_device(7), nullptr);
    // A report is five lines here. The caller name is operator(), the name a lambda's body
    // reports, and the call line ends in ", " because no arguments are given. No assertion line
    // follows, unlike the synchronising report in the last test.
    EXPECT_EQ(messages(logger), (std::vector<std::string>{"Driver API ERROR:", "Caller: operator()",
                                                          "Call:   CudaDriverLoader::cuDeviceGet, ",
                                                          "Launch status: invalid device ordinal",
                                                          "Kernel status: no error"}));
    for (const LogLine& line : logger.lines) {
        EXPECT_EQ(line.tag, "CUDA API");
        EXPECT_EQ(line.level, uint32_t(ELogLevel::Error));
    }
}

TEST_F(CudaDeviceTest, DeviceFromUuidMatchesOnlyAFullUuid) {
    const CUuuid second = uuid_of(1);
    const char unknown[16] = {'n', 'o', ' ', 's', 'u', 'c', 'h', ' ', 'd', 'e', 'v', 'i', 'c', 'e', '!', '!'};
    struct Case {
        const char* what;
        const void* bytes;
        uint64_t length;
        CUdevice expected;
    } cases[] = {
        {"second device's UUID", second.bytes, 16, 1},
        {"its first 8 bytes only", second.bytes, 8, 0},
        {"no length", second.bytes, 0, 0},
        {"unknown UUID", unknown, 16, 0},
        {"no bytes", nullptr, 16, 0},
    };
    // A short, empty, unknown or null UUID does not fail: each one falls back to device 0, and
    // that device's primary context is retained just as it is for a match.
    for (const Case& c : cases) {
        CudaDevice* device = create_cuda_device_from_uuid(c.bytes, c.length);
        ASSERT_NE(device, nullptr) << c.what;
        EXPECT_EQ(device->mDevice, c.expected) << c.what;
        EXPECT_TRUE(primary_context_active(c.expected)) << c.what;
        destroy_cuda_device(device);
    }
}

TEST_F(CudaDeviceTest, MadeDeviceWrapsWithoutRetainingAndDestroyReleases) {
    CUcontext context = nullptr;
    // The test holds the only retain itself, and after destroy the context is inactive, so
    // make_cuda_device takes over that retain instead of adding one.
    ASSERT_EQ(cuda_test_driver().primaryCtxRetain(&context, 0), CUDA_SUCCESS);
    CudaDevice* device = make_cuda_device(0, context);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->mDevice, 0);
    EXPECT_EQ(device->mContext, context);
    destroy_cuda_device(device);
    EXPECT_FALSE(primary_context_active(0));
}

TEST_F(CudaDeviceTest, AllocationOfNothingMakesNoDriverCall) {
    // A context no driver knows: any driver call through it would be reported.
    CudaDevice* device = make_cuda_device(0, reinterpret_cast<CUcontext>(uintptr_t(0x40)));
    CaptureLogger logger;
    // A size of 0 gives pointer 0, and freeing 0 does nothing, so neither call reaches the driver
    // and the log stays empty.
    EXPECT_EQ(cuda_alloc(device, 0), 0u);
    cuda_free(device, 0);
    EXPECT_TRUE(logger.lines.empty()) << logger.dump();
    // make_delete is used here, because destroy_cuda_device would release device 0's primary
    // context, which this handle never retained.
    make_delete(device->mAllocator, device);
}

TEST_F(CudaDeviceTest, AllocateCopyAndFree) {
    CudaDevice* device = create_cuda_device(0);
    ASSERT_NE(device, nullptr);
    CUdeviceptr pointer = cuda_alloc(device, 64);
    ASSERT_NE(pointer, 0u);
    EXPECT_EQ(current_context(), nullptr);
    const char text[] = "through the owning context";
    // copy_host_to_device takes no device and finds the context from the pointer. The raw
    // cuMemcpyDtoH below has no such help, so that context is pushed by hand around it.
    EXPECT_TRUE(copy_host_to_device(pointer, text, sizeof text));
    char back[sizeof text] = {};
    ASSERT_EQ(cuda_test_driver().ctxPushCurrent(device->mContext), CUDA_SUCCESS);
    EXPECT_EQ(CudaDriverLoader::cuMemcpyDtoH(back, pointer, sizeof back), CUDA_SUCCESS);
    ASSERT_EQ(cuda_test_driver().ctxPopCurrent(nullptr), CUDA_SUCCESS);
    EXPECT_STREQ(back, text);
    synchronize_cuda_device(device);
    cuda_free(device, pointer);
    // The free must bring the driver's count of live allocations back to zero.
    EXPECT_EQ(emulation_stats().liveAllocations, 0u);
    destroy_cuda_device(device);
}

TEST_F(CudaDeviceTest, FailedAllocationAndFreeAreAsserted) {
    CudaDevice* device = create_cuda_device(0);
    ASSERT_NE(device, nullptr);
    CaptureLogger logger;
    // More than the emulated device holds.
    EXPECT_EQ(cuda_alloc(device, 0xFFFFFFFFu), 0u);
    // One failed allocation gives one report naming cuMemAlloc, plus the wrapper's own "Allocation
    // failed." line.
    EXPECT_EQ(logger.count("Call:   CudaDriverLoader::cuMemAlloc, "), 1u);
    EXPECT_EQ(logger.count("Launch status: out of memory"), 1u);
    EXPECT_EQ(logger.count("CUDA API: Allocation failed."), 1u);
    logger.clear();

    CUdeviceptr pointer = cuda_alloc(device, 16);
    cuda_free(device, pointer);
    // Only the second free of the same pointer fails. After the clear, the log holds just its
    // report, its "Deallocation failed." line and one assertion.
    cuda_free(device, pointer);
    EXPECT_EQ(logger.count("Call:   CudaDriverLoader::cuMemFree, "), 1u);
    EXPECT_EQ(logger.count("CUDA API: Deallocation failed."), 1u);
    EXPECT_EQ(logger.assertion_count(), 1u);
    destroy_cuda_device(device);
}

// The copy runs in the destination's context and leaves the caller's current.
TEST_F(CudaDeviceTest, HostToDeviceCopyUsesTheDestinationsContext) {
    CudaDevice* first = create_cuda_device(0);
    CudaDevice* second = create_cuda_device(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    CUdeviceptr pointer = cuda_alloc(second, 32);
    ASSERT_EQ(cuda_test_driver().ctxPushCurrent(first->mContext), CUDA_SUCCESS);
    const char text[] = "second device";
    // The copy succeeds while the first device's context is current, and that context is still
    // current after it.
    EXPECT_TRUE(copy_host_to_device(pointer, text, sizeof text));
    EXPECT_EQ(current_context(), first->mContext);

    CaptureLogger logger;
    int notDeviceMemory = 0;
    // A host address fails at the pointer lookup, before any copy is made. 33 bytes into a 32-byte
    // allocation gets past the lookup and fails at cuMemcpyHtoD. Each failure is reported once.
    EXPECT_FALSE(copy_host_to_device(CUdeviceptr(uintptr_t(&notDeviceMemory)), text, 4));
    EXPECT_EQ(logger.count("Call:   CudaDriverLoader::cuPointerGetAttribute, "), 1u);
    EXPECT_FALSE(copy_host_to_device(pointer, text, 33));
    EXPECT_EQ(logger.count("Call:   CudaDriverLoader::cuMemcpyHtoD, "), 1u);
    EXPECT_EQ(current_context(), first->mContext);
    ASSERT_EQ(cuda_test_driver().ctxPopCurrent(nullptr), CUDA_SUCCESS);

    cuda_free(second, pointer);
    destroy_cuda_device(second);
    destroy_cuda_device(first);
}

// The allocation holding an address, from anywhere inside it; addresses CUDA
// does not know give false without a report.
TEST_F(CudaDeviceTest, AllocationRangeOfAnAddressInsideIt) {
    CudaDevice* device = create_cuda_device(0);
    ASSERT_NE(device, nullptr);
    const CUdeviceptr pointer = cuda_alloc(device, 100);
    ASSERT_NE(pointer, 0u);
    for (const CUdeviceptr inside : {pointer, pointer + 1, pointer + 99}) {
        CUdeviceptr start = 0;
        uint64_t size = 0;
        // The first byte, one past it and the last byte all give the start and size of the same
        // 100-byte allocation.
        EXPECT_TRUE(get_cuda_allocation_range(inside, &start, &size));
        EXPECT_EQ(start, pointer);
        EXPECT_EQ(size, 100u);
    }
    CaptureLogger logger;
    int host = 0;
    CUdeviceptr start = 7;
    uint64_t size = 7;
    // Zero and a host address both give false, leave the outputs at their sentinel 7 and log
    // nothing.
    for (const CUdeviceptr outside : {CUdeviceptr(0), CUdeviceptr(uintptr_t(&host))})
        EXPECT_FALSE(get_cuda_allocation_range(outside, &start, &size));
    EXPECT_EQ(start, 7u);
    EXPECT_EQ(size, 7u);
    EXPECT_TRUE(logger.lines.empty()) << logger.dump();
    cuda_free(device, pointer);
    destroy_cuda_device(device);
}

TEST_F(CudaDeviceTest, ReportWithSynchronisationAddsTheKernelStatusAndAnAssertion) {
    CaptureLogger logger;
    // No context is current, so the synchronisation itself fails too.
    EXPECT_FALSE(check_cuda_result(CUDA_ERROR_INVALID_VALUE, "caller", "call", "args", true));
    // With synchronisation the report gains a kernel status taken from the synchronisation, which
    // fails here, and a final line tagged kAssertTag.
    EXPECT_EQ(messages(logger), (std::vector<std::string>{"Driver API ERROR:", "Caller: caller", "Call:   call, args",
                                                          "Launch status: invalid argument",
                                                          "Kernel status: invalid device context",
                                                          "CUDA API: Generating assert to examine call stack."}));
    EXPECT_EQ(logger.lines.back().tag, kAssertTag);
    logger.clear();
    // Success without synchronisation returns true and logs nothing.
    EXPECT_TRUE(check_cuda_result(CUDA_SUCCESS, "caller", "call", "", false));
    EXPECT_TRUE(logger.lines.empty());
}

}  // namespace
}  // namespace vorn::test
