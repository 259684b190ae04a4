#pragma once
// A rendering scene started on the test device, and the pieces of scene
// descriptions the rendering-scene tests build their files from.

#include "core/memory_globals.h"
#include "core/quaternion.h"
#include "renderer/rendering_scene.h"
#include "tests/renderer/scene_gpu_fixture.h"

namespace vorn::test {

inline InstanceAsset primitive_instance(EPrimitiveType type, float3 position, quaternion rotation = {},
                                        float3 scale = {1.0f, 1.0f, 1.0f}) {
    InstanceAsset instance;
    instance.type = EInstanceType::Primitive;
    instance.primitive().type = type;
    instance.position = position;
    instance.rotation = rotation;
    instance.scale = scale;
    return instance;
}

inline InstanceAsset deformable_instance(uint32_t vertices, uint32_t triangles, float3 position = {}) {
    InstanceAsset instance;
    instance.type = EInstanceType::DynamicMesh;
    instance.dynamicMesh().numVertices = vertices;
    instance.dynamicMesh().numTriangles = triangles;
    instance.position = position;
    return instance;
}

class RenderingSceneTest : public SceneGpuTest {
protected:
    void SetUp() override {
        SceneGpuTest::SetUp();
        if (HasFatalFailure()) return;
        mScene = make_new<RenderingScene>(allocator(), allocator());
        mScene->init(mDevice);
        ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
    }
    void TearDown() override {
        if (mScene != nullptr) {
            mScene->shutdown();
            make_delete(allocator(), mScene);
        }
        SceneGpuTest::TearDown();
    }

    // A scene load: clear, build, upload.
    void load(const SceneInstance& scene) {
        mScene->clear();
        mScene->build(scene);
        mScene->upload(mQueue, mCommands);
    }
    // Records a step, submits it and waits.
    template <class Step>
    void run(Step&& step) {
        cmdb_reset(mCommands);
        step(mCommands);
        cmdb_close(mCommands);
        submit_and_wait(mCommands);
    }

    RenderingScene* mScene = nullptr;
};

}  // namespace vorn::test
