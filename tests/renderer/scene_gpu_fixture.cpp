#include "tests/renderer/scene_gpu_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "assets/asset_db.h"
#include "assets/shader_library.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "scene/scene_writer.h"
#include "tests/assets/image_fixtures.h"

namespace vorn::test {

void SceneGpuTest::SetUp() {
    GpuTest::SetUp();
    if (HasFatalFailure()) return;
    StringCache::create_instance(&mStringAllocator, 0u);
    ShaderLibrary::create_instance(allocator());
    ShaderLibrary::get_instance()->set_directory(VORN_BUILT_ASSETS_DIR);
    ASSERT_TRUE(ShaderLibrary::get_instance()->load()) << mLog->dump();
    // The root is a resources directory: the texture processor reads the
    // blue-noise tables from it.
    std::filesystem::copy(std::string(VORN_BUILT_ASSETS_DIR) + "/noise", mDir.file("noise"));
    AssetDB::startup(allocator(), mDir.path().c_str(), mDevice, nullptr);
    mCommands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    ASSERT_NE(mCommands, nullptr);
    ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

void SceneGpuTest::TearDown() {
    for (SceneInstance* scene : mScenes) scene->destroy();
    mScenes.clear();
    for (ComputeShader* shader : mShaders) destroy_compute_shader(shader);
    mShaders.clear();
    for (ShaderSource* source : mSources) make_delete(allocator(), source);
    mSources.clear();
    if (mCommands != nullptr) destroy_command_buffer(mCommands);
    if (AssetDB::has_instance()) AssetDB::shutdown_all();
    if (ShaderLibrary::has_instance()) ShaderLibrary::destroy_instance();
    if (StringCache::has_instance()) StringCache::destroy_instance();
    GpuTest::TearDown();
}

Allocator* SceneGpuTest::allocator() { return memory_globals::get_system_allocator(); }

uint64_t SceneGpuTest::intern(const char* text) { return StringCache::get_instance()->intern(text); }

std::string SceneGpuTest::write_scene(const SceneAsset& scene, const std::string& name) {
    PodArray<char> text(allocator());
    vorn::write_scene(scene, text, true);
    return mDir.write(name, std::string(text.data(), text.size() > 0 ? text.size() - 1 : 0));
}

SceneInstance* SceneGpuTest::load_scene(const std::string& path) {
    SceneInstance* scene = create_scene_instance(path.c_str(), allocator());
    if (scene != nullptr) mScenes.push_back(scene);
    return scene;
}

void SceneGpuTest::destroy_scene(SceneInstance* scene) {
    for (auto it = mScenes.begin(); it != mScenes.end(); ++it) {
        if (*it == scene) {
            mScenes.erase(it);
            break;
        }
    }
    scene->destroy();
}

std::string SceneGpuTest::write_environment(const std::string& name) {
    constexpr uint32_t kWidth = 128, kHeight = 64;
    std::vector<float> rgb(kWidth * kHeight * 3);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            for (uint32_t c = 0; c < 3; ++c) rgb[(y * kWidth + x) * 3 + c] = 0.25f + 0.5f * float(y) / kHeight + 0.1f * float(c);
    const Bytes hdr = encode_hdr(kWidth, kHeight, rgb.data());
    mDir.write(name, std::string(hdr.begin(), hdr.end()));
    return name;
}

std::string SceneGpuTest::write_texture(const std::string& name, uint32_t rgba) {
    std::vector<uint8_t> texels(4 * 4 * 4);
    for (uint32_t i = 0; i < 16; ++i) std::memcpy(&texels[4 * i], &rgba, 4);
    const Bytes png = encode_png(4, 4, 4, texels.data());
    mDir.write(name, std::string(png.begin(), png.end()));
    return name;
}

std::vector<uint8_t> SceneGpuTest::read_back(GraphicsBuffer* buffer, uint64_t size, uint64_t offset) {
    if (size == 0) return {};
    GraphicsBuffer* readback = create_buffer(mDevice, size, 1, EBufferUsage::Readback, EBufferFlags::None, "readback");
    if (readback == nullptr) return {};
    cmdb_reset(mCommands);
    cmdb_copy_buffer(mCommands, buffer, offset, readback, 0, size);
    cmdb_close(mCommands);
    submit_and_wait(mCommands);
    std::vector<uint8_t> bytes = read_buffer(readback, size);
    destroy_buffer(readback);
    return bytes;
}

ComputeShader* SceneGpuTest::test_shader(const char* sourceName) {
    std::ifstream file(std::string(VORN_TEST_SHADER_DIR) + "/" + sourceName + ".spv", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << sourceName;
    ShaderSource* source = make_new<ShaderSource>(allocator(), allocator());
    source->mEntryPoint.assign("main");
    source->mName.assign(sourceName);
    source->mCode.resize(uint32_t(bytes.size()));
    if (!bytes.empty()) std::memcpy(source->mCode.data(), bytes.data(), bytes.size());
    mSources.push_back(source);
    ComputeShader* shader = create_compute_shader(mDevice, source);
    EXPECT_NE(shader, nullptr) << sourceName;
    if (shader != nullptr) mShaders.push_back(shader);
    return shader;
}

std::vector<RayHit> SceneGpuTest::trace(TLAS* tlas, const std::vector<Ray>& rays) {
    std::vector<float4> packed;
    for (const Ray& ray : rays) {
        packed.push_back({ray.origin.x, ray.origin.y, ray.origin.z, ray.tMax});
        packed.push_back({ray.direction.x, ray.direction.y, ray.direction.z, 0.0f});
    }
    ComputeShader* shader = test_shader("scene_rays.comp");
    if (shader == nullptr || tlas == nullptr || rays.empty()) return {};
    const uint64_t rayBytes = packed.size() * sizeof(float4), hitBytes = rays.size() * sizeof(uint4);
    GraphicsBuffer* rayBuffer = create_buffer(mDevice, rayBytes, 16, EBufferUsage::DeviceLocal, EBufferFlags::None, "rays");
    GraphicsBuffer* hitBuffer = create_buffer(mDevice, hitBytes, 16, EBufferUsage::DeviceLocal, EBufferFlags::None, "hits");
    write_device(rayBuffer, 0, packed.data(), rayBytes);
    const uint32_t count = uint32_t(rays.size());
    cmdb_reset(mCommands);
    cmdb_set_compute_shader_push_constants(mCommands, shader, &count, sizeof count);
    cmdb_set_compute_shader_rtas(mCommands, shader, "_RTAS", tlas);
    cmdb_set_compute_shader_buffer(mCommands, shader, "_RayBuffer", rayBuffer);
    cmdb_set_compute_shader_buffer(mCommands, shader, "_HitBuffer", hitBuffer);
    cmdb_dispatch(mCommands, shader, (count + 63) / 64, 1, 1, true);
    cmdb_buffer_barrier(mCommands, hitBuffer);
    cmdb_close(mCommands);
    submit_and_wait(mCommands);
    const std::vector<uint4> raw = read_back_as<uint4>(hitBuffer, count);
    destroy_buffer(rayBuffer);
    destroy_buffer(hitBuffer);
    std::vector<RayHit> hits;
    for (const uint4& h : raw) {
        float distance;
        std::memcpy(&distance, &h.w, 4);
        hits.push_back({h.x != 0, h.y, h.z, distance});
    }
    return hits;
}

void SceneGpuTest::write_device(GraphicsBuffer* buffer, uint64_t offset, const void* data, uint64_t size) {
    GraphicsBuffer* staging = make_upload_buffer(data, size);
    ASSERT_NE(staging, nullptr);
    cmdb_reset(mCommands);
    cmdb_copy_buffer(mCommands, staging, 0, buffer, offset, size);
    cmdb_close(mCommands);
    submit_and_wait(mCommands);
    destroy_buffer(staging);
}

}  // namespace vorn::test
