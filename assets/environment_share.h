#pragma once
// How one load's environment maps share the radiance-map texels the device
// convolves in a load (ELoadCount::EnvironmentTexels): each map asks for the
// width its image gives, and the widest are narrowed first until the maps
// fit together, so every map that can be built at 64 x 64 is built.

#include <cstdint>

namespace vorn {

// The width of the radiance map the image at path gives in this layout
// (kIblLayoutLongLat: its width; kIblLayoutColumn: its face width), read
// from its header; 0 when the header cannot be read or gives no map of at
// least 64.
uint32_t ibl_wanted_width(const char* path, uint32_t layout);

// The narrowest a map of this width is built: halved while it stays at
// least 64 wide (a 1000-wide map at 125).
uint32_t narrowest_map(uint32_t width);

// Shares texels among count maps that want these widths (0: not shared
// out): each map's level 0 is width x width, and while their sum passes
// texels the widest is halved (of equal ones the later in the list), down to
// its narrowest. When not all maps fit at their narrowest, the later ones
// get 0. widths receives the shares.
void share_environment_texels(const uint32_t* wanted, uint32_t count, uint64_t texels, uint32_t* widths);

}  // namespace vorn
