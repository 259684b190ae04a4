// The fast path tracer's passes (built-in shaders 50-66 and 10-13): what the
// C++ that records them and the shaders agree on.
//
// Tiles. The image is cut into 8 x 8 pixel tiles, tile t = ty * tilesPerRow
// + tx covering pixels (8 tx .. 8 tx + 7, 8 ty .. 8 ty + 7). The tile buffer
// ("_TileBufferRW", "_TileBuffer", "_TileBuffeRW") holds two lists of up to
// tiles u32 tile numbers, at word 0 and at word tiles; the classification
// writes the first, and each signal step the list the next dispatch reads,
// so the two alternate.
//
// Dispatch arguments. Two buffers of four 12-byte records {x, y, z} and
// then four list lengths (from word kFptTileCountWord), reset by the
// argument initialisation to {0, 1, 1} and 0; record i of the current
// buffer drives indirect dispatch i, one group of 8 x 8 invocations per
// listed tile: the classification counts its tiles into length 0 of the
// first buffer, and the signal after dispatch i counts the tiles it keeps
// into length i + 1 of the other, which then becomes the current one. A
// tile's list entry is taken by incrementing the length; x follows it up
// to the most groups the device dispatches (the push constants' maxGroups),
// and past that the groups of a dispatch stride over the list, reading its
// length from the current buffer ("_IndirectDispatchArgs").
//
// Tile CDF ("_TileCDFBufferRW", "_EnvMapTileCDFBuffer"): 72 halves per tile,
// at tile * 72 by the tile's number: the inclusive CDF over the 64 cells of
// the environment's importance table (envmap_shared.h) reweighted by how
// much the tile's surfaces face each cell, then the weights' sum and
// reserved zeros. Cells keep a weight wherever the global table gives one,
// so sampling by the tile CDF reaches every direction the environment lights.
//
// Accumulation. Dispatch i of an indirect execution adds samplesPerDispatch
// samples to each pixel of its tiles; a tile listed for dispatch i was
// listed for every dispatch before it, so the colour image holds the mean
// of samplesPerDispatch x (i + 1) samples after it.

#ifndef VORN_SHADERS_SHARED_FAST_PATH_TRACER_SHARED_H
#define VORN_SHADERS_SHARED_FAST_PATH_TRACER_SHARED_H

#include "shaders/shared/gpu_maths.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(uint, kFptTileSize) = 8u;
VORN_GPU_CONSTANT(uint, kFptMaxPasses) = 4u;
VORN_GPU_CONSTANT(uint, kFptArgumentRecordBytes) = 12u;
VORN_GPU_CONSTANT(uint, kFptArgumentBufferBytes) = 64u;
VORN_GPU_CONSTANT(uint, kFptTileCountWord) = 12u;
VORN_GPU_CONSTANT(uint, kFptTileListBytesPerTile) = 8u;
VORN_GPU_CONSTANT(uint, kFptTileCdfHalves) = 72u;
VORN_GPU_CONSTANT(uint, kFptTileCdfBytes) = 144u;
VORN_GPU_CONSTANT(uint, kFptTileCdfSum) = 64u;
// Stores into the colour image per frame: one per indirect dispatch, then
// the direct light's (the salt of their rounding, packed_float_shared.h).
VORN_GPU_CONSTANT(uint, kFptStoresPerFrame) = 5u;

// The push block of the indirect lighting and signal pipelines (the first
// 32 bytes of the 64).
struct FptPassConstants {
    uint pass;
    uint firstListOffset;   // where the dispatch's tile list starts, in words
    uint tilesPerRow;
    uint samplesPerDispatch;
    uint secondListOffset;  // where the signal writes the next list
    uint sampleCount;       // MSAA samples of the visibility images
    uint maxGroups;         // the device's groups along x at most
    uint passes;            // indirect dispatches of the frame
};
VORN_GPU_ASSERT_SIZE(FptPassConstants, 32);

// The push block of the classification: MSAA samples of the visibility
// image, and the device's groups along x at most.
struct FptClassifyConstants {
    uint sampleCount;
    uint maxGroups;
};

// Random numbers. Frame f's indirect dispatches trace the blue-noise samples
// (ldbn_shared.h) from f x passes x samplesPerDispatch on, one block of
// samplesPerDispatch for each dispatch, so that a tile every dispatch
// reaches walks the sequence without a gap, frame after frame. The sequence
// is in radical-inverse order: samples a fixed stride apart hold one share
// of its points, always the same one, and a pixel sampled at such a stride
// never meets most of its directions however long it is traced. So the
// block each dispatch takes turns from frame to frame, by the count of one
// bits in the frame's number: a tile the signal stops after its first
// dispatch still draws from every part of the sequence.
VORN_GPU_FUNCTION uint fpt_sample_index(uint frame, uint passes, uint pass, uint samplesPerDispatch, uint path) {
    uint block = (pass + uint(bitCount(frame))) % passes;
    return (frame * passes + block) * samplesPerDispatch + path;
}

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_FAST_PATH_TRACER_SHARED_H
