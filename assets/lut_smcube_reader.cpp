// The ".smcube" binary format: chunks after a magic, tables in "ALut" chunks.
// Tables without the filter are read where they lie in the file's bytes;
// filtered ones are undone into one buffer sized for all of them.

#include <cstdio>
#include <cstring>

#include "assets/lut_file.h"

namespace vorn {

namespace {

constexpr uint32_t kMagic = 0x314C4D53;      // "SML1"
constexpr uint32_t kTableChunk = 0x74754C41;  // "ALut"
constexpr uint64_t kChunkHeaderBytes = 12;
constexpr uint64_t kTableHeaderBytes = 28;

uint32_t read_u32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

uint64_t read_u64(const uint8_t* at) {
    uint64_t value;
    std::memcpy(&value, at, 8);
    return value;
}

struct TableChunk {
    LutTable table;
    bool filtered = false;
    uint64_t dataBytes = 0;
    uint64_t dataOffset = 0;
};

bool fail(LutReadError& error, uint64_t offset, const char* what) {
    std::snprintf(error.message, sizeof(error.message), "byte %llu: %s", (unsigned long long)offset, what);
    return false;
}

// The table header at offset, checked whole: its fields, and its data size
// against the chunk's length.
bool read_table_header(const uint8_t* file, uint64_t offset, uint64_t length, TableChunk& chunk, LutReadError& error) {
    if (length < kTableHeaderBytes) return fail(error, offset, "a table chunk is shorter than its header");
    const uint8_t* at = file + offset;
    LutTable& table = chunk.table;
    table.channels = read_u32(at);
    table.dimension = read_u32(at + 4);
    const uint32_t type = read_u32(at + 8);
    const uint32_t filter = read_u32(at + 12);
    for (uint32_t axis = 0; axis < 3; ++axis) table.size[axis] = read_u32(at + 16 + axis * 4);
    if (table.channels != 3 && table.channels != 4) return fail(error, offset, "a table has other than 3 or 4 channels");
    if (table.dimension < 1 || table.dimension > 3) return fail(error, offset, "a table has a dimension other than 1, 2 or 3");
    if (type > 1) return fail(error, offset, "a table has an unknown data type");
    if (filter > 1) return fail(error, offset, "a table has an unknown filter");
    for (uint32_t axis = 0; axis < 3; ++axis) {
        const bool used = axis < table.dimension;
        if (table.size[axis] == 0 || (!used && table.size[axis] != 1))
            return fail(error, offset, "a table's sizes do not match its dimension");
    }
    table.dataType = ELutDataType(type);
    chunk.filtered = filter == 1;
    // Each factor is below 2^32 and the chunk below 2^64: stop as soon as the
    // product passes what the chunk can hold, before it can wrap.
    const uint64_t room = length - kTableHeaderBytes;
    uint64_t bytes = uint64_t(table.channels) * (type == 0 ? 4 : 2);
    for (uint32_t axis = 0; axis < 3; ++axis) {
        if (bytes > room / table.size[axis]) return fail(error, offset, "a table's data runs past its chunk");
        bytes *= table.size[axis];
    }
    if (bytes != room) return fail(error, offset, "a table's chunk holds other than its data");
    chunk.dataBytes = bytes;
    chunk.dataOffset = offset + kTableHeaderBytes;
    return true;
}

// Undoes the byte-delta filter: plane k holds byte k of every value, each
// stored as its difference from the byte before it in the plane.
void unfilter(const uint8_t* planes, uint64_t bytes, uint32_t valueSize, uint8_t* out) {
    const uint64_t values = bytes / valueSize;
    for (uint32_t k = 0; k < valueSize; ++k) {
        const uint8_t* plane = planes + k * values;
        uint8_t running = 0;
        for (uint64_t i = 0; i < values; ++i) {
            running = uint8_t(running + plane[i]);
            out[i * valueSize + k] = running;
        }
    }
}

}  // namespace

bool read_smcube_lut(LutFile& out, LutReadError& error) {
    const uint8_t* data = out.mStorage.data();
    const uint64_t size = out.mStorage.size();
    if (size < 4 || read_u32(data) != kMagic) return fail(error, 0, "the file does not start with SML1");

    // First pass: every chunk checked against the file, the tables found.
    Vector<TableChunk> chunks(out.allocator());
    uint64_t filteredBytes = 0;
    for (uint64_t offset = 4; offset < size;) {
        if (size - offset < kChunkHeaderBytes) return fail(error, offset, "a chunk header is cut short");
        const uint32_t fourCC = read_u32(data + offset);
        const uint64_t length = read_u64(data + offset + 4);
        offset += kChunkHeaderBytes;
        if (length > size - offset) return fail(error, offset, "a chunk runs past the end of the file");
        if (fourCC == kTableChunk) {
            TableChunk chunk;
            if (!read_table_header(data, offset, length, chunk, error)) return false;
            if (chunk.filtered) filteredBytes += chunk.dataBytes;
            const uint32_t before = chunks.size();
            chunks.push_back(chunk);
            if (chunks.size() != before + 1) return fail(error, offset, "there is no memory for the tables");
        }
        offset += length;
    }

    // Second pass: the tables, the filtered ones undone.
    out.mUnfiltered.resize(uint32_t(filteredBytes));
    out.mTables.resize(chunks.size());
    if (out.mUnfiltered.size() != filteredBytes || out.mTables.size() != chunks.size())
        return fail(error, 0, "there is no memory for the tables");
    uint64_t unfiltered = 0;
    for (uint32_t i = 0; i < chunks.size(); ++i) {
        const TableChunk& chunk = chunks[i];
        out.mTables[i] = chunk.table;
        if (chunk.filtered) {
            const uint32_t valueSize = chunk.table.dataType == ELutDataType::Float32 ? 4 : 2;
            uint8_t* target = out.mUnfiltered.data() + unfiltered;
            unfilter(data + chunk.dataOffset, chunk.dataBytes, valueSize, target);
            out.mTables[i].data = target;
            unfiltered += chunk.dataBytes;
        } else {
            out.mTables[i].data = data + chunk.dataOffset;
        }
    }
    return true;
}

}  // namespace vorn
