#pragma once
// A GPU test with the test shader library loaded and one graphics command
// buffer, for the tests of pipelines, bindings and recording.

#include <string>
#include <vector>

#include "assets/shader_library.h"
#include "gfx/graphics_pipeline_desc.h"
#include "gfx/vulkan/vk_pipeline_layout.h"
#include "tests/gfx/gpu_test.h"
#include "tests/gfx/shaders/test_records.h"
#include "tests/gfx/shaders/test_shader_ids.h"

namespace vorn::test {

class PipelineTest : public GpuTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A test library shader by id; fails the test when it is missing.
    const ShaderSource* shader(uint32_t id);
    // A plain SPIR-V file of the test shaders ("<source>.spv") as a source of
    // the test's own.
    const ShaderSource* shader_file(const char* sourceName);

    // cmdb_reset, then the caller records.
    void begin();
    // cmdb_close, submit and wait.
    void finish();

    // A device-local buffer the shaders write, with a read-back buffer beside it.
    GraphicsBuffer* make_storage_buffer(uint64_t size, EBufferFlags flags = EBufferFlags::None);
    // Records a copy of the buffer into a fresh read-back buffer, submits,
    // waits and returns the bytes.
    std::vector<uint8_t> read_back(GraphicsBuffer* buffer, uint64_t size);
    template <class T>
    std::vector<T> read_back_as(GraphicsBuffer* buffer, uint32_t count) {
        std::vector<uint8_t> bytes = read_back(buffer, uint64_t(count) * sizeof(T));
        std::vector<T> values(count);
        if (bytes.size() == values.size() * sizeof(T)) std::memcpy(values.data(), bytes.data(), bytes.size());
        return values;
    }

    // The ring index of mCommands' recording on a pipeline's ring: 0 before
    // the recording has positioned it.
    uint32_t ring_index(const DescriptorSetRing& ring) const;

    ShaderLibrary* mLibrary = nullptr;
    std::vector<ShaderSource*> mOwnSources;
    CommandBuffer* mCommands = nullptr;
    std::vector<GraphicsBuffer*> mBuffers;  // destroyed at tear-down
};

}  // namespace vorn::test
