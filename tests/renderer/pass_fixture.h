#pragma once
// GPU tests of the render passes: a rendering scene on the test device with
// the global render resources and a transient pool beside it, the global
// constants of a camera, and read-back of render targets.

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/global_render_resources.h"
#include "renderer/gpu_camera.h"
#include "renderer/transient_pool.h"
#include "shaders/shared/view_shared.h"
#include "tests/renderer/raster_reference.h"
#include "tests/renderer/rendering_scene_fixture.h"

namespace vorn::test {

using Triangle = std::array<float3, 3>;

// A camera at the origin looking along -z (no rotation), default profile.
inline CameraAsset origin_camera(uint32_t width, uint32_t height) {
    CameraAsset camera;
    camera.resolution = {width, height};
    camera.nearPlane = 0.5f;
    camera.farPlane = 20.0f;
    return camera;
}

// The camera record the renderer makes of a camera asset.
inline gpu::GPUCamera camera_record(const CameraAsset& camera) {
    gpu::GPUCamera record = {};
    gpu::GPUCamera::fill_from_entry(camera, record);
    return record;
}

// The world point at distance d in front of an origin camera (no rotation)
// that lands at pixel coordinates (x, y) of its image: y down, pixel centres
// at + 0.5.
inline float3 point_at_pixel(const gpu::GPUCamera& camera, float x, float y, float d) {
    const float ndcX = 2.0f * x / float(camera.width) - 1.0f;
    const float ndcY = 2.0f * y / float(camera.height) - 1.0f;
    return {ndcX * d / camera.projection[0].x, -ndcY * d / camera.projection[1].y, -d};
}

class PassTest : public RenderingSceneTest {
protected:
    static constexpr uint32_t kViewport = 64;

    void SetUp() override {
        RenderingSceneTest::SetUp();
        if (HasFatalFailure()) return;
        mGlobals.startup(mDevice, mDir.path().c_str(), kViewport, kViewport);
        mGlobals.compute_fgd(mQueue, mCommands);
        mPool.init(mDevice, kViewport, kViewport);
        ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    }
    void TearDown() override {
        mPool.shutdown();
        mGlobals.shutdown();
        RenderingSceneTest::TearDown();
    }

    // The constants of scene camera slot (the main camera's slot is the
    // scene's camera count), with the scene's counts and the test viewport.
    gpu::GlobalConstants constants(uint32_t cameraSlot, uint32_t debugView = 0) const {
        gpu::GlobalConstants c = {};
        c.cameraSlot = cameraSlot;
        c.lightCount = mScene->lights().lights().size();
        c.entityCount = mScene->entities().size();
        c.instanceCount = mScene->instances().size();
        c.globalFlags = 3;
        c.debugView = debugView;
        c.envMapIndex = -1;
        c.viewport = {float(kViewport), float(kViewport), 1.0f / float(kViewport), 1.0f / float(kViewport)};
        return c;
    }

    // Every texel of mip 0, layer 0, tightly packed.
    std::vector<uint8_t> read_texture(Texture* texture, uint32_t bytesPerTexel) {
        uint32_t width = 0, height = 0, layers = 0;
        get_render_texture_size(texture, &width, &height, &layers);
        const uint64_t bytes = uint64_t(width) * height * bytesPerTexel;
        GraphicsBuffer* readback = create_buffer(mDevice, bytes, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
        run([&](CommandBuffer* commands) { cmdb_copy_texture_to_buffer(commands, texture, 0, 0, readback, 0); });
        std::vector<uint8_t> data = read_buffer(readback, bytes);
        destroy_buffer(readback);
        return data;
    }
    template <class T>
    std::vector<T> read_texture_as(Texture* texture) {
        const std::vector<uint8_t> bytes = read_texture(texture, sizeof(T));
        std::vector<T> out(bytes.size() / sizeof(T));
        if (!out.empty()) std::memcpy(static_cast<void*>(out.data()), bytes.data(), out.size() * sizeof(T));
        return out;
    }

    // A binary STL of triangles given in engine coordinates; the mesh kind
    // reads STL corners (x, y, z) as (-z, y, x).
    std::string write_stl(const std::string& name, const std::vector<Triangle>& triangles) {
        std::string bytes(80, '\0');
        const uint32_t count = uint32_t(triangles.size());
        bytes.append(reinterpret_cast<const char*>(&count), 4);
        for (const Triangle& triangle : triangles) {
            const float normal[3] = {0.0f, 0.0f, 0.0f};
            bytes.append(reinterpret_cast<const char*>(normal), 12);
            for (const float3& p : triangle) {
                const float stl[3] = {p.z, p.y, -p.x};
                bytes.append(reinterpret_cast<const char*>(stl), 12);
            }
            bytes.append(2, '\0');
        }
        return mDir.write(name, bytes);
    }

    // Loads a scene of the given instances and one camera into the
    // rendering scene.
    void load_instances(const std::vector<InstanceAsset>& instances, const CameraAsset& camera) {
        SceneAsset description(allocator());
        description.version = 1;
        for (const InstanceAsset& instance : instances) description.instanceArray.push_back(instance);
        description.cameraArray.push_back(camera);
        // A new file each time: the asset database keeps a scene by its name.
        SceneInstance* scene = load_scene(write_scene(description, "scene" + std::to_string(mScenesWritten++) + ".json"));
        ASSERT_NE(scene, nullptr) << mLog->dump();
        load(*scene);
        ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    }

    InstanceAsset mesh_instance(const char* path) {
        InstanceAsset instance;
        instance.type = EInstanceType::Mesh;
        instance.mesh().uri = intern(path);
        return instance;
    }

    // The pixel-space corners of triangle k of meshlet instance i, from the
    // scene's CPU arrays and the camera record.
    PixelTriangle project(uint32_t instance, uint32_t triangle, const gpu::GPUCamera& camera) {
        const GPUInstance& record = mScene->instances()[instance];
        const GPUEntity& entity = mScene->entities()[record.entity];
        PixelTriangle pixels;
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t index = mScene->meshlets()[record.meshlet * 192 + triangle * 3 + k];
            const float3 local = mScene->vertices()[index].position;
            const float4 world = float4{local.x, local.y, local.z, 1.0f} * entity.world;
            const float4 clip = gpu::view_clip_position(camera.viewProjection, camera.get_position(), {world.x, world.y, world.z});
            const float2 pixel = gpu::view_ndc_to_pixel({clip.x / clip.w, clip.y / clip.w}, {float(camera.width), float(camera.height)});
            pixels[k] = {pixel.x, pixel.y};
        }
        return pixels;
    }

    GlobalRenderResources mGlobals{allocator()};
    uint32_t mScenesWritten = 0;
    TransientPool mPool{allocator()};
};

}  // namespace vorn::test
