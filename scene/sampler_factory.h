#pragma once
// Sampler names. A sampler asset is named by a short keyword phrase that alone
// defines it: "default_sampler" is the default linear repeating sampler,
// "linear_clamp_sampler" a linear sampler clamped to the edge. The name is cut
// into words at "_" (collection stops at the first empty word) and each word is
// applied from left to right; a later word overrides an earlier one of the same
// group.
//
//   "linear"                       linear filter (anisotropy limit kept)
//   "point", "nearest"             point filter
//   "aniso4", "aniso8", "aniso16"  anisotropic filter with that limit
//   "clamp"                        clamp to edge
//   "wrap", "repeat"               repeat
//   "mirror"                       mirrored repeat
//   "mirror-once"                  mirror once, then clamp to edge
//   "border"                       clamp to border
//   "sampler"                      nothing
//
// Any other word logs a warning and is skipped. The LOD range and the border
// colour cannot be changed through the name.

#include <cstdint>

#include "gfx/graphics_types.h"

namespace vorn {

// Resets desc to the defaults, then applies the name's words (null: no words).
void parse_sampler_name(const char* name, SamplerDesc& desc);

}  // namespace vorn
