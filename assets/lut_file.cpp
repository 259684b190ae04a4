#include "assets/lut_file.h"

#include <cstdio>

#include "assets/asset_names.h"
#include "assets/file_budget.h"
#include "assets/file_caps.h"
#include "assets/file_reader_request.h"
#include "assets/lut_flat.h"
#include "core/file_io.h"
#include "core/log.h"

namespace vorn {

namespace {
constexpr const char* kTag = "ASSETDB";
}

LutFile* load_lut_file(const char* path, Allocator* allocator) {
    const EFileFormat format = file_format_from_path(path);
    if (format != EFileFormat::Cube && format != EFileFormat::SmCube) {
        VORN_LOG_WARNING(kTag, "%s is neither a .cube nor a .smcube lookup table.", path);
        return nullptr;
    }
    LutFile* file = make_new<LutFile>(allocator, allocator);
    if (file == nullptr) return nullptr;

    LutReadError error;
    bool read = false;
    Vector<uint8_t> bytes(allocator);
    const uint32_t status = read_binary_file(path, bytes, file_read_bound(kLutFileCap));
    if (status == uint32_t(EFileStatus::TooLarge)) {
        report_file_over_bound(kTag, path, kLutFileCap);
        std::snprintf(error.message, sizeof(error.message), "the file is larger than a lookup table may be");
    } else if (status != 0) {
        std::snprintf(error.message, sizeof(error.message), "the file cannot be read");
    } else {
        // Parsed in a reader process; its tables come back flat and are
        // checked against their bytes here.
        FileReaderJob job;
        job.reader = format == EFileFormat::SmCube ? EFileReader::SmCubeLut : EFileReader::CubeLut;
        job.bytes = bytes.data();
        job.size = bytes.size();
        job.name = path;
        FileReaderResult flat(allocator);
        if (read_in_file_reader(job, flat) != EAssetResult::Success)
            std::snprintf(error.message, sizeof(error.message), "%s", file_reader_failure());
        else
            read = read_lut_flat(flat.taken(), *file, error);
    }
    if (!read) {
        VORN_LOG_WARNING(kTag, "Lookup table %s: %s.", path, error.message);
        destroy_lut_file(file);
        return nullptr;
    }
    return file;
}

void destroy_lut_file(LutFile* file) {
    if (file != nullptr) make_delete(file->allocator(), file);
}

}  // namespace vorn
