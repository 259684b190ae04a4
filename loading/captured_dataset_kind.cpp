#include "loading/captured_dataset_kind.h"

#include <cstring>

#include "assets/asset_db.h"
#include "assets/asset_names.h"
#include "assets/file_budget.h"
#include "assets/file_caps.h"
#include "core/file_io.h"
#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"
#include "core/path.h"
#include "loading/captured_dataset.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";

template <class T>
void set_payload(AssetRecord* record, T* payload) {
    record->data = AssetData{{uint32_t(sizeof(T)), reinterpret_cast<uint8_t*>(payload)}};
}

}  // namespace

void register_captured_dataset_kind() {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return;
    db->register_loader(EAssetKind::CapturedDataset, "read_captured_dataset", read_captured_dataset);
    db->register_loader(EAssetKind::CapturedDataset, "load_captured_dataset", load_captured_dataset);
    db->find_or_add_kind_callbacks(EAssetKind::CapturedDataset).unload = unload_captured_dataset;
}

EAssetResult read_captured_dataset(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    if (!path_exists(uri) || !is_directory(uri)) {
        VORN_LOG_ERROR(kTag, "Captured dataset URI is not a valid directory: %s", uri);
        return EAssetResult::InvalidData;
    }
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return EAssetResult::OutOfMemory;
    Allocator* allocator = db->allocator();
    CapturedDatasetSource* source = make_new<CapturedDatasetSource>(allocator, allocator);
    if (source == nullptr) return EAssetResult::OutOfMemory;

    String path(allocator, uri);
    path.append("/transforms.json");
    // Read straight into the record's text, terminator included.
    const uint32_t status = read_text_file(path.c_str(), source->text, file_read_bound(kTransformsFileCap));
    if (status == uint32_t(EFileStatus::TooLarge)) report_file_over_bound(kTag, path.c_str(), kTransformsFileCap);
    if (status != 0) {
        VORN_LOG_ERROR(kTag, "Failed to read transforms JSON: %s", path.c_str());
        make_delete(allocator, source);
        return asset_result_from_file_status(EFileStatus(status));
    }
    set_payload(record, source);
    return EAssetResult::Success;
}

EAssetResult load_captured_dataset(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    auto* source = reinterpret_cast<CapturedDatasetSource*>(record->data.mBuff.data);
    if (source == nullptr || source->text.empty()) {
        VORN_LOG_ERROR(kTag, "No transforms JSON text for captured dataset: %s", uri);
        return EAssetResult::InvalidData;
    }
    Allocator* allocator = source->allocator();
    CapturedDataset* dataset = make_new<CapturedDataset>(allocator, allocator);
    EAssetResult result = EAssetResult::OutOfMemory;
    if (dataset != nullptr) {
        LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
        if (VORN_ASSERT_MSG(linear != nullptr, "load_captured_dataset: the thread has no linear allocator.")) {
            LinearAllocatorScope scope(linear);
            result = parse_transforms_json(reinterpret_cast<const char*>(source->text.data()), *dataset, *linear);
        }
    }
    // The source goes either way, so a failed load holds nothing.
    make_delete(allocator, source);
    record->data = AssetData{};
    if (result != EAssetResult::Success) {
        make_delete(allocator, dataset);
        return result;
    }
    set_payload(record, dataset);
    return EAssetResult::Success;
}

EAssetResult unload_captured_dataset(const char* uri, AssetRecord* record) {
    auto* dataset = reinterpret_cast<CapturedDataset*>(record->data.mBuff.data);
    if (dataset != nullptr) make_delete(dataset->allocator(), dataset);
    record->data = AssetData{};
    return EAssetResult::Success;
}

}  // namespace vorn
