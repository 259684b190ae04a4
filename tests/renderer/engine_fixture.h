#pragma once
// Tests of the engine end to end: a rendering server started on the
// machine's driver with the validation layer (which tests/gfx/gpu_test.cpp
// turns on for the process), the shader library and blue-noise tables the
// build wrote as its resources directory, scene files written in a
// directory of the test's own, and read-back of what the frames left in
// "ColorRT". A test fails on any validation error and on the device's leak
// report.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "renderer/rendering_server.h"
#include "tests/gfx/gpu_test.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {

struct Rgba8 {
    uint8_t r, g, b, a;
};

// A JSON instance of a primitive with a uuid and a name.
std::string primitive_json(const char* type, float3 position, float3 scale, uint64_t uuid, const char* name);
// A camera at a position looking along its rotation, with a resolution.
std::string camera_json(float3 position, quaternion rotation, uint32_t width, uint32_t height, const char* extra = "");

class EngineTest : public ::testing::Test {
protected:
    static constexpr uint32_t kViewport = 64;

    void SetUp() override;
    void TearDown() override;

    // The server with the given feature flags on a viewport; false when it
    // did not start.
    bool start(uint32_t features = kFeatureInterop, uint32_t width = kViewport, uint32_t height = kViewport);
    // A scene file of the given instances, cameras and lights in the test's
    // directory, loaded; fails the test when it did not load.
    void load(const std::string& instances, const std::string& cameras = "", const std::string& extra = "");
    // The same, answering whether it loaded.
    bool try_load(const std::string& instances, const std::string& cameras = "", const std::string& extra = "");
    std::string write(const std::string& name, const std::string& text) { return mDir.write(name, text); }

    // Every texel of "ColorRT", four bytes each, rows top first.
    std::vector<Rgba8> read_color_target();
    std::vector<uint8_t> read_buffer(GraphicsBuffer* buffer, uint64_t size, uint64_t offset = 0);
    Rgba8 texel(const std::vector<Rgba8>& image, uint32_t x, uint32_t y) const { return image[y * mWidth + x]; }
    // Texels whose red channel is above half: where a white surface shows.
    uint32_t lit_texels(const std::vector<Rgba8>& image, uint32_t x0 = 0, uint32_t y0 = 0, uint32_t x1 = ~0u, uint32_t y1 = ~0u) const;

    // Errors the engine logged; the validation layer's are judged at
    // tear-down, with the allowed ones left out.
    size_t engine_errors() const;

    Renderer& renderer() { return mServer->renderer(); }
    GraphicsDevice* device() { return mServer->device(); }
    static Allocator* allocator();
    uint64_t intern(const char* text);

    // The string cache keeps names for the process; apart, it leaves the
    // memory globals' count to what the engine holds.
    CountingAllocator mStringAllocator;
    std::unique_ptr<CaptureLogger> mLog;
    TempDir mDir;
    RenderingServer* mServer = nullptr;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mScenesWritten = 0;
    bool mExpectLeakReport = false;
};

}  // namespace vorn::test
