#include "loading/captured_dataset.h"

#include <cstring>

#include "core/file_io.h"
#include "core/linear_allocator_scope.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/path.h"
#include "scene/json_text.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";

// The float keys in the file's order, with their fields. "is_fisheye" comes
// between "p2" and "cx".
struct FloatKey {
    const char* name;
    float CapturedDataset::*field;
};
constexpr FloatKey kCalibrationKeys[] = {
    {"camera_angle_x", &CapturedDataset::camera_angle_x},
    {"camera_angle_y", &CapturedDataset::camera_angle_y},
    {"fl_x", &CapturedDataset::fl_x},
    {"fl_y", &CapturedDataset::fl_y},
    {"k1", &CapturedDataset::k1},
    {"k2", &CapturedDataset::k2},
    {"k3", &CapturedDataset::k3},
    {"k4", &CapturedDataset::k4},
    {"p1", &CapturedDataset::p1},
    {"p2", &CapturedDataset::p2},
};
constexpr FloatKey kImageKeys[] = {
    {"cx", &CapturedDataset::cx},
    {"cy", &CapturedDataset::cy},
    {"w", &CapturedDataset::w},
    {"h", &CapturedDataset::h},
    {"aabb_scale", &CapturedDataset::aabb_scale},
};

void read_string(const JsonValue& object, const char* name, String& out) {
    JsonStringView text;
    if (json_read_string(object, name, &text)) out.assign(text.text, uint32_t(text.length));
}

// JSON row i, column j is float 4j + i: row j of the matrix is the file's column j.
void read_matrix(const JsonValue& frame, float4x4& out) {
    const JsonValue* rows = json_find_member(frame, "transform_matrix");
    if (rows == nullptr || !rows->IsArray()) return;
    for (uint32_t i = 0; i < 4 && i < rows->Size(); ++i) {
        const JsonValue& row = (*rows)[i];
        if (!row.IsArray()) continue;
        for (uint32_t j = 0; j < 4 && j < row.Size(); ++j)
            if (row[j].IsNumber()) out[j][i] = float(row[j].GetDouble());
    }
}

// Row i holds float i of each matrix row: the reader's transposition undone.
JsonValue matrix_rows(const float4x4& matrix, JsonAllocator& json) {
    JsonValue rows(rapidjson::kArrayType);
    if (!json.reserve(5 * json_array_bytes(4))) return rows;
    rows.Reserve(4, json);
    for (uint32_t i = 0; i < 4; ++i) {
        JsonValue row(rapidjson::kArrayType);
        row.Reserve(4, json);
        for (uint32_t j = 0; j < 4; ++j) row.PushBack(JsonValue(double(matrix[j][i])), json);
        rows.PushBack(row, json);
    }
    return rows;
}

}  // namespace

EAssetResult parse_transforms_json(const char* text, CapturedDataset& out, LinearAllocator& linear) {
    JsonScratch scratch(linear, memory_globals::get_system_allocator());
    JsonScratchDocument document(scratch);
    uint64_t offset = 0;
    const char* error =
        json_parse(text, text != nullptr ? std::strlen(text) : 0, document, scratch, &offset, EJsonNumbers::NonFiniteToo);
    if (error != nullptr) {
        VORN_LOG_ERROR(kTag, "JSON parse error at offset %zu: %s", size_t(offset), error);
        return EAssetResult::InvalidData;
    }
    const JsonValue& root = document;
    for (const FloatKey& key : kCalibrationKeys) json_read_float(root, key.name, &(out.*key.field));
    json_read_bool(root, "is_fisheye", &out.is_fisheye);
    for (const FloatKey& key : kImageKeys) json_read_float(root, key.name, &(out.*key.field));
    read_string(root, "camera_model", out.camera_model);

    const JsonValue* frames = json_find_member(root, "frames");
    if (frames != nullptr && frames->IsArray()) {
        for (const JsonValue& element : frames->GetArray()) {
            const uint32_t before = out.frames.size();
            CapturedFrame& frame = out.frames.push_default();
            if (out.frames.size() != before + 1) return EAssetResult::OutOfMemory;  // already reported
            // Anything but an object leaves the frame at its defaults.
            read_string(element, "file_path", frame.file_path);
            json_read_float(element, "sharpness", &frame.sharpness);
            read_matrix(element, frame.transform_matrix);
        }
    }
    VORN_LOG_INFO(kTag, "Loaded dataset with %u frames (%.0fx%.0f)", out.frames.size(), double(out.w), double(out.h));
    return EAssetResult::Success;
}

bool save_captured_dataset(const CapturedDataset& dataset, const char* directory) {
    if (!path_exists(directory)) {
        String file(memory_globals::get_system_allocator(), directory);
        file.append("/transforms.json");
        if (!create_parent_directories(file)) {
            VORN_LOG_ERROR(kTag, "Failed to create dataset directory: %s", directory);
            return false;
        }
    }
    if (dataset.datasetType != kTransformsJsonDataset) {
        VORN_LOG_ERROR(kTag, "Unsupported dataset type for saving: %u", dataset.datasetType);
        return false;
    }
    return write_transforms_json(dataset, directory);
}

bool write_transforms_json(const CapturedDataset& dataset, const char* directory) {
    Allocator* system = memory_globals::get_system_allocator();
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    if (!VORN_ASSERT_MSG(linear != nullptr, "write_transforms_json: the thread has no linear allocator.")) return false;
    PodArray<char> text(system);
    {
        LinearAllocatorScope scope(linear);
        JsonScratch scratch(*linear, system);
        JsonAllocator& json = scratch.json();
        JsonScratchDocument root(scratch);
        root.SetObject();
        for (const FloatKey& key : kCalibrationKeys) json_add_float(root, key.name, dataset.*key.field, json);
        json_add_bool(root, "is_fisheye", dataset.is_fisheye, json);
        for (const FloatKey& key : kImageKeys) json_add_float(root, key.name, dataset.*key.field, json);
        // Arrays are reserved whole first: pushing within the reservation
        // allocates nothing RapidJSON could be refused. A refusal fails the
        // scratch, and then nothing is written.
        JsonValue frames(rapidjson::kArrayType);
        if (json.reserve(json_array_bytes(dataset.frames.size()))) {
            frames.Reserve(dataset.frames.size(), json);
            for (const CapturedFrame& frame : dataset.frames) {
                JsonValue object(rapidjson::kObjectType);
                json_add_string(object, "file_path", frame.file_path.c_str(), json);
                json_add_float(object, "sharpness", frame.sharpness, json);
                JsonValue rows = matrix_rows(frame.transform_matrix, json);
                json_add_value(object, "transform_matrix", rows, json);
                frames.PushBack(object, json);
            }
        }
        json_add_value(root, "frames", frames, json);
        json_write_text(root, true, scratch, text, EJsonNumbers::NonFiniteToo);
    }

    String path(system, directory);
    path.append("/transforms.json");
    const AssetData bytes{{text.size() > 0 ? text.size() - 1 : 0, reinterpret_cast<uint8_t*>(text.data())}};
    if (text.size() == 0 || write_whole_file(path.c_str(), bytes) != EFileStatus::Ok) {
        VORN_LOG_ERROR(kTag, "Failed to write transforms JSON: %s", path.c_str());
        return false;
    }
    return true;
}

}  // namespace vorn
