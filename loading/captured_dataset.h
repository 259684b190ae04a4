#pragma once
// Captured datasets: a directory of photographs of a real scene with one
// camera calibration and a pose per photograph, described by the
// "transforms.json" in that directory. The photographs are not read.

#include <cstdint>

#include "assets/asset_types.h"
#include "core/linear_allocator.h"
#include "core/math_types.h"
#include "core/string.h"
#include "core/vector.h"

namespace vorn {

// The only layout: a "transforms.json".
inline constexpr uint32_t kTransformsJsonDataset = 0;

// The file's text between the two loader steps.
class CapturedDatasetSource : public AllocatorAware {
public:
    explicit CapturedDatasetSource(Allocator* allocator) : AllocatorAware(allocator), text(allocator) {}

    uint32_t datasetType = kTransformsJsonDataset;
    Vector<uint8_t> text;  // the bytes and a terminating 0
};

class CapturedFrame : public AllocatorAware {
public:
    explicit CapturedFrame(Allocator* allocator) : AllocatorAware(allocator), file_path(allocator) {}

    String file_path;
    float sharpness = 0.0f;
    // The transpose of the file's matrix: row j holds the file's column j.
    // All zero when the file has none.
    float4x4 transform_matrix;
};

// Each field holds the file's key of the same name; a key that is missing
// or of another type leaves the default.
class CapturedDataset : public AllocatorAware {
public:
    explicit CapturedDataset(Allocator* allocator) : AllocatorAware(allocator), camera_model(allocator), frames(allocator) {}

    uint32_t datasetType = kTransformsJsonDataset;
    float camera_angle_x = 0.0f;
    float camera_angle_y = 0.0f;
    float fl_x = 0.0f;
    float fl_y = 0.0f;
    float k1 = 0.0f;
    float k2 = 0.0f;
    float k3 = 0.0f;
    float k4 = 0.0f;
    float p1 = 0.0f;
    float p2 = 0.0f;
    bool is_fisheye = false;
    float cx = 0.0f;
    float cy = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
    float aabb_scale = 1.0f;
    String camera_model;  // read, never written
    Vector<CapturedFrame> frames;
};

// Fills out from NUL-terminated JSON text, the document on scratch memory
// taken from linear. Invalid Data, with "JSON parse error at offset %zu: %s"
// at ERROR under "ASSETDB", when the text is not JSON. Logs the frame count
// and image size at INFO. Non-finite numbers are read from RapidJSON's NaN,
// Infinity and -Infinity tokens, as the writer below spells them.
EAssetResult parse_transforms_json(const char* text, CapturedDataset& out, LinearAllocator& linear);

// Writes "transforms.json" into the directory, which is made with every
// missing parent. False, with an ERROR under "ASSETDB", for a dataset type
// it cannot write, or a directory or file that cannot be made.
bool save_captured_dataset(const CapturedDataset& dataset, const char* directory);
// The writer behind the save: the fields in the file's order, four-space
// indentation, every float as the shortest text of its double, a non-finite
// one as NaN, Infinity or -Infinity, so a dataset is written whole.
bool write_transforms_json(const CapturedDataset& dataset, const char* directory);

}  // namespace vorn
