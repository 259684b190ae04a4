/*
 * Tests device memory: allocation, freeing, copies in each direction, when deferred copies land,
 * and pointer attributes. Device pointers are host addresses here, so device_bytes can read memory
 * directly and see whether a queued copy has landed without waiting for it. Effects such as live
 * allocations, allocated bytes, per-direction copy counts and pending copies are read through
 * cuda_emulation_stats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/emulators/cuda/cuda_emulation_api.h"

namespace vorn::test {
namespace {

using CudaEmulationMemory = CudaEmulationTest;

TEST_F(CudaEmulationMemory, AllocationNeedsACurrentContextAndValidArguments) {
    CUdeviceptr pointer = 0;
    // Without a current context, even a valid allocation is refused.
    EXPECT_EQ(cu.memAlloc(&pointer, 64), CUDA_ERROR_INVALID_CONTEXT);
    retain_and_push(0);
    EXPECT_EQ(cu.memAlloc(nullptr, 64), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cu.memAlloc(&pointer, 0), CUDA_ERROR_INVALID_VALUE);
    // One byte over kCudaEmulationDeviceMemory is out of memory rather than invalid. None of the
    // refused calls leaves a live allocation.
    EXPECT_EQ(cu.memAlloc(&pointer, size_t(kCudaEmulationDeviceMemory) + 1), CUDA_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(cuda_emulation_stats().liveAllocations, 0u);

    ASSERT_EQ(cu.memAlloc(&pointer, 100), CUDA_SUCCESS);
    EXPECT_NE(pointer, 0u);
    // Blocks start on 256-byte boundaries, while allocatedBytes counts the 100 bytes asked for,
    // not a rounded size.
    EXPECT_EQ(pointer % 256, 0u);
    EXPECT_EQ(cuda_emulation_stats().allocatedBytes, 100u);
    EXPECT_EQ(cu.memFree(pointer), CUDA_SUCCESS);
    pop_and_release(0);
}

TEST_F(CudaEmulationMemory, FreeAcceptsOnlyTheStartOfALiveBlockOnce) {
    retain_and_push(0);
    CUdeviceptr pointer = 0;
    ASSERT_EQ(cu.memAlloc(&pointer, 256), CUDA_SUCCESS);
    int onTheStack = 0;
    EXPECT_EQ(cu.memFree(0), CUDA_ERROR_INVALID_VALUE);
    // Only the exact start of a live block is freed. Null, an address outside any block and an
    // address 8 bytes inside a block are refused, as is freeing the same block twice.
    EXPECT_EQ(cu.memFree(CUdeviceptr(uintptr_t(&onTheStack))), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cu.memFree(pointer + 8), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cu.memFree(pointer), CUDA_SUCCESS);
    EXPECT_EQ(cu.memFree(pointer), CUDA_ERROR_INVALID_VALUE);
    pop_and_release(0);
    // With no context current, cuMemFree reports the missing context rather than the already freed
    // pointer.
    EXPECT_EQ(cu.memFree(pointer), CUDA_ERROR_INVALID_CONTEXT);
}

TEST_F(CudaEmulationMemory, CopiesMoveBytesBetweenHostAndDevice) {
    retain_and_push(0);
    CUdeviceptr a = 0;
    CUdeviceptr b = 0;
    ASSERT_EQ(cu.memAlloc(&a, 64), CUDA_SUCCESS);
    ASSERT_EQ(cu.memAlloc(&b, 64), CUDA_SUCCESS);
    std::vector<uint8_t> source(64);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 7 + 1);
    const CudaEmulationStats before = cuda_emulation_stats();
    ASSERT_EQ(cu.memcpyHtoD(a, source.data(), 64), CUDA_SUCCESS);
    // b + 16 gets a's first 48 bytes and b's first 16 bytes get a's first 16, so reading from b +
    // 16 gives source[0..48).
    ASSERT_EQ(cu.memcpyDtoD(b + 16, a, 48), CUDA_SUCCESS);
    ASSERT_EQ(cu.memcpyDtoD(b, a, 16), CUDA_SUCCESS);
    // Refused copies count for nothing.
    EXPECT_EQ(cu.memcpyDtoD(b + 16, a, 64), CUDA_ERROR_INVALID_VALUE);
    std::vector<uint8_t> back(48, 0);
    // The copy to the host waits for the copies queued before it, so no cuCtxSynchronize is
    // needed. The refused copy, 16 + 64 = 80 bytes into a 64-byte block, changed nothing.
    ASSERT_EQ(cu.memcpyDtoH(back.data(), b + 16, 48), CUDA_SUCCESS);
    EXPECT_EQ(back, std::vector<uint8_t>(source.begin(), source.begin() + 48));
    // Each direction is counted apart, so that a caller can tell whether data
    // went through the host.
    const CudaEmulationStats after = cuda_emulation_stats();
    EXPECT_EQ(after.hostToDeviceCopies - before.hostToDeviceCopies, 1u);
    // There are two device-to-device copies, not three, because the refused one is not counted.
    EXPECT_EQ(after.deviceToDeviceCopies - before.deviceToDeviceCopies, 2u);
    EXPECT_EQ(after.deviceToHostCopies - before.deviceToHostCopies, 1u);
    EXPECT_EQ(cu.memFree(a), CUDA_SUCCESS);
    EXPECT_EQ(cu.memFree(b), CUDA_SUCCESS);
    pop_and_release(0);
}

// What a reader outside CUDA (Vulkan, through exported memory) sees: device
// memory is host memory here, so the test reads it directly.
std::vector<uint8_t> device_bytes(CUdeviceptr pointer, size_t count) {
    // Reading the address directly bypasses the copy calls, so it does not wait for pending
    // copies.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(uintptr_t(pointer));
    return std::vector<uint8_t>(bytes, bytes + count);
}

// Device-to-device copies, and host-to-device copies from pageable memory,
// are asynchronous to the host as the driver documents them: their bytes land
// only when something waits for their context's work, in the order issued.
TEST_F(CudaEmulationMemory, AsynchronousCopiesLandWhenTheirContextIsWaitedFor) {
    struct Case {
        const char* waitedBy;
        // Each case supplies a different way to wait. The second does nothing, because the
        // cuMemcpyDtoH after it is itself the wait.
        std::function<void()> wait;
    };
    std::vector<uint8_t> host(64, 0);
    const Case cases[] = {
        {"cuCtxSynchronize", [&] { EXPECT_EQ(cu.ctxSynchronize(), CUDA_SUCCESS); }},
        {"a later copy to the host", [&] {}},
        {"freeing memory",
         [&] {
             CUdeviceptr other = 0;
             ASSERT_EQ(cu.memAlloc(&other, 16), CUDA_SUCCESS);
             EXPECT_EQ(cu.memFree(other), CUDA_SUCCESS);
         }},
    };
    retain_and_push(0);
    const std::vector<uint8_t> zeros(64, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.waitedBy);
        CUdeviceptr a = 0;
        CUdeviceptr b = 0;
        ASSERT_EQ(cu.memAlloc(&a, 64), CUDA_SUCCESS);
        ASSERT_EQ(cu.memAlloc(&b, 64), CUDA_SUCCESS);
        ASSERT_EQ(cu.memcpyHtoD(a, zeros.data(), 64), CUDA_SUCCESS);
        ASSERT_EQ(cu.memcpyHtoD(b, zeros.data(), 64), CUDA_SUCCESS);
        // Zeroing both blocks and synchronising leaves nothing pending, so the checks below start
        // from all-zero bytes.
        ASSERT_EQ(cu.ctxSynchronize(), CUDA_SUCCESS);

        std::vector<uint8_t> source(64);
        for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 5 + 3);
        const std::vector<uint8_t> issued = source;
        ASSERT_EQ(cu.memcpyHtoD(a, source.data(), 64), CUDA_SUCCESS);
        // The host bytes were taken when the copy was issued.
        std::fill(source.begin(), source.end(), uint8_t(0xEE));
        ASSERT_EQ(cu.memcpyDtoD(b, a, 64), CUDA_SUCCESS);
        // Both copies are queued and neither has landed yet, so a and b still read as zeros.
        EXPECT_EQ(cuda_emulation_stats().pendingCopies, 2u);
        EXPECT_EQ(device_bytes(a, 64), zeros);
        EXPECT_EQ(device_bytes(b, 64), zeros);

        c.wait();
        // A copy to the host waits for the work issued before it.
        ASSERT_EQ(cu.memcpyDtoH(host.data(), b, 64), CUDA_SUCCESS);
        // host matches the pattern rather than 0xEE, so the source bytes were taken at issue. b
        // matching shows the device-to-device copy ran after the host-to-device copy it reads
        // from.
        EXPECT_EQ(host, issued);
        EXPECT_EQ(cuda_emulation_stats().pendingCopies, 0u);
        EXPECT_EQ(device_bytes(a, 64), issued);
        EXPECT_EQ(device_bytes(b, 64), issued);
        EXPECT_EQ(cu.memFree(a), CUDA_SUCCESS);
        EXPECT_EQ(cu.memFree(b), CUDA_SUCCESS);
    }

    // Each context is a stream of its own: waiting for another leaves this one's copies pending.
    CUdeviceptr a = 0;
    ASSERT_EQ(cu.memAlloc(&a, 64), CUDA_SUCCESS);
    // This copy is queued on device 0's context. Device 1's context is then pushed above it, and
    // synchronising that context leaves the copy pending.
    ASSERT_EQ(cu.memcpyHtoD(a, host.data(), 64), CUDA_SUCCESS);
    retain_and_push(1);
    EXPECT_EQ(cu.ctxSynchronize(), CUDA_SUCCESS);
    EXPECT_EQ(cuda_emulation_stats().pendingCopies, 1u);
    // Popping device 1 makes device 0's context current again, and synchronising it lands the
    // copy.
    pop_and_release(1);
    EXPECT_EQ(cu.ctxSynchronize(), CUDA_SUCCESS);
    EXPECT_EQ(cuda_emulation_stats().pendingCopies, 0u);
    EXPECT_EQ(device_bytes(a, 64), host);
    EXPECT_EQ(cu.memFree(a), CUDA_SUCCESS);
    pop_and_release(0);
}

TEST_F(CudaEmulationMemory, CopiesCheckEveryRange) {
    CUcontext context = retain_and_push(0);
    CUdeviceptr a = 0;
    CUdeviceptr freed = 0;
    ASSERT_EQ(cu.memAlloc(&a, 64), CUDA_SUCCESS);
    ASSERT_EQ(cu.memAlloc(&freed, 64), CUDA_SUCCESS);
    ASSERT_EQ(cu.memFree(freed), CUDA_SUCCESS);
    uint8_t host[128] = {};
    // All copies run while the array is initialised, with device 0 current. a + 1 with 64 bytes
    // ends one past a's 64, and a + 60 with 8 ends at 68. A freed block or a host address is not a
    // device range. A zero-byte copy succeeds even on a freed block.
    struct Case {
        const char* call;
        CUresult result;
        CUresult expected;
    } cases[] = {
        {"HtoD one past the end", cu.memcpyHtoD(a + 1, host, 64), CUDA_ERROR_INVALID_VALUE},
        {"HtoD null source", cu.memcpyHtoD(a, nullptr, 8), CUDA_ERROR_INVALID_VALUE},
        {"HtoD freed block", cu.memcpyHtoD(freed, host, 8), CUDA_ERROR_INVALID_VALUE},
        {"HtoD host address", cu.memcpyHtoD(CUdeviceptr(uintptr_t(host)), host, 8), CUDA_ERROR_INVALID_VALUE},
        {"DtoH too long", cu.memcpyDtoH(host, a, 65), CUDA_ERROR_INVALID_VALUE},
        {"DtoH null destination", cu.memcpyDtoH(nullptr, a, 8), CUDA_ERROR_INVALID_VALUE},
        {"DtoD source out of range", cu.memcpyDtoD(a, a + 60, 8), CUDA_ERROR_INVALID_VALUE},
        {"DtoD unknown destination", cu.memcpyDtoD(freed, a, 8), CUDA_ERROR_INVALID_VALUE},
        {"zero bytes", cu.memcpyDtoD(freed, freed, 0), CUDA_SUCCESS},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.call;

    EXPECT_EQ(cu.ctxPopCurrent(nullptr), CUDA_SUCCESS);
    // The block is still live, but with no current context the copy is refused.
    EXPECT_EQ(cu.memcpyHtoD(a, host, 8), CUDA_ERROR_INVALID_CONTEXT);
    // retain_and_push returned the context, so it can be pushed again to free a in the context
    // that made it.
    ASSERT_EQ(cu.ctxPushCurrent(context), CUDA_SUCCESS);
    EXPECT_EQ(cu.memFree(a), CUDA_SUCCESS);
    pop_and_release(0);
}

TEST_F(CudaEmulationMemory, PointerAttributesDescribeHostMemoryOfItsContext) {
    retain_and_push(1);
    CUcontext owner = nullptr;
    ASSERT_EQ(cu.ctxGetCurrent(&owner), CUDA_SUCCESS);
    CUdeviceptr pointer = 0;
    ASSERT_EQ(cu.memAlloc(&pointer, 1000), CUDA_SUCCESS);
    ASSERT_EQ(cu.ctxPopCurrent(nullptr), CUDA_SUCCESS);

    // No context needs to be current to ask.
    CUcontext context = nullptr;
    EXPECT_EQ(cu.pointerGetAttribute(&context, CU_POINTER_ATTRIBUTE_CONTEXT, pointer + 500), CUDA_SUCCESS);
    EXPECT_EQ(context, owner);
    unsigned int memoryType = 0;
    EXPECT_EQ(cu.pointerGetAttribute(&memoryType, CU_POINTER_ATTRIBUTE_MEMORY_TYPE, pointer), CUDA_SUCCESS);
    EXPECT_EQ(memoryType, unsigned(CU_MEMORYTYPE_HOST));
    int ordinal = -1;
    EXPECT_EQ(cu.pointerGetAttribute(&ordinal, CU_POINTER_ATTRIBUTE_DEVICE_ORDINAL, pointer), CUDA_SUCCESS);
    EXPECT_EQ(ordinal, 1);
    CUdeviceptr start = 0;
    size_t size = 0;
    // Both range queries start from the last byte, pointer + 999, and still report the whole
    // block: its start and its 1000 bytes.
    EXPECT_EQ(cu.pointerGetAttribute(&start, CU_POINTER_ATTRIBUTE_RANGE_START_ADDR, pointer + 999), CUDA_SUCCESS);
    EXPECT_EQ(cu.pointerGetAttribute(&size, CU_POINTER_ATTRIBUTE_RANGE_SIZE, pointer + 999), CUDA_SUCCESS);
    EXPECT_EQ(start, pointer);
    EXPECT_EQ(size, 1000u);
    void* host = nullptr;
    EXPECT_EQ(cu.pointerGetAttribute(&host, CU_POINTER_ATTRIBUTE_HOST_POINTER, pointer), CUDA_SUCCESS);
    // The host pointer is the device address itself.
    EXPECT_EQ(host, reinterpret_cast<void*>(uintptr_t(pointer)));

    // pointer + 1000 is one past the block, so it is refused, as are a null out pointer and an
    // unknown attribute.
    EXPECT_EQ(cu.pointerGetAttribute(&context, CU_POINTER_ATTRIBUTE_CONTEXT, pointer + 1000), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cu.pointerGetAttribute(nullptr, CU_POINTER_ATTRIBUTE_CONTEXT, pointer), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cu.pointerGetAttribute(&context, 4242, pointer), CUDA_ERROR_INVALID_VALUE);

    ASSERT_EQ(cu.ctxPushCurrent(owner), CUDA_SUCCESS);
    EXPECT_EQ(cu.memFree(pointer), CUDA_SUCCESS);
    pop_and_release(1);
    // Once freed and its context released, the address belongs to no block.
    EXPECT_EQ(cu.pointerGetAttribute(&context, CU_POINTER_ATTRIBUTE_CONTEXT, pointer), CUDA_ERROR_INVALID_VALUE);
}

}  // namespace
}  // namespace vorn::test
