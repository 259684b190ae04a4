#pragma once
// GPU tests of the texture processor: a device with the validation layer
// (tests/gfx/gpu_test.h), the engine's shader library as the build wrote it,
// and the TextureProcessor singleton started on the device with the built
// resources directory. On a device that refuses the passes' shaders (a
// smaller one, tools/run-device-profile) a test checks that the refusal
// names what the device lacks, and ends there.

#include <vector>

#include "assets/shader_library.h"
#include "assets/texture_processor.h"
#include "core/memory_globals.h"
#include "tests/gfx/gpu_test.h"

namespace vorn::test {

class TextureProcessorGpuTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (HasFatalFailure()) return;
        ShaderLibrary* library = ShaderLibrary::create_instance(allocator());
        library->set_directory(VORN_BUILT_ASSETS_DIR);
        ASSERT_TRUE(library->load()) << mLog->dump();
        TextureProcessor::create_instance(allocator());
        if (start_in_set_up()) {
            processor().startup(mDevice, VORN_BUILT_ASSETS_DIR);
            ASSERT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
            if (const char* refusal = processor().environment_refusal()) {
                ASSERT_TRUE(names_what_the_device_lacks(refusal)) << refusal;
                GTEST_SKIP() << "the device refuses environment maps: " << refusal;
            }
            ASSERT_EQ(mLog->error_count(), 0u) << mLog->dump();
        }
    }
    void TearDown() override {
        for (TextureAsset* texture : mHeld) destroy_texture_asset(texture);
        mHeld.clear();
        if (TextureProcessor::has_instance()) TextureProcessor::destroy_instance();
        if (ShaderLibrary::has_instance()) ShaderLibrary::destroy_instance();
        GpuTest::TearDown();
    }

    virtual bool start_in_set_up() const { return true; }

    Allocator* allocator() { return memory_globals::get_system_allocator(); }
    TextureProcessor& processor() { return *TextureProcessor::get_instance(); }
    // Destroyed at tear-down.
    TextureAsset* hold(TextureAsset* texture) {
        mHeld.push_back(texture);
        return texture;
    }

    std::vector<TextureAsset*> mHeld;
};

}  // namespace vorn::test
