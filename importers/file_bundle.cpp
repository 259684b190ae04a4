#include "importers/file_bundle.h"

#include <cstring>

#include "core/prefault.h"

namespace vorn {

namespace {

constexpr uint32_t kBundleMark = 0x4C424656;  // "VFBL"

struct BundleHeader {
    uint32_t mark = kBundleMark;
    uint32_t count = 0;
};

struct BundleRecord {
    uint32_t kind = 0;
    uint32_t nameBytes = 0;
    uint64_t nameOffset = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

bool inside(uint64_t offset, uint64_t bytes, uint64_t size) { return offset <= size && bytes <= size - offset; }

}  // namespace

bool write_file_bundle(const FileBundleEntry* entries, uint32_t count, Vector<uint8_t>& out) {
    if (count > kMostFileBundleEntries) return false;
    uint64_t total = sizeof(BundleHeader) + uint64_t(count) * sizeof(BundleRecord);
    for (uint32_t i = 0; i < count; ++i) total += uint64_t(entries[i].nameBytes) + entries[i].size;
    if (total > UINT32_MAX) return false;
    // Sized, not resized, and its pages made in one call: every byte is
    // written below, and clearing them first cost as much as the copy.
    out.clear();
    out.set_capacity(uint32_t(total));
    if (out.capacity() < total) return false;
    prefault_for_writing(out.data(), total);
    BundleHeader header;
    header.count = count;
    std::memcpy(out.data(), &header, sizeof(header));
    uint64_t at = sizeof(BundleHeader) + uint64_t(count) * sizeof(BundleRecord);
    for (uint32_t i = 0; i < count; ++i) {
        BundleRecord record;
        record.kind = entries[i].kind;
        record.nameBytes = entries[i].nameBytes;
        record.nameOffset = at;
        if (record.nameBytes != 0) std::memcpy(out.data() + at, entries[i].name, record.nameBytes);
        at += record.nameBytes;
        record.offset = at;
        record.size = entries[i].size;
        if (record.size != 0) std::memcpy(out.data() + at, entries[i].bytes, record.size);
        at += record.size;
        std::memcpy(out.data() + sizeof(BundleHeader) + uint64_t(i) * sizeof(BundleRecord), &record, sizeof(record));
    }
    out.mSize = uint32_t(total);
    return true;
}

bool file_bundle_count(const uint8_t* bundle, uint64_t size, uint32_t& count) {
    BundleHeader header;
    if (bundle == nullptr || size < sizeof(header)) return false;
    std::memcpy(&header, bundle, sizeof(header));
    if (header.mark != kBundleMark || header.count > kMostFileBundleEntries ||
        !inside(sizeof(header), uint64_t(header.count) * sizeof(BundleRecord), size))
        return false;
    count = header.count;
    return true;
}

bool file_bundle_entry(const uint8_t* bundle, uint64_t size, uint32_t index, FileBundleEntry& entry) {
    uint32_t count = 0;
    if (!file_bundle_count(bundle, size, count) || index >= count) return false;
    BundleRecord record;
    std::memcpy(&record, bundle + sizeof(BundleHeader) + uint64_t(index) * sizeof(BundleRecord), sizeof(record));
    if (!inside(record.nameOffset, record.nameBytes, size) || !inside(record.offset, record.size, size)) return false;
    entry.kind = record.kind;
    entry.name = reinterpret_cast<const char*>(bundle + record.nameOffset);
    entry.nameBytes = record.nameBytes;
    entry.bytes = bundle + record.offset;
    entry.size = record.size;
    return true;
}

}  // namespace vorn
