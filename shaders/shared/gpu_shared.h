// The one place C++ and GLSL share GPU record layouts.
//
// A record the CPU writes and a shader reads (a constant buffer, the element
// of a storage buffer) is declared once, in a header that includes this one,
// and compiled by both languages: C++ includes it from the repository root as
// usual, and the shader build puts the repository root on glslc's include path,
// so GLSL writes the same line:
//
//   #ifndef VORN_EXAMPLE_RECORDS_H
//   #define VORN_EXAMPLE_RECORDS_H
//   #include "shaders/shared/gpu_shared.h"
//   VORN_GPU_NAMESPACE_BEGIN
//   struct ExampleRecord {
//       float4 colour;
//       uint count;
//       uint padding[3];
//   };
//   VORN_GPU_ASSERT_SIZE(ExampleRecord, 32);
//   VORN_GPU_NAMESPACE_END
//   #endif
//
// In C++ the records live in namespace vorn::gpu and the size checks are
// static_asserts; in GLSL the check becomes the constant vorn_size_of_<type>.
//
// Shared maths is written the same way: VORN_GPU_CONSTANT(uint, kName) = 4u;
// and VORN_GPU_FUNCTION uint name(uint a) { ... } compile as inline C++ in
// vorn::gpu and as plain GLSL. Keep such code to what both languages read
// alike: scalar and vector arithmetic through the aliases, functional casts
// (float(x), uint(x)), and no overloads GLSL lacks.
//
// Layout rules, so that the C++ struct and the GLSL block agree byte for byte
// (std140 for constant buffers, std430 for storage buffers):
// - members are uint, float, float2, float4, uint2, uint4 and float4x4, and
//   arrays of them; no float3, uint3 or bool (a GLSL vec3 aligns to 16 bytes,
//   the C++ float3 to 4; a GLSL bool is 4 bytes);
// - storage-buffer records may also hold half (the bits of an IEEE binary16:
//   uint16_t in C++, float16_t in GLSL, which needs 16-bit storage; a header
//   that uses it enables GL_EXT_shader_16bit_storage) and uint64 (uint64_t in
//   C++, a uvec2 of low and high word in GLSL) on a multiple of 8;
// - float4, uint4 and float4x4 members start on a multiple of 16 bytes,
//   float2 and uint2 on a multiple of 8; pad with explicit uint members;
// - a record used as an array element is padded to a multiple of 16 bytes,
//   unless it lives only in storage buffers and holds no 16-byte member:
//   std430 then strides it by its size rounded to its largest member's
//   alignment;
// - arrays inside constant buffers hold only float4, uint4 or float4x4
//   (std140 rounds every array stride up to 16);
// - float4x4 is row-major in C++ and applied as p' = p * M there. GLSL reads
//   the same bytes as a column-major mat4, so the same transform is M * p.
//
// Records that std430 cannot express (a stride that is no multiple of the
// record's alignment, halves or bytes packed at odd offsets) follow the word
// rule instead: the word offset of each field is a VORN_GPU_CONSTANT, the C++
// struct is declared in the header's C++ branch with every offset checked
// against its constant (VORN_GPU_ASSERT_OFFSET(T, m, 4 * kConstant)), and the
// GLSL branch decodes a record from a buffer declared as uint words, through
// an accessor macro the shader defines before including the header
// (scene_records.h shows the pattern).

#ifndef VORN_SHADERS_SHARED_GPU_SHARED_H
#define VORN_SHADERS_SHARED_GPU_SHARED_H

#ifdef __cplusplus

#include <cstddef>
#include <cstdint>

#include "core/math_types.h"

namespace vorn::gpu {
using uint = uint32_t;
using half = uint16_t;
using uint64 = uint64_t;
using vorn::float2;
using vorn::float4;
using vorn::float4x4;
using vorn::uint2;
using vorn::uint4;
}  // namespace vorn::gpu

#define VORN_GPU_NAMESPACE_BEGIN namespace vorn::gpu {
#define VORN_GPU_NAMESPACE_END }
#define VORN_GPU_ASSERT_SIZE(type, bytes) static_assert(sizeof(type) == (bytes), #type " must be " #bytes " bytes, as the shaders see it")
#define VORN_GPU_ASSERT_OFFSET(type, member, bytes) \
    static_assert(offsetof(type, member) == (bytes), #type "::" #member " must be at byte " #bytes ", as the shaders see it")
// Constants and functions both languages compile from one text.
#define VORN_GPU_CONSTANT(type, name) inline constexpr type name
#define VORN_GPU_FUNCTION inline

#else  // GLSL

#define float2 vec2
#define float3 vec3
#define float4 vec4
#define uint2 uvec2
#define uint3 uvec3
#define uint4 uvec4
#define float4x4 mat4
#define half float16_t
#define uint64 uvec2

#define VORN_GPU_NAMESPACE_BEGIN
#define VORN_GPU_NAMESPACE_END
#define VORN_GPU_ASSERT_SIZE(type, bytes) const uint vorn_size_of_##type = bytes
#define VORN_GPU_ASSERT_OFFSET(type, member, bytes)
#define VORN_GPU_CONSTANT(type, name) const type name
#define VORN_GPU_FUNCTION

// Resources are bound by name, as the pipelines reflect them from SPIR-V:
// - a storage buffer by the name of its block:
//       layout(set = 0, binding = 1) buffer _EntityBuffer { ... } entityBuffer;
// - an image, sampler or acceleration structure by the name of its variable:
//       layout(set = 0, binding = 2) uniform accelerationStructureEXT _RTAS;
// - a constant (uniform) buffer by the name of its block without the first
//   five characters. Declare every one with this macro, which puts "Block"
//   in front of the binding name:
//       layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_GlobalCB) { ... } globalCB;
//   is bound as "_GlobalCB".
#define VORN_CONSTANT_BUFFER(name) Block##name

#endif  // __cplusplus

#endif  // VORN_SHADERS_SHARED_GPU_SHARED_H
