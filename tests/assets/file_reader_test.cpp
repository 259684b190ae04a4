// Model and table files parsed in reader processes: the flat result is the
// one the same reader gives in the engine's process, each family takes it
// back, and a reader that crashes or passes a limit ends its file with a
// message naming the file and what it passed while the engine goes on.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "assets/asset_db.h"
#include "assets/file_reader_request.h"
#include "assets/gaussian_field_kind.h"
#include "assets/image_reader_decode.h"
#include "assets/image_reader_server.h"
#include "assets/light_field.h"
#include "assets/lut_file.h"
#include "assets/lut_flat.h"
#include "assets/sparse_grid_kind.h"
#include "assets/splat_flat.h"
#include "assets/stl_flat.h"
#include "assets/stl_import.h"
#include "core/memory_globals.h"
#include "tests/assets/mesh_test_fixture.h"
#include "tests/assets/reader_failure_cases.h"
#include "tests/assets/splat_fixtures.h"
#include "tests/support/capture_logger.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {
namespace {

// One small real file of each family.
struct ReaderFixture {
    // The file name, written under the test directory by load_family and passed as the job's name.
    const char* name;
    // Picks both the reader that parses the bytes and the engine path load_family takes for the
    // file.
    EFileReader reader;
    // The whole file content; job_for points into it without copying, so the fixture must outlive
    // any job made from it.
    std::string bytes;
};

// Two facets, so the flat result is read with a count of 2; the second has a zero normal and one
// corner with z 2.
std::string reader_test_stl() {
    return stl_bytes({{{0, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{0, 0, 0}, {{1, 0, 0}, {1, 1, 0}, {0, 1, 2}}}});
}

// Three splats with nine rest values each; the flat checks below read this result with a count of
// 3.
std::string reader_test_ply() {
    std::vector<PlySplat> splats(3);
    for (uint32_t i = 0; i < splats.size(); ++i) {
        splats[i].position = {float(i), 2.0f * float(i), -1.0f};
        splats[i].logScale = {-1.0f, -2.0f, -3.0f};
        splats[i].dc = {0.1f * float(i), 0.2f, 0.3f};
        splats[i].rest.assign(9, 0.05f * float(i));
        splats[i].opacity = 0.5f;
    }
    return ply_bytes("binary_little_endian", {ply_splat_element(splats, first_indices(9))});
}

// Four points at degree 1, each differing by its index so no two records are alike; the content is
// gzipped as an SPZ file is.
std::string reader_test_spz() {
    SpzSpec spec;
    spec.shDegree = 1;
    for (uint8_t i = 0; i < 4; ++i) {
        SpzPoint point;
        point.position[0] = i;
        point.position[4] = uint8_t(3 * i);
        point.alpha = uint8_t(40 * i);
        point.color[1] = uint8_t(50 + i);
        point.scale[2] = uint8_t(100 + i);
        point.rotation[0] = 128;
        point.sh.assign(9, uint8_t(120 + i));
        spec.points.push_back(point);
    }
    return gzip(spz_content(spec));
}

// LUT_3D_SIZE 2 makes 2^3 = 8 entry lines; the first two columns are bits 0 and 1 of i, so i = 3
// gives "1 1 0.25".
std::string reader_test_cube() {
    std::string text = "TITLE \"reader\"\nLUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i) text += std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + " 0.25\n";
    return text;
}

// A tag, then one "ALut" chunk whose 8-byte length covers seven uint32 fields and 24 floats: 28 +
// 96 = 124 bytes.
std::string reader_test_smcube() {
    std::string file = "SML1";
    auto put = [&](const void* value, size_t size) { file.append(static_cast<const char*>(value), size); };
    const uint32_t fields[] = {3, 3, 0, 0, 2, 2, 2};
    // 8 entries times 3 floats, matching the 24 values written below.
    const uint64_t length = sizeof(fields) + 8 * 3 * sizeof(float);
    file += "ALut";
    put(&length, 8);
    put(fields, sizeof(fields));
    for (int v = 0; v < 24; ++v) {
        // The values run from 0 to 23/32, so each of the 24 differs.
        const float value = float(v) / 32.0f;
        put(&value, 4);
    }
    return file;
}

// One cell at Morton code 0 and level 0; the corner values are sized from the indices
// build_corner_indices gives.
std::string reader_test_light_field() {
    SparseGrid grid(memory_globals::get_system_allocator());
    grid.center = {1, 2, 3};
    grid.extent = 4;
    grid.mortonCodes.push_back(0);
    grid.levels.push_back(0);
    grid.shCoefficients.push_back({0.5f, 0.25f, 0.125f});
    Vector<uint32_t> corners(memory_globals::get_system_allocator());
    EXPECT_TRUE(build_corner_indices(grid, corners));
    uint32_t distinct = 0;
    // One more than the largest corner index, so every index built points at a value.
    for (uint32_t index : corners) distinct = std::max(distinct, index + 1);
    for (uint32_t k = 0; k < distinct; ++k) grid.cornerValues.push_back(float(k) / 8.0f);
    Vector<uint8_t> bytes(memory_globals::get_system_allocator());
    EXPECT_TRUE(append_light_field(bytes, grid));
    return std::string(bytes.begin(), bytes.end());
}

// Each call rebuilds every fixture's bytes; the seven here plus one added below fill a batch
// exactly.
std::vector<ReaderFixture> reader_fixtures() {
    return {
        {"facets.stl", EFileReader::Stl, reader_test_stl()},
        {"splats.ply", EFileReader::PlySplats, reader_test_ply()},
        {"splats.spz", EFileReader::SpzSplats, reader_test_spz()},
        // No splats: an empty result, which loads empty.
        {"none.ply", EFileReader::PlySplats, ply_bytes("binary_little_endian", {ply_splat_element({}, first_indices(9))})},
        {"table.cube", EFileReader::CubeLut, reader_test_cube()},
        {"table.smcube", EFileReader::SmCubeLut, reader_test_smcube()},
        {"field.lf", EFileReader::LightField, reader_test_light_field()},
    };
}

// A linear search by name; on a miss it records a non-fatal failure and returns an empty fixture,
// so the caller goes on with no bytes.
ReaderFixture reader_fixture_named(const char* name) {
    for (const ReaderFixture& fixture : reader_fixtures())
        if (std::string(fixture.name) == name) return fixture;
    ADD_FAILURE() << "no fixture " << name;
    return {};
}

// Registers both kinds so db().create can load splat and light field files, and saves the reader
// limits that failure cases change.
class FileReader : public MeshTest {
protected:
    void SetUp() override {
        MeshTest::SetUp();
        register_gaussian_field_kind();
        register_sparse_grid_kind();
        mSaved = image_reader_limits();
    }
    // Puts back the reader kind, the process mode and the limits even when an assertion ended the
    // test early, so nothing carries into the next test.
    void TearDown() override {
        set_file_reader_test_kind(EImageReaderKind::ReadFile);
        decode_images_in_this_process(false);
        set_image_reader_limits(mSaved);
        MeshTest::TearDown();
    }

    // The job that reads the fixture with its reader.
    static FileReaderJob job_for(const ReaderFixture& fixture) {
        // The job borrows the fixture's bytes; it is valid only while that fixture lives.
        FileReaderJob job;
        job.reader = fixture.reader;
        job.bytes = reinterpret_cast<const uint8_t*>(fixture.bytes.data());
        job.size = fixture.bytes.size();
        job.name = fixture.name;
        return job;
    }

    // The flat result of the fixture's reader, here or in a reader process.
    std::vector<uint8_t> flat(const ReaderFixture& fixture, bool here) {
        // The mode is set back to false before the check, so a failed read still leaves later
        // reads in reader processes.
        decode_images_in_this_process(here);
        FileReaderResult result(system());
        const EAssetResult read = read_in_file_reader(job_for(fixture), result);
        decode_images_in_this_process(false);
        EXPECT_EQ(read, EAssetResult::Success) << file_reader_failure();
        // Copied out because the result is freed when this returns.
        return std::vector<uint8_t>(result.data(), result.data() + result.size());
    }

    // Loads the fixture through its family's engine path; whether it loaded.
    bool load_family(const ReaderFixture& fixture) {
        // The file is written first, so every family loads from disk as the engine does.
        const std::string path = mDir.write(fixture.name, fixture.bytes);
        switch (fixture.reader) {
            case EFileReader::Stl: {
                AssetData payload;
                if (!parse_stl_file(path.c_str(), "", &payload)) return false;
                // A successful parse leaves an StlTriangles allocated from the database's
                // allocator in the payload; the caller frees it.
                make_delete(db().allocator(), reinterpret_cast<StlTriangles*>(payload.mBuff.data));
                return true;
            }
            case EFileReader::CubeLut:
            case EFileReader::SmCubeLut: {
                // Only whether the pointer is null is used after destroy_lut_file, so the file is
                // freed before the result is returned.
                LutFile* file = load_lut_file(path.c_str(), system());
                destroy_lut_file(file);
                return file != nullptr;
            }
            case EFileReader::PlySplats:
            case EFileReader::SpzSplats:
            case EFileReader::LightField: {
                // Light field files load as SparseGrid assets; PLY and SPZ files load as
                // GaussianField assets.
                const EAssetKind kind = fixture.reader == EFileReader::LightField ? EAssetKind::SparseGrid : EAssetKind::GaussianField;
                const AssetRef ref = db().create(path.c_str(), kind, kNoAssetVersion, AssetData{}, 0, true);
                // The status is read right after create returns, so the load is expected to have
                // ended within the call.
                const bool ready = ref != 0 && db().get_asset(ref)->status == EAssetStatus::Ready;
                // A ref is released only when create gave one.
                if (ref != 0) db().release(ref, true);
                return ready;
            }
        }
        // Reached only by a reader value that none of the cases above lists.
        return false;
    }

    TempDir mDir;
    ImageReaderLimits mSaved;
};

// The engine holds a reader's result while it builds the records it
// describes: the load carries its bytes beside theirs until it goes.
TEST_F(FileReader, AResultIsChargedToItsLoadWhileItIsHeld) {
    const std::vector<ReaderFixture> fixtures = reader_fixtures();
    // The first fixture is facets.stl.
    const ReaderFixture& fixture = fixtures.front();
    for (const bool here : {true, false}) {
        SCOPED_TRACE(here ? "in the engine's process" : "in a reader process");
        ScopedLoadBudget budget;
        // The budget may already hold bytes, so each check is taken against this starting total.
        const uint64_t before = budget->total(ELoadCount::Bytes);
        decode_images_in_this_process(here);
        {
            const FileReaderJob job = job_for(fixture);
            FileReaderResult result(system());
            ASSERT_EQ(read_in_file_reader(job, result), EAssetResult::Success) << file_reader_failure();
            ASSERT_GT(result.size(), 0u);
            // The held result is charged at exactly its own size.
            EXPECT_EQ(budget->total(ELoadCount::Bytes), before + result.size());
            // Read again into the same result, the first is given back first.
            ASSERT_EQ(read_in_file_reader(job, result), EAssetResult::Success) << file_reader_failure();
            // The total is the start plus one result, not two: the second read gave back the first
            // result's charge before it charged its own.
            EXPECT_EQ(budget->total(ELoadCount::Bytes), before + result.size());
        }
        decode_images_in_this_process(false);
        // Once the result has gone out of scope, the total is back where it started.
        EXPECT_EQ(budget->total(ELoadCount::Bytes), before);
    }
}

TEST_F(FileReader, TheReaderProcessHandsBackWhatTheReaderGivesInTheEnginesProcess) {
    for (const ReaderFixture& fixture : reader_fixtures()) {
        SCOPED_TRACE(fixture.name);
        const std::vector<uint8_t> here = flat(fixture, true);
        const std::vector<uint8_t> there = flat(fixture, false);
        // A result of fewer than 8 bytes would not show that anything was read.
        ASSERT_GE(here.size(), 8u);
        EXPECT_EQ(here, there);
        // flat has set the mode back, so this load goes through a reader process and then the
        // family's engine side.
        EXPECT_TRUE(load_family(fixture)) << "the family takes what its reader handed back";
    }
}

// A field keeps the splats in the result's own storage, moved down over its
// header, rather than a copy beside it; a result it refuses stays as it was.
TEST_F(FileReader, AFieldKeepsItsSplatsInTheResultsOwnStorage) {
    const std::vector<uint8_t> bytes = flat(reader_fixture_named("splats.ply"), true);
    // Copies the result into an engine Vector with its first byte replaced: bytes[0] keeps it
    // valid, and 200 spoils it.
    auto held_copy = [&](uint8_t firstByte) {
        Vector<uint8_t> held(system());
        held.resize(uint32_t(bytes.size()));
        std::memcpy(held.data(), bytes.data(), bytes.size());
        held[0] = firstByte;
        return held;
    };
    GaussianFieldAsset copied(system());
    // The pointer form copies the splats out; this field is the reference the taking form is
    // compared with.
    ASSERT_TRUE(read_splat_flat(bytes.data(), bytes.size(), 3, copied));
    Vector<uint8_t> held = held_copy(bytes[0]);
    const uint8_t* storage = held.data();
    GaussianFieldAsset field(system());
    ASSERT_TRUE(read_splat_flat(held, 3, field));
    // The taking form moves the splats down within held's own allocation, so the field's data
    // starts at held's old data pointer.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(field.splats.data()), storage);
    // held gives up its storage and is left empty.
    EXPECT_EQ(held.size(), 0u);
    ASSERT_EQ(field.splats.size(), copied.splats.size());
    EXPECT_EQ(std::memcmp(field.splats.data(), copied.splats.data(), copied.splats.size() * sizeof(GaussianSplat)), 0);

    Vector<uint8_t> wrong = held_copy(200);
    GaussianFieldAsset refused(system());
    // A first byte of 200 and a count of 1000 are refused.
    EXPECT_FALSE(read_splat_flat(wrong, 1000, refused)) << "a count past the bytes";
    // A refused Vector keeps all its bytes and the field gets no splats.
    EXPECT_EQ(wrong.size(), bytes.size());
    EXPECT_EQ(refused.splats.size(), 0u);
}

// Each family's engine side takes only a flat form whose counts and offsets
// hold: a count past the bytes, or an offset past them, is refused.
TEST_F(FileReader, TheEngineRefusesAFlatResultWhoseCountsDoNotHold) {
    const std::vector<uint8_t> stl = flat(reader_fixture_named("facets.stl"), true);
    StlTriangles triangles(system());
    EXPECT_TRUE(read_stl_flat(stl.data(), stl.size(), 2, triangles));
    // The count must equal the header's: 2 is taken and 3 is refused.
    EXPECT_FALSE(read_stl_flat(stl.data(), stl.size(), 3, triangles)) << "another count than the header's";
    // Cutting one byte off the end is refused even with the right count.
    EXPECT_FALSE(read_stl_flat(stl.data(), stl.size() - 1, 2, triangles)) << "cut short";

    std::vector<uint8_t> splats = flat(reader_fixture_named("splats.ply"), true);
    GaussianFieldAsset field(system());
    EXPECT_TRUE(read_splat_flat(splats.data(), splats.size(), 3, field));
    EXPECT_EQ(field.splats.size(), 3u);
    // The header declared 3 splats, so a count of 2 is refused.
    EXPECT_FALSE(read_splat_flat(splats.data(), splats.size(), 2, field)) << "more than the header declared";
    splats[0] = 200;
    EXPECT_FALSE(read_splat_flat(splats.data(), splats.size(), 1000, field)) << "a count past the bytes";

    // Each case copies the first width bytes of value over one field, either the header's table
    // count at offset 0 or a field of the first table entry.
    struct LutCase {
        const char* what;
        size_t at;       // the byte offset of the field changed
        uint64_t value;  // written over it
        size_t width;    // in bytes, 4 or 8
    } lutCases[] = {
        {"the table count", 0, 1000, 4},
        {"an offset past the bytes", sizeof(LutFlatHeader) + offsetof(LutFlatTable, offset), 1u << 20, 8},
        {"a size the entries do not make", sizeof(LutFlatHeader) + offsetof(LutFlatTable, bytes), 12, 8},
        {"two sides of 2^32 - 1", sizeof(LutFlatHeader) + offsetof(LutFlatTable, size), 0xFFFFFFFFFFFFFFFFull, 8},
        {"five channels", sizeof(LutFlatHeader) + offsetof(LutFlatTable, channels), 5, 4},
    };
    const std::vector<uint8_t> lut = flat(reader_fixture_named("table.cube"), true);
    for (const LutCase& c : lutCases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so only one field differs from the good result.
        std::vector<uint8_t> bytes = lut;
        std::memcpy(bytes.data() + c.at, &c.value, c.width);
        Vector<uint8_t> taken(system());
        taken.resize(uint32_t(bytes.size()));
        std::memcpy(taken.data(), bytes.data(), bytes.size());
        LutFile file(system());
        LutReadError error;
        EXPECT_FALSE(read_lut_flat(taken, file, error));
        // Every refusal says the reader handed back the bad form.
        EXPECT_NE(std::string(error.message).find("its reader handed back"), std::string::npos) << error.message;
        // A refused result adds no table to the file.
        EXPECT_TRUE(file.mTables.empty());
    }
    Vector<uint8_t> whole(system());
    whole.resize(uint32_t(lut.size()));
    std::memcpy(whole.data(), lut.data(), lut.size());
    LutFile file(system());
    LutReadError error;
    // The untouched result loads as one table of 2^3 = 8 entries.
    ASSERT_TRUE(read_lut_flat(whole, file, error)) << error.message;
    ASSERT_EQ(file.mTables.size(), 1u);
    EXPECT_EQ(file.mTables[0].entry_count(), 8u);
}

TEST_F(FileReader, AReaderThatFailsEndsItsFileNamingWhatItPassedAndTheNextReadWorks) {
    const std::vector<ReaderFixture> fixtures = reader_fixtures();
    for (const ReaderFailureCase& c : reader_failure_cases()) {
        // Under ASan, cases not marked for it are skipped.
        if (VORN_TEST_ASAN && !c.underAsan) continue;
        for (const ReaderFixture& fixture : fixtures) {
            // Slow cases run on the STL fixture only.
            if (c.slow && fixture.reader != EFileReader::Stl) continue;
            SCOPED_TRACE(std::string(c.what) + " on " + fixture.name);
            // The limits and the reader kind apply only to the failing load; both are put back
            // before the load that must succeed.
            set_image_reader_limits(reader_failure_limits(c));
            set_file_reader_test_kind(c.kind);
            CaptureLogger log;
            EXPECT_FALSE(load_family(fixture)) << "the file is left out";
            set_file_reader_test_kind(EImageReaderKind::ReadFile);
            set_image_reader_limits(mSaved);
            // Exactly one line names the file's full path, so neither a second attempt nor another
            // path reports it again.
            EXPECT_EQ(log.count_containing(std::string("File ") + mDir.path() + "/" + fixture.name + " could not be read"), 1u)
                << log.dump();
            EXPECT_GE(log.count_containing(c.words), 1u) << log.dump();
            // The same file loads once the reader is back to normal.
            EXPECT_TRUE(load_family(fixture)) << "the engine goes on";
        }
    }
}

// Small files run ahead together in one reader child: each file's result
// is its own, a file its reader refuses leaves the others theirs, and the
// in-order reads take them, running no reader of their own.
TEST_F(FileReader, FilesRunTogetherEachTakeTheirOwnResult) {
    std::vector<ReaderFixture> fixtures = reader_fixtures();
    // The second data line has an "x" where a number goes, so its reader refuses it with
    // InvalidData.
    fixtures.push_back({"broken.cube", EFileReader::CubeLut, "LUT_3D_SIZE 2\n0 0 0\n1 x 0\n"});
    // The eight jobs fill exactly one batch.
    ASSERT_EQ(fixtures.size(), size_t(kMostReaderBatchFiles));
    std::vector<FileReaderJob> jobs;
    for (const ReaderFixture& fixture : fixtures) {
        jobs.push_back(job_for(fixture));
        // Each job gets 1 << 20 (1,048,576) as its result room.
        jobs.back().resultRoom = 1 << 20;
    }
    // What each reader gives in the engine's process.
    struct Expected {
        EAssetResult read;
        std::vector<uint8_t> flat;
        std::string failure;
    };
    std::vector<Expected> expected;
    // The expected results come from each reader run in the engine's process.
    decode_images_in_this_process(true);
    for (const FileReaderJob& job : jobs) {
        FileReaderResult result(system());
        const EAssetResult read = read_in_file_reader(job, result);
        expected.push_back({read, std::vector<uint8_t>(result.data(), result.data() + result.size()), file_reader_failure()});
    }
    decode_images_in_this_process(false);
    ASSERT_EQ(expected.back().read, EAssetResult::InvalidData);
    ASSERT_FALSE(expected.back().failure.empty());

    // Stopping the server first means any reader process found at the end was started by the
    // in-order reads.
    stop_image_reader_server();
    std::vector<ReaderRunAhead> runs(jobs.size());
    std::vector<ReaderRunAhead*> held;
    for (ReaderRunAhead& run : runs) held.push_back(&run);
    // All jobs are run ahead in a single call, each into its own run.
    run_file_readers_ahead(jobs.data(), uint32_t(jobs.size()), 1, held.data());
    for (size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(fixtures[i].name);
        ASSERT_TRUE(runs[i].ran);
        // Pointing the job at its run makes the in-order read take that run's result.
        jobs[i].ahead = &runs[i];
        FileReaderResult result(system());
        const EAssetResult read = read_in_file_reader(jobs[i], result);
        EXPECT_EQ(read, expected[i].read) << file_reader_failure();
        EXPECT_EQ(std::vector<uint8_t>(result.data(), result.data() + result.size()), expected[i].flat);
        if (read != EAssetResult::Success) {
            // A refused file gives the same message it gives in the engine's process.
            EXPECT_EQ(std::string(file_reader_failure()), expected[i].failure);
        }
        // Each run is released after its read has taken it.
        runs[i].release();
    }
    // -1 here means that no reader process is running.
    EXPECT_EQ(reader_server_process(image_reader_program(), 0), -1) << "an in-order read ran a reader of its own";
}

// An everyday file still loads: a binary STL of 200,000 facets (10 MB).
TEST_F(FileReader, ALargeBinaryStlLoads) {
    // In binary STL form this is 80 + 4 + 50 × 200,000 = 10,000,084 bytes.
    std::vector<StlFacetSpec> facets(200000);
    for (uint32_t i = 0; i < facets.size(); ++i)
        facets[i] = {{0, 0, 1}, {{float(i), 0, 0}, {float(i) + 1, 0, 0}, {float(i), 1, 0}}};
    const std::string path = mDir.write("large.stl", stl_bytes(facets));
    AssetData payload;
    ASSERT_TRUE(parse_stl_file(path.c_str(), "", &payload));
    auto* triangles = reinterpret_cast<StlTriangles*>(payload.mBuff.data);
    ASSERT_EQ(triangles->size(), facets.size());
    float x = 0;
    // The second corner's x is i + 1, so for the last facet, i = 199,999, it is 200,000; it is
    // read through memcpy rather than a typed pointer.
    std::memcpy(&x, &triangles->data()[199999].corners[1], sizeof(x));
    EXPECT_EQ(x, 200000.0f);
    make_delete(db().allocator(), triangles);
}

}  // namespace
}  // namespace vorn::test
