#include "assets/lut_flat.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "core/memory_globals.h"

namespace vorn {

namespace {

// The most tables a file holds that the flat form carries: a .cube holds
// two, a .smcube one per chunk.
constexpr uint32_t kMostFlatTables = 4096;

uint64_t value_bytes(uint32_t dataType) { return dataType == uint32_t(ELutDataType::Float16) ? 2 : 4; }

}  // namespace

bool write_lut_flat(bool smcube, const uint8_t* bytes, uint64_t size, FlatSink& sink, FileReaderRefusal& refusal) {
    Allocator* allocator = memory_globals::get_system_allocator();
    LutFile file(allocator);
    LutReadError error;
    bool read = false;
    if (smcube) {
        if (size > UINT32_MAX) {
            std::snprintf(refusal.reason, sizeof(refusal.reason), "the file is larger than a lookup table may be");
            return false;
        }
        file.mStorage.resize(uint32_t(size));
        if (file.mStorage.size() != size) {
            std::snprintf(refusal.reason, sizeof(refusal.reason), "no memory for the file's bytes");
            return false;
        }
        if (size > 0) std::memcpy(file.mStorage.data(), bytes, size);
        read = read_smcube_lut(file, error);
    } else {
        read = read_cube_lut(bytes, size, file, error);
    }
    if (!read) {
        std::snprintf(refusal.reason, sizeof(refusal.reason), "%s", error.message);
        return false;
    }
    if (file.mTables.size() > kMostFlatTables) {
        std::snprintf(refusal.reason, sizeof(refusal.reason), "it holds more than %u tables", kMostFlatTables);
        return false;
    }
    LutFlatHeader header;
    header.tables = file.mTables.size();
    bool written = sink.write_record(header);
    uint64_t offset = sizeof(LutFlatHeader) + uint64_t(header.tables) * sizeof(LutFlatTable);
    for (const LutTable& table : file.mTables) {
        LutFlatTable record;
        record.channels = table.channels;
        record.dimension = table.dimension;
        record.dataType = uint32_t(table.dataType);
        std::memcpy(record.size, table.size, sizeof(record.size));
        record.offset = offset;
        record.bytes = table.entry_count() * table.channels * value_bytes(record.dataType);
        offset += record.bytes;
        written = written && sink.write_record(record);
    }
    for (const LutTable& table : file.mTables)
        written = written && sink.write(table.data, table.entry_count() * table.channels * value_bytes(uint32_t(table.dataType)));
    if (!written) {
        std::snprintf(refusal.reason, sizeof(refusal.reason), "its tables could not be handed back");
        return false;
    }
    return true;
}

bool read_lut_flat(Vector<uint8_t>& flat, LutFile& out, LutReadError& error) {
    auto refuse = [&](const char* why) {
        std::snprintf(error.message, sizeof(error.message), "its reader handed back %s", why);
        out.mTables.clear();
        return false;
    };
    const uint64_t size = flat.size();
    LutFlatHeader header;
    if (size < sizeof(header)) return refuse("no header");
    std::memcpy(&header, flat.data(), sizeof(header));
    if (header.tables > kMostFlatTables || uint64_t(header.tables) * sizeof(LutFlatTable) > size - sizeof(header))
        return refuse("more tables than its bytes hold");
    out.mStorage = std::move(flat);
    out.mTables.resize(header.tables);
    if (out.mTables.size() != header.tables) return refuse("more tables than memory holds");
    for (uint32_t i = 0; i < header.tables; ++i) {
        LutFlatTable record;
        std::memcpy(&record, out.mStorage.data() + sizeof(header) + uint64_t(i) * sizeof(LutFlatTable), sizeof(record));
        if ((record.channels != 3 && record.channels != 4) || record.dimension < 1 || record.dimension > 3 ||
            record.dataType > uint32_t(ELutDataType::Float16) || record.size[0] == 0 || record.size[1] == 0 ||
            record.size[2] == 0)
            return refuse("a table of no shape it reads");
        LutTable& table = out.mTables[i];
        table.channels = record.channels;
        table.dimension = record.dimension;
        table.dataType = ELutDataType(record.dataType);
        std::memcpy(table.size, record.size, sizeof(table.size));
        // Each factor checked against the bytes (below 2^32) before the next
        // product, so that none wraps in 64 bits.
        const uint64_t pair = uint64_t(record.size[0]) * record.size[1];
        if (record.size[0] > size || record.size[1] > size || record.size[2] > size || pair > size)
            return refuse("a table larger than its bytes");
        const uint64_t entries = pair * record.size[2];
        if (entries > size || entries * record.channels * value_bytes(record.dataType) != record.bytes)
            return refuse("a table whose size is not its entries'");
        if (record.offset > size || record.bytes > size - record.offset) return refuse("a table past its bytes");
        table.data = out.mStorage.data() + record.offset;
    }
    return true;
}

}  // namespace vorn
