#pragma once
// The records a USD reading process (usd_reader.py) hands the engine: the
// stage's settings, its render meshes with their arrays, transforms and
// bindings, the materials they are bound to, and the images inside a
// package. One block of bytes holds them all; everything here is a view
// into it, valid while the block is.
//
// Layout, little-endian: each record is a header {u32 kind, u32 0, u64
// payload bytes} and a payload of fields, each padded to 8 bytes: u64, f64,
// text {u64 length, bytes, NUL}, array {u32 format, u32 width, u64 rows,
// u64 bytes, bytes} and value {u32 kind, u32 count, then f64 numbers or
// three texts}. The reader is the engine's own, but it reads what a hostile
// file gave it: every length and count here is checked against the block.

#include <cstdint>

#include "core/allocator.h"
#include "core/vector.h"

namespace vorn::usd {

enum class EUsdRecord : uint32_t { Stage = 1, Material = 2, Mesh = 3, Texture = 4, End = 5, Failed = 6, LeftOut = 7 };

// Why a read ended with a Failed record.
enum class EUsdReadFailure : uint64_t {
    NotOpened = 1,  // OpenUSD could not open the root layer or the stage (detail: what OpenUSD said)
    Layers = 2,     // the root's layer stack lists more layers than a read takes (number: how many)
    Prims = 3,      // composition passed the load's room for nodes (number: the prims counted)
    Arrays = 4,     // the arrays pass what one read may hand over (number: the bytes)
    NoOpenUsd = 5,  // pxr could not be imported (detail: the error)
    NoGuard = 6,    // the open guard could not be armed
    Raised = 7,     // the reader raised (detail: the error)
    Unreadable = 8, // OpenUSD could not read a mesh array (detail: the attribute)
};

enum class EUsdArrayFormat : uint32_t { None = 0, F32 = 1, F64 = 2, F16 = 3, I32 = 4, Bytes = 5, Other = 6 };

struct UsdStreamArray {
    EUsdArrayFormat format = EUsdArrayFormat::None;
    uint32_t width = 0;  // values a row; 1 for a one-dimensional array
    uint64_t rows = 0;
    const uint8_t* data = nullptr;  // 8-byte aligned
    uint64_t bytes = 0;
};

enum class EUsdValue : uint32_t { None = 0, Bool = 1, Number = 2, Vector = 3, Asset = 4, Other = 5 };

// An attribute's value as Python gave it: a bool, a number, up to four
// numbers, an asset path, or anything else.
struct UsdStreamValue {
    EUsdValue kind = EUsdValue::None;
    uint32_t count = 0;  // numbers held; for a Bool, its truth
    double numbers[4] = {};
    const char* evaluated = "";  // the asset path's evaluated, authored and resolved forms
    const char* authored = "";
    const char* resolved = "";
    // A resolved path into a package ("a.usdz[b.png]"): the package and the
    // path inside it; both empty otherwise.
    const char* package = "";
    const char* packaged = "";
};

// What drives a shader input.
enum class EUsdInputSource : uint32_t { Absent = 0, Value = 1, Texture = 2, Unsupported = 3 };

struct UsdStreamInput {
    const char* name = "";
    EUsdInputSource source = EUsdInputSource::Absent;
    UsdStreamValue value;  // a Value's value; a Texture's file asset path
    const char* texturePrim = "";  // a Texture: the UsdUVTexture shader's path
};

enum class EUsdSurface : uint64_t { Other = 0, PreviewSurface = 1, OmniPbr = 2 };

struct UsdStreamMaterial {
    uint64_t id = 0;
    const char* path = "";
    EUsdSurface surface = EUsdSurface::Other;
    bool universalValid = false;  // a shader for the universal render context
    const char* universalId = "";
    bool mdlValid = false;  // a shader for the "mdl" render context
    const char* mdlName = "";
    const char* shaderPath = "";  // the surface shader whose inputs follow
    uint32_t firstInput = 0;
    uint32_t inputCount = 0;
};

// An image inside a package, read by the reader (the engine cannot reach
// into the package).
struct UsdStreamTexture {
    const char* resolvedPath = "";
    const uint8_t* data = nullptr;
    uint64_t size = 0;
};

struct UsdStreamStage {
    const char* upAxis = "";
    double metersPerUnit = 0.01;
    const char* displayName = "";
    const char* identifier = "";
    uint64_t prims = 0;
};

// Renderable prims of one type the importer does not turn into meshes
// (point instancers, spheres, curves, ...).
struct UsdStreamLeftOut {
    uint64_t count = 0;
    const char* type = "";
    const char* first = "";  // the first one's path
};

struct UsdStreamPrimvar {
    UsdStreamArray values;  // None when there is no value to read
    const char* interpolation = "";
    UsdStreamArray indices;  // None when not indexed
    uint64_t elementSize = 1;
};

struct UsdStreamSubset {
    UsdStreamArray faces;
    uint64_t material = 0;
};

inline constexpr uint64_t kUsdNoMaterial = ~0ull;

struct UsdStreamMesh {
    const char* path = "";
    UsdStreamArray points, counts, indices;
    UsdStreamPrimvar normals, uvs;
    bool worldValid = false;
    double world[4][4] = {};
    bool leftHanded = false;
    uint64_t material = kUsdNoMaterial;  // the prim's own binding
};

// The records of one read, indexed.
class UsdStream {
public:
    explicit UsdStream(Allocator* allocator);

    // Indexes the block; false when it is malformed or ends without an End
    // or Failed record.
    bool index(const uint8_t* data, uint64_t size);

    bool has_stage() const { return mHasStage; }
    const UsdStreamStage& stage() const { return mStage; }
    // The Failed record's reason, number and detail; false when the read
    // did not fail.
    bool failure(EUsdReadFailure& reason, uint64_t& number, const char*& detail) const;

    uint32_t mesh_count() const { return mMeshes.size(); }
    // Mesh i in traversal order, with its material subsets; false when its
    // record is malformed.
    bool mesh(uint32_t i, UsdStreamMesh& out, Vector<UsdStreamSubset>& subsets) const;

    // The material of an id, or null.
    const UsdStreamMaterial* material(uint64_t id) const;
    const UsdStreamInput* input(const UsdStreamMaterial& material, uint32_t i) const;
    // Whether handle is one of this stream's materials (never dereferenced
    // otherwise).
    bool holds(const void* handle) const;
    // The bytes of a packaged image, or null.
    const UsdStreamTexture* texture(const char* resolvedPath) const;
    const Vector<UsdStreamLeftOut>& left_out() const { return mLeftOut; }

private:
    struct Span {
        uint64_t offset, size;
    };

    Vector<Span> mMeshes;
    Vector<UsdStreamMaterial> mMaterials;
    Vector<UsdStreamInput> mInputs;
    Vector<UsdStreamTexture> mTextures;
    Vector<UsdStreamLeftOut> mLeftOut;
    UsdStreamStage mStage;
    bool mHasStage = false;
    bool mFailed = false;
    EUsdReadFailure mReason = EUsdReadFailure::NotOpened;
    uint64_t mNumber = 0;
    const char* mDetail = "";
    const uint8_t* mData = nullptr;
};

// The stream whose meshes are being converted on this thread, for the
// material converter that the mesh conversion calls (its handles point
// into it); null outside a conversion.
const UsdStream* active_usd_stream();

class ActiveUsdStream {
public:
    explicit ActiveUsdStream(const UsdStream* stream);
    ~ActiveUsdStream();
    ActiveUsdStream(const ActiveUsdStream&) = delete;
    ActiveUsdStream& operator=(const ActiveUsdStream&) = delete;

private:
    const UsdStream* mOuter;
};

}  // namespace vorn::usd
