#pragma once
// Built-in ids of the test shader library (test_library.cmake beside this
// file). Tests find the library in VORN_TEST_SHADER_LIBRARY_DIR and the plain
// SPIR-V files (<source name>.spv) in VORN_TEST_SHADER_DIR once they call
// vorn_use_shaders for the targets vorn_test_shader_library and
// vorn_test_shaders.

#include <cstdint>

namespace vorn::test {

enum ETestShader : uint32_t {
    kTestShaderFillBuffer = 0,
    kTestShaderFillBufferPush = 1,
    kTestShaderTriangleVertex = 2,
    kTestShaderTriangleFragment = 3,
    kTestShaderRayGeneration = 4,
    kTestShaderMiss = 5,
    kTestShaderClosestHit = 6,
    kTestShaderRayQuery = 7,
    kTestShaderReflectionCases = 8,
    // The same build as kTestShaderFillBuffer.
    kTestShaderFillBufferAgain = 112,
};

}  // namespace vorn::test
