#pragma once
// Colour lookup-table files: ".cube" (the Adobe / Resolve text format) and
// ".smcube" (smol-cube's binary one), read into the tables they hold.
//
// ".cube": lines of text; '#' starts a comment. Keywords TITLE "...",
// LUT_1D_SIZE n (2..65536), LUT_3D_SIZE n (2..256), DOMAIN_MIN r g b,
// DOMAIN_MAX r g b and LUT_*_INPUT_RANGE lo hi; any other line of data is
// three numbers, one entry, red changing fastest. A file may hold a 1D table
// then a 3D one (Resolve's shaper); each must have exactly its entry count.
// Domains and ranges are read and not kept.
//
// ".smcube", little-endian: "SML1", then chunks of a FourCC, a u64 length
// and that many bytes; unknown chunks are skipped. A table is an "ALut"
// chunk: u32 channels (3 RGB, or 4 with an unused fourth), u32 dimension
// (1..3), u32 data type (0 f32, 1 f16), u32 filter (0 none, 1 byte-delta),
// u32 sizes x, y, z, then channels x x x y x z values, x fastest. The
// byte-delta filter stores the values' bytes as planes (byte 0 of every
// value, then byte 1, ...), each plane as differences from the byte before
// it, modulo 256, its first byte as is; it changes nothing about the data
// but makes it compress better.
//
// Every size is checked against the file, in 64 bits, before anything is
// allocated for it, so a damaged or hostile file is refused, never read past.

#include <cstdint>

#include "core/allocator.h"
#include "core/vector.h"

namespace vorn {

enum class ELutDataType : uint32_t {
    Float32 = 0,
    Float16 = 1,
};

struct LutTable {
    uint32_t channels = 3;
    uint32_t dimension = 3;
    ELutDataType dataType = ELutDataType::Float32;
    uint32_t size[3] = {1, 1, 1};
    // channels values per entry, entries first axis fastest; inside the file.
    const uint8_t* data = nullptr;

    uint64_t entry_count() const { return uint64_t(size[0]) * size[1] * size[2]; }
};

class LutFile : public AllocatorAware {
public:
    explicit LutFile(Allocator* allocator)
        : AllocatorAware(allocator), mTables(allocator), mStorage(allocator), mUnfiltered(allocator) {}

    Vector<LutTable> mTables;
    // What the tables point into: the values parsed from a ".cube", or the
    // bytes of a ".smcube" and the values of its filtered tables.
    Vector<uint8_t> mStorage;
    Vector<uint8_t> mUnfiltered;
};

// Why a file was refused, for the log.
struct LutReadError {
    char message[160] = {};
};

// The file's tables, its format chosen by its suffix (".cube" or ".smcube",
// any case); null, with a WARNING saying why under "ASSETDB", for another
// suffix, a file that cannot be read, or one that breaks its format.
LutFile* load_lut_file(const char* path, Allocator* allocator);
void destroy_lut_file(LutFile* file);

// The readers behind it. The ".cube" reader parses text into out's storage;
// the ".smcube" reader reads the file's bytes already in out's storage.
// False, with the reason, when the data breaks its format (out may then hold
// part of it: destroy it).
bool read_cube_lut(const uint8_t* text, uint64_t size, LutFile& out, LutReadError& error);
bool read_smcube_lut(LutFile& out, LutReadError& error);

}  // namespace vorn
