// Random numbers of the path tracers: the blue-noise sampler
// (ldbn_shared.h) of the camera's sample count, bound as "_Rank1Buffer",
// "_ScramblingKeyBuffer" and "_LDBNOffsetBuffer" at bindings 10-12.

#include "shaders/shared/ldbn_shared.h"

float pt_random(uvec2 pixel, uint sampleIndex, uint dimension) { return ldbn_sample(pixel.x, pixel.y, sampleIndex, dimension); }
