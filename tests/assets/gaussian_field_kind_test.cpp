/*
 * Tests the Gaussian-field asset kind through the asset database. It checks the kind's two loader
 * steps and its unload callback, and loads PLY and SPZ files end to end, then unloads and loads
 * again from the rewritten file. It checks that failures leave no data and log exactly the
 * expected ASSETDB error lines, and it calls the step and the callback directly on records in
 * states a load would not give them. The fixture base registers the kind and owns the temporary
 * directory; the helpers here write splat files into it and read a loaded payload back as a field.
 */
#include <gtest/gtest.h>

#include "assets/gaussian_field_kind.h"
#include "assets/gaussian_splat.h"
#include "core/string_cache.h"
#include "tests/assets/gaussian_field_fixture.h"
#include "tests/assets/splat_fixtures.h"
#include "tests/support/capture_logger.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using test::PlySplat;

class GaussianFieldKind : public test::GaussianFieldTest {
protected:
    // A loaded field's payload holds one GaussianFieldAsset, as the size check in the load test
    // shows.
    const GaussianFieldAsset* field_of(AssetRef ref) {
        return reinterpret_cast<const GaussianFieldAsset*>(db().get_data(ref)->mBuff.data);
    }
    // The splats are default values; a second call with the same name replaces the file.
    std::string ply_file(const char* name, uint32_t splats) {
        return mDir.write(name, test::ply_bytes("binary_little_endian",
                                                {test::ply_splat_element(std::vector<PlySplat>(splats), {})}));
    }
    // Each call rewrites the file, so a later load sees the new point count.
    std::string spz_file(const char* name, uint32_t points) {
        test::SpzSpec spec;
        spec.points.resize(points);
        return mDir.write(name, test::gzip(test::spz_content(spec)));
    }
};

TEST_F(GaussianFieldKind, RegistersTwoStepsAndTheUnloadCallback) {
    const Vector<AssetLoaderStep>* steps = db().find_loaders(EAssetKind::GaussianField);
    ASSERT_NE(steps, nullptr);
    ASSERT_EQ(steps->size(), 2u);
    EXPECT_STREQ(StringCache::get_instance()->get((*steps)[0].name), "read_gaussian_field");
    // The read step comes first, then the load step; the failure test checks which of the two a
    // failure stopped at.
    EXPECT_STREQ(StringCache::get_instance()->get((*steps)[1].name), "load_gaussian_field");
    const AssetKindCallbacks* callbacks = db().find_kind_callbacks(EAssetKind::GaussianField);
    ASSERT_NE(callbacks, nullptr);
    EXPECT_EQ(callbacks->unload, &unload_gaussian_field);
    EXPECT_EQ(callbacks->create, nullptr);
    EXPECT_EQ(callbacks->pre_load, nullptr);
    EXPECT_EQ(callbacks->destroy, nullptr);
    // The kind sets no flags.
    EXPECT_EQ(db().get_kind_flags(EAssetKind::GaussianField), 0u);
}

TEST_F(GaussianFieldKind, PlyAndSpzFilesLoadUnloadAndLoadAgainFromTheFile) {
    struct Case {
        std::string path;
        uint32_t splats;
    };
    // The SPZ file has an upper-case extension and still loads.
    const Case cases[] = {{ply_file("field.ply", 3), 3}, {spz_file("field.SPZ", 5), 5}};
    for (const Case& c : cases) {
        const AssetRef ref = load(c.path);
        ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready) << c.path;
        EXPECT_EQ(db().get_data(ref)->mBuff.size, sizeof(GaussianFieldAsset));
        EXPECT_EQ(field_of(ref)->splats.size(), c.splats);

        // Unloading returns the record as Created, with no payload left.
        const AssetRecord unloaded = db().unload(ref, true);
        EXPECT_EQ(unloaded.status, EAssetStatus::Created);
        EXPECT_EQ(unloaded.data.mBuff.data, nullptr);
        EXPECT_EQ(unloaded.data.mBuff.size, 0u);
        test::CaptureLogger log;
        // A second unload of a Created record logs nothing.
        EXPECT_EQ(db().unload(ref, true).status, EAssetStatus::Created);  // the callback is not reached again
        EXPECT_EQ(log.lines.size(), 0u) << log.dump();

        // A new load reads the file again.
        if (c.path.ends_with(".ply"))
            ply_file("field.ply", 7);
        else
            spz_file("field.SPZ", 7);
        // The file now holds 7 splats, so loading again reads the file rather than keeping the old
        // data.
        ASSERT_EQ(db().load(ref, 0).status, EAssetStatus::Ready);
        EXPECT_EQ(field_of(ref)->splats.size(), 7u);
        db().release(ref, true);
    }
}

TEST_F(GaussianFieldKind, FailuresLeaveNoDataAndSayWhy) {
    // Gzipped text under a .splat name, a PLY header with no elements and an empty file.
    const std::string other = mDir.write("field.splat", test::gzip("whatever"));
    const std::string broken = mDir.write("broken.ply", "ply\nformat ascii 1.0\nend_header\n");
    const std::string empty = mDir.write("empty.spz", "");
    struct Case {
        std::string path;
        EAssetResult result;
        const char* step;
        std::vector<std::string> errors;  // the ASSETDB lines, %s the path
    };
    // Content that cannot be parsed fails in load_gaussian_field and logs; an empty or absent file
    // fails in read_gaussian_field and logs no ASSETDB error.
    const Case cases[] = {
        {other, EAssetResult::InvalidData, "load_gaussian_field",
         {"Unsupported gaussian splat format for: %s", "Failed to parse gaussian splat from buffer: %s"}},
        {broken, EAssetResult::InvalidData, "load_gaussian_field", {"Failed to parse gaussian splat from buffer: %s"}},
        {empty, EAssetResult::InvalidData, "read_gaussian_field", {}},
        {mDir.file("absent.ply"), EAssetResult::UriNotFound, "read_gaussian_field", {}},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        const AssetRef ref = load(c.path);
        const AssetRecord* record = db().get_asset(ref);
        EXPECT_EQ(record->status, EAssetStatus::Failed) << c.path;
        EXPECT_EQ(record->result, c.result) << c.path;
        EXPECT_STREQ(StringCache::get_instance()->get(record->step), c.step) << c.path;
        EXPECT_EQ(record->data.mBuff.data, nullptr) << c.path;
        std::vector<std::string> errors;
        for (const test::LogLine& line : log.lines)
            if (line.tag == "ASSETDB" && line.level == uint32_t(ELogLevel::Error)) errors.push_back(line.message);
        std::vector<std::string> expected;
        // The first %s is replaced with the case's path.
        for (std::string e : c.errors) expected.push_back(e.replace(e.find("%s"), 2, c.path));
        EXPECT_EQ(errors, expected) << c.path << "\n" << log.dump();
        db().release(ref, true);
    }
}

TEST_F(GaussianFieldKind, StepsAndTheCallbackCheckWhatTheRecordHolds) {
    // A hand-made Loading record with no data, used to call the step and the callback directly.
    AssetRecord record;
    record.kind = EAssetKind::GaussianField;
    record.format = EFileFormat::Ply;
    record.status = EAssetStatus::Loading;
    {
        test::CaptureLogger log;
        // With no buffer in the record, the load step returns InvalidData and names the file.
        EXPECT_EQ(load_gaussian_field("x.ply", &record, 0, 0), EAssetResult::InvalidData);
        EXPECT_EQ(log.count("No file content buffer for gaussian field: x.ply"), 1u) << log.dump();
    }
    // Unloading a loaded record without a payload, and an unloaded record
    // that still holds bytes.
    uint8_t bytes[4] = {};
    struct Case {
        EAssetStatus status;
        AssetData data;
        const char* message;
    };
    const Case cases[] = {
        {EAssetStatus::Ready, AssetData{}, "Incorrect buffer for gaussian splat file"},
        {EAssetStatus::Created, AssetData{{4, bytes}}, "Scene asset buffer should be empty"},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        record.status = c.status;
        record.data = c.data;
        // The callback returns Success even when the record is inconsistent, logging one
        // assert-tagged line that says which way it is inconsistent.
        EXPECT_EQ(unload_gaussian_field("x.ply", &record), EAssetResult::Success);
        ASSERT_EQ(log.lines.size(), 1u) << log.dump();
        EXPECT_EQ(log.lines[0].tag, kAssertTag);
        EXPECT_EQ(log.lines[0].message, c.message);
    }
}

}  // namespace
}  // namespace vorn
