#pragma once
// Whether a group of pipelines can run, and if not why: what needs several
// pipelines (a render mode, an asset's passes) asks with first_refusal and
// refuses with the reason of the first one the device refused.

#include <cstddef>
#include <cstdint>

#include "gfx/graphics_api.h"

namespace vorn {

// Room for a refusal kept outside the graphics layer (which keeps the
// others with their pipelines).
inline constexpr uint32_t kRefusalTextLength = 320;

namespace detail {
inline const char* refusal_of(const ComputeShader* pipeline) { return get_pipeline_refusal(pipeline); }
inline const char* refusal_of(const GraphicsPipeline* pipeline) { return get_pipeline_refusal(pipeline); }
inline const char* refusal_of(const RtPipeline* pipeline) { return get_pipeline_refusal(pipeline); }
// A reason already found, or none (null).
inline const char* refusal_of(const char* reason) { return reason; }
template <class Item, size_t N>
const char* refusal_of(const Item (&items)[N]) {
    for (const Item& item : items)
        if (const char* reason = refusal_of(item)) return reason;
    return nullptr;
}
}  // namespace detail

// Why the first of these that cannot run was refused (pipelines, arrays of
// them, or reasons other passes gave); null when every one can run.
template <class... Items>
const char* first_refusal(const Items&... items) {
    const char* reason = nullptr;
    ((reason = reason != nullptr ? reason : detail::refusal_of(items)), ...);
    return reason;
}

}  // namespace vorn
