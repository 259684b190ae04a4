// The CPU half of the blue-noise sampler: loading the tables and forming a
// sample from them.

#include <cmath>
#include <cstring>
#include <random>

#include "assets/ldbn.h"
#include "assets/file_caps.h"
#include "assets/scratch_scope.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/string.h"

namespace vorn {

// Entry t names the table for 2^t samples per pixel, the same index that spp_to_table_index
// returns.
const char* const kLdbnKeyFiles[gpu::kLdbnTableCount] = {
    "/noise/scrambling_key_1spp.bin",  "/noise/scrambling_key_2spp.bin",  "/noise/scrambling_key_4spp.bin",
    "/noise/scrambling_key_8spp.bin",  "/noise/scrambling_key_16spp.bin", "/noise/scrambling_key_32spp.bin",
    "/noise/scrambling_key_64spp.bin", "/noise/scrambling_key_128spp.bin", "/noise/scrambling_key_256spp.bin",
};

// The size check after resizing catches an allocator that refused. The tables then stay at
// whatever size they reached, and both upload and sample's bounds assertions see that size.
void LDBN::load_tables(const char* resourcesDirectory) {
    mRank1.resize(gpu::kLdbnRank1Count);
    mScramblingKeys.resize(gpu::kLdbnKeysPerTable * gpu::kLdbnTableCount);
    mOffsets.resize(gpu::kLdbnOffsetCount);
    if (mRank1.size() != gpu::kLdbnRank1Count || mScramblingKeys.size() != gpu::kLdbnKeysPerTable * gpu::kLdbnTableCount ||
        mOffsets.size() != gpu::kLdbnOffsetCount)
        return;  // the allocator refused; reported by the vectors

    // The offsets must be the same on every run and every machine: MT19937 is
    // specified to the bit, unlike the standard distributions over it.
    std::mt19937 generator(kLdbnOffsetSeed);
    // The offsets are filled before any file is read, so they do not depend on whether the files
    // load. Each generator() call yields 32 bits, which fit uint32_t whole.
    for (uint32_t& offset : mOffsets) offset = uint32_t(generator());

    load_table(resourcesDirectory, kLdbnRank1File, mRank1.data(), kLdbnRank1Bytes);
    // Key table t lands at entry t * 32768, so the nine 131072-byte files fill the vector back to
    // back.
    for (uint32_t t = 0; t < gpu::kLdbnTableCount; ++t)
        load_table(resourcesDirectory, kLdbnKeyFiles[t], mScramblingKeys.data() + t * gpu::kLdbnKeysPerTable, kLdbnKeyTableBytes);
}

void LDBN::load_table(const char* resourcesDirectory, const char* fileName, void* destination, uint32_t byteCount) {
    // The path and the file's bytes both live on the scratch allocator for this call only.
    ScratchScope scratch(mAllocator);
    String path(scratch.allocator, resourcesDirectory != nullptr ? resourcesDirectory : "");
    path.append(fileName);

    AssetData file;
    const EFileStatus status = read_whole_file(path.c_str(), file, scratch.allocator, kNoiseTableFileCap.bytes);
    uint32_t copied = 0;
    // An Empty file takes the else branch. It copies nothing, asserts on the size mismatch, and is
    // zero-filled below.
    if (status != EFileStatus::Ok && status != EFileStatus::Empty) {
        VORN_ASSERT_FAIL("Failed to load ldbn data.");
    } else {
        if (file.mBuff.size != byteCount) VORN_ASSERT_FAIL("LDBN: buffer had the wrong size %s.", fileName);
        // A short file fills only its own length: a 100000-byte rank-1 file leaves 63840 bytes for
        // the memset below. A long file is cut off at byteCount.
        copied = file.mBuff.size < byteCount ? file.mBuff.size : byteCount;
        if (copied > 0) std::memcpy(destination, file.mBuff.data, copied);
    }
    // The zero fill runs on every path, including a missing file with copied = 0, so the table
    // never keeps earlier contents.
    std::memset(static_cast<uint8_t*>(destination) + copied, 0, byteCount - copied);
    scratch.allocator->deallocate(file.mBuff.data);
}

// The search picks the nearest power of two, with ties going to the smaller one. A count of 3
// picks 2 (index 1), 6 picks 4 (index 2), 1000 picks 256 (index 8).
uint32_t LDBN::spp_to_table_index(int32_t sampleCount) {
    if (sampleCount <= 0) return 0;
    uint32_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (uint32_t k = 0; k < gpu::kLdbnTableCount; ++k) {
        const int64_t distance = std::llabs(int64_t(sampleCount) - (int64_t(1) << k));
        // Strictly closer only: a tie keeps the smaller power.
        if (distance < bestDistance) {
            best = k;
            bestDistance = distance;
        }
    }
    return best;
}

float LDBN::sample(int32_t sampleCount, uint32_t x, uint32_t y, uint32_t sampleIndex, uint32_t dimension) const {
    const uint32_t table = spp_to_table_index(sampleCount);
    const uint32_t e = gpu::ldbn_offset_index(dimension);
    const uint32_t rank1 = gpu::ldbn_rank1_index(sampleIndex, dimension);
    // Offsets e and e + 1 are both read, so the check needs e + 1 inside the table. It returns 0
    // rather than reading past it.
    if (!VORN_ASSERT_TEXT(e + 1 < mOffsets.mSize && rank1 < mRank1.mSize, "i < mSize")) return 0.0f;
    const uint32_t key = table * gpu::kLdbnKeysPerTable + gpu::ldbn_key_index(x, y, dimension, mOffsets.mData[e], mOffsets.mData[e + 1]);
    if (!VORN_ASSERT_TEXT(key < mScramblingKeys.mSize, "i < mSize")) return 0.0f;
    // fmod wraps the unwrapped value back into [0, 1).
    return std::fmod(gpu::ldbn_unwrapped(mScramblingKeys.mData[key], mRank1.mData[rank1]), 1.0f);
}

}  // namespace vorn
