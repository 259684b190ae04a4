/*
 * Exercises the emulated driver's startup rules, device queries, error strings, primary-context
 * reference counts and per-thread context stacks, calling every entry point through the function
 * pointers in cu. Most tests use the CudaEmulationTest fixture, whose TearDown checks that the
 * test left no pushed context or live memory behind, so each test pairs every retain and push with
 * a pop and release. The library's state is shared by the whole process, which is why the startup
 * test runs its calls in a separately started child.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tests/emulators/cuda/cuda_emulation_api.h"

namespace vorn::test {
namespace {

// Before cuInit every call but cuGetErrorString reports "not initialised".
// Checked in a freshly started copy of this test binary, since the state of
// the library in this process is initialised by the other tests.
TEST(CudaEmulationStartup, EveryCallBeforeInitReportsNotInitialized) {
    // The threadsafe style starts the test binary afresh and runs only this test in the child,
    // whereas the default style forks this process and would inherit a library that earlier tests
    // may already have initialised.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code and a printed list, and _exit ends it without
    // running exit handlers. The expected regex matches only an empty list, so on failure gtest's
    // output shows each wrong call. cuInit(1) is tried before cuInit(0) so a bad flag is refused
    // even while uninitialised, and cuInit(0) comes last so every earlier call meets the
    // uninitialised state.
    EXPECT_EXIT(
        {
            const CudaEmulationApi& cu = cuda_emulation();
            std::string failures;
            auto expect = [&](const char* call, CUresult result, CUresult wanted) {
                // Failures are collected rather than asserted, so one run names every wrong call
                // as its name and numeric result. Several calls get null or zero arguments that
                // later tests show are rejected anyway (cuMemFree(0), pushing a null context), so
                // passing also shows the not-initialised check comes before argument checks.
                if (result != wanted) failures += std::string(call) + "=" + std::to_string(result) + " ";
            };
            CUdevice device = 0;
            CUcontext context = nullptr;
            CUdeviceptr pointer = 0;
            int count = 0;
            CUuuid uuid;
            CUexternalMemory memory = nullptr;
            CUDA_EXTERNAL_MEMORY_HANDLE_DESC handle = {};
            CUDA_EXTERNAL_MEMORY_BUFFER_DESC buffer = {};
            char bytes[4] = {};
            const CUresult kNotInit = CUDA_ERROR_NOT_INITIALIZED;
            expect("cuDeviceGet", cu.deviceGet(&device, 0), kNotInit);
            expect("cuDeviceGetCount", cu.deviceGetCount(&count), kNotInit);
            expect("cuDeviceGetUuid", cu.deviceGetUuid(&uuid, 0), kNotInit);
            expect("cuDevicePrimaryCtxRetain", cu.primaryCtxRetain(&context, 0), kNotInit);
            expect("cuDevicePrimaryCtxRelease", cu.primaryCtxRelease(0), kNotInit);
            expect("cuCtxPushCurrent", cu.ctxPushCurrent(context), kNotInit);
            expect("cuCtxPopCurrent", cu.ctxPopCurrent(&context), kNotInit);
            expect("cuCtxSynchronize", cu.ctxSynchronize(), kNotInit);
            expect("cuMemAlloc", cu.memAlloc(&pointer, 16), kNotInit);
            expect("cuMemFree", cu.memFree(pointer), kNotInit);
            expect("cuMemcpyHtoD", cu.memcpyHtoD(pointer, bytes, 4), kNotInit);
            expect("cuMemcpyDtoH", cu.memcpyDtoH(bytes, pointer, 4), kNotInit);
            expect("cuMemcpyDtoD", cu.memcpyDtoD(pointer, pointer, 4), kNotInit);
            expect("cuPointerGetAttribute", cu.pointerGetAttribute(&context, CU_POINTER_ATTRIBUTE_CONTEXT, pointer),
                   kNotInit);
            expect("cuImportExternalMemory", cu.importExternalMemory(&memory, &handle), kNotInit);
            expect("cuExternalMemoryGetMappedBuffer", cu.externalMemoryGetMappedBuffer(&pointer, memory, &buffer),
                   kNotInit);
            expect("cuDestroyExternalMemory", cu.destroyExternalMemory(memory), kNotInit);
            const char* text = nullptr;
            expect("cuGetErrorString", cu.getErrorString(CUDA_ERROR_INVALID_VALUE, &text), CUDA_SUCCESS);
            expect("cuInit(1)", cu.init(1), CUDA_ERROR_INVALID_VALUE);
            expect("cuInit(0)", cu.init(0), CUDA_SUCCESS);
            std::fprintf(stderr, "failures: [%s]\n", failures.c_str());
            std::fflush(stderr);
            _exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "failures: \\[\\]");
}

// The device count comes from VORN_CUDA_EMULATION_DEVICE_COUNT, which the
// suite's loader sets to 2.
using CudaEmulationDevices = CudaEmulationTest;

// Two devices are expected. cuDeviceGet maps ordinal 1 to device 1, the 16-byte UUIDs of devices 0
// and 1 must differ, and asking device 0 again must give the same bytes.
TEST_F(CudaEmulationDevices, OrdinalsCountAndDistinctUuids) {
    int count = 0;
    ASSERT_EQ(cu.deviceGetCount(&count), CUDA_SUCCESS);
    ASSERT_EQ(count, 2);
    CUdevice device = -1;
    EXPECT_EQ(cu.deviceGet(&device, 1), CUDA_SUCCESS);
    EXPECT_EQ(device, 1);
    CUuuid first;
    CUuuid second;
    ASSERT_EQ(cu.deviceGetUuid(&first, 0), CUDA_SUCCESS);
    ASSERT_EQ(cu.deviceGetUuid(&second, 1), CUDA_SUCCESS);
    EXPECT_NE(std::memcmp(first.bytes, second.bytes, 16), 0);
    CUuuid again;
    ASSERT_EQ(cu.deviceGetUuid(&again, 0), CUDA_SUCCESS);
    EXPECT_EQ(std::memcmp(first.bytes, again.bytes, 16), 0);
}

// Every call runs while the array is initialised, in order, and the loop only compares afterwards.
// Valid ordinals run from 0 to count-1, so -1 and 2 are refused. cuInit with a nonzero flag is
// refused even after the fixture initialised the library. Releasing device 1 expects
// CUDA_ERROR_INVALID_CONTEXT because nothing here retained it, which relies on no earlier test
// leaving it retained.
TEST_F(CudaEmulationDevices, BadArgumentsGiveDocumentedErrors) {
    CUdevice device = 0;
    CUuuid uuid;
    CUcontext context = nullptr;
    unsigned int flags = 0;
    int active = 0;
    struct Case {
        const char* call;
        CUresult result;
        CUresult expected;
    } cases[] = {
        {"cuInit(2)", cu.init(2), CUDA_ERROR_INVALID_VALUE},
        {"cuDeviceGetCount(null)", cu.deviceGetCount(nullptr), CUDA_ERROR_INVALID_VALUE},
        {"cuDeviceGet(null)", cu.deviceGet(nullptr, 0), CUDA_ERROR_INVALID_VALUE},
        {"cuDeviceGet(-1)", cu.deviceGet(&device, -1), CUDA_ERROR_INVALID_DEVICE},
        {"cuDeviceGet(2)", cu.deviceGet(&device, 2), CUDA_ERROR_INVALID_DEVICE},
        {"cuDeviceGetUuid(null)", cu.deviceGetUuid(nullptr, 0), CUDA_ERROR_INVALID_VALUE},
        {"cuDeviceGetUuid(7)", cu.deviceGetUuid(&uuid, 7), CUDA_ERROR_INVALID_DEVICE},
        {"cuDevicePrimaryCtxRetain(null)", cu.primaryCtxRetain(nullptr, 0), CUDA_ERROR_INVALID_VALUE},
        {"cuDevicePrimaryCtxRetain(9)", cu.primaryCtxRetain(&context, 9), CUDA_ERROR_INVALID_DEVICE},
        {"cuDevicePrimaryCtxRelease(9)", cu.primaryCtxRelease(9), CUDA_ERROR_INVALID_DEVICE},
        {"cuDevicePrimaryCtxRelease(never retained)", cu.primaryCtxRelease(1), CUDA_ERROR_INVALID_CONTEXT},
        {"cuDevicePrimaryCtxGetState(null)", cu.primaryCtxGetState(0, nullptr, &active), CUDA_ERROR_INVALID_VALUE},
        {"cuDevicePrimaryCtxGetState(5)", cu.primaryCtxGetState(5, &flags, &active), CUDA_ERROR_INVALID_DEVICE},
    };
    // Streaming c.call names the failing case, since every case fails on this same line.
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.call;
}

TEST_F(CudaEmulationDevices, ErrorStringsForKnownCodesOnly) {
    const char* text = nullptr;
    for (CUresult code : {CUDA_SUCCESS, CUDA_ERROR_INVALID_VALUE, CUDA_ERROR_NOT_INITIALIZED,
                          CUDA_ERROR_INVALID_CONTEXT, CUDA_ERROR_INVALID_HANDLE, CUDA_ERROR_MAP_FAILED}) {
        // text is reset each round so a string left from the previous code cannot satisfy the
        // checks.
        text = nullptr;
        EXPECT_EQ(cu.getErrorString(code, &text), CUDA_SUCCESS) << code;
        ASSERT_NE(text, nullptr) << code;
        EXPECT_GT(std::strlen(text), 0u) << code;
    }
    // The out pointer is first set to a non-null value so the check can see that an unknown code
    // clears it to null as well as returning CUDA_ERROR_INVALID_VALUE.
    text = "stale";
    EXPECT_EQ(cu.getErrorString(123456, &text), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(cu.getErrorString(CUDA_SUCCESS, nullptr), CUDA_ERROR_INVALID_VALUE);
}

using CudaEmulationContexts = CudaEmulationTest;

TEST_F(CudaEmulationContexts, RetainCountsReferencesAndTheLastReleaseDeactivates) {
    CUcontext first = nullptr;
    CUcontext second = nullptr;
    ASSERT_EQ(cu.primaryCtxRetain(&first, 0), CUDA_SUCCESS);
    ASSERT_EQ(cu.primaryCtxRetain(&second, 0), CUDA_SUCCESS);
    EXPECT_EQ(first, second);
    unsigned int flags = 0;
    int active = 0;
    EXPECT_EQ(cu.primaryCtxGetState(0, &flags, &active), CUDA_SUCCESS);
    EXPECT_EQ(active, 1);
    // Two retains of device 0 gave one handle and a count of 2. The first release leaves it
    // active, the second makes it inactive, and a third finds nothing to release.
    EXPECT_EQ(cu.primaryCtxRelease(0), CUDA_SUCCESS);
    EXPECT_EQ(cu.primaryCtxGetState(0, &flags, &active), CUDA_SUCCESS);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(cu.primaryCtxRelease(0), CUDA_SUCCESS);
    EXPECT_EQ(cu.primaryCtxGetState(0, &flags, &active), CUDA_SUCCESS);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(cu.primaryCtxRelease(0), CUDA_ERROR_INVALID_CONTEXT);

    // Device 1 has a primary context of its own, distinct from device 0's.
    CUcontext other = nullptr;
    ASSERT_EQ(cu.primaryCtxRetain(&other, 1), CUDA_SUCCESS);
    EXPECT_NE(other, first);
    EXPECT_EQ(cu.primaryCtxRelease(1), CUDA_SUCCESS);
}

TEST_F(CudaEmulationContexts, PushAndPopFollowAStack) {
    // current starts as a non-null dummy so the check proves cuCtxGetCurrent writes null when
    // nothing is current. With an empty stack, popping and synchronising both fail with
    // CUDA_ERROR_INVALID_CONTEXT.
    CUcontext current = reinterpret_cast<CUcontext>(1);
    EXPECT_EQ(cu.ctxGetCurrent(&current), CUDA_SUCCESS);
    EXPECT_EQ(current, nullptr);
    EXPECT_EQ(cu.ctxPopCurrent(&current), CUDA_ERROR_INVALID_CONTEXT);
    EXPECT_EQ(cu.ctxSynchronize(), CUDA_ERROR_INVALID_CONTEXT);

    CUcontext a = nullptr;
    CUcontext b = nullptr;
    ASSERT_EQ(cu.primaryCtxRetain(&a, 0), CUDA_SUCCESS);
    ASSERT_EQ(cu.primaryCtxRetain(&b, 1), CUDA_SUCCESS);
    // Pushing a then b leaves b on top. Each pop returns the top and exposes the one beneath,
    // until the stack is empty and the current context reads as null again.
    ASSERT_EQ(cu.ctxPushCurrent(a), CUDA_SUCCESS);
    ASSERT_EQ(cu.ctxPushCurrent(b), CUDA_SUCCESS);
    EXPECT_EQ(cu.ctxGetCurrent(&current), CUDA_SUCCESS);
    EXPECT_EQ(current, b);
    EXPECT_EQ(cu.ctxSynchronize(), CUDA_SUCCESS);

    CUcontext popped = nullptr;
    EXPECT_EQ(cu.ctxPopCurrent(&popped), CUDA_SUCCESS);
    EXPECT_EQ(popped, b);
    EXPECT_EQ(cu.ctxGetCurrent(&current), CUDA_SUCCESS);
    EXPECT_EQ(current, a);
    EXPECT_EQ(cu.ctxPopCurrent(&popped), CUDA_SUCCESS);
    EXPECT_EQ(popped, a);
    EXPECT_EQ(cu.ctxGetCurrent(&current), CUDA_SUCCESS);
    EXPECT_EQ(current, nullptr);

    // Releasing after the pops drops each device's single reference while neither context is
    // current. The last test in this file shows what happens to a context still current at its
    // last release.
    EXPECT_EQ(cu.primaryCtxRelease(0), CUDA_SUCCESS);
    EXPECT_EQ(cu.primaryCtxRelease(1), CUDA_SUCCESS);
}

TEST_F(CudaEmulationContexts, PushRejectsUnknownHandles) {
    int notAContext = 0;
    // Only handles handed out by cuDevicePrimaryCtxRetain are accepted. Null and an arbitrary
    // address both give CUDA_ERROR_INVALID_CONTEXT.
    EXPECT_EQ(cu.ctxPushCurrent(nullptr), CUDA_ERROR_INVALID_CONTEXT);
    EXPECT_EQ(cu.ctxPushCurrent(reinterpret_cast<CUcontext>(&notAContext)), CUDA_ERROR_INVALID_CONTEXT);
    EXPECT_EQ(cu.ctxGetCurrent(nullptr), CUDA_ERROR_INVALID_VALUE);
}

TEST_F(CudaEmulationContexts, EachThreadHasItsOwnStack) {
    CUcontext context = retain_and_push(0);
    // The dummy value lets the check below prove that the other thread's cuCtxGetCurrent actually
    // wrote null.
    CUcontext seenByOther = reinterpret_cast<CUcontext>(1);
    CUresult popByOther = CUDA_SUCCESS;
    std::thread other([&] {
        cu.ctxGetCurrent(&seenByOther);
        popByOther = cu.ctxPopCurrent(nullptr);
    });
    // Joining before reading the results orders the thread's writes before the checks. The new
    // thread starts with an empty stack, so it sees no current context and cannot pop the main
    // thread's, which stays current.
    other.join();
    EXPECT_EQ(seenByOther, nullptr);
    EXPECT_EQ(popByOther, CUDA_ERROR_INVALID_CONTEXT);
    CUcontext current = nullptr;
    EXPECT_EQ(cu.ctxGetCurrent(&current), CUDA_SUCCESS);
    EXPECT_EQ(current, context);
    pop_and_release(0);
}

// The last release resets the primary context: its memory is freed, and a
// thread that still has it current gets "context is destroyed".
TEST_F(CudaEmulationContexts, LastReleaseFreesTheContextsMemory) {
    retain_and_push(0);
    CUdeviceptr pointer = 0;
    ASSERT_EQ(cu.memAlloc(&pointer, 4096), CUDA_SUCCESS);
    EXPECT_EQ(cuda_emulation_stats().liveAllocations, 1u);
    // This drops the only reference while the context is still current. Its allocation is freed at
    // once, leaving zero live allocations and zero bytes.
    ASSERT_EQ(cu.primaryCtxRelease(0), CUDA_SUCCESS);
    EXPECT_EQ(cuda_emulation_stats().liveAllocations, 0u);
    EXPECT_EQ(cuda_emulation_stats().allocatedBytes, 0u);
    CUdeviceptr again = 0;
    // The handle is still on this thread's stack, so calls that need the current context report it
    // destroyed.
    EXPECT_EQ(cu.memAlloc(&again, 16), CUDA_ERROR_CONTEXT_IS_DESTROYED);
    EXPECT_EQ(cu.ctxSynchronize(), CUDA_ERROR_CONTEXT_IS_DESTROYED);
    // Popping the dead handle still succeeds. This pop alone balances the push, because the
    // release has already been done, so pop_and_release is not used here.
    EXPECT_EQ(cu.ctxPopCurrent(nullptr), CUDA_SUCCESS);
}

}  // namespace
}  // namespace vorn::test
