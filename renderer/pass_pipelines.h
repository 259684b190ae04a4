#pragma once
// What every render pass does the same way: pipelines made from the shader
// library by built-in id, the pipeline state they start from, and the size
// of per-pixel dispatches.
//
// A pass keeps a null handle for a pipeline it could not make (no shader
// library, an id without a shader) and still records: the graphics layer
// reports each command on a null pipeline and skips it. A pipeline the
// device refused is kept as the graphics layer made it, with the reason;
// what needs the pass asks it first (refusal) and draws nothing without it.

#include <cstdint>
#include <cstring>

#include "gfx/graphics_pipeline_desc.h"
#include "gfx/graphics_types.h"
#include "gfx/pipeline_refusal.h"

namespace vorn {

class ShaderLibrary;

// The library, or null after "Singleton not initialized.".
ShaderLibrary* pass_shader_library();

// Null when the library is null or the id has no shader (the library says
// which); otherwise what the graphics layer made of the source.
ComputeShader* create_pass_compute_shader(GraphicsDevice* device, const ShaderLibrary* library, uint32_t id);
GraphicsPipeline* create_pass_graphics_pipeline(GraphicsDevice* device, const ShaderLibrary* library,
                                                const GraphicsPipelineDesc& desc, uint32_t vertexId, uint32_t fragmentId);

// The state every pass pipeline starts from: one colour target, no depth or
// stencil test (stencil compare always, masks 255), no blending (one, zero,
// add), back faces culled, triangle lists.
GraphicsPipelineDesc pass_pipeline_desc();

// Per-pixel compute work runs in 8 x 8 groups: the groups along one side.
inline constexpr uint32_t kPassGroupSize = 8;
constexpr uint32_t pass_groups(uint32_t pixels) { return (pixels + kPassGroupSize - 1) / kPassGroupSize; }

// Push constants are always one block of this size, zero past the fields a
// pass sets.
inline constexpr uint32_t kPassPushConstantBytes = 64;

// A push record as the whole block the graphics layer reads, zero past it.
struct PushBlock {
    uint32_t words[kPassPushConstantBytes / 4] = {};
};
template <class Record>
PushBlock push_block(const Record& record) {
    static_assert(sizeof(Record) <= kPassPushConstantBytes);
    PushBlock block;
    std::memcpy(block.words, &record, sizeof(Record));
    return block;
}

}  // namespace vorn
