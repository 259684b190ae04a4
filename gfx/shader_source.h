#pragma once
// One precompiled shader program as pipelines are built from it. The shader
// library above fills these from its file; the graphics layer only reads
// them, so the record lives here, below both.

#include <cstdint>

#include "core/allocator.h"
#include "core/string.h"
#include "core/vector.h"

namespace vorn {

// ShaderSource::mValue of a source whose file data has not been read yet.
inline constexpr uint32_t kShaderSourceDefaultValue = 4;

// One shader program.
struct ShaderSource : AllocatorAware {
    explicit ShaderSource(Allocator* allocator) : AllocatorAware(allocator), mEntryPoint(allocator), mCode(allocator), mName(allocator) {}

    // Kept with the entry and written back unchanged; the library does not
    // interpret it. The packer stores the stage's VkShaderStageFlagBits there.
    uint32_t mValue = kShaderSourceDefaultValue;
    // Given to the pipeline stage; empty when the source has none.
    String mEntryPoint;
    // The SPIR-V module as bytes.
    Vector<uint8_t> mCode;
    // Debug name given to the pipeline object.
    String mName;
};

}  // namespace vorn
