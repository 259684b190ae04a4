// The rendering server: start-up in its order and its failures, scene
// loading with the main camera it sets up, unloading, and shut-down leaving
// nothing behind.

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "assets/asset_db.h"
#include "assets/shader_library.h"
#include "core/memory_globals.h"
#include "core/startup_refusal.h"
#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_device.h"
#include "renderer/readback_component.h"
#include "tests/gfx/device_profile.h"
#include "tests/renderer/engine_fixture.h"
#include "tests/scene/tenfold_scene.h"

namespace vorn {
namespace {

using test::camera_json;
using test::primitive_json;

uint32_t gStructuresMade = 0;
PFN_vkCreateAccelerationStructureKHR gCreateStructure = nullptr;
VkResult counting_create_structure(VkDevice device, const VkAccelerationStructureCreateInfoKHR* info,
                                   const VkAllocationCallbacks* callbacks, VkAccelerationStructureKHR* handle) {
    ++gStructuresMade;
    return gCreateStructure(device, info, callbacks, handle);
}

class RenderingServerTest : public test::EngineTest {
protected:
    // Loads a scene of one sphere with the device's acceleration-structure
    // creation counted: whether it loaded, and the structures made on the way.
    std::pair<bool, uint32_t> load_sphere_counting_structures() {
        const std::string path = write("sphere.json", R"({"version": 1, "instance_array": [)" +
                                                          primitive_json("sphere", {0, 0, -4}, {1, 1, 1}, 1, "sphere") + "]}");
        gStructuresMade = 0;
        gCreateStructure = device()->mCreateAccelerationStructure;
        device()->mCreateAccelerationStructure = counting_create_structure;
        const bool loaded = mServer->load_scene(path.c_str());
        device()->mCreateAccelerationStructure = gCreateStructure;
        return {loaded, gStructuresMade};
    }
};

TEST_F(RenderingServerTest, BeforeStartupTheRendererHoldsNoFormatAndNoMode) {
    EXPECT_EQ(renderer().color_format(), EFormat::Undefined);
    const RenderSettings& settings = renderer().settings();
    EXPECT_EQ(settings.renderMode, 4u);
    EXPECT_EQ(settings.debugView, 15u);
    EXPECT_EQ(settings.globalFlags, 0u);
    EXPECT_EQ(settings.envMapIndex, -1);
}

TEST_F(RenderingServerTest, StartupBringsUpEveryServiceAndShutdownTakesThemDown) {
    ASSERT_TRUE(start(kFeatureInterop, 48, 32)) << mLog->dump();
    EXPECT_NE(device(), nullptr);
    EXPECT_TRUE(ShaderLibrary::has_instance());
    EXPECT_TRUE(AssetDB::has_instance());
    // Loads may make what the device's tables hold: on lavapipe's 128 MiB
    // bindings, 762,600 entity records.
    const LoadCeilings expected = load_ceilings_for(get_device_limits(device()));
    for (uint32_t i = 0; i < kLoadCountKinds; ++i) EXPECT_EQ(AssetDB::get_instance()->load_ceilings().most[i], expected.most[i]);
    if (get_device_limits(device()).maxStorageBufferRange == (1u << 27)) {
        EXPECT_EQ(AssetDB::get_instance()->load_ceilings()[ELoadCount::Instances], 762600u);
    }
    EXPECT_EQ(renderer().color_format(), EFormat::RGBA8_SRGB);
    EXPECT_EQ(renderer().width(), 48u);
    EXPECT_EQ(renderer().height(), 32u);
    const RenderSettings& settings = renderer().settings();
    EXPECT_EQ(settings.renderMode, 0u);
    EXPECT_EQ(settings.debugView, 0u);
    EXPECT_EQ(settings.globalFlags, 3u);
    EXPECT_EQ(settings.envMapIndex, -1);
    EXPECT_NE(renderer().color_target(), nullptr);
    // Both interop components, and nothing of the flags not asked for.
    const CallbackSystem& callbacks = renderer().callbacks();
    EXPECT_EQ(callbacks.point(uint8_t(EInjectionPoint::Startup))->entries().size(), 2u);
    EXPECT_EQ(callbacks.point(uint8_t(EInjectionPoint::PreRender))->entries().size(), 1u);
    EXPECT_EQ(callbacks.point(uint8_t(EInjectionPoint::PostRender))->entries().size(), 1u);
    EXPECT_EQ(callbacks.point(uint8_t(EInjectionPoint::Update))->entries().size(), 0u);
    EXPECT_EQ(mServer->window_component(), nullptr);
    EXPECT_EQ(mServer->readback_component(), nullptr);
    EXPECT_NE(mServer->interop_readback_component().pipeline(), nullptr);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();

    mServer->shutdown();
    EXPECT_FALSE(ShaderLibrary::has_instance());
    EXPECT_FALSE(AssetDB::has_instance());
    EXPECT_EQ(GraphicsAPI::get_backend(), EGraphicsBackend::None);
    EXPECT_EQ(mServer->device(), nullptr);
    EXPECT_EQ(mServer->max_viewport(), (uint2{0, 0}));
    EXPECT_EQ(renderer().color_format(), EFormat::Undefined);
}

TEST_F(RenderingServerTest, FeatureFlagsChooseTheComponents) {
    ASSERT_TRUE(start(kFeatureReadback | kFeatureSceneUpdate)) << mLog->dump();
    ASSERT_NE(mServer->readback_component(), nullptr);
    EXPECT_NE(mServer->readback_component()->hostBuffer, nullptr);
    const CallbackSystem& callbacks = renderer().callbacks();
    EXPECT_EQ(callbacks.point(uint8_t(EInjectionPoint::Update))->entries().size(), 1u);
    EXPECT_EQ(callbacks.point(uint8_t(EInjectionPoint::Resize))->entries().size(), 1u);
    // Scene update at 255 before readback at 127 wherever both are.
    EXPECT_EQ(callbacks.point(uint8_t(EInjectionPoint::PreRender))->entries().size(), 1u);
    EXPECT_EQ(callbacks.point(uint8_t(EInjectionPoint::PostRender))->entries()[0].priority, 127);
}

TEST_F(RenderingServerTest, AStartupWithoutADeviceReportsFailureAndShutsDownCleanly) {
    RenderingServerStartupDesc desc;
    desc.maxViewportWidth = desc.maxViewportHeight = 64;
    desc.resourcesDirectory = VORN_BUILT_ASSETS_DIR;
    desc.featureFlags = kFeatureInterop;
    desc.deviceSelection = EDeviceSelection::ByIndex;
    desc.deviceSelectionValue = 99;
    EXPECT_FALSE(mServer->startup(desc));
    EXPECT_EQ(mLog->count("Failed to create graphics device"), 1u) << mLog->dump();
    // Nothing that needs the device was started.
    EXPECT_FALSE(ShaderLibrary::has_instance());
    EXPECT_FALSE(AssetDB::has_instance());
    EXPECT_EQ(renderer().device(), nullptr);
    mServer->shutdown();
    EXPECT_EQ(GraphicsAPI::get_backend(), EGraphicsBackend::None);
}

TEST_F(RenderingServerTest, TheRendererRefusesToStartWithoutADevice) {
    Renderer renderer(allocator());
    EXPECT_FALSE(renderer.startup({}, VORN_BUILT_ASSETS_DIR));
    EXPECT_EQ(mLog->count("Renderer: Null device fed to the renderer."), 1u);
    EXPECT_EQ(renderer.device(), nullptr);
    EXPECT_TRUE(renderer.shutdown());
}

TEST_F(RenderingServerTest, AMissingSceneFileIsReportedAndChangesNothing) {
    ASSERT_TRUE(start()) << mLog->dump();
    load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box"));
    SceneInstance* before = mServer->scene();
    const std::string missing = mDir.file("nowhere.json");
    EXPECT_FALSE(mServer->load_scene(missing.c_str()));
    EXPECT_EQ(mLog->count("Scene file does not exist: " + missing), 1u) << mLog->dump();
    EXPECT_EQ(mServer->scene(), before);
    EXPECT_EQ(renderer().scene(), before);
}

TEST_F(RenderingServerTest, TheMainCameraTakesTheFirstSceneCameraAtTheMaximumViewport) {
    ASSERT_TRUE(start(kFeatureInterop, 64, 48)) << mLog->dump();
    load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box"),
         camera_json({1, 2, 3}, {0, 0.38268343f, 0, 0.92387953f}, 32, 16, R"(, "spp": 8, "denoise": true)") + "," +
             camera_json({9, 9, 9}, {}, 16, 16));
    const GPUCamera& main = renderer().get_main_camera();
    EXPECT_EQ(main.get_position(), (float3{1, 2, 3}));
    EXPECT_NEAR(main.get_rotation().y, 0.38268343f, 1e-3f);
    EXPECT_EQ(main.get_resolution(), (uint2{64, 48}));
    EXPECT_EQ(main.get_spp(), 8u);
    EXPECT_TRUE(main.get_denoise());
    EXPECT_EQ(main.get_frame_index(), 0u);
    // The scene cameras keep their own resolutions.
    EXPECT_EQ(renderer().rendering_scene().cameras().get_camera(0).get_resolution(), (uint2{32, 16}));
}

TEST_F(RenderingServerTest, WithoutSceneCamerasTheMainCameraStandsBackFromTheOrigin) {
    ASSERT_TRUE(start()) << mLog->dump();
    load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box"));
    const GPUCamera& main = renderer().get_main_camera();
    EXPECT_EQ(main.get_position(), (float3{0, 1, -5}));
    EXPECT_EQ(main.get_rotation(), (quaternion{0, 0, 0, 1}));
    EXPECT_EQ(main.get_resolution(), (uint2{kViewport, kViewport}));
    EXPECT_NEAR(main.get_near_plane(), 0.1f, 1e-4f);
    EXPECT_NEAR(main.get_far_plane(), 100.0f, 0.1f);
    EXPECT_EQ(main.get_spp(), 1u);
    EXPECT_FALSE(main.get_denoise());
    EXPECT_EQ(main.get_anti_aliasing(), 0u);
    EXPECT_EQ(main.get_frame_index(), 0u);
}

TEST_F(RenderingServerTest, ScenesLoadUnloadAndReplaceOneAnotherWithoutLeaks) {
    // The first start in a process leaves the driver's one-time state
    // behind; every later one gives everything back.
    uint64_t afterFirst = 0;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(start()) << mLog->dump();
        load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box"));
        EXPECT_EQ(renderer().rendering_scene().entities().size(), 1u);
        EXPECT_TRUE(mServer->unload_scene());
        EXPECT_EQ(mServer->scene(), nullptr);
        EXPECT_EQ(renderer().scene(), nullptr);
        EXPECT_EQ(renderer().settings().envMapIndex, -1);
        load(primitive_json("sphere", {0, 0, -4}, {1, 1, 1}, 1, "a") + "," + primitive_json("plane", {0, -1, 0}, {5, 1, 5}, 2, "b"));
        load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box"));
        EXPECT_EQ(renderer().rendering_scene().entities().size(), 1u);
        EXPECT_TRUE(mServer->render_frame(kMainCamera));
        mServer->shutdown();
        EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
        EXPECT_EQ(mLog->count(test::kLeakReport), 0u);
        if (run == 0) afterFirst = memory_globals::get_allocated_bytes();
    }
    EXPECT_EQ(memory_globals::get_allocated_bytes(), afterFirst);
}

TEST_F(RenderingServerTest, UnloadingWithoutASceneIsReported) {
    ASSERT_TRUE(start()) << mLog->dump();
    EXPECT_TRUE(mServer->unload_scene());
    EXPECT_EQ(mLog->count("Rendering Server: Unload scene called without any prior scene loading."), 1u);
}

TEST_F(RenderingServerTest, ASceneThatFailsToLoadLeavesNoSceneBehind) {
    ASSERT_TRUE(start()) << mLog->dump();
    load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box"));
    const std::string broken = write("broken.json", "{\"instance_array\": [");
    EXPECT_FALSE(mServer->load_scene(broken.c_str()));
    EXPECT_EQ(mLog->count("Failed to load scene: " + broken), 1u) << mLog->dump();
    // The old scene went first; the renderer must not keep drawing it.
    EXPECT_EQ(mServer->scene(), nullptr);
    EXPECT_EQ(renderer().scene(), nullptr);
    EXPECT_EQ(renderer().rendering_scene().entities().size(), 0u);
    EXPECT_EQ(renderer().render_frame(kMainCamera), ERenderResult::NoScene);
}

// A camera of no width or no height would give viewports of no size and
// frames of no pixels: the scene that has one is refused, saying which.
TEST_F(RenderingServerTest, ASceneWithACameraOfNoPixelsIsRefused) {
    ASSERT_TRUE(start()) << mLog->dump();
    struct Case {
        uint32_t width, height;
    };
    for (const Case c : {Case{48, 0}, Case{0, 48}, Case{0, 0}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box"));
        mLog->clear();
        const std::string text = R"({"version": 1, "instance_array": [)" + primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box") +
                                 R"(], "camera_array": [)" + camera_json({0, 0, 0}, {}, 16, 16) + "," +
                                 camera_json({0, 0, 0}, {}, c.width, c.height) + "]}";
        const std::string path = write("flat" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".json", text);
        EXPECT_FALSE(mServer->load_scene(path.c_str()));
        EXPECT_EQ(mLog->count("Camera 1 of " + path + " is " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                              " pixels: a camera needs at least one pixel each way; the scene is not loaded."),
                  1u)
            << mLog->dump();
        EXPECT_EQ(mServer->scene(), nullptr);
        EXPECT_EQ(renderer().scene(), nullptr);
        EXPECT_EQ(renderer().render_frame(1), ERenderResult::NoScene);
        EXPECT_EQ(mLog->error_count(), 1u) << mLog->dump();
    }
}

// A camera's width and height are 16-bit numbers in its GPU record, and the
// device draws no image or viewport past its limits: a camera larger than
// either would be drawn cut to another size (65600 as 64), so the scene that
// has one is refused, naming it. The largest that fits loads.
TEST_F(RenderingServerTest, ASceneWithACameraLargerThanTheEngineHoldsIsRefused) {
    ASSERT_TRUE(start()) << mLog->dump();
    const DeviceLimits& limits = get_device_limits(device());
    const uint32_t widest = std::min({65535u, limits.maxImageDimension2D, limits.maxFramebufferWidth, limits.maxViewportDimensions[0]});
    const uint32_t tallest = std::min({65535u, limits.maxImageDimension2D, limits.maxFramebufferHeight, limits.maxViewportDimensions[1]});
    struct Case {
        uint32_t width, height;
        bool loads;
    };
    for (const Case c : {Case{65536, 48, false}, Case{65600, 48, false}, Case{48, 65536, false}, Case{4294967295u, 48, false},
                         Case{widest + 1, 48, false}, Case{48, tallest + 1, false}, Case{widest, 1, true}, Case{1, tallest, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        mLog->clear();
        const std::string text = R"({"version": 1, "instance_array": [)" + primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box") +
                                 R"(], "camera_array": [)" + camera_json({0, 0, 0}, {}, 16, 16) + "," +
                                 camera_json({0, 0, 0}, {}, c.width, c.height) + "]}";
        const std::string path = write("large" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".json", text);
        EXPECT_EQ(mServer->load_scene(path.c_str()), c.loads) << mLog->dump();
        if (c.loads) {
            EXPECT_EQ(renderer().rendering_scene().cameras().get_camera(1).get_resolution(), (uint2{c.width, c.height}));
            EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
            mServer->unload_scene();
            continue;
        }
        EXPECT_EQ(mLog->count("Camera 1 of " + path + " is " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                              " pixels: a camera may be at most " + std::to_string(widest) + " x " + std::to_string(tallest) +
                              ", what the camera record and the device's images and viewports hold; the scene is not loaded."),
                  1u)
            << mLog->dump();
        EXPECT_EQ(mServer->scene(), nullptr);
        EXPECT_EQ(mLog->error_count(), 1u) << mLog->dump();
    }
}

// A buffer larger than one storage binding covers would be drawn only as far
// as the binding reaches: such a scene is refused, saying which buffer,
// before any of it is uploaded or built.
TEST_F(RenderingServerTest, AScenePastTheDevicesStorageBindingsIsRefused) {
    ASSERT_TRUE(start()) << mLog->dump();
    load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box"));
    const uint32_t range = device()->mLimits.maxStorageBufferRange;
    // A sphere's vertices take more than 8 KiB; its material, entity and
    // meshlet instance records do not.
    device()->mLimits.maxStorageBufferRange = 8192;
    mLog->clear();
    const auto [loaded, structures] = load_sphere_counting_structures();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(structures, 0u) << "structures were built over a refused scene";
    EXPECT_EQ(mLog->count_containing("The scene's vertices take "), 1u) << mLog->dump();
    EXPECT_EQ(mLog->count_containing("more than one storage binding of the device covers (8192); the scene is not loaded."), 1u);
    EXPECT_EQ(mServer->scene(), nullptr);
    EXPECT_EQ(renderer().scene(), nullptr);
    EXPECT_EQ(renderer().render_frame(kMainCamera), ERenderResult::NoScene);
    EXPECT_EQ(mLog->error_count(), 1u) << mLog->dump();
    // No pass bound part of a buffer on the way to the refusal.
    EXPECT_EQ(mLog->count_containing("more than a storage buffer may cover"), 0u) << mLog->dump();
    // As the device is, the same scene loads and draws.
    device()->mLimits.maxStorageBufferRange = range;
    load(primitive_json("sphere", {0, 0, -4}, {1, 1, 1}, 1, "sphere"));
    EXPECT_TRUE(mServer->render_frame(kMainCamera));
}

// A bottom-level structure may hold no more triangles than the device's
// maxPrimitiveCount (16,777,215 on lavapipe, whose build past it writes
// outside its scratch): a mesh whose meshlets' slots pass it is refused,
// naming it, before any structure is sized or built.
TEST_F(RenderingServerTest, AMeshPastTheDevicesStructurePrimitivesIsRefusedBeforeAnyIsBuilt) {
    ASSERT_TRUE(start()) << mLog->dump();
    if (!has_device_capabilities(device(), EDeviceCapability::RayTracing)) GTEST_SKIP() << "the device traces no rays";
    const uint32_t most = device()->mLimits.maxAccelerationStructurePrimitives;
    EXPECT_GE(most, 1u << 20);
    // One meshlet of a box's 12 triangles fits; a sphere's several do not.
    device()->mLimits.maxAccelerationStructurePrimitives = 64;
    load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box"));
    mLog->clear();
    const auto [loaded, structures] = load_sphere_counting_structures();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(structures, 0u) << "structures were built over a refused scene";
    EXPECT_EQ(mLog->count_containing("triangle slots, more than one bottom-level acceleration structure of the device holds "
                                     "(maxPrimitiveCount 64); the scene is not loaded."),
              1u)
        << mLog->dump();
    EXPECT_EQ(mLog->count_containing("The scene's mesh "), 1u) << mLog->dump();
    EXPECT_EQ(mLog->error_count(), 1u) << mLog->dump();
    EXPECT_EQ(mServer->scene(), nullptr);
    device()->mLimits.maxAccelerationStructurePrimitives = most;
    load(primitive_json("sphere", {0, 0, -4}, {1, 1, 1}, 1, "sphere"));
    EXPECT_TRUE(mServer->render_frame(kMainCamera));
}

// Triangles with a repeated index draw nothing and take no meshlet slot: a
// glTF mesh of 200,000 of them over one vertex (once a block each, 154 MB of
// meshlet indices and 12.8 M structure slots) loads beside a box with no
// meshlet of its own, builds its structures and draws the box alone.
TEST_F(RenderingServerTest, AMeshOfTrianglesOverOneVertexLoadsWithoutMeshletsAndDrawsNothing) {
    ASSERT_TRUE(start()) << mLog->dump();
    const std::string box = primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box");
    load(box);
    const size_t boxMeshlets = renderer().rendering_scene().meshlets().size();
    ASSERT_TRUE(mServer->render_frame(kMainCamera));
    const std::vector<test::Rgba8> alone = read_color_target();

    constexpr uint32_t kTriangles = 200000;
    std::string bytes(12 + 3 * kTriangles, '\0');  // one vertex at the origin, then u8 indices, all 0
    write("point.bin", bytes);
    char gltf[1024];
    std::snprintf(gltf, sizeof gltf,
                  R"({"asset": {"version": "2.0"}, "buffers": [{"byteLength": %zu, "uri": "point.bin"}],)"
                  R"( "bufferViews": [{"buffer": 0, "byteLength": 12}, {"buffer": 0, "byteOffset": 12, "byteLength": %u}],)"
                  R"( "accessors": [{"bufferView": 0, "componentType": 5126, "count": 1, "type": "VEC3", "min": [0, 0, 0],)"
                  R"( "max": [0, 0, 0]}, {"bufferView": 1, "componentType": 5121, "count": %u, "type": "SCALAR"}],)"
                  R"( "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}], "nodes": [{"mesh": 0}],)"
                  R"( "scenes": [{"nodes": [0]}], "scene": 0})",
                  bytes.size(), 3 * kTriangles, 3 * kTriangles);
    write("point.gltf", gltf);
    mLog->clear();
    load(box + R"(, {"instance_type": "mesh", "uri": "point.gltf", "name": "point", "uuid": 2, "position": [0, 0, -4]})");
    EXPECT_EQ(renderer().rendering_scene().entities().size(), 2u);
    EXPECT_EQ(renderer().rendering_scene().meshlets().size(), boxMeshlets) << "the point's triangles took meshlet slots";
    ASSERT_TRUE(mServer->render_frame(kMainCamera)) << mLog->dump();
    const std::vector<test::Rgba8> both = read_color_target();
    ASSERT_EQ(both.size(), alone.size());
    EXPECT_EQ(std::memcmp(both.data(), alone.data(), alone.size() * sizeof(test::Rgba8)), 0) << "the point drew something";
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

// Meshlet instances multiply: one per meshlet of every instance's mesh. Ten
// sub-scene levels of a mesh of 100 meshlets ask for 10^7 of them, 200 MB
// of records past a 128 MiB binding: counted and refused before one is made.
TEST_F(RenderingServerTest, MeshletInstancesPastTheBindingAreRefusedBeforeTheyAreBuilt) {
    ASSERT_TRUE(start()) << mLog->dump();
    std::string grid;  // 6,400 triangles: 100 meshlets
    for (int y = 0; y <= 40; ++y)
        for (int x = 0; x <= 80; ++x) grid += "v " + std::to_string(x) + " " + std::to_string(y) + " -4\n";
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 80; ++x) {
            const int a = y * 81 + x + 1, b = a + 1, c = a + 81, d = c + 1;
            grid += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(d) + "\nf " + std::to_string(a) +
                    " " + std::to_string(d) + " " + std::to_string(c) + "\n";
        }
    }
    write("grid.obj", grid);
    write("s0.json", R"({"version": 1, "instance_array": [{"instance_type": "mesh", "uri": "grid.obj"}]})");
    for (int level = 1; level <= 5; ++level)
        write("s" + std::to_string(level) + ".json", test::scene_naming_tenfold("s" + std::to_string(level - 1) + ".json"));
    device()->mLimits.maxStorageBufferRange = 1u << 27;
    mLog->clear();
    const std::string path = mDir.file("s5.json");
    EXPECT_FALSE(mServer->load_scene(path.c_str()));
    EXPECT_EQ(mLog->count("The scene's meshlet instances take 200000000 bytes, more than one storage binding of the device covers "
                          "(134217728); the scene is not loaded."),
              1u)
        << mLog->dump();
    EXPECT_LT(renderer().rendering_scene().instances().capacity(), 1000u);
    EXPECT_EQ(mServer->scene(), nullptr);
    EXPECT_EQ(renderer().scene(), nullptr);
}

TEST_F(RenderingServerTest, SceneBuffersWithoutASceneBindNothing) {
    ASSERT_TRUE(start()) << mLog->dump();
    Vector<SceneReference> references(allocator());
    references.push_back({7, intern("box")});
    SceneBufferSet buffers;
    buffers.rigidCount = 1;
    mServer->set_scene_buffers(buffers, references);
    EXPECT_EQ(mLog->count("RenderingServer: The scene instance was nullptr."), 1u);
    EXPECT_EQ(mServer->interop_transform_component().references().size(), 0u);
    EXPECT_EQ(mServer->interop_transform_component().slot_to_entity().size(), 0u);
    // Frames go on as before.
    EXPECT_EQ(renderer().render_frame(kMainCamera), ERenderResult::NoScene);
}

// The limits every image of a frame must keep within, as the device has them.
DeviceLimits probe_device_limits() {
    GraphicsAPI::set_backend(uint32_t(EGraphicsBackend::Vulkan));
    DeviceLimits limits;
    if (GraphicsDevice* probe = create_device(EDeviceSelection::BestDevice, 0)) {
        limits = get_device_limits(probe);
        destroy_device(probe);
    }
    GraphicsAPI::reset_backend();
    return limits;
}

// A viewport no image of the device can hold is refused before anything of
// the renderer is made, naming the limit; no frame of it would exist.
TEST_F(RenderingServerTest, AViewportPastTheDevicesImagesIsRefusedNamingTheLimit) {
    const uint32_t largest = probe_device_limits().maxImageDimension2D;
    const std::string past =
        "larger than the device's maxImageDimension2D of " + std::to_string(largest) + "; the renderer does not start.";
    struct Case {
        uint32_t width, height;
        std::string message;
    };
    const Case cases[] = {
        {largest + 1, 8, "The viewport " + std::to_string(largest + 1) + " x 8 is " + past},
        {8, largest + 1, "The viewport 8 x " + std::to_string(largest + 1) + " is " + past},
        {0, 8, "The viewport 0 x 8 has no pixels; the renderer does not start."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        startup_refusal::clear();
        mLog->clear();
        EXPECT_FALSE(start(kFeatureInterop, c.width, c.height));
        EXPECT_EQ(mLog->count(c.message), 1u) << mLog->dump();
        EXPECT_EQ(startup_refusal::reason(), c.message);
        EXPECT_EQ(renderer().device(), nullptr);
        EXPECT_EQ(renderer().color_target(), nullptr);
        // Refused before the pipelines: nothing was compiled for it.
        EXPECT_EQ(mLog->count_containing("pipeline"), 0u) << mLog->dump();
        mServer->shutdown();
    }
    startup_refusal::clear();
}

// The renderer creates its colour target through the entry table; the test
// refuses that one image.
decltype(GraphicsEntryTable::create_render_texture) gCreateRenderTexture = nullptr;

RenderTexture* create_all_but_the_color_target(GraphicsDevice* device, ETextureType type, uint32_t width, uint32_t height,
                                               uint32_t layers, uint32_t mipCount, ESampleCount samples, bool unorderedAccess,
                                               EFormat format, const float4* clearValue, const char* debugName) {
    if (debugName != nullptr && std::strcmp(debugName, "ColorRT") == 0) return nullptr;
    return gCreateRenderTexture(device, type, width, height, layers, mipCount, samples, unorderedAccess, format, clearValue,
                                debugName);
}

// Without an image every frame draws into there is no renderer: start-up
// says what it could not make and leaves nothing of itself behind.
TEST_F(RenderingServerTest, ARendererWithoutItsColourTargetRefusesToStart) {
    ASSERT_TRUE(start()) << mLog->dump();
    const uint32_t textures = device()->mLiveTextures.load();
    const uint32_t buffers = device()->mLiveBuffers.load();
    const uint32_t shaders = device()->mLiveComputeShaders.load();
    gCreateRenderTexture = detail::gGraphicsAPI.mSlots.create_render_texture;
    detail::gGraphicsAPI.mSlots.create_render_texture = create_all_but_the_color_target;
    startup_refusal::clear();
    Renderer second(allocator());
    const bool started = second.startup({device(), kViewport, kViewport, EFormat::RGBA8_SRGB}, VORN_BUILT_ASSETS_DIR);
    detail::gGraphicsAPI.mSlots.create_render_texture = gCreateRenderTexture;
    EXPECT_FALSE(started);
    EXPECT_STREQ(startup_refusal::reason(), "Start-up could not make the colour target ColorRT; the renderer does not start.");
    EXPECT_EQ(second.device(), nullptr);
    EXPECT_EQ(device()->mLiveTextures.load(), textures);
    EXPECT_EQ(device()->mLiveBuffers.load(), buffers);
    EXPECT_EQ(device()->mLiveComputeShaders.load(), shaders);
    EXPECT_TRUE(second.shutdown());
    startup_refusal::clear();
}

class RenderingServerProfileTest : public test::EngineTest {
protected:
    void SetUp() override {
        test::expect_limits_layer_stacked();
        if (HasFatalFailure()) return;
        test::EngineTest::SetUp();
        startup_refusal::clear();
    }
    void TearDown() override {
        test::EngineTest::TearDown();
        startup_refusal::clear();
    }
};

struct RefusedStart {
    const char* profile;
    EDeviceCapability required;
    const char* reason;  // how the kept refusal ends
};

// A device without what the engine, or the caller, cannot start without:
// the refusal names it, and the server stops before anything else is made.
TEST_F(RenderingServerProfileTest, ADeviceWithoutWhatTheStartNeedsIsRefusedByName) {
    const RefusedStart cases[] = {
        {"no-extended-dynamic-state3", EDeviceCapability::None,
         " lacks VK_EXT_extended_dynamic_state3, which the engine cannot start without; it is not created."},
        {"no-extension=VK_KHR_external_memory_fd", EDeviceCapability::ExternalMemory,
         " has no external memory (it lacks VK_KHR_external_memory_fd), which the renderer was asked to start with."},
        {"no-extension=VK_KHR_ray_query", EDeviceCapability::RayTracing | EDeviceCapability::ExternalMemory,
         " has no ray tracing (it lacks VK_KHR_ray_query), which the renderer was asked to start with."},
    };
    for (const RefusedStart& c : cases) {
        SCOPED_TRACE(c.profile);
        test::ScopedDeviceProfile profile(c.profile);
        startup_refusal::clear();
        mLog->clear();
        RenderingServerStartupDesc desc;
        desc.maxViewportWidth = desc.maxViewportHeight = kViewport;
        desc.resourcesDirectory = VORN_BUILT_ASSETS_DIR;
        desc.featureFlags = kFeatureInterop;
        desc.requiredCapabilities = c.required;
        EXPECT_FALSE(mServer->startup(desc));
        const std::string reason = startup_refusal::reason();
        EXPECT_EQ(reason.rfind("The device ", 0), 0u) << reason;
        EXPECT_TRUE(reason.ends_with(c.reason)) << reason;
        EXPECT_EQ(mLog->count(reason), 1u) << mLog->dump();
        EXPECT_FALSE(ShaderLibrary::has_instance());
        EXPECT_FALSE(AssetDB::has_instance());
        EXPECT_EQ(renderer().device(), nullptr);
        mServer->shutdown();
        EXPECT_EQ(mLog->count("Singleton not initialized."), 0u) << mLog->dump();
        EXPECT_EQ(GraphicsAPI::get_backend(), EGraphicsBackend::None);
    }
}

}  // namespace
}  // namespace vorn
