// The rendering scene on a device whose memory runs short: a scene that
// would pass the memory or the allocations the device has left is refused
// before anything of it is made, naming the bound; an object the device
// refuses anyway is named and nothing half-made is kept.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "gfx/vulkan/vk_device.h"
#include "tests/renderer/rendering_scene_fixture.h"

namespace vorn {
namespace {

// What the test changes of the device, put back however it ends.
class DeviceMemoryOverride {
public:
    explicit DeviceMemoryOverride(GraphicsDevice* device)
        : mDevice(device),
          mCount(device->mVkLimits.maxMemoryAllocationCount),
          mMemory(device->mMemoryProperties),
          mBudget(device->mMemoryBudget) {
        // The engine's own count is the one the test controls.
        device->mMemoryBudget = false;
    }
    ~DeviceMemoryOverride() {
        mDevice->mVkLimits.maxMemoryAllocationCount = mCount;
        mDevice->mMemoryProperties = mMemory;
        mDevice->mMemoryBudget = mBudget;
    }
    DeviceMemoryOverride(const DeviceMemoryOverride&) = delete;
    DeviceMemoryOverride& operator=(const DeviceMemoryOverride&) = delete;

    // Every heap holds `bytes` more than the engine holds of it now.
    void leave_bytes(uint64_t bytes) {
        VkPhysicalDeviceMemoryProperties& memory = mDevice->mMemoryProperties;
        for (uint32_t heap = 0; heap < memory.memoryHeapCount; ++heap)
            memory.memoryHeaps[heap].size = mDevice->mHeapBytes[heap].load() + bytes;
    }
    void leave_allocations(uint32_t count) { mDevice->mVkLimits.maxMemoryAllocationCount = mDevice->mLiveAllocations.load() + count; }

private:
    GraphicsDevice* mDevice;
    uint32_t mCount;
    VkPhysicalDeviceMemoryProperties mMemory;
    bool mBudget;
};

class SceneMemoryTest : public test::RenderingSceneTest {
protected:
    // `meshes` distinct meshes (a triangle each, in an OBJ file of its
    // own), a light, a camera.
    SceneInstance* make_scene(uint32_t meshes) {
        SceneAsset description(allocator());
        description.version = 1;
        for (uint32_t i = 0; i < meshes; ++i) {
            const std::string name = "triangle" + std::to_string(i) + ".obj";
            std::ofstream(mDir.file(name)) << "v 0 0 0\nv 1 0 0\nv 0 1 " << i << "\nf 1 2 3\n";
            InstanceAsset instance;
            instance.type = EInstanceType::Mesh;
            instance.mesh().uri = intern(name.c_str());
            instance.position = {float(i), 0.0f, 0.0f};
            description.instanceArray.push_back(instance);
        }
        LightAsset sun;
        sun.type = ELightType::Directional;
        description.lightArray.push_back(sun);
        CameraAsset camera;
        camera.resolution = {64, 64};
        description.cameraArray.push_back(camera);
        return load_scene(write_scene(description));
    }
};

TEST_F(SceneMemoryTest, ASceneLargerThanTheMemoryLeftIsRefusedBeforeAnythingIsMade) {
    SceneInstance* scene = make_scene(3);
    ASSERT_NE(scene, nullptr);
    mScene->clear();
    mScene->build(*scene);
    const RenderingScene::DeviceNeed need = mScene->device_need();
    EXPECT_GT(need.deviceBytes, need.uploadBytes);
    EXPECT_GT(need.allocations, 8u);
    char message[320];
    {
        DeviceMemoryOverride device(mDevice);
        device.leave_bytes(need.deviceBytes + need.uploadBytes + (uint64_t(16) << 20));
        EXPECT_TRUE(mScene->fits_device_memory(message, sizeof message)) << message;
        device.leave_bytes(need.deviceBytes / 2);
        const uint32_t buffers = mDevice->mLiveBuffers.load();
        ASSERT_FALSE(mScene->fits_device_memory(message, sizeof message));
        EXPECT_NE(std::string(message).find("bytes of the device's memory heap"), std::string::npos) << message;
        EXPECT_NE(std::string(message).find(" of its size of "), std::string::npos) << message;
        EXPECT_EQ(mDevice->mLiveBuffers.load(), buffers);

        device.leave_bytes(uint64_t(1) << 30);
        device.leave_allocations(need.allocations - 1);
        ASSERT_FALSE(mScene->fits_device_memory(message, sizeof message));
        EXPECT_NE(std::string(message).find("memory allocations, more than the " + std::to_string(need.allocations - 1) +
                                            " the device has left of its maxMemoryAllocationCount"),
                  std::string::npos)
            << message;
    }
    destroy_scene(scene);
}

// Many meshes take a few allocations: their structures share blocks.
TEST_F(SceneMemoryTest, ManyMeshesTakeAFewMemoryAllocations) {
    SceneInstance* scene = make_scene(60);
    ASSERT_NE(scene, nullptr);
    const uint32_t before = mDevice->mLiveAllocations.load();
    mScene->clear();
    mScene->build(*scene);
    // What the upload counted beforehand bounds what it makes.
    const uint32_t built = mDevice->mLiveAllocations.load();
    const uint32_t counted = mScene->device_need().allocations;
    ASSERT_TRUE(mScene->upload(mQueue, mCommands)) << mScene->missing_object();
    ASSERT_EQ(mScene->acceleration_structures().blas_count(), 60u);
    EXPECT_LE(mDevice->mLiveAllocations.load() - built, counted);
    EXPECT_LT(mDevice->mLiveAllocations.load() - before, 30u);
    mScene->clear();
    EXPECT_EQ(mDevice->mLiveAllocations.load(), before);
    destroy_scene(scene);
}

// Past the device's allocations an upload stops at the first object it
// could not make and names it; clearing then leaves nothing of it.
TEST_F(SceneMemoryTest, AnUploadTheDeviceRefusesNamesWhatItCouldNotMake) {
    SceneInstance* scene = make_scene(3);
    ASSERT_NE(scene, nullptr);
    const uint32_t before = mDevice->mLiveAllocations.load();
    struct Case {
        uint32_t allocations;
        const char* missing;
    };
    // The splats' buffers (3, made by the build), the lights' (3) and the
    // cameras' (2) first, then the scene's upload buffer and its vertices.
    for (const Case& c : {Case{0, "the light buffer"}, Case{5, "the environment-light buffer"}, Case{8, "the scene's upload buffer"},
                          Case{9, "the vertex buffer"}}) {
        SCOPED_TRACE(c.allocations);
        mScene->clear();
        {
            DeviceMemoryOverride device(mDevice);
            device.leave_allocations(c.allocations);
            mScene->build(*scene);
            EXPECT_FALSE(mScene->upload(mQueue, mCommands));
        }
        ASSERT_NE(mScene->missing_object(), nullptr);
        EXPECT_STREQ(mScene->missing_object(), c.missing);
        mScene->clear();
        EXPECT_EQ(mDevice->mLiveAllocations.load(), before);
    }
    mLog->clear();
    load(*scene);
    EXPECT_EQ(mScene->missing_object(), nullptr) << mScene->missing_object();
    destroy_scene(scene);
}

}  // namespace
}  // namespace vorn
