#pragma once
// What one load may make in total. A few small files can name each other, or
// their own nodes, many times over: seven scene files of ten sub-scenes each
// flatten to a million instances, a glTF file walks its nodes once per
// scene, a USD layer references its classes ten times a level. Each file is
// legal and tiny; only the total is not. A load therefore carries one budget
// from the scene file down through every file it names, and every step that
// multiplies takes its count from it before it builds or allocates
// anything; the first count past its ceiling refuses the load, with a
// message naming the file and the bound.
//
// The ceilings are what the engine can hold: the storage bindings the
// renderer's instance, light, camera, vertex, index and splat tables are
// uploaded to, the instances a top-level acceleration structure takes, the
// device-local heap, and fixed ceilings where nothing on the device bounds
// the work or the host's memory.
//
// Bytes are what a load decodes and keeps (texels with their mip chains and
// derived maps, splat records, parsed documents and material records),
// counted from headers before the decoding spends them, each file once
// however it is named. A decoder's own working memory counts while it runs.

#include <cstdint>

#include "gfx/graphics_types.h"

namespace vorn {

enum class ELoadCount : uint32_t {
    Instances,  // drawn objects (light fields included): entity and instance records
    Lights,     // lights and environment maps: per-pixel light loops
    Cameras,
    Vertices,
    Triangles,
    Nodes,      // sub-scenes flattened, glTF nodes walked, USD prims composed
    Keyframes,  // animation transforms: frames times animated objects
    Splats,     // Gaussian splats: one buffer and one storage binding hold them all
    Bytes,      // what the load decodes and keeps in memory
    EnvironmentTexels,  // level 0 of the radiance maps environment maps are built into
    Count
};

inline constexpr uint32_t kLoadCountKinds = uint32_t(ELoadCount::Count);

// Lights are looped over at every shaded point, and every camera is a
// record of its own: past these a scene is no longer one to render.
inline constexpr uint64_t kMaxLoadLights = 1ull << 16;
inline constexpr uint64_t kMaxLoadCameras = 1ull << 16;
// Composing a USD prim costs about 2 KB and 10 us, walking a glTF node or
// flattening a sub-scene less: this many stay within a few hundred MB and
// a few seconds.
inline constexpr uint64_t kMaxLoadNodes = 1ull << 17;
// 28 bytes each: 4M transforms stay near 120 MB.
inline constexpr uint64_t kMaxLoadKeyframes = 1ull << 22;
// Every texel of an environment map's radiance map is convolved with 256
// samples a level: on a GPU a 4096-wide map takes a moment, on a device that
// runs on the host's processors a 1024-wide one takes seconds. Maps are
// built at half their width, or a quarter, ..., to stay within these.
inline constexpr uint64_t kMaxLoadEnvironmentTexels = 1ull << 26;
inline constexpr uint64_t kMaxLoadEnvironmentTexelsOnCpu = 1ull << 19;
// What one load may decode into host memory, whatever the device holds.
// Decoded content stays on the host while the scene is loaded, and a device
// without memory of its own (lavapipe, integrated GPUs) holds its uploaded
// copy in the same memory: 1 GiB keeps a load, with the renderer's start-up
// and the upload, within a few GB, and takes a texture of the largest size
// one texture may have (kMaxHostTextureBytes).
inline constexpr uint64_t kMaxLoadHostBytes = 1ull << 30;

struct LoadCeilings {
    uint64_t most[kLoadCountKinds] = {};
    uint64_t operator[](ELoadCount what) const { return most[uint32_t(what)]; }
    uint64_t& operator[](ELoadCount what) { return most[uint32_t(what)]; }
};

// The ceilings a device with these limits sets; DeviceLimits{} gives those
// of the least device, which hold wherever no device was read.
LoadCeilings load_ceilings_for(const DeviceLimits& limits);

// The totals of one load against its ceilings.
class LoadBudget {
public:
    explicit LoadBudget(const LoadCeilings& ceilings) : mCeilings(ceilings) {}

    // Adds count to the total of what; false once the total would pass its
    // ceiling, and for every take after that. The first refusal logs an
    // ERROR naming the file whose content passed the bound, and the bound.
    bool take(ELoadCount what, uint64_t count, const char* file) { return take_with_peak(what, count, count, file); }
    // As take, for what needs more while it is made than it keeps (a
    // decoder's planes beside the texture it makes): peak must fit above the
    // total, and kept is added to it.
    bool take_with_peak(ELoadCount what, uint64_t kept, uint64_t peak, const char* file);
    // Gives back what the load took and has freed before it ends (a decoded
    // image once the maps made of it are built).
    void give_back(ELoadCount what, uint64_t count);
    bool refused() const { return mRefused; }
    uint64_t total(ELoadCount what) const { return mTotals[uint32_t(what)]; }
    // What can still be taken of what: 0 once the load is refused.
    uint64_t room(ELoadCount what) const { return mRefused ? 0 : mCeilings[what] - mTotals[uint32_t(what)]; }
    const LoadCeilings& ceilings() const { return mCeilings; }

private:
    LoadCeilings mCeilings;
    uint64_t mTotals[kLoadCountKinds] = {};
    bool mRefused = false;
};

// The budget of the load running on the calling thread for the life of the
// object: the outermost scope opens one, with the asset database's ceilings
// (or the least device's without a database); scopes inside it, the files
// the load reaches, share it.
class ScopedLoadBudget {
public:
    ScopedLoadBudget();
    ~ScopedLoadBudget();
    ScopedLoadBudget(const ScopedLoadBudget&) = delete;
    ScopedLoadBudget& operator=(const ScopedLoadBudget&) = delete;

    LoadBudget& operator*() const { return *mBudget; }
    LoadBudget* operator->() const { return mBudget; }
    // Whether this scope opened the budget rather than joined one.
    bool outermost() const { return mOuter == nullptr; }

private:
    LoadBudget mOwn;
    LoadBudget* mBudget;
    LoadBudget* mOuter;
};

// Saturating arithmetic for totals that multiply.
inline uint64_t load_count_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
inline uint64_t load_count_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

}  // namespace vorn
