#pragma once
// GPU tests of the rendering scene: a device with the validation layer
// (tests/gfx/gpu_test.h), the engine's shader library as the build wrote it,
// the whole asset pipeline started on the device over a fresh resources
// directory, and helpers to write scene files, load them as runtime scenes
// and read buffers back.

#include <string>
#include <vector>

#include "loading/scene_instance.h"
#include "scene/scene_asset.h"
#include "tests/gfx/gpu_test.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {

struct Ray {
    float3 origin;
    float3 direction;
    float tMax = 1000.0f;
};

struct RayHit {
    bool hit = false;
    uint32_t instance = 0;  // index of the top-level instance
    uint32_t primitive = 0;
    float distance = 0.0f;
};

class SceneGpuTest : public GpuTest {
protected:
    void SetUp() override;
    void TearDown() override;

    Allocator* allocator();
    uint64_t intern(const char* text);
    // Writes the scene as a file in the test's directory and returns its path.
    std::string write_scene(const SceneAsset& scene, const std::string& name = "scene.json");
    // The runtime scene of a scene file, destroyed at tear-down.
    SceneInstance* load_scene(const std::string& path);
    void destroy_scene(SceneInstance* scene);
    // A 128 x 64 lat-long HDR environment, returned as its file name.
    std::string write_environment(const std::string& name);
    // A small RGBA8 PNG texture of one colour.
    std::string write_texture(const std::string& name, uint32_t rgba);

    // Bytes of a buffer, copied into a read-back buffer on the queue.
    std::vector<uint8_t> read_back(GraphicsBuffer* buffer, uint64_t size, uint64_t offset = 0);
    template <class T>
    std::vector<T> read_back_as(GraphicsBuffer* buffer, uint32_t count, uint64_t offset = 0) {
        const std::vector<uint8_t> bytes = read_back(buffer, uint64_t(count) * sizeof(T), offset);
        std::vector<T> out(count);
        if (bytes.size() == uint64_t(count) * sizeof(T) && count > 0) std::memcpy(static_cast<void*>(out.data()), bytes.data(), bytes.size());
        return out;
    }
    // A test shader ("<source>.spv" of the suite's test shaders), destroyed
    // at tear-down.
    ComputeShader* test_shader(const char* sourceName);
    // Casts each ray against the top level with a ray query.
    std::vector<RayHit> trace(TLAS* tlas, const std::vector<Ray>& rays);
    // Copies bytes into a device buffer at an offset through a staging buffer.
    void write_device(GraphicsBuffer* buffer, uint64_t offset, const void* data, uint64_t size);

    // The string cache keeps every name a load interns (fresh object ids
    // included) for the life of the process; kept apart, the process
    // allocator's count shows what loads and unloads leave behind.
    CountingAllocator mStringAllocator;
    TempDir mDir;
    CommandBuffer* mCommands = nullptr;
    std::vector<SceneInstance*> mScenes;
    std::vector<ShaderSource*> mSources;
    std::vector<ComputeShader*> mShaders;
};

}  // namespace vorn::test
