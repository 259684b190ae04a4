// Colour lookup tables through the asset database: ".cube" text and
// ".smcube" binaries written here, the kind's refusals in their order, and
// damaged or hostile files.

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "assets/lut_file.h"
#include "assets/lut_kind.h"
#include "assets/texture_asset.h"
#include "core/half.h"
#include "tests/assets/asset_test_fixture.h"
#include "tests/support/capture_logger.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

// The value of channel c of entry i of the test tables: distinct, exact in
// half precision.
float entry_value(uint32_t i, uint32_t c) { return float((i * 3 + c) % 2048) / 64.0f; }

std::string cube_text(uint32_t size3D, uint32_t size1D = 0, int32_t entryDelta = 0) {
    std::string text = "# a test table\nTITLE \"test\"\n";
    if (size1D != 0) text += "LUT_1D_SIZE " + std::to_string(size1D) + "\n";
    if (size3D != 0) text += "LUT_3D_SIZE " + std::to_string(size3D) + "\n";
    text += "DOMAIN_MIN 0 0 0\r\nDOMAIN_MAX 1 1 1\n\n";
    const int64_t entries = int64_t(size1D) + int64_t(size3D) * size3D * size3D + entryDelta;
    char line[96];
    for (int64_t i = 0; i < entries; ++i) {
        std::snprintf(line, sizeof(line), "%.9g %.9g\t%.9g\n", entry_value(uint32_t(i), 0), entry_value(uint32_t(i), 1),
                      entry_value(uint32_t(i), 2));
        text += line;
    }
    return text;
}

void put_u32(Bytes& out, uint32_t v) { out.insert(out.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); }
void put_u64(Bytes& out, uint64_t v) { out.insert(out.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 8); }
void put_chunk(Bytes& out, const char* fourCC, const Bytes& data) {
    out.insert(out.end(), fourCC, fourCC + 4);
    put_u64(out, data.size());
    out.insert(out.end(), data.begin(), data.end());
}

struct SmcubeTable {
    uint32_t channels = 3;
    uint32_t dimension = 3;
    uint32_t type = 0;  // 0 f32, 1 f16
    bool filtered = false;
    uint32_t size[3] = {4, 4, 4};
};

Bytes table_chunk(const SmcubeTable& t) {
    Bytes data;
    for (uint32_t v : {t.channels, t.dimension, t.type, uint32_t(t.filtered), t.size[0], t.size[1], t.size[2]}) put_u32(data, v);
    const uint32_t valueSize = t.type == 0 ? 4 : 2;
    const uint32_t values = t.size[0] * t.size[1] * t.size[2] * t.channels;
    Bytes raw;
    for (uint32_t v = 0; v < values; ++v) {
        const float value = entry_value(v / t.channels, v % t.channels);
        if (t.type == 0) {
            raw.insert(raw.end(), reinterpret_cast<const uint8_t*>(&value), reinterpret_cast<const uint8_t*>(&value) + 4);
        } else {
            const uint16_t h = float_to_half(value);
            raw.insert(raw.end(), reinterpret_cast<const uint8_t*>(&h), reinterpret_cast<const uint8_t*>(&h) + 2);
        }
    }
    if (t.filtered) {
        // Byte planes, each as differences from the byte before it.
        Bytes planes;
        for (uint32_t k = 0; k < valueSize; ++k) {
            uint8_t previous = 0;
            for (uint32_t v = 0; v < values; ++v) {
                planes.push_back(uint8_t(raw[v * valueSize + k] - previous));
                previous = raw[v * valueSize + k];
            }
        }
        raw = planes;
    }
    data.insert(data.end(), raw.begin(), raw.end());
    return data;
}

Bytes smcube(const std::vector<SmcubeTable>& tables, bool extraChunks = true) {
    Bytes file = {'S', 'M', 'L', '1'};
    if (extraChunks) put_chunk(file, "Titl", {'a', 'b', 'c'});  // odd: the table's data lands unaligned
    for (const SmcubeTable& table : tables) put_chunk(file, "ALut", table_chunk(table));
    if (extraChunks) put_chunk(file, "Comm", {'x'});
    return file;
}

class LutKindTest : public test::AssetTest {
protected:
    void SetUp() override {
        AssetTest::SetUp();
        register_lut_kind();
    }

    std::string write(const std::string& name, const Bytes& bytes) { return mDir.write(name, std::string(bytes.begin(), bytes.end())); }
    std::string write(const std::string& name, const std::string& text) { return mDir.write(name, text); }
    AssetRef load(const std::string& path) { return db().create(path.c_str(), EAssetKind::Lut, kNoAssetVersion, AssetData{}, 0, true); }
    const TextureAsset* texture(AssetRef ref) {
        const AssetRecord* record = db().get_asset(ref);
        return record->status == EAssetStatus::Ready ? reinterpret_cast<const TextureAsset*>(record->data.mBuff.data) : nullptr;
    }
    void expect_texels(const TextureAsset& lut, uint32_t n) {
        ASSERT_EQ(lut.mFormat, EFormat::RGBA32_Float);
        ASSERT_EQ(lut.mType, ETextureType::Texture3D);
        ASSERT_EQ(lut.mWidth, n);
        ASSERT_EQ(lut.mHeight, n);
        ASSERT_EQ(lut.mDepth, n);
        ASSERT_EQ(lut.mMips, 1u);
        ASSERT_EQ(lut.mBytes.size(), n * n * n * 16);
        for (uint32_t z = 0; z < n; z += n - 1)
            for (uint32_t y = 0; y < n; ++y)
                for (uint32_t x = 0; x < n; ++x) {
                    const uint32_t i = x + (y + z * n) * n;
                    const float4 texel = lut.load_f4(x, y, z);
                    ASSERT_EQ(texel, (float4{entry_value(i, 0), entry_value(i, 1), entry_value(i, 2), 1.0f})) << x << " " << y << " " << z;
                }
    }
    // Fails, says so with the exact message, and leaves nothing.
    void expect_refused(const std::string& path, const std::string& message, const char* what) {
        test::CaptureLogger log;
        const AssetRef ref = load(path);
        const AssetRecord* record = db().get_asset(ref);
        EXPECT_EQ(record->status, EAssetStatus::Failed) << what;
        EXPECT_EQ(record->result, EAssetResult::InvalidData) << what;
        EXPECT_EQ(record->data.mBuff.data, nullptr) << what;
        EXPECT_EQ(log.count(message), 1u) << what << "\n" << log.dump();
        db().release(ref, true);
    }

    test::TempDir mDir;
};

TEST_F(LutKindTest, CubeFileGivesA3DTextureFirstAxisFastestWithAlphaOne) {
    const std::string path = write("grade.cube", cube_text(33));
    const AssetRef ref = load(path);
    const TextureAsset* lut = texture(ref);
    ASSERT_NE(lut, nullptr);
    expect_texels(*lut, 33);
    // Texel (1, 0, 0) is the file's second entry.
    EXPECT_EQ(lut->load_f4(1, 0, 0), (float4{entry_value(1, 0), entry_value(1, 1), entry_value(1, 2), 1.0f}));
    EXPECT_EQ(db().get_asset(ref)->data.mBuff.size, sizeof(TextureAsset) + 33 * 33 * 33 * 16);
    db().release(ref, true);
    EXPECT_EQ(db().asset_count(), 0u);
}

TEST_F(LutKindTest, SmcubeTablesLoadWithOrWithoutTheFilter) {
    SmcubeTable plain;
    SmcubeTable filtered;
    filtered.filtered = true;
    for (const auto& [name, table, extra] : {std::tuple{"plain.smcube", plain, false}, std::tuple{"chunks.smcube", plain, true},
                                             std::tuple{"filtered.SMCUBE", filtered, true}}) {
        const AssetRef ref = load(write(name, smcube({table}, extra)));
        ASSERT_NE(texture(ref), nullptr) << name;
        expect_texels(*texture(ref), 4);
        db().release(ref, true);
    }
    // The reader undoes the filter of half tables too, value for value.
    SmcubeTable half = filtered;
    half.type = 1;
    half.channels = 4;
    LutFile* file = load_lut_file(write("half.smcube", smcube({half})).c_str(), db().allocator());
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->mTables.size(), 1u);
    const LutTable& table = file->mTables[0];
    EXPECT_EQ(table.channels, 4u);
    EXPECT_EQ(table.dataType, ELutDataType::Float16);
    for (uint32_t v = 0; v < 64 * 4; ++v) {
        uint16_t h;
        std::memcpy(&h, table.data + v * 2, 2);
        ASSERT_EQ(half_to_float(h), entry_value(v / 4, v % 4)) << v;
    }
    destroy_lut_file(file);
}

TEST_F(LutKindTest, TablesTheKindCannotUseAreRefusedInOrder) {
    SmcubeTable f16, four, twoD;
    f16.type = 1;
    four.channels = 4;
    twoD.dimension = 2;
    twoD.size[2] = 1;
    struct Case {
        const char* what;
        std::string path;
        std::string message;
    };
    const std::string png = write("table.png", std::string("not a table"));
    const std::string cube1D = write("shaper.cube", cube_text(0, 16));
    const std::string resolve = write("resolve.cube", cube_text(3, 8));
    const std::string empty = write("empty.cube", std::string("# nothing here\nTITLE \"x\"\n"));
    const std::string emptySm = write("empty.smcube", smcube({}));
    const std::string half = write("half.smcube", smcube({f16}));
    const std::string rgbx = write("rgbx.smcube", smcube({four}));
    const std::string planar = write("planar.smcube", smcube({twoD}));
    const std::string missing = mDir.file("missing.cube");
    const Case cases[] = {
        {"another suffix", png, "Failed to load LUT from file: " + png},
        {"missing file", missing, "Failed to load LUT from file: " + missing},
        {"no table", empty, "LUT file contains no entries: " + empty},
        {"no table chunk", emptySm, "LUT file contains no entries: " + emptySm},
        {"1D table", cube1D, "Only 3D LUTs are supported (got 1D): " + cube1D},
        {"shaper before the 3D table", resolve, "Only 3D LUTs are supported (got 1D): " + resolve},
        {"2D table", planar, "Only 3D LUTs are supported (got 2D): " + planar},
        {"four channels", rgbx, "Only 3-channel LUTs are supported (got 4 channels): " + rgbx},
        {"half floats", half, "Only Float32 LUTs are supported: " + half},
    };
    for (const Case& c : cases) expect_refused(c.path, c.message, c.what);
    EXPECT_EQ(db().asset_count(), 0u);
}

TEST_F(LutKindTest, DamagedCubeTextIsRefused) {
    struct Case {
        const char* what;
        std::string text;
    };
    const std::string good = cube_text(2);
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const Case cases[] = {
        {"one entry short", cube_text(2, 0, -1)},
        {"one entry too many", cube_text(2, 0, 1)},
        {"size above 256", "LUT_3D_SIZE 257\n0 0 0\n"},
        {"size 1", "LUT_3D_SIZE 1\n0 0 0\n"},
        {"a size the file cannot hold", "LUT_3D_SIZE 256\n0 0 0\n0 0 0\n"},
        {"size given twice", replaced("LUT_3D_SIZE 2\n", "LUT_3D_SIZE 2\nLUT_3D_SIZE 2\n")},
        {"size not a number", replaced("LUT_3D_SIZE 2", "LUT_3D_SIZE two")},
        {"data before the size", "0 0 0\nLUT_3D_SIZE 2\n"},
        {"two numbers on a line", replaced("\n0 0.015625\t0.03125\n", "\n0 0.015625\n")},
        {"four numbers on a line", replaced("\n0 0.015625\t0.03125\n", "\n0 0.015625\t0.03125 7\n")},
        {"a word for a number", replaced("\n0 0.015625", "\nzero 0.015625")},
        {"not finite", replaced("\n0 0.015625", "\nnan 0.015625")},
        {"overflowing", replaced("\n0 0.015625", "\n1e99 0.015625")},
        {"a keyword after the entries", good + "LUT_3D_SIZE 2\n"},
    };
    for (const Case& c : cases) {
        const std::string path = write("damaged.cube", c.text);
        expect_refused(path, "Failed to load LUT from file: " + path, c.what);
    }
    // Comments, blank lines, CR LF and a missing last newline are all fine.
    std::string tidy = "# c\r\n\r\nLUT_3D_SIZE 2 # size\r\n";
    for (uint32_t i = 0; i < 8; ++i) tidy += "+" + std::to_string(entry_value(i, 0)) + " 0 0 # entry\r\n";
    tidy.resize(tidy.size() - 2);
    const AssetRef ref = load(write("tidy.cube", tidy));
    ASSERT_NE(texture(ref), nullptr);
    EXPECT_EQ(texture(ref)->load_f4(1, 0, 0).x, entry_value(1, 0));
}

// Small hostile files: a size with no entries must not become a table
// without data, and "nan" or "inf" at the start of a line is an entry that
// is not finite, not a keyword to skip.
TEST_F(LutKindTest, HostileCubeFilesAreRefusedWithTheirReason) {
    std::string eight;
    for (uint32_t i = 0; i < 8; ++i) eight += "0 0 0\n";
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {"LUT_3D_SIZE 2\n", "0 entries where the sizes declare 8"},
        {"LUT_3D_SIZE 2", "0 entries where the sizes declare 8"},
        {"LUT_1D_SIZE 2\n", "0 entries where the sizes declare 2"},
        {"LUT_1D_SIZE 3\nLUT_3D_SIZE 2\n# none\n", "0 entries where the sizes declare 11"},
        {"LUT_3D_SIZE 2\nnan 0 0\n" + eight, "line 2: a value is not a finite number"},
        {"LUT_3D_SIZE 2\nNaN 0 0\n" + eight, "line 2: a value is not a finite number"},
        {"LUT_3D_SIZE 2\ninf 0 0\n" + eight, "line 2: a value is not a finite number"},
        {"LUT_3D_SIZE 2\nInfinity\t0 0\n" + eight, "line 2: a value is not a finite number"},
        {"LUT_3D_SIZE 2\n" + eight + "nan 0 0\n", "line 10: there are more entries than the sizes declare"},
    };
    for (const Case& c : cases) {
        const std::string path = write("hostile.cube", c.text);
        test::CaptureLogger log;
        const AssetRef ref = load(path);
        EXPECT_EQ(db().get_asset(ref)->status, EAssetStatus::Failed) << c.text;
        EXPECT_EQ(db().get_asset(ref)->result, EAssetResult::InvalidData) << c.text;
        EXPECT_EQ(log.count("Lookup table " + path + ": " + c.reason + "."), 1u) << c.text << log.dump();
        db().release(ref, true);
    }
    // A keyword some tool adds that merely starts like a number is still skipped.
    const AssetRef ref = load(write("tool.cube", "INFO_LINE x\nNANOS 3\nLUT_3D_SIZE 2\n" + eight));
    EXPECT_NE(texture(ref), nullptr);
    db().release(ref, true);
}

// Short decimals take a fast path of their own: every value must still be the
// correctly rounded float that the full parser gives.
TEST_F(LutKindTest, CubeValuesAreTheCorrectlyRoundedFloatsOfTheirText) {
    std::string text = "LUT_3D_SIZE 16\n";
    std::vector<std::string> numbers;
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const char* formats[] = {"%.6f", "%.3f", "%.7f", "%.9f", "%.2e", "%.5e", "%g", "%.1f"};
    for (uint32_t i = 0; i < 16 * 16 * 16 * 3; ++i) {
        char number[64];
        const double value = (double(next()) / 4294967296.0 - 0.25) * (i % 7 == 0 ? 1000.0 : 2.0);
        std::snprintf(number, sizeof(number), formats[i % 8], value);
        numbers.push_back(number);
        text += number;
        text += i % 3 == 2 ? "\n" : " ";
    }
    LutFile file(db().allocator());
    LutReadError error;
    ASSERT_TRUE(read_cube_lut(reinterpret_cast<const uint8_t*>(text.data()), text.size(), file, error)) << error.message;
    const float* values = reinterpret_cast<const float*>(file.mStorage.data());
    for (size_t i = 0; i < numbers.size(); ++i) {
        float expected = 0.0f;
        std::from_chars(numbers[i].data(), numbers[i].data() + numbers[i].size(), expected);
        ASSERT_EQ(values[i], expected) << numbers[i];
    }
}

TEST_F(LutKindTest, TruncatedMutatedAndOversizedSmcubeFilesAreRefused) {
    SmcubeTable table;
    table.size[0] = table.size[1] = table.size[2] = 2;
    const Bytes good = smcube({table});
    // Every truncation: the chunk lengths no longer match the file, but for
    // the cut right after the table, which leaves a whole file.
    const size_t tableEnd = 4 + 15 + 12 + 28 + 8 * 3 * 4;
    for (size_t length = 0; length < good.size(); ++length) {
        const std::string path = write("cut.smcube", Bytes(good.begin(), good.begin() + length));
        test::CaptureLogger log;
        const AssetRef ref = load(path);
        ASSERT_EQ(db().get_asset(ref)->status, length == tableEnd ? EAssetStatus::Ready : EAssetStatus::Failed) << length;
        db().release(ref, true);
    }
    // Every byte of the headers flipped: refused or read, never read past.
    const size_t headerEnd = 4 + 12 + 3 + 12 + 28;
    for (size_t at = 0; at < headerEnd; ++at) {
        Bytes mutated = good;
        mutated[at] ^= 0xA5;
        test::CaptureLogger log;
        const AssetRef ref = load(write("mutated.smcube", mutated));
        const AssetRecord* record = db().get_asset(ref);
        ASSERT_TRUE(record->status == EAssetStatus::Ready || record->status == EAssetStatus::Failed) << at;
        if (const TextureAsset* lut = texture(ref)) {
            EXPECT_EQ(lut->mBytes.size(), uint64_t(lut->mWidth) * lut->mHeight * lut->mDepth * 16) << at;
        }
        db().release(ref, true);
    }
    // Sizes whose product wraps 64 bits, and a chunk claiming 2^64 - 1 bytes.
    Bytes wrapping = good;
    const size_t sizes = 4 + 12 + 3 + 12 + 16;
    for (size_t axis = 0; axis < 3; ++axis) std::memset(&wrapping[sizes + axis * 4], 0xFF, 4);
    Bytes endless = good;
    std::memset(&endless[4 + 4], 0xFF, 8);
    for (const Bytes& file : {wrapping, endless}) {
        const std::string path = write("huge.smcube", file);
        expect_refused(path, "Failed to load LUT from file: " + path, "huge sizes");
    }
    EXPECT_EQ(db().asset_count(), 0u);
}

TEST_F(LutKindTest, UnloadFreesTheTextureWhateverTheState) {
    const AssetRef ref = load(write("grade.cube", cube_text(2)));
    ASSERT_NE(texture(ref), nullptr);
    AssetRecord copy = *db().get_asset(ref);
    copy.status = EAssetStatus::Created;
    EXPECT_EQ(lut_unload("grade.cube", &copy), EAssetResult::Success);
    EXPECT_EQ(copy.data.mBuff.data, nullptr);
    // The database's own record still points at what was freed: forget it.
    AssetDB::Entry* entry = db().mAssets.find_value(ref);
    ASSERT_NE(entry, nullptr);
    entry->record.data = AssetData{};
    db().release(ref, true);
}

}  // namespace
}  // namespace vorn
