#pragma once
// Key sets that defeat a hash table's first growth: 27 keys that fill a
// 19-bucket table exactly (every bucket slot and all 8 spill slots) while
// every one of them lands in the same bucket of 39. A table that rehashed to
// 39 buckets with its usual 15 spill slots could not place them.

#include <cstdint>
#include <vector>

namespace vorn::test {

// The first candidate indices (0, 1, 2, ...) forming such a set, given each
// candidate's bucket hash (the value the table takes modulo its bucket count),
// in an order that fills every bucket before the spill area: a table grows as
// soon as its spill area is used up, whatever bucket the next key falls in.
template <class BucketHash>
std::vector<uint32_t> crowding_first_growth(BucketHash bucketHash) {
    constexpr uint32_t kSmall = 19, kLarge = 39, kSpill = 8;
    std::vector<uint32_t> heads, spilled;
    bool bucketTaken[kSmall] = {};
    uint64_t shared = 0;
    for (uint32_t i = 0; heads.size() < kSmall || spilled.size() < kSpill; ++i) {
        const uint64_t h = bucketHash(i);
        if (i == 0) shared = h % kLarge;
        if (h % kLarge != shared) continue;
        bool& taken = bucketTaken[h % kSmall];
        if (!taken) {
            taken = true;
            heads.push_back(i);
        } else if (spilled.size() < kSpill) {
            spilled.push_back(i);
        }
    }
    heads.insert(heads.end(), spilled.begin(), spilled.end());
    return heads;
}

}  // namespace vorn::test
