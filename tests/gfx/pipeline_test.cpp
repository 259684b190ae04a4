#include "tests/gfx/pipeline_test.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "core/memory_globals.h"

namespace vorn::test {

void PipelineTest::SetUp() {
    GpuTest::SetUp();
    if (HasFatalFailure()) return;
    mLibrary = make_new<ShaderLibrary>(memory_globals::get_system_allocator(), memory_globals::get_system_allocator());
    mLibrary->set_directory(VORN_TEST_SHADER_LIBRARY_DIR);
    ASSERT_TRUE(mLibrary->load()) << mLog->dump();
    mCommands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    ASSERT_NE(mCommands, nullptr);
}

void PipelineTest::TearDown() {
    for (GraphicsBuffer* buffer : mBuffers) destroy_buffer(buffer);
    mBuffers.clear();
    if (mCommands != nullptr) destroy_command_buffer(mCommands);
    for (ShaderSource* source : mOwnSources) make_delete(memory_globals::get_system_allocator(), source);
    mOwnSources.clear();
    if (mLibrary != nullptr) make_delete(memory_globals::get_system_allocator(), mLibrary);
    mLibrary = nullptr;
    GpuTest::TearDown();
}

const ShaderSource* PipelineTest::shader(uint32_t id) {
    const ShaderSource* source = mLibrary->get_shader(id);
    EXPECT_NE(source, nullptr) << id;
    return source;
}

const ShaderSource* PipelineTest::shader_file(const char* sourceName) {
    std::ifstream file(std::string(VORN_TEST_SHADER_DIR) + "/" + sourceName + ".spv", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << sourceName;
    Allocator* allocator = memory_globals::get_system_allocator();
    ShaderSource* source = make_new<ShaderSource>(allocator, allocator);
    source->mEntryPoint.assign("main");
    source->mName.assign(sourceName);
    source->mCode.resize(uint32_t(bytes.size()));
    if (!bytes.empty()) std::memcpy(source->mCode.data(), bytes.data(), bytes.size());
    mOwnSources.push_back(source);
    return source;
}

void PipelineTest::begin() { cmdb_reset(mCommands); }

uint32_t PipelineTest::ring_index(const DescriptorSetRing& ring) const {
    const RingCursor* cursor = vk_ring_cursor(ring, mCommands);
    return cursor != nullptr ? cursor->mIndex : 0;
}

void PipelineTest::finish() {
    cmdb_close(mCommands);
    submit_and_wait(mCommands);
}

GraphicsBuffer* PipelineTest::make_storage_buffer(uint64_t size, EBufferFlags flags) {
    GraphicsBuffer* buffer = create_buffer(mDevice, size, 4, EBufferUsage::DeviceLocal, flags, "storage");
    EXPECT_NE(buffer, nullptr);
    if (buffer != nullptr) mBuffers.push_back(buffer);
    return buffer;
}

std::vector<uint8_t> PipelineTest::read_back(GraphicsBuffer* buffer, uint64_t size) {
    GraphicsBuffer* readback = create_buffer(mDevice, size, 1, EBufferUsage::Readback, EBufferFlags::None, "readback");
    if (readback == nullptr) return {};
    begin();
    cmdb_copy_buffer(mCommands, buffer, 0, readback, 0, size);
    finish();
    std::vector<uint8_t> bytes = read_buffer(readback, size);
    destroy_buffer(readback);
    return bytes;
}

}  // namespace vorn::test
