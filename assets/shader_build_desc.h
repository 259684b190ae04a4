#pragma once
// What one shader of the library is built from, and the hash that names it.
//
// A shader's uuid is a hash of its build description, so the same GLSL file
// compiled with the same entry point, defines and stage always lands on the
// same uuid, and two built-in ids that ask for the same build share one
// source. Only the fields that make a different program take part: where the
// compiler looks for headers, or when the file was last touched, do not.

#include <cstdint>

#include "core/allocator.h"
#include "core/string.h"
#include "core/vector.h"

namespace vorn {

// The pipeline stage a shader is compiled for; one byte in ShaderBuildDesc.
enum class EShaderStage : uint8_t {
    Vertex = 0,
    Fragment = 1,
    Compute = 2,
    RayGeneration = 3,
    Miss = 4,
    ClosestHit = 5,
    AnyHit = 6,
    Intersection = 7,
};
inline constexpr uint32_t kShaderStageCount = 8;

// The stage's VkShaderStageFlagBits value (VERTEX 0x1 ... INTERSECTION 0x1000).
// The packer keeps it in ShaderSource::mValue, so a source says what it is
// without the library depending on Vulkan.
uint32_t shader_stage_flag(EShaderStage stage);
// The file extension glslc knows the stage by: "vert", "frag", "comp", "rgen",
// "rmiss", "rchit", "rahit", "rint".
const char* shader_stage_name(EShaderStage stage);
// The inverse of shader_stage_name; false for an unknown name.
bool shader_stage_from_name(const char* name, EShaderStage& out);

struct ShaderBuildDesc {
    using AllocatorAwareTag = void;

    explicit ShaderBuildDesc(Allocator* allocator)
        : mAllocator(allocator), mSourcePath(allocator), mEntryPoint(allocator), mIncludeDirectories(allocator), mDefines(allocator) {}

    Allocator* mAllocator;
    // Not hashed: editing a shader gives a new program under the same uuid.
    uint64_t mSourceTimestamp = 0;
    // The GLSL file. ShaderLibrary::compute_uuid makes it relative to the
    // library directory first, so uuids do not depend on where the tree is.
    String mSourcePath;
    String mEntryPoint;
    // Not hashed: where headers are found does not make another variant.
    Vector<String> mIncludeDirectories;
    // "NAME" or "NAME=VALUE", in the order given to the compiler.
    Vector<String> mDefines;
    EShaderStage mStage = EShaderStage::Compute;
};

// The uuid of a description taken as it is (ShaderLibrary::compute_uuid makes
// the source path relative first): MurmurHash64A of the source path and of the
// entry point (seed 0), the define count, MurmurHash64A of each define (seed
// 0xc70f6907) and the stage, folded left to right from 0 by
//   t = s + 0x9e3779b97f4a7c15;  s = t ^ (v + 0x9e3779b97f4a7c15 + (t << 6) + (t >> 2))
uint64_t shader_description_hash(const ShaderBuildDesc& desc);

}  // namespace vorn
