#include "assets/gaussian_field_kind.h"

#include "assets/asset_db.h"
#include "assets/asset_payload.h"
#include "assets/file_reader_request.h"
#include "assets/gaussian_splat.h"
#include "assets/load_budget.h"
#include "assets/splat_flat.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";

void destroy_field(GaussianFieldAsset* field) {
    if (field == nullptr) return;
    field->splats.deallocate();
    make_delete(field->allocator(), field);
}

// The splats the header declares, and what reading them spends, taken from
// the load's budget before anything is inflated or read: the splats of a
// load are one buffer and one storage binding of the device. False, the
// budget having said why, when the load would pass it; a header the reader
// refuses costs nothing, and reading it says why.
bool budget_takes(const char* uri, EFileFormat format, const AssetData& file, SplatFileCost& cost, bool& known) {
    known = format == EFileFormat::Ply   ? read_ply_cost(file.mBuff.data, file.mBuff.size, &cost)
            : format == EFileFormat::Spz ? read_spz_cost(file.mBuff.data, file.mBuff.size, &cost)
                                         : false;
    if (!known) return true;
    ScopedLoadBudget budget;
    const uint64_t kept = load_count_mul(cost.splats, sizeof(GaussianSplat));
    return budget->take(ELoadCount::Splats, cost.splats, uri) &&
           budget->take_with_peak(ELoadCount::Bytes, kept, load_count_add(kept, cost.reading), uri);
}

// The file's splats, parsed in a reader process; what comes back is checked
// against the count its header declared.
bool read_splats(const char* uri, EFileFormat format, const AssetData& file, const SplatFileCost& cost, bool known,
                 GaussianFieldAsset& field) {
    FileReaderJob job;
    job.reader = format == EFileFormat::Spz ? EFileReader::SpzSplats : EFileReader::PlySplats;
    job.bytes = file.mBuff.data;
    job.size = file.mBuff.size;
    job.name = uri;
    const uint64_t most = known ? cost.splats : kMaxBufferSplats;
    job.resultRoom = load_count_add(sizeof(SplatFlatHeader), load_count_mul(most, sizeof(GaussianSplat)));
    job.expectedResultBytes = known ? job.resultRoom : 0;
    job.expectedPeak = known ? cost.reading : 0;
    // The field's splats were taken from the load as the file was sized.
    job.chargeResult = false;
    FileReaderResult flat(field.allocator());
    if (read_in_file_reader(job, flat) != EAssetResult::Success) return false;
    if (read_splat_flat(flat.taken(), most, field)) return true;
    VORN_LOG_ERROR(kTag, "The splat reader handed back other splats than %s declares.", uri);
    return false;
}

}  // namespace

void register_gaussian_field_kind() {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return;
    db->register_loader(EAssetKind::GaussianField, "read_gaussian_field", read_gaussian_field);
    db->register_loader(EAssetKind::GaussianField, "load_gaussian_field", load_gaussian_field);
    db->find_or_add_kind_callbacks(EAssetKind::GaussianField).unload = unload_gaussian_field;
}

EAssetResult read_gaussian_field(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    return read_record_file(uri, record, kSplatFileCap);
}

EAssetResult load_gaussian_field(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags) {
    AssetDB* db = AssetDB::get_instance();
    if (db == nullptr) return EAssetResult::OutOfMemory;
    const AssetData file = record->data;
    if (file.mBuff.data == nullptr || file.mBuff.size == 0) {
        VORN_LOG_ERROR(kTag, "No file content buffer for gaussian field: %s", uri);
        return EAssetResult::InvalidData;
    }
    Allocator* allocator = db->allocator();
    SplatFileCost cost;
    bool known = false;
    if (!budget_takes(uri, record->format, file, cost, known)) {
        allocator->deallocate(file.mBuff.data);
        record->data = AssetData{};
        return EAssetResult::InvalidData;
    }
    GaussianFieldAsset* field = make_new<GaussianFieldAsset>(allocator, allocator);
    bool parsed = false;
    if (field == nullptr) {
        // Nothing to parse into; reported below like any failed parse.
    } else if (record->format == EFileFormat::Ply || record->format == EFileFormat::Spz) {
        parsed = read_splats(uri, record->format, file, cost, known, *field);
    } else {
        VORN_LOG_ERROR(kTag, "Unsupported gaussian splat format for: %s", uri);
    }
    allocator->deallocate(file.mBuff.data);

    if (!parsed) {
        VORN_LOG_ERROR(kTag, "Failed to parse gaussian splat from buffer: %s", uri);
        destroy_field(field);
        record->data = AssetData{};
        return EAssetResult::InvalidData;
    }
    record->data = AssetData{{uint32_t(sizeof(GaussianFieldAsset)), reinterpret_cast<uint8_t*>(field)}};
    return EAssetResult::Success;
}

EAssetResult unload_gaussian_field(const char* uri, AssetRecord* record) {
    AssetData& data = record->data;
    if (record->status == EAssetStatus::Ready || record->status == EAssetStatus::Complete) {
        if (data.mBuff.data == nullptr || data.mBuff.size != sizeof(GaussianFieldAsset))
            VORN_ASSERT_FAIL("Incorrect buffer for gaussian splat file");
        destroy_field(reinterpret_cast<GaussianFieldAsset*>(data.mBuff.data));
        data = AssetData{};
    } else if (data.mBuff.data != nullptr || data.mBuff.size != 0) {
        VORN_ASSERT_FAIL("Scene asset buffer should be empty");
    }
    return EAssetResult::Success;
}

}  // namespace vorn
