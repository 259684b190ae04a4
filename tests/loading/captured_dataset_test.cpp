#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "loading/captured_dataset.h"
#include "loading/captured_dataset_kind.h"
#include "tests/assets/asset_test_fixture.h"
#include "tests/support/capture_logger.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

constexpr const char* kFullDataset = R"({
    "camera_angle_x": 0.5, "camera_angle_y": 0.25, "fl_x": 1111.5, "fl_y": 1112,
    "k1": 0.1, "k2": -0.2, "k3": 0.3, "k4": -0.4, "p1": 0.01, "p2": -0.02,
    "is_fisheye": true, "cx": 400.5, "cy": 300, "w": 800, "h": 600, "aabb_scale": 16,
    "camera_model": "OPENCV",
    "frames": [
        {"file_path": "images/0001.png", "sharpness": 31.5,
         "transform_matrix": [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12], [0, 0, 0, 1]]},
        {"file_path": "images/0002.png", "sharpness": 12,
         "transform_matrix": [[1, 0, 0, 0.5], [0, 1, 0, 1.5], [0, 0, 1, 2.5]]}
    ]
})";

class CapturedDatasets : public test::AssetTest {
protected:
    void SetUp() override {
        AssetTest::SetUp();
        register_captured_dataset_kind();
    }

    // A dataset directory holding the text as its transforms.json.
    std::string dataset_dir(const std::string& text, const char* name = "capture") {
        mDir.write(std::string(name) + "/transforms.json", text);
        return mDir.file(name);
    }
    AssetRef load(const std::string& directory) {
        return db().create(directory.c_str(), EAssetKind::CapturedDataset, kNoAssetVersion, AssetData{}, 0, true);
    }
    const CapturedDataset& dataset(AssetRef ref) {
        return *reinterpret_cast<const CapturedDataset*>(db().get_data(ref)->mBuff.data);
    }
    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    test::TempDir mDir;
};

TEST_F(CapturedDatasets, RegistersTwoStepsAndTheUnloadCallback) {
    const Vector<AssetLoaderStep>* steps = db().find_loaders(EAssetKind::CapturedDataset);
    ASSERT_NE(steps, nullptr);
    ASSERT_EQ(steps->size(), 2u);
    EXPECT_STREQ(StringCache::get_instance()->get((*steps)[0].name), "read_captured_dataset");
    EXPECT_STREQ(StringCache::get_instance()->get((*steps)[1].name), "load_captured_dataset");
    EXPECT_EQ(db().find_kind_callbacks(EAssetKind::CapturedDataset)->unload, &unload_captured_dataset);
    EXPECT_EQ(db().get_kind_flags(EAssetKind::CapturedDataset), 0u);
}

TEST_F(CapturedDatasets, EveryKeyLoadsIntoItsField) {
    test::CaptureLogger log;
    const AssetRef ref = load(dataset_dir(kFullDataset));
    ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready) << log.dump();
    EXPECT_EQ(db().get_data(ref)->mBuff.size, sizeof(CapturedDataset));
    const CapturedDataset& d = dataset(ref);
    EXPECT_EQ(d.datasetType, 0u);
    EXPECT_EQ(d.camera_angle_x, 0.5f);
    EXPECT_EQ(d.camera_angle_y, 0.25f);
    EXPECT_EQ(d.fl_x, 1111.5f);
    EXPECT_EQ(d.fl_y, 1112.0f);
    EXPECT_EQ(d.k1, 0.1f);
    EXPECT_EQ(d.k2, -0.2f);
    EXPECT_EQ(d.k3, 0.3f);
    EXPECT_EQ(d.k4, -0.4f);
    EXPECT_EQ(d.p1, 0.01f);
    EXPECT_EQ(d.p2, -0.02f);
    EXPECT_TRUE(d.is_fisheye);
    EXPECT_EQ(d.cx, 400.5f);
    EXPECT_EQ(d.cy, 300.0f);
    EXPECT_EQ(d.w, 800.0f);
    EXPECT_EQ(d.h, 600.0f);
    EXPECT_EQ(d.aabb_scale, 16.0f);
    EXPECT_STREQ(d.camera_model.c_str(), "OPENCV");
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_STREQ(d.frames[0].file_path.c_str(), "images/0001.png");
    EXPECT_EQ(d.frames[0].sharpness, 31.5f);
    // JSON row i, column j is float 4j + i.
    const float* m = &d.frames[0].transform_matrix[0].x;
    const float rowsToFloats[16] = {1, 5, 9, 0, 2, 6, 10, 0, 3, 7, 11, 0, 4, 8, 12, 1};
    for (uint32_t f = 0; f < 16; ++f) EXPECT_EQ(m[f], rowsToFloats[f]) << f;
    // Three rows fill floats 0-2, 4-6, 8-10 and 12-14; 3, 7, 11 and 15 stay 0.
    const float* three = &d.frames[1].transform_matrix[0].x;
    const float threeRows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 1.5f, 2.5f, 0};
    for (uint32_t f = 0; f < 16; ++f) EXPECT_EQ(three[f], threeRows[f]) << f;
    EXPECT_EQ(log.count("Loaded dataset with 2 frames (800x600)"), 1u) << log.dump();
    db().release(ref, true);
}

TEST_F(CapturedDatasets, MissingAndMistypedValuesKeepTheirDefaults) {
    struct Case {
        const char* what;
        const char* json;
        uint32_t frames;
    };
    const Case cases[] = {
        {"an empty object", "{}", 0},
        {"wrong types", R"({"w": "800", "is_fisheye": 1, "aabb_scale": null, "camera_model": 5, "frames": {}})", 0},
        {"a root that is no object", "[1, 2, 3]", 0},
        {"frames that are no objects", R"({"frames": [1, "x", [2], null]})", 4},
        {"rows and entries that are no arrays or numbers",
         R"({"frames": [{"file_path": 7, "sharpness": "s", "transform_matrix": [3, "row", [], {"a": 1}]},
                        {"transform_matrix": {"0": [1]}}]})",
         2},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        const AssetRef ref = load(dataset_dir(c.json));
        ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready) << c.what << "\n" << log.dump();
        const CapturedDataset& d = dataset(ref);
        EXPECT_EQ(d.w, 0.0f) << c.what;
        EXPECT_FALSE(d.is_fisheye) << c.what;
        EXPECT_EQ(d.aabb_scale, 1.0f) << c.what;
        EXPECT_TRUE(d.camera_model.empty()) << c.what;
        ASSERT_EQ(d.frames.size(), c.frames) << c.what;
        for (const CapturedFrame& frame : d.frames) {
            EXPECT_TRUE(frame.file_path.empty()) << c.what;
            EXPECT_EQ(frame.sharpness, 0.0f) << c.what;
            EXPECT_EQ(frame.transform_matrix, float4x4{}) << c.what;  // zero, not the identity
        }
        EXPECT_EQ(log.count("Loaded dataset with " + std::to_string(c.frames) + " frames (0x0)"), 1u) << c.what;
        db().release(ref, true);
    }
}

TEST_F(CapturedDatasets, PartialMatrixRowsFillWhatTheyHold) {
    const AssetRef ref = load(dataset_dir(R"({"frames": [{"transform_matrix": [[1, 2], [3, "x", 5, 6, 7]]}]})"));
    ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    const float4x4& m = dataset(ref).frames[0].transform_matrix;
    EXPECT_EQ(m, (float4x4{float4{1, 3, 0, 0}, float4{2, 0, 0, 0}, float4{0, 5, 0, 0}, float4{0, 6, 0, 0}}));
    db().release(ref, true);
}

TEST_F(CapturedDatasets, FailuresSayWhyAndLeaveNothingInTheRecord) {
    const std::string file = mDir.write("not_a_directory", "{}");
    std::filesystem::create_directories(mDir.file("empty_dir"));
    struct Case {
        const char* what;
        std::string uri;
        EAssetResult result;
        const char* step;
        std::string message;
    };
    const Case cases[] = {
        {"no transforms.json", mDir.file("empty_dir"), EAssetResult::UriNotFound, "read_captured_dataset",
         "Failed to read transforms JSON: " + mDir.file("empty_dir") + "/transforms.json"},
        {"a file", file, EAssetResult::InvalidData, "read_captured_dataset",
         "Captured dataset URI is not a valid directory: " + file},
        {"nothing there", mDir.file("absent"), EAssetResult::InvalidData, "read_captured_dataset",
         "Captured dataset URI is not a valid directory: " + mDir.file("absent")},
        {"an empty file", dataset_dir("", "empty"), EAssetResult::InvalidData, "load_captured_dataset",
         "JSON parse error at offset 0: The document is empty."},
        {"a syntax error", dataset_dir(R"({"w": 1,})", "broken"), EAssetResult::InvalidData, "load_captured_dataset",
         "JSON parse error at offset 8: Missing a name for object member."},
        {"a second root", dataset_dir("{} {}", "two"), EAssetResult::InvalidData, "load_captured_dataset",
         "JSON parse error at offset 3: The document root must not be followed by other values."},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        const AssetRef ref = load(c.uri);
        const AssetRecord* record = db().get_asset(ref);
        EXPECT_EQ(record->status, EAssetStatus::Failed) << c.what;
        EXPECT_EQ(record->result, c.result) << c.what;
        EXPECT_STREQ(StringCache::get_instance()->get(record->step), c.step) << c.what;
        EXPECT_EQ(record->data.mBuff.data, nullptr) << c.what;  // the source is freed too
        ASSERT_EQ(log.lines.size(), 1u) << c.what << "\n" << log.dump();
        EXPECT_EQ(log.lines[0].tag, "ASSETDB");
        EXPECT_EQ(log.lines[0].level, uint32_t(ELogLevel::Error));
        EXPECT_EQ(log.lines[0].message, c.message) << c.what;
        db().release(ref, true);
    }
}

TEST_F(CapturedDatasets, UnloadingFreesTheDatasetAndALaterLoadReadsTheFileAgain) {
    const std::string dir = dataset_dir(R"({"w": 10})");
    const AssetRef ref = load(dir);
    EXPECT_EQ(dataset(ref).w, 10.0f);
    const AssetRecord unloaded = db().unload(ref, true);
    EXPECT_EQ(unloaded.status, EAssetStatus::Created);
    EXPECT_EQ(unloaded.data.mBuff.data, nullptr);
    dataset_dir(R"({"w": 20})");
    ASSERT_EQ(db().load(ref, 0).status, EAssetStatus::Ready);
    EXPECT_EQ(dataset(ref).w, 20.0f);
    db().release(ref, true);
}

TEST_F(CapturedDatasets, SavingWritesTheFileThatLoadsBackTheSame) {
    const AssetRef ref = load(dataset_dir(kFullDataset));
    ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    const std::string copy = mDir.file("saved/nested/copy");  // made with its parents
    ASSERT_TRUE(save_captured_dataset(dataset(ref), copy.c_str()));
    const AssetRef again = load(copy);
    ASSERT_EQ(db().get_asset(again)->status, EAssetStatus::Ready);
    const CapturedDataset& a = dataset(ref);
    const CapturedDataset& b = dataset(again);
    for (auto field : {&CapturedDataset::camera_angle_x, &CapturedDataset::camera_angle_y, &CapturedDataset::fl_x,
                       &CapturedDataset::fl_y, &CapturedDataset::k1, &CapturedDataset::k2, &CapturedDataset::k3,
                       &CapturedDataset::k4, &CapturedDataset::p1, &CapturedDataset::p2, &CapturedDataset::cx,
                       &CapturedDataset::cy, &CapturedDataset::w, &CapturedDataset::h, &CapturedDataset::aabb_scale})
        EXPECT_EQ(a.*field, b.*field);
    EXPECT_EQ(a.is_fisheye, b.is_fisheye);
    EXPECT_TRUE(b.camera_model.empty());  // not written
    ASSERT_EQ(b.frames.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_STREQ(a.frames[i].file_path.c_str(), b.frames[i].file_path.c_str());
        EXPECT_EQ(a.frames[i].sharpness, b.frames[i].sharpness);
        EXPECT_EQ(a.frames[i].transform_matrix, b.frames[i].transform_matrix);
    }
    db().release(again, true);
    db().release(ref, true);
}

// Unlike scene files, transforms.json keeps non-finite numbers: written as
// NaN and Infinity, and read back as they were.
TEST_F(CapturedDatasets, NonFiniteNumbersAreWrittenAndReadBack) {
    const AssetRef ref = load(dataset_dir(R"({"fl_x": NaN, "k1": -Infinity, "frames": [{"sharpness": Infinity}]})"));
    ASSERT_EQ(db().get_asset(ref)->status, EAssetStatus::Ready);
    EXPECT_TRUE(std::isnan(dataset(ref).fl_x));
    const std::string copy = mDir.file("copy");
    ASSERT_TRUE(save_captured_dataset(dataset(ref), copy.c_str()));
    EXPECT_NE(read_file(copy + "/transforms.json").find("\"k1\": -Infinity,"), std::string::npos);
    const AssetRef again = load(copy);
    ASSERT_EQ(db().get_asset(again)->status, EAssetStatus::Ready);
    EXPECT_TRUE(std::isnan(dataset(again).fl_x));
    EXPECT_EQ(dataset(again).k1, -INFINITY);
    ASSERT_EQ(dataset(again).frames.size(), 1u);
    EXPECT_EQ(dataset(again).frames[0].sharpness, INFINITY);
    db().release(again, true);
    db().release(ref, true);
}

TEST_F(CapturedDatasets, TheWriterKeepsTheKeyOrderAndTheShortestDoubleOfEachFloat) {
    CapturedDataset d(memory_globals::get_system_allocator());
    d.k1 = 0.1f;
    d.w = 800;
    CapturedFrame& frame = d.frames.push_default();
    frame.file_path.assign("a.png");
    frame.transform_matrix[0] = {1, 2, 3, 4};  // row 0 of the matrix is the file's column 0
    ASSERT_TRUE(write_transforms_json(d, mDir.path().c_str()));
    const std::string expected = R"({
    "camera_angle_x": 0.0,
    "camera_angle_y": 0.0,
    "fl_x": 0.0,
    "fl_y": 0.0,
    "k1": 0.10000000149011612,
    "k2": 0.0,
    "k3": 0.0,
    "k4": 0.0,
    "p1": 0.0,
    "p2": 0.0,
    "is_fisheye": false,
    "cx": 0.0,
    "cy": 0.0,
    "w": 800.0,
    "h": 0.0,
    "aabb_scale": 1.0,
    "frames": [
        {
            "file_path": "a.png",
            "sharpness": 0.0,
            "transform_matrix": [
                [
                    1.0,
                    0.0,
                    0.0,
                    0.0
                ],
                [
                    2.0,
                    0.0,
                    0.0,
                    0.0
                ],
                [
                    3.0,
                    0.0,
                    0.0,
                    0.0
                ],
                [
                    4.0,
                    0.0,
                    0.0,
                    0.0
                ]
            ]
        }
    ]
})";
    EXPECT_EQ(read_file(mDir.file("transforms.json")), expected);
}

TEST_F(CapturedDatasets, ASaveThatCannotWriteReportsFalse) {
    CapturedDataset d(memory_globals::get_system_allocator());
    const std::string blocker = mDir.write("blocker", "a file where a directory should be");
    std::filesystem::create_directories(mDir.file("occupied/transforms.json"));  // a directory in the file's place
    struct Case {
        const char* what;
        std::string directory;
        uint32_t type;
        std::string message;
    };
    const Case cases[] = {
        {"a directory under a file", blocker + "/sub", 0, "Failed to create dataset directory: " + blocker + "/sub"},
        {"a file that cannot be opened", mDir.file("occupied"), 0,
         "Failed to write transforms JSON: " + mDir.file("occupied") + "/transforms.json"},
        {"an unknown type", mDir.file("typed"), 1, "Unsupported dataset type for saving: 1"},
    };
    for (const Case& c : cases) {
        test::CaptureLogger log;
        d.datasetType = c.type;
        EXPECT_FALSE(save_captured_dataset(d, c.directory.c_str())) << c.what;
        ASSERT_EQ(log.lines.size(), 1u) << c.what << "\n" << log.dump();
        EXPECT_EQ(log.lines[0].level, uint32_t(ELogLevel::Error));
        EXPECT_EQ(log.lines[0].tag, "ASSETDB");
        EXPECT_EQ(log.lines[0].message, c.message) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(mDir.file("typed/transforms.json")));
}

TEST_F(CapturedDatasets, DamagedFilesLoadOrFailButNeverCrash) {
    const std::string good = kFullDataset;
    std::mt19937 random(3);
    test::CaptureLogger log;  // quiet: failures are expected
    uint32_t failed = 0;
    for (int round = 0; round < 400; ++round) {
        std::string damaged = good;
        if (round % 4 == 0) {
            damaged.resize(random() % good.size());
        } else {
            for (int c = 0, n = 1 + int(random() % 3); c < n; ++c) damaged[random() % damaged.size()] = "[]{},:\"0e-x \\\x01"[random() % 15];
        }
        const AssetRef ref = load(dataset_dir(damaged));
        const EAssetStatus status = db().get_asset(ref)->status;
        EXPECT_TRUE(status == EAssetStatus::Ready || status == EAssetStatus::Failed);
        failed += status == EAssetStatus::Failed ? 1 : 0;
        db().release(ref, true);
    }
    EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace vorn
