/*
 * Builds JSON scene fragments and runs a rendering server for end-to-end tests. SetUp creates the
 * log capture, the string cache and the server; start sizes the viewport and starts the server;
 * try_load wraps instance, camera and extra text into one scene document, writes it under a fresh
 * name and loads it. The read-back helpers copy a GPU buffer or the colour target into host memory
 * through a one-off readback buffer and command buffer, waiting for the copy before mapping.
 * TearDown shuts down and deletes the server before the string cache goes, then turns each
 * validation error, and any leak report the test did not expect, into a failure.
 */
#include "tests/renderer/engine_fixture.h"

#include <cstdio>

#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "gfx/graphics_api.h"

namespace vorn::test {

// The text must fit in 512 bytes, because snprintf cuts off anything longer; %g prints whole
// floats bare, so a position of {0, 0, -4} becomes [0, 0, -4].
std::string primitive_json(const char* type, float3 position, float3 scale, uint64_t uuid, const char* name) {
    char text[512];
    std::snprintf(text, sizeof(text),
                  R"({"instance_type": "primitive", "primitive_type": "%s", "position": [%g, %g, %g], "scale": [%g, %g, %g],)"
                  R"( "uuid": %llu, "name": "%s"})",
                  type, double(position.x), double(position.y), double(position.z), double(scale.x), double(scale.y), double(scale.z),
                  (unsigned long long)uuid, name);
    return text;
}

std::string camera_json(float3 position, quaternion rotation, uint32_t width, uint32_t height, const char* extra) {
    char text[512];
    std::snprintf(text, sizeof(text),
                  R"({"position": [%g, %g, %g], "rotation": [%.9g, %.9g, %.9g, %.9g], "resolution": [%u, %u], "near_plane": 0.5,)"
                  R"( "far_plane": 50%s})",
                  double(position.x), double(position.y), double(position.z), double(rotation.x), double(rotation.y), double(rotation.z),
                  double(rotation.w), width, height, extra);
    return text;
}

Allocator* EngineTest::allocator() { return memory_globals::get_system_allocator(); }

uint64_t EngineTest::intern(const char* text) { return StringCache::get_instance()->intern(text); }

// The logger is made before anything that can log, and the string cache draws on mStringAllocator
// rather than the system allocator.
void EngineTest::SetUp() {
    mLog = std::make_unique<CaptureLogger>();
    StringCache::create_instance(&mStringAllocator, 0u);
    // The server installs the backend itself.
    GraphicsAPI::reset_backend();
    mServer = make_new<RenderingServer>(allocator(), allocator());
}

// The server is shut down and freed before the string cache is destroyed, and the validation
// errors are read before the log is released.
void EngineTest::TearDown() {
    if (mServer != nullptr) {
        mServer->shutdown();
        make_delete(allocator(), mServer);
    }
    mServer = nullptr;
    // Puts the Vulkan backend back when a server left it unset, so the next test starts from the
    // same backend.
    if (GraphicsAPI::get_backend() == EGraphicsBackend::None) GraphicsAPI::set_backend(uint32_t(EGraphicsBackend::Vulkan));
    if (StringCache::has_instance()) StringCache::destroy_instance();
    for (const std::string& error : validation_errors(*mLog)) ADD_FAILURE() << "validation error: " << error;
    if (!mExpectLeakReport) {
        EXPECT_EQ(mLog->count(kLeakReport), 0u) << mLog->dump();
    }
    mLog.reset();
}

// The width and height are kept for read_color_target, texel and lit_texels, which index the image
// by them.
bool EngineTest::start(uint32_t features, uint32_t width, uint32_t height) {
    mWidth = width;
    mHeight = height;
    RenderingServerStartupDesc desc;
    desc.maxViewportWidth = width;
    desc.maxViewportHeight = height;
    desc.resourcesDirectory = VORN_BUILT_ASSETS_DIR;
    desc.featureFlags = features;
    return mServer->startup(desc);
}

// For example, instances "{...}", cameras "{...}" and extra ", \"light_array\": [...]" give
// {"version": 1, "instance_array": [{...}], "camera_array": [{...}], "light_array": [...]},
// written as scene0.json, then scene1.json on the next call.
bool EngineTest::try_load(const std::string& instances, const std::string& cameras, const std::string& extra) {
    const std::string text = R"({"version": 1, "instance_array": [)" + instances + R"(], "camera_array": [)" + cameras + "]" + extra + "}";
    // A new file each time: the asset database keeps a scene by its name.
    const std::string path = write("scene" + std::to_string(mScenesWritten++) + ".json", text);
    return mServer->load_scene(path.c_str());
}

void EngineTest::load(const std::string& instances, const std::string& cameras, const std::string& extra) {
    ASSERT_TRUE(try_load(instances, cameras, extra)) << mLog->dump();
}

// Returns an empty vector when the readback buffer or command buffer cannot be made;
// submit_and_wait blocks, so the copy is complete before the buffer is mapped.
std::vector<uint8_t> EngineTest::read_buffer(GraphicsBuffer* buffer, uint64_t size, uint64_t offset) {
    GraphicsBuffer* readback = create_buffer(device(), size, 1, EBufferUsage::Readback, EBufferFlags::None, "readback");
    CommandBuffer* commands = create_command_buffer(device(), ECommandBufferType::Graphics);
    std::vector<uint8_t> bytes;
    if (readback != nullptr && commands != nullptr) {
        cmdb_reset(commands);
        cmdb_copy_buffer(commands, buffer, offset, readback, 0, size);
        cmdb_close(commands);
        submit_and_wait(renderer().queue(), commands);
        bytes.resize(size);
        if (const void* mapped = map_buffer(readback)) {
            std::memcpy(bytes.data(), mapped, size);
            unmap_buffer(readback);
        }
    }
    if (commands != nullptr) destroy_command_buffer(commands);
    if (readback != nullptr) destroy_buffer(readback);
    return bytes;
}

// Four bytes a texel, so a 64 by 64 viewport copies 16384 bytes.
std::vector<Rgba8> EngineTest::read_color_target() {
    const uint64_t bytes = uint64_t(mWidth) * mHeight * 4;
    GraphicsBuffer* readback = create_buffer(device(), bytes, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
    CommandBuffer* commands = create_command_buffer(device(), ECommandBufferType::Graphics);
    std::vector<Rgba8> texels(uint64_t(mWidth) * mHeight);
    cmdb_reset(commands);
    cmdb_copy_texture_to_buffer(commands, renderer().color_target(), 0, 0, readback, 0);
    cmdb_close(commands);
    submit_and_wait(renderer().queue(), commands);
    if (const void* mapped = map_buffer(readback)) {
        std::memcpy(texels.data(), mapped, bytes);
        unmap_buffer(readback);
    }
    destroy_command_buffer(commands);
    destroy_buffer(readback);
    return texels;
}

// Only the level's low byte is compared, so bits set above it do not hide an error.
size_t EngineTest::engine_errors() const {
    size_t count = 0;
    for (const LogLine& line : mLog->lines)
        count += line.tag != "VulkanDebugLayer" && (line.level & 0xFF) == uint32_t(ELogLevel::Error) ? 1 : 0;
    return count;
}

// The bounds are clamped to the viewport, so the default ~0u bounds cover the whole image; a red
// value of 129 counts and 128 does not.
uint32_t EngineTest::lit_texels(const std::vector<Rgba8>& image, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const {
    uint32_t count = 0;
    for (uint32_t y = y0; y < std::min(y1, mHeight); ++y)
        for (uint32_t x = x0; x < std::min(x1, mWidth); ++x) count += texel(image, x, y).r > 128 ? 1 : 0;
    return count;
}

}  // namespace vorn::test
