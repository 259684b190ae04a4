#pragma once
// The two lookup textures of SMAA 1x, computed from their definition in
// shaders/shared/smaa_shared.h: the area texture (the coverage of a pixel by
// the revectorised silhouette of every run pattern) and the search texture
// (how far a run reaches into the last pair of pixels a search fetched).
// Plain arithmetic in double precision: the bytes are the same on every run
// and machine.

#include <cstdint>
#include <vector>

namespace vorn::smaa {

// The covered shares of a pixel at distances d1 and d2 from the ends of a
// run with crossing codes code1 and code2: own is the share of the pixel
// itself that the other side covers, other the share of its neighbour across
// the edge that the pixel's side covers.
struct Area {
    double own = 0.0;
    double other = 0.0;
};
Area run_area(uint32_t code1, uint32_t code2, uint32_t d1, uint32_t d2);

// kSmaaAreaSize^2 texels of three bytes (own, other, 0), rows from the top.
std::vector<uint8_t> area_texture();
// kSmaaSearchWidth x kSmaaSearchHeight bytes, rows from the top.
std::vector<uint8_t> search_texture();

}  // namespace vorn::smaa
