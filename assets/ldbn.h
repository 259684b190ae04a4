#pragma once
// The tables of the low-discrepancy blue-noise sampler: a rank-1 lattice
// sequence, nine scrambling-key tiles (one per power-of-two sample count from
// 1 to 256) and 128 per-dimension tile offsets. They load from the resources
// directory's "noise/" files, stay on the CPU for LDBN::sample and are
// mirrored into GPU buffers the path tracers and the environment-map
// prefilter bind by name. How a value is formed is written once, for both
// sides, in shaders/shared/ldbn_shared.h.
//
// The CPU half (tables, sample) is in ldbn_tables.cpp and builds without the
// graphics layer; the buffers are in ldbn.cpp.

#include <cstdint>

#include "core/vector.h"
#include "gfx/graphics_types.h"
#include "shaders/shared/ldbn_shared.h"

namespace vorn {

inline constexpr uint32_t kLdbnRank1Bytes = gpu::kLdbnRank1Count * 4;            // 163840
inline constexpr uint32_t kLdbnKeyTableBytes = gpu::kLdbnKeysPerTable * 4;       // 131072
inline constexpr uint32_t kLdbnOffsetBytes = gpu::kLdbnOffsetCount * 4;          // 512
inline constexpr uint32_t kLdbnKeyBytes = kLdbnKeyTableBytes * gpu::kLdbnTableCount;  // 1179648
inline constexpr uint32_t kLdbnOffsetSeed = 666;

// The files under the resources directory, each name with its leading '/'.
inline constexpr const char* kLdbnRank1File = "/noise/rank1_sequence.bin";
// Key table t is "/noise/scrambling_key_<2^t>spp.bin".
extern const char* const kLdbnKeyFiles[gpu::kLdbnTableCount];

class LDBN {
public:
    // Empty tables on the allocator, no device, no buffers.
    explicit LDBN(Allocator* allocator)
        : mAllocator(allocator), mRank1(allocator), mScramblingKeys(allocator), mOffsets(allocator) {}
    LDBN(const LDBN&) = delete;
    LDBN& operator=(const LDBN&) = delete;

    // Loads the tables (load_tables) and creates the eleven device-local
    // storage buffers; uploads nothing. Missing or short files leave zeros
    // where their data is missing and rendering goes on with degraded noise.
    void init(GraphicsDevice* device, const char* resourcesDirectory);
    // Copies every table into its buffer through one upload buffer, submits
    // and waits. Buffers that could not be created are skipped; false when
    // the upload buffer could not be made, so that nothing went up.
    bool upload(CommandQueue* queue, CommandBuffer* commandBuffer);
    // Destroys the buffers and forgets them; the CPU tables stay.
    void release_gpu_buffers();
    // Every one of the eleven buffers was created.
    bool has_gpu_buffers() const;

    // Bound as "_Rank1Buffer", "_LDBNOffsetBuffer" and "_ScramblingKeyBuffer".
    GraphicsBuffer* get_rank1_buffer() const { return mRank1Buffer; }
    GraphicsBuffer* get_offset_buffer() const { return mOffsetsBuffer; }
    // The key buffer of the table nearest to the sample count.
    GraphicsBuffer* get_scrambling_key_buffer(uint32_t samplesPerPixel) const;

    // The CPU half. load_tables sizes the tables (new entries zero), fills the
    // offsets from MT19937 seeded with 666 and reads the ten files.
    void load_tables(const char* resourcesDirectory);
    // One file into byteCount bytes at destination: its leading bytes, zeros
    // where it is shorter or missing. A missing or unreadable file logs
    // "Failed to load ldbn data.", one of another length "LDBN: buffer had the
    // wrong size %s."; both are assertions and loading goes on.
    void load_table(const char* resourcesDirectory, const char* fileName, void* destination, uint32_t byteCount);

    // The index k of the power of two 2^k (0..8) nearest to the count, ties to
    // the smaller one; 0 for counts of 0 or below.
    static uint32_t spp_to_table_index(int32_t sampleCount);
    // A value in [0, 1): see ldbn_shared.h. Tables that were never loaded
    // give 0 after an "i < mSize" assertion.
    float sample(int32_t sampleCount, uint32_t x, uint32_t y, uint32_t sampleIndex, uint32_t dimension) const;

    Allocator* mAllocator;
    GraphicsDevice* mDevice = nullptr;
    Vector<float> mRank1;
    // The nine tables back to back, table t at entry t * 32768.
    Vector<uint32_t> mScramblingKeys;
    Vector<uint32_t> mOffsets;
    GraphicsBuffer* mRank1Buffer = nullptr;
    GraphicsBuffer* mOffsetsBuffer = nullptr;
    GraphicsBuffer* mKeyBuffers[gpu::kLdbnTableCount] = {};
};

}  // namespace vorn
