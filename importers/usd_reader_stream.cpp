/*
 * Decodes the block of records a USD read handed over: each record is a 16-byte header followed by
 * a payload whose length is a multiple of 8. index walks the records once, decoding the stage, the
 * materials with their inputs, the textures and the left-out counts into vectors, but only
 * locating each mesh, whose payload mesh() decodes later. FieldReader reads a payload's fields in
 * order, and the texts and arrays it returns point into the block itself, so the block must
 * outlive the stream and everything taken from it. ActiveUsdStream makes a stream the current one
 * of its thread for a scope, and active_usd_stream returns it.
 */
#include "importers/usd_reader_stream.h"

#include <cstring>

namespace vorn::usd {

namespace {

// The kind is in the header's first four bytes and the payload length in its last eight; bytes 4
// to 8 are not read.
constexpr uint64_t kHeaderBytes = 16;

// The stream the innermost live ActiveUsdStream set on this thread.
thread_local const UsdStream* tActive = nullptr;

// Rounds up to a multiple of 8: 5 gives 8, 8 stays 8, 9 gives 16.
uint64_t padded(uint64_t bytes) { return (bytes + 7) & ~uint64_t(7); }

// Fields of one payload, read in order; any read past the payload makes
// the reader, and every later read, fail.
class FieldReader {
public:
    // Reads start at the payload's first byte; data must stay valid while returned texts and
    // arrays are used.
    FieldReader(const uint8_t* data, uint64_t size) : mData(data), mSize(size) {}

    bool ok() const { return mOk; }
    // Used to require that a payload was read to its last byte.
    bool at_end() const { return mAt == mSize; }

    // Native byte order; 0 when the read fails, so callers check ok() once after a run of reads.
    uint64_t u64() {
        uint64_t value = 0;
        if (take(8)) std::memcpy(&value, mData + mAt - 8, 8);
        return value;
    }
    double f64() {
        double value = 0.0;
        if (take(8)) std::memcpy(&value, mData + mAt - 8, 8);
        return value;
    }
    // A NUL-terminated text inside the payload; "" after a failure.
    const char* text() {
        // An 8-byte length, the text, its NUL, then padding to 8. The test length >= mSize - mAt
        // keeps the NUL inside the payload: with 8 bytes left, length 3 puts the NUL at offset 3
        // and the read then advances padded(4) = 8.
        const uint64_t length = u64();
        if (!mOk || length >= mSize - mAt || mData[mAt + length] != '\0') return fail();
        const char* text = reinterpret_cast<const char*>(mData + mAt);
        mAt += padded(length + 1);
        // The NUL may fit while its padding does not, as with length 3 and only 4 bytes left.
        if (mAt > mSize) return fail();
        return text;
    }
    // Format and width as two 32-bit words, then row count and byte count, then the data padded to
    // 8.
    UsdStreamArray array() {
        UsdStreamArray out;
        uint32_t head[2] = {};
        if (!take(8)) return out;
        std::memcpy(head, mData + mAt - 8, 8);
        const uint64_t rows = u64(), bytes = u64();
        // The byte count is checked against what is left before the data pointer is taken.
        if (!mOk || head[0] > uint32_t(EUsdArrayFormat::Other) || bytes > mSize - mAt) {
            fail();
            return out;
        }
        out.format = EUsdArrayFormat(head[0]);
        out.width = head[1];
        out.rows = rows;
        out.bytes = bytes;
        out.data = mData + mAt;
        mAt += padded(bytes);
        // A failed array comes back empty rather than partly filled.
        if (mAt > mSize || !sized(out)) {
            fail();
            return UsdStreamArray{};
        }
        return out;
    }
    // The head's first word is the kind, the second a count or flag. Bool stores its truth in
    // count and reads nothing more; Number reads exactly one double and Vector one to four; Asset
    // needs the second word to be 5 and reads five texts.
    UsdStreamValue value() {
        UsdStreamValue out;
        uint32_t head[2] = {};
        if (!take(8)) return out;
        std::memcpy(head, mData + mAt - 8, 8);
        switch (EUsdValue(head[0])) {
            case EUsdValue::None:
            case EUsdValue::Other:
                out.kind = EUsdValue(head[0]);
                break;
            case EUsdValue::Bool:
                out.kind = EUsdValue::Bool;
                out.count = head[1] != 0 ? 1 : 0;
                break;
            case EUsdValue::Number:
            case EUsdValue::Vector:
                // A Vector of width 3 reads three doubles; a Number of width 2 fails.
                if (head[1] < 1 || head[1] > 4 || (EUsdValue(head[0]) == EUsdValue::Number && head[1] != 1)) {
                    fail();
                    break;
                }
                out.kind = EUsdValue(head[0]);
                out.count = head[1];
                for (uint32_t i = 0; i < out.count; ++i) out.numbers[i] = f64();
                break;
            case EUsdValue::Asset:
                if (head[1] != 5) {
                    fail();
                    break;
                }
                out.kind = EUsdValue::Asset;
                out.evaluated = text();
                out.authored = text();
                out.resolved = text();
                out.package = text();
                out.packaged = text();
                break;
            default:
                fail();
        }
        return out;
    }

private:
    // Comparing with mSize - mAt rather than adding to mAt cannot overflow; after a failure
    // nothing advances.
    bool take(uint64_t bytes) {
        if (!mOk || bytes > mSize - mAt) {
            fail();
            return false;
        }
        mAt += bytes;
        return true;
    }
    // Returns "" so text() can return its result directly.
    const char* fail() {
        mOk = false;
        return "";
    }
    // Whether the bytes are what the format, width and rows make.
    static bool sized(const UsdStreamArray& array) {
        uint64_t item = 0;
        switch (array.format) {
            case EUsdArrayFormat::None:
            case EUsdArrayFormat::Other:
                return array.bytes == 0;
            case EUsdArrayFormat::F32:
            case EUsdArrayFormat::I32:
                item = 4;
                break;
            case EUsdArrayFormat::F64:
                item = 8;
                break;
            case EUsdArrayFormat::F16:
                item = 2;
                break;
            case EUsdArrayFormat::Bytes:
                item = 1;
                break;
        }
        // A zero width, or more rows than bytes, is only accepted for an empty array; otherwise
        // rowBytes is at least 1, and the division keeps rows times rowBytes from overflowing.
        if (array.width == 0 || array.rows > array.bytes) return array.rows == 0 && array.bytes == 0;
        const uint64_t rowBytes = item * array.width;
        return array.rows <= UINT64_MAX / rowBytes && array.rows * rowBytes == array.bytes;
    }

    const uint8_t* mData;
    uint64_t mSize;
    uint64_t mAt = 0;
    bool mOk = true;
};

// The fields come in the same order as the reader writes them: values, interpolation, indices and
// element size.
UsdStreamPrimvar primvar(FieldReader& fields) {
    UsdStreamPrimvar out;
    out.values = fields.array();
    out.interpolation = fields.text();
    out.indices = fields.array();
    out.elementSize = fields.u64();
    return out;
}

}  // namespace

UsdStream::UsdStream(Allocator* allocator)
    : mMeshes(allocator), mMaterials(allocator), mInputs(allocator), mTextures(allocator), mLeftOut(allocator) {}

// False on any malformed record. The walk ends at an End or Failed record, which must sit exactly
// at the block's end. data is kept so mesh() can reach payloads later.
bool UsdStream::index(const uint8_t* data, uint64_t size) {
    mData = data;
    uint64_t at = 0;
    bool ended = false;
    while (!ended) {
        // Fewer than 16 bytes left before an ending record means the block was cut short.
        if (size - at < kHeaderBytes) return false;
        uint32_t kind = 0;
        uint64_t bytes = 0;
        std::memcpy(&kind, data + at, 4);
        std::memcpy(&bytes, data + at + 8, 8);
        at += kHeaderBytes;
        // Payload lengths in multiples of 8 keep every header 8-aligned.
        if (bytes > size - at || bytes % 8 != 0) return false;
        const uint8_t* payload = data + at;
        at += bytes;
        FieldReader fields(payload, bytes);
        switch (EUsdRecord(kind)) {
            case EUsdRecord::Stage:
                mStage.upAxis = fields.text();
                mStage.metersPerUnit = fields.f64();
                mStage.displayName = fields.text();
                mStage.identifier = fields.text();
                mStage.prims = fields.u64();
                mHasStage = fields.ok();
                break;
            case EUsdRecord::Material: {
                UsdStreamMaterial material;
                material.id = fields.u64();
                material.path = fields.text();
                const uint64_t surface = fields.u64();
                // Surface codes past OmniPbr become Other instead of failing the read.
                material.surface = surface <= uint64_t(EUsdSurface::OmniPbr) ? EUsdSurface(surface) : EUsdSurface::Other;
                material.universalValid = fields.u64() != 0;
                material.universalId = fields.text();
                material.mdlValid = fields.u64() != 0;
                material.mdlName = fields.text();
                material.shaderPath = fields.text();
                const uint64_t inputs = fields.u64();
                // Ids count up from 0 in the order materials are first met.
                if (!fields.ok() || material.id != mMaterials.size() || inputs > bytes / 8) return false;
                material.firstInput = mInputs.size();
                material.inputCount = uint32_t(inputs);
                for (uint64_t i = 0; i < inputs; ++i) {
                    UsdStreamInput input;
                    input.name = fields.text();
                    const uint64_t source = fields.u64();
                    input.source = source <= uint64_t(EUsdInputSource::Unsupported) ? EUsdInputSource(source)
                                                                                      : EUsdInputSource::Absent;
                    input.value = fields.value();
                    input.texturePrim = fields.text();
                    mInputs.push_back(input);
                }
                mMaterials.push_back(material);
                // A push_back that did not take leaves a size unchanged, which these checks catch.
                if (mInputs.size() != material.firstInput + inputs || mMaterials.size() != material.id + 1) return false;
                break;
            }
            case EUsdRecord::Mesh:
                // A mesh is only located here; the check below catches a push that did not take.
                mMeshes.push_back({uint64_t(payload - data), bytes});
                if (mMeshes.empty() || mMeshes.back().offset != uint64_t(payload - data)) return false;
                break;
            case EUsdRecord::Texture: {
                UsdStreamTexture texture;
                texture.resolvedPath = fields.text();
                const UsdStreamArray array = fields.array();
                texture.data = array.data;
                texture.size = array.bytes;
                // Texture data must be raw bytes; it points into the block.
                if (array.format != EUsdArrayFormat::Bytes) return false;
                const uint32_t count = mTextures.size();
                mTextures.push_back(texture);
                if (mTextures.size() != count + 1) return false;
                break;
            }
            case EUsdRecord::LeftOut: {
                UsdStreamLeftOut left;
                left.count = fields.u64();
                left.type = fields.text();
                left.first = fields.text();
                const uint32_t count = mLeftOut.size();
                mLeftOut.push_back(left);
                if (mLeftOut.size() != count + 1) return false;
                break;
            }
            case EUsdRecord::End:
                ended = true;
                break;
            case EUsdRecord::Failed:
                // A Failed record ends the walk like End, its reason, number and detail kept for
                // failure().
                mReason = EUsdReadFailure(fields.u64());
                mNumber = fields.u64();
                mDetail = fields.text();
                mFailed = true;
                ended = true;
                break;
            default:
                return false;
        }
        // A mesh's fields are read when it is converted.
        if (!fields.ok() || (EUsdRecord(kind) != EUsdRecord::Mesh && !fields.at_end())) return false;
    }
    // Nothing may follow the ending record.
    return at == size;
}

// Leaves its outputs untouched when the read did not fail.
bool UsdStream::failure(EUsdReadFailure& reason, uint64_t& number, const char*& detail) const {
    if (!mFailed) return false;
    reason = mReason;
    number = mNumber;
    detail = mDetail;
    return true;
}

// Decodes mesh i in order: path, points, face counts, indices, the normals and uvs primvars, world
// validity, a 4x4 matrix row by row, handedness, material id, then the subsets. When false, out
// and subsets may be partly filled.
bool UsdStream::mesh(uint32_t i, UsdStreamMesh& out, Vector<UsdStreamSubset>& subsets) const {
    subsets.clear();
    if (i >= mMeshes.size()) return false;
    FieldReader fields(mData + mMeshes[i].offset, mMeshes[i].size);
    out.path = fields.text();
    out.points = fields.array();
    out.counts = fields.array();
    out.indices = fields.array();
    out.normals = primvar(fields);
    out.uvs = primvar(fields);
    out.worldValid = fields.u64() != 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.world[r][c] = fields.f64();
    out.leftHanded = fields.u64() != 0;
    out.material = fields.u64();
    const uint64_t count = fields.u64();
    // Each subset takes at least 8 bytes, so the payload bounds their count.
    if (!fields.ok() || count > mMeshes[i].size / 8) return false;
    for (uint64_t s = 0; s < count; ++s) {
        UsdStreamSubset subset;
        subset.faces = fields.array();
        subset.material = fields.u64();
        subsets.push_back(subset);
    }
    return fields.ok() && fields.at_end() && subsets.size() == count;
}

// Ids are indices, since index required them to count up from 0.
const UsdStreamMaterial* UsdStream::material(uint64_t id) const {
    return id < mMaterials.size() ? &mMaterials[uint32_t(id)] : nullptr;
}

// i counts from the material's first input; past its count gives null.
const UsdStreamInput* UsdStream::input(const UsdStreamMaterial& material, uint32_t i) const {
    return i < material.inputCount ? &mInputs[material.firstInput + i] : nullptr;
}

// True only for an address at the exact start of one of the stored materials.
bool UsdStream::holds(const void* handle) const {
    // By address alone: a handle that is not one of these is never read.
    const uintptr_t first = reinterpret_cast<uintptr_t>(mMaterials.data()), at = reinterpret_cast<uintptr_t>(handle);
    return first != 0 && at >= first && at < first + uintptr_t(mMaterials.size()) * sizeof(UsdStreamMaterial) &&
           (at - first) % sizeof(UsdStreamMaterial) == 0;
}

// A linear search by exact path; the first match is returned.
const UsdStreamTexture* UsdStream::texture(const char* resolvedPath) const {
    for (const UsdStreamTexture& texture : mTextures)
        if (std::strcmp(texture.resolvedPath, resolvedPath) == 0) return &texture;
    return nullptr;
}

const UsdStream* active_usd_stream() { return tActive; }

// Keeps the outer stream and restores it on destruction, so scopes must end on the same thread in
// reverse order.
ActiveUsdStream::ActiveUsdStream(const UsdStream* stream) : mOuter(tActive) { tActive = stream; }

ActiveUsdStream::~ActiveUsdStream() { tActive = mOuter; }

}  // namespace vorn::usd
