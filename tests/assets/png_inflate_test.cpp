#include <gtest/gtest.h>
#include <stb_image.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "assets/image_decode.h"
#include "assets/image_stb.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

// Varied enough that every deflate level makes literals, matches and
// dynamic blocks of it.
Bytes sample_bytes(size_t count) {
    Bytes bytes(count);
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = (i / 64) % 3 == 0 ? uint8_t(i / 64) : uint8_t(state >> 28);
    }
    return bytes;
}

Bytes zlib_stream(const Bytes& raw, int level) {
    uLongf length = compressBound(uLong(raw.size()));
    Bytes out(length);
    EXPECT_EQ(compress2(out.data(), &length, raw.data(), uLong(raw.size()), level), Z_OK);
    out.resize(length);
    return out;
}

struct Inflated {
    bool ok = false;
    Bytes bytes;
    std::string reason;
};

Inflated inflate_with_stb_entry(const Bytes& stream, int guess, bool header) {
    set_image_failure_reason(nullptr);
    int length = -1;
    char* out = stbi_zlib_decode_malloc_guesssize_headerflag(reinterpret_cast<const char*>(stream.data()),
                                                             int(stream.size()), guess, &length, header ? 1 : 0);
    Inflated result;
    result.reason = image_failure_reason();
    if (out == nullptr) return result;
    result.ok = true;
    result.bytes.assign(out, out + length);
    image_free(out);
    return result;
}

TEST(PngInflate, StreamsOfEveryLevelInflateWhateverTheGuess) {
    const Bytes raw = sample_bytes(300000);
    struct Case {
        int level;
        int guess;
    };
    // Stored, fast and best; a guess far short (the block doubles many
    // times), exact, and past the end.
    for (const Case c : {Case{0, 100}, Case{1, 300000}, Case{9, 1}, Case{6, 1000000}}) {
        const Inflated inflated = inflate_with_stb_entry(zlib_stream(raw, c.level), c.guess, true);
        ASSERT_TRUE(inflated.ok) << "level " << c.level << " guess " << c.guess << ": " << inflated.reason;
        EXPECT_EQ(inflated.bytes, raw) << "level " << c.level << " guess " << c.guess;
    }
}

TEST(PngInflate, WhatStbImageNeverReadsIsNotReadHere) {
    const Bytes raw = sample_bytes(5000);
    Bytes stream = zlib_stream(raw, 9);
    // A wrong checksum, and bytes after the last block.
    stream[stream.size() - 1] ^= 0xFF;
    stream.insert(stream.end(), {1, 2, 3, 4});
    Inflated inflated = inflate_with_stb_entry(stream, 5000, true);
    ASSERT_TRUE(inflated.ok) << inflated.reason;
    EXPECT_EQ(inflated.bytes, raw);
    // Without the header (an iPhone PNG's raw deflate).
    const Bytes raw_deflate(stream.begin() + 2, stream.end());
    inflated = inflate_with_stb_entry(raw_deflate, 64, false);
    ASSERT_TRUE(inflated.ok) << inflated.reason;
    EXPECT_EQ(inflated.bytes, raw);
}

TEST(PngInflate, BrokenStreamsAreRefusedWithStbImagesReasons) {
    const Bytes good = zlib_stream(sample_bytes(20000), 9);
    struct Case {
        const char* what;
        Bytes stream;
        const char* reason;
    };
    Bytes badCheck = good;
    badCheck[1] ^= 1;
    Bytes truncated(good.begin(), good.begin() + long(good.size() / 2));
    const Case cases[] = {
        {"header alone", Bytes(good.begin(), good.begin() + 2), "bad zlib header"},
        {"check bits wrong", badCheck, "bad zlib header"},
        // 0x78 0xBB: check bits right, a preset dictionary asked for.
        {"preset dictionary", {0x78, 0xBB, 0, 0, 0, 0, 0x03, 0x00}, "no preset dict"},
        // 0x79 0x56: check bits right, compression method 9.
        {"not deflate", {0x79, 0x56, 0x03, 0x00}, "bad compression"},
        {"cut in half", truncated, "unexpected end"},
        // The last block of the reserved type 3.
        {"reserved block type", {0x78, 0x9C, 0x07, 0x00}, "bad zlib data"},
    };
    for (const Case& c : cases) {
        const Inflated inflated = inflate_with_stb_entry(c.stream, 20000, true);
        EXPECT_FALSE(inflated.ok) << c.what;
        EXPECT_EQ(inflated.reason, c.reason) << c.what;
    }
}

TEST(PngInflate, AStreamPastTheRequestLimitIsOutOfMemory) {
    const Bytes stream = zlib_stream(Bytes(1 << 20, 0), 9);
    {
        // The guess is taken; the first doubling past the limit is refused.
        ImageRequestLimit limit(600000);
        const Inflated inflated = inflate_with_stb_entry(stream, 500000, true);
        EXPECT_FALSE(inflated.ok);
        EXPECT_EQ(inflated.reason, "outofmem");
    }
    const Inflated inflated = inflate_with_stb_entry(stream, 500000, true);
    ASSERT_TRUE(inflated.ok) << inflated.reason;
    EXPECT_EQ(inflated.bytes.size(), size_t(1) << 20);
}

}  // namespace
}  // namespace vorn
