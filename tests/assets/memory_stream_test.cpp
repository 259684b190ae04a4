/*
 * Checks MemoryIStream, an input stream that reads a caller's byte range in place. One test
 * applies a table of seeks in sequence to its buffer. The other reads, tells, seeks and runs past
 * the end, including on an empty null range.
 */
#include <gtest/gtest.h>

#include <string>

#include "assets/memory_stream.h"

namespace vorn {
namespace {

TEST(MemoryStream, SeeksByTheTable) {
    const std::string bytes = "0123456789";
    struct Case {
        std::streamoff offset;
        std::ios_base::seekdir direction;
        std::streamoff result;  // -1: refused, the position stays
        std::streamoff position;
    };
    // Applied in order, each from the position the one before left.
    const Case cases[] = {
        {3, std::ios_base::beg, 3, 3},
        {2, std::ios_base::cur, 5, 5},
        {-1, std::ios_base::cur, 4, 4},
        {0, std::ios_base::cur, 4, 4},  // telling the position moves nothing
        {-2, std::ios_base::end, 8, 8},
        {0, std::ios_base::end, 10, 10},
        {11, std::ios_base::beg, -1, 10},
        {-11, std::ios_base::cur, -1, 10},
        {1, std::ios_base::end, -1, 10},
        {0, std::ios_base::beg, 0, 0},
    };
    MemoryIStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    for (const Case& c : cases) {
        std::streambuf* buffer = stream.rdbuf();
        // pubseekoff returns the new position or -1, and cursor minus data_begin shows where the
        // buffer really stands. After 0 from end leaves 10, the three out-of-range seeks (11 from
        // start, -11 from current, +1 from end) each return -1 and keep 10.
        EXPECT_EQ(std::streamoff(buffer->pubseekoff(c.offset, c.direction, std::ios_base::in)), c.result)
            << c.offset << " from " << int(c.direction);
        EXPECT_EQ(stream.cursor() - stream.data_begin(), c.position);
    }
    EXPECT_EQ(std::streamoff(stream.rdbuf()->pubseekpos(7)), 7);
    EXPECT_EQ(stream.get(), '7');
}

TEST(MemoryStream, ReadsInPlaceAndEndsAtTheEnd) {
    const std::string bytes = "abcdef";
    MemoryIStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // The stream points at the caller's bytes, so they must outlive it.
    EXPECT_EQ(static_cast<const void*>(stream.data_begin()), static_cast<const void*>(bytes.data()));
    char four[4];
    stream.read(four, 4);
    EXPECT_EQ(std::string(four, 4), "abcd");
    EXPECT_EQ(std::streamoff(stream.tellg()), 4);  // the bytes consumed
    stream.seekg(1);
    EXPECT_EQ(stream.get(), 'b');
    stream.seekg(0, std::ios_base::end);
    // Position 6 equals the size, so get returns eof and sets the eof bit.
    EXPECT_EQ(stream.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(stream.eof());

    // A null pointer with zero length is an empty range, not an error.
    MemoryIStream empty(nullptr, 0);
    EXPECT_EQ(empty.get(), std::char_traits<char>::eof());
}

}  // namespace
}  // namespace vorn
