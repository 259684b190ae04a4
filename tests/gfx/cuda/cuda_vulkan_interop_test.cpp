#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/cuda/cuda_device.h"
#include "gfx/cuda/cuda_external_memory.h"
#include "gfx/graphics_api.h"
#include "tests/gfx/cuda/cuda_test_driver.h"
#include "tests/gfx/pipeline_test.h"

namespace vorn::test {
namespace {

constexpr uint32_t kBufferSize = 4096;

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
    return bytes;
}

// A Vulkan device with external memory (through the platform layer where the
// driver lacks external semaphores) and a CUDA device beside it.
class CudaVulkanInterop : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(has_device_capabilities(mDevice, EDeviceCapability::ExternalMemory)) << mLog->dump();
        ASSERT_TRUE(init_cuda());
        mCuda = create_cuda_device(0);
        ASSERT_NE(mCuda, nullptr);
    }
    void TearDown() override {
        destroy_cuda_device(mCuda);
        if (driver_is_emulation()) {
            EXPECT_EQ(current_context(), nullptr);
        }
        PipelineTest::TearDown();
    }

    // An exportable device-local buffer imported into CUDA whole.
    CudaExternalMemory* share(GraphicsBuffer** buffer) {
        *buffer = create_buffer(mDevice, kBufferSize, 4, EBufferUsage::DeviceLocal, EBufferFlags::Exportable, "shared");
        EXPECT_NE(*buffer, nullptr);
        if (*buffer == nullptr) return nullptr;
        const int64_t fd = get_buffer_native_pointer(*buffer);
        EXPECT_GT(fd, 0);
        return import_cuda_external_memory(mCuda, fd, get_buffer_allocation_size(*buffer), kBufferSize);
    }

    // What the Vulkan side sees in a buffer: a GPU copy into a readback
    // buffer, then its mapping.
    std::vector<uint8_t> read_through_vulkan(GraphicsBuffer* buffer) {
        GraphicsBuffer* readback = create_buffer(mDevice, kBufferSize, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
        CommandBuffer* commands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
        cmdb_reset(commands);
        cmdb_copy_buffer(commands, buffer, 0, readback, 0, kBufferSize);
        cmdb_close(commands);
        submit_and_wait(commands);
        std::vector<uint8_t> bytes = read_buffer(readback, kBufferSize);
        destroy_command_buffer(commands);
        destroy_buffer(readback);
        return bytes;
    }

    // Writes bytes into a buffer with a GPU copy from an upload buffer.
    void write_through_vulkan(GraphicsBuffer* buffer, const std::vector<uint8_t>& bytes) {
        GraphicsBuffer* upload = make_upload_buffer(bytes.data(), bytes.size());
        CommandBuffer* commands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
        cmdb_reset(commands);
        cmdb_copy_buffer(commands, upload, 0, buffer, 0, bytes.size());
        cmdb_close(commands);
        submit_and_wait(commands);
        destroy_command_buffer(commands);
        destroy_buffer(upload);
    }

    CudaDevice* mCuda = nullptr;
};

TEST_F(CudaVulkanInterop, HostDataCopiedInThroughCudaIsSeenByVulkan) {
    GraphicsBuffer* buffer = nullptr;
    CudaExternalMemory* memory = share(&buffer);
    ASSERT_NE(memory, nullptr);
    const std::vector<uint8_t> bytes = pattern(kBufferSize, 3);
    ASSERT_TRUE(copy_host_to_external_memory(memory, bytes.data(), kBufferSize));
    // The copy is asynchronous to the host: Vulkan reads after it has landed.
    synchronize_cuda_device(mCuda);
    EXPECT_EQ(read_through_vulkan(buffer), bytes);
    destroy_cuda_external_memory(memory);
    destroy_buffer(buffer);
}

// A host-visible exportable buffer: CUDA writes, the Vulkan mapping reads.
TEST_F(CudaVulkanInterop, HostVisibleExportableBufferIsReadThroughItsMapping) {
    GraphicsBuffer* buffer = create_buffer(mDevice, kBufferSize, 4, EBufferUsage::Readback, EBufferFlags::Exportable, "mapped");
    ASSERT_NE(buffer, nullptr);
    const int64_t fd = get_buffer_native_pointer(buffer);
    ASSERT_GT(fd, 0);
    CudaExternalMemory* memory = import_cuda_external_memory(mCuda, fd, get_buffer_allocation_size(buffer), kBufferSize);
    ASSERT_NE(memory, nullptr);
    const std::vector<uint8_t> bytes = pattern(kBufferSize, 77);
    ASSERT_TRUE(copy_host_to_external_memory(memory, bytes.data(), kBufferSize));
    synchronize_cuda_device(mCuda);
    EXPECT_EQ(read_buffer(buffer, kBufferSize), bytes);
    destroy_cuda_external_memory(memory);
    destroy_buffer(buffer);
}

TEST_F(CudaVulkanInterop, BytesWrittenByTheGpuAreReadThroughCuda) {
    GraphicsBuffer* buffer = nullptr;
    CudaExternalMemory* memory = share(&buffer);
    ASSERT_NE(memory, nullptr);
    const std::vector<uint8_t> bytes = pattern(kBufferSize, 101);
    write_through_vulkan(buffer, bytes);
    std::vector<uint8_t> seen(kBufferSize);
    ASSERT_TRUE(copy_external_memory_to_host(memory, seen.data(), kBufferSize));
    EXPECT_EQ(seen, bytes);
    destroy_cuda_external_memory(memory);
    destroy_buffer(buffer);
}

TEST_F(CudaVulkanInterop, ComputeShaderOutputIsReadThroughCuda) {
    GraphicsBuffer* buffer = nullptr;
    CudaExternalMemory* memory = share(&buffer);
    ASSERT_NE(memory, nullptr);
    ComputeShader* fill = create_compute_shader(mDevice, shader(kTestShaderFillBuffer));
    ASSERT_NE(fill, nullptr);
    ConstantBuffer* params = create_constant_buffer(mDevice, sizeof(gpu::FillParams), EConstantBufferType::HostVisible);
    ASSERT_NE(params, nullptr);
    constexpr uint32_t kCount = kBufferSize / 4;
    const gpu::FillParams values = {kCount, 1000, 3, 0};
    set_constant_buffer_data(params, &values, sizeof(values));

    begin();
    cmdb_set_compute_shader_cbuffer(mCommands, fill, "_FillCB", params);
    cmdb_set_compute_shader_buffer(mCommands, fill, "_OutputBuffer", buffer);
    cmdb_dispatch(mCommands, fill, (kCount + 63) / 64, 1, 1, true);
    cmdb_buffer_barrier(mCommands, buffer);
    finish();

    std::vector<uint32_t> seen(kCount);
    ASSERT_TRUE(copy_external_memory_to_host(memory, seen.data(), kBufferSize));
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(seen[i], 1000 + 3 * i) << i;
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();

    destroy_constant_buffer(params);
    destroy_compute_shader(fill);
    destroy_cuda_external_memory(memory);
    destroy_buffer(buffer);
}

TEST_F(CudaVulkanInterop, DeviceToDeviceCopiesBetweenCudaMemoryAndImports) {
    GraphicsBuffer* first = nullptr;
    GraphicsBuffer* second = nullptr;
    CudaExternalMemory* a = share(&first);
    CudaExternalMemory* b = share(&second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    CUdeviceptr scratch = cuda_alloc(mCuda, kBufferSize);
    ASSERT_NE(scratch, 0u);

    // CUDA memory into the first import at an offset, then import to CUDA
    // memory to import: the second buffer ends with the first one's bytes.
    const std::vector<uint8_t> bytes = pattern(1024, 55);
    ASSERT_TRUE(copy_host_to_device(scratch, bytes.data(), 1024));
    ASSERT_TRUE(copy_device_to_external_memory(scratch, a, 1024, 512));
    ASSERT_TRUE(copy_external_memory_to_device(a, scratch, kBufferSize));
    ASSERT_TRUE(copy_device_to_external_memory(scratch, b, kBufferSize, 0));
    synchronize_cuda_device(mCuda);

    std::vector<uint8_t> expected(kBufferSize, 0);
    std::memcpy(expected.data() + 512, bytes.data(), 1024);
    std::vector<uint8_t> seenFirst = read_through_vulkan(first);
    std::vector<uint8_t> seenSecond = read_through_vulkan(second);
    EXPECT_EQ(std::vector<uint8_t>(seenFirst.begin() + 512, seenFirst.begin() + 1536), bytes);
    EXPECT_EQ(seenSecond, seenFirst);

    cuda_free(mCuda, scratch);
    destroy_cuda_external_memory(b);
    destroy_cuda_external_memory(a);
    destroy_buffer(second);
    destroy_buffer(first);
}

// The same machine without the platform layer: the driver lacks external
// semaphores, so the device has no external memory and exports nothing, and
// the interop refuses the missing descriptor.
TEST(CudaVulkanInteropWithoutLayer, DeviceHasNoExternalMemoryAndImportIsRefused) {
    const char* layers = std::getenv("VK_INSTANCE_LAYERS");
    const std::string saved = layers != nullptr ? layers : "";
    unsetenv("VK_INSTANCE_LAYERS");
    {
        CaptureLogger log;
        GraphicsDevice* device = create_device(EDeviceSelection::BestDevice, 0);
        ASSERT_NE(device, nullptr) << log.dump();
        EXPECT_FALSE(has_device_capabilities(device, EDeviceCapability::ExternalMemory));
        GraphicsBuffer* buffer = create_buffer(device, kBufferSize, 4, EBufferUsage::DeviceLocal, EBufferFlags::Exportable, "shared");
        ASSERT_NE(buffer, nullptr);
        const int64_t fd = get_buffer_native_pointer(buffer);
        EXPECT_LE(fd, 0);
        ASSERT_TRUE(init_cuda());
        CudaDevice* cuda = create_cuda_device(0);
        ASSERT_NE(cuda, nullptr);
        EXPECT_EQ(import_cuda_external_memory(cuda, fd, get_buffer_allocation_size(buffer), kBufferSize), nullptr);
        destroy_cuda_device(cuda);
        destroy_buffer(buffer);
        destroy_device(device);
        for (const std::string& error : validation_errors(log)) ADD_FAILURE() << "validation error: " << error;
    }
    if (layers != nullptr) setenv("VK_INSTANCE_LAYERS", saved.c_str(), 1);
}

}  // namespace
}  // namespace vorn::test
