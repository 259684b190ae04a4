#pragma once
// Float texels narrowed to halves where halves hold them, for textures whose
// use is half-float anyway: an environment map's radiance maps are RGBA16F,
// so its source need not be held, uploaded and sampled as floats. A Radiance
// HDR sky decodes to float RGBA (16 bytes a texel); its values have 8-bit
// mantissas and fit halves unless they pass 65504 or fall below the
// smallest half, 2^-24.

#include "assets/texture_asset.h"

namespace vorn {

// Rewrites an RGBA32_Float texture in place as RGBA16_Float, its storage
// shrunk to the halves, when every value is finite and is 0 or lies within
// 2^-24 .. 65504 in magnitude (subnormal halves kept, rounding to nearest
// even). False, with the texture unchanged, for any other texture or value.
bool narrow_to_halves(TextureAsset* texture);

}  // namespace vorn
