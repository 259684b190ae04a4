// Damaged and hostile splat files: every reader comes back with a result and
// its one warning, never a crash, and gives back every byte it took.

#include <gtest/gtest.h>

#include <random>

#include "assets/gaussian_splat.h"
#include "core/memory_globals.h"
#include "tests/assets/asset_test_fixture.h"
#include "tests/assets/splat_fixtures.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

using test::PlySplat;

using Reader = bool (*)(const uint8_t*, uint32_t, GaussianFieldAsset&);

// Counts refusals in mFailures across every check, so each test can end by asserting that its
// damaged inputs were refused at least once rather than all read.
class HostileSplats : public test::AssetTest {
protected:
    // Runs the reader on bytes: it succeeds, or fails with an empty list and
    // exactly one warning under the tag.
    void check(Reader reader, const std::string& bytes, const char* tag, const std::string& what) {
        // Made before the reader runs and scoped to this one input, so the lines it holds are
        // exactly the warnings this call logged.
        test::CaptureLogger log;
        GaussianFieldAsset field(memory_globals::get_system_allocator());
        const bool read = reader(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), field);
        // A read that succeeds must be silent: even one warning alongside success fails the check.
        if (read) {
            EXPECT_EQ(log.lines.size(), 0u) << what << "\n" << log.dump();
            return;
        }
        EXPECT_EQ(field.splats.size(), 0u) << what;
        // ASSERT rather than EXPECT, since the tag check below indexes lines[0] and needs that
        // line to exist.
        ASSERT_EQ(log.lines.size(), 1u) << what << "\n" << log.dump();
        EXPECT_EQ(log.lines[0].tag, tag) << what;
        ++mFailures;
    }

    // Every truncation and a few thousand random byte changes.
    void attack(Reader reader, const std::string& file, const char* tag, const char* name) {
        // Lengths run from 0 to size - 1, so every proper prefix including the empty file is
        // tried; the whole file itself is not.
        for (size_t length = 0; length < file.size(); ++length)
            check(reader, file.substr(0, length), tag, std::string(name) + " cut at " + std::to_string(length));
        // Fixed seed, so a failing mutation round names the same bytes on every run.
        std::mt19937 random(1234);
        for (int round = 0; round < 3000; ++round) {
            std::string damaged = file;
            // One to four changes per round; a written byte may equal the one it replaces, so some
            // rounds leave the file as it was.
            const int changes = 1 + int(random() % 4);
            for (int c = 0; c < changes; ++c) damaged[random() % damaged.size()] = char(random());
            check(reader, damaged, tag, std::string(name) + " mutation " + std::to_string(round));
        }
    }

    uint32_t mFailures = 0;
};

// Two splats: the first all defaults, the second moved to (1, -2, 3) with nine rest coefficients
// of 0.5, which first_indices(9) writes as f_rest_0 to f_rest_8.
std::vector<PlySplat> some_splats() {
    std::vector<PlySplat> splats(2);
    splats[1].position = {1, -2, 3};
    splats[1].rest.assign(9, 0.5f);
    return splats;
}

TEST_F(HostileSplats, PlyFilesOfEveryFormat) {
    // The vertex element sits between a camera element of doubles and a face list element, so the
    // reader must step over elements on both sides of the splats.
    const test::PlyElementSpec faces{"face", {{"vertex_indices", "list uchar int"}}, {{3, 0, 1, 1}}};
    const test::PlyElementSpec camera{"camera", {{"fx", "double"}}, {{1.0}}};
    for (const char* format : {"binary_little_endian", "binary_big_endian", "ascii"}) {
        test::PlyElementSpec vertex = test::ply_splat_element(some_splats(), test::first_indices(9));
        vertex.columns.push_back({"labels", "list uchar short"});
        // List rows take their count first: the first splat gets two labels, 7 and 8, the second
        // an empty list.
        vertex.rows[0].insert(vertex.rows[0].end(), {2, 7, 8});
        vertex.rows[1].insert(vertex.rows[1].end(), {0});
        attack(parse_ply_splats, test::ply_bytes(format, {camera, vertex, faces}), "PLY Importer", format);
    }
    EXPECT_GT(mFailures, 0u);
}

TEST_F(HostileSplats, PlyCountsBeyondTheFile) {
    const std::string file = test::ply_bytes("binary_little_endian", {test::ply_splat_element(some_splats(), {})});
    auto with = [&](const std::string& from, const std::string& to) {
        std::string bytes = file;
        bytes.replace(bytes.find(from), from.size(), to);
        return bytes;
    };
    const std::string lists = test::ply_bytes(
        "binary_little_endian",
        {{"face", {{"vertex_indices", "list uint int"}}, {{1, 0}}}, test::ply_splat_element(some_splats(), {})});
    std::string hugeList = lists;
    // Adding 11, the length of end_header plus its newline, lands on the face element's first
    // byte, its uint list count; four 0xFF bytes make that 4294967295 items in little-endian
    // order.
    const size_t body = hugeList.find("end_header\n") + 11;
    hugeList[body] = hugeList[body + 1] = hugeList[body + 2] = hugeList[body + 3] = char(0xFF);
    const char* const kShort = "The ply importer didn't found all the expected data.";
    struct Case {
        std::string bytes;
        const char* message;
    };
    // More vertices than one splat buffer holds are refused from the header.
    const Case cases[] = {
        {with("element vertex 2", "element vertex 4294967295"),
         "Too many splats in PLY file: 4294967295 (at most 29826160 are read)."},
        {with("element vertex 2", "element vertex 29826161"),
         "Too many splats in PLY file: 29826161 (at most 29826160 are read)."},
        {with("element vertex 2", "element vertex 29826160"), kShort},
        {with("element vertex 2", "element vertex 99999999999999999999999"), kShort},
        {with("element vertex 2", "element vertex -1"), kShort},
        {hugeList, kShort},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        GaussianFieldAsset field(memory_globals::get_system_allocator());
        EXPECT_FALSE(parse_ply_splats(reinterpret_cast<const uint8_t*>(c.bytes.data()), uint32_t(c.bytes.size()), field));
        // Zero capacity shows no splat storage was reserved from the declared count before the
        // refusal.
        EXPECT_EQ(field.splats.capacity(), 0u);
        EXPECT_EQ(log.count(c.message), 1u) << log.dump();
    }
}

TEST_F(HostileSplats, SpzStreamsAndContents) {
    test::SpzSpec spec;
    spec.version = 3;
    spec.shDegree = 1;
    spec.points.resize(3);
    for (test::SpzPoint& point : spec.points) point.sh.assign(9, 200);
    const std::string content = test::spz_content(spec);
    attack(parse_spz_splats, test::gzip(content), "SPZ Importer", "spz stream");

    // Valid gzip around damaged content: the header's counts and fields.
    std::mt19937 random(99);
    for (int round = 0; round < 2000; ++round) {
        std::string damaged = content;
        const int changes = 1 + int(random() % 3);
        // Only the first 16 bytes, the SPZ header, are changed, and the result is gzipped again,
        // so the stream always inflates and the header checks are what get exercised.
        for (int c = 0; c < changes; ++c) damaged[random() % 16] = char(random());
        check(parse_spz_splats, test::gzip(damaged), "SPZ Importer", "spz content " + std::to_string(round));
    }
    // Four declared counts for the three points held: one more than held, all ones, exactly
    // kSpzMaxPoints and one above it; each must read or fail with a single warning.
    for (uint32_t count : {4u, 0xFFFFFFFFu, kSpzMaxPoints, kSpzMaxPoints + 1}) {
        test::SpzSpec huge = spec;
        huge.pointCount = count;
        check(parse_spz_splats, test::gzip(test::spz_content(huge)), "SPZ Importer", "count " + std::to_string(count));
    }
    EXPECT_GT(mFailures, 0u);
}

}  // namespace
}  // namespace vorn
