#pragma once
// Deterministic mutations of seed files, for the standalone runner: the
// edits a careful adversary tries first on a file format. Each case applies
// one to four of them:
//   - a bit flipped, a byte set to a boundary value or to a delimiter of text
//     formats;
//   - a 16-, 32- or 64-bit field, either byte order, set to a boundary value
//     (0, 1, the top of its signed and unsigned range, the file's size);
//   - a 32-bit little-endian field grown (doubled, shifted, pushed to just
//     under 2^31 or all ones): lengths and counts that promise more than the
//     file holds;
//   - a number written in text replaced by an extreme one (-1, 2^32, 1e309,
//     NaN, a run of nines);
//   - the file cut short, a range erased or repeated, or a piece of another
//     seed spliced in.
// The generator is seeded per seed file, so every run makes the same cases.

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::fuzz {

class Mutator {
public:
    explicit Mutator(uint64_t seed) : mState(seed) {}

    // Replaces data with a mutation of it, never longer than maxSize; others
    // are the corpus's seeds, for splices. what receives a short description
    // of the edits ("flip@12 grow32@40").
    void mutate(std::vector<uint8_t>& data, const std::vector<std::vector<uint8_t>>& others, size_t maxSize,
                std::string& what);

    uint64_t next();
    // Uniform in [0, bound); 0 for a bound of 0.
    uint64_t below(uint64_t bound) { return bound == 0 ? 0 : next() % bound; }

private:
    void edit(std::vector<uint8_t>& data, const std::vector<std::vector<uint8_t>>& others, size_t maxSize,
              std::string& what);

    uint64_t mState;
};

// A stable 64-bit hash of a text (FNV-1a), for seeding per file name.
uint64_t hash_text(const std::string& text);

}  // namespace vorn::fuzz
