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
// A scene's keyframe tables hold one transform (position and rotation, 28
// bytes) per frame and animated object while it is loaded: a load may make
// as many as its bytes' ceiling holds.
inline constexpr uint64_t kKeyframeTransformBytes = 28;
// Every texel of an environment map's radiance map is convolved with 256
// samples a level: on a GPU a 4096-wide map takes a moment, on a device that
// runs on the host's processors a 1024-wide one takes seconds. Maps are
// built at half their width, or a quarter, ..., to stay within these.
inline constexpr uint64_t kMaxLoadEnvironmentTexels = 1ull << 26;
inline constexpr uint64_t kMaxLoadEnvironmentTexelsOnCpu = 1ull << 19;
// What one load may decode into host memory, whatever the device holds: a
// share of the memory the process may use (the least of the machine's
// physical memory, its cgroup's limit and what the process's own limits
// leave it, core/machine_memory.h). Decoded content stays on the host while
// the scene is loaded, and a device without memory of its own (lavapipe,
// integrated GPUs) holds its uploaded copy in the same memory: half of it
// leaves the other half for the rest of the process, its other loads and
// the uploads. The variable sets another share, in bytes or with a K, M or
// G suffix ("512M"), as OPENCV_IO_MAX_IMAGE_PIXELS sets OpenCV's bound.
inline constexpr const char* kLoadMemoryLimitVariable = "VORN_LOAD_MEMORY_LIMIT";
// Where not even the machine's memory can be read.
inline constexpr uint64_t kFallbackLoadHostBytes = 1ull << 30;

struct HostLoadShare {
    uint64_t bytes = 0;           // the share
    uint64_t room = 0;            // the memory the process may use; 0 when unknown
    const char* roomBound = "";   // which bound that is, in words
    char setting[32] = "";        // the variable's text when it set the share; "" for the default
};

// The share of this process now: the variable's size when it holds one,
// else half of what the process may use. A variable that holds no size is
// reported (once for each text) and the default taken.
HostLoadShare host_load_share();

// A size as the variable gives it: decimal bytes, or a number with K, M or G
// (either case, powers of 1024). False for anything else, for 0 and for
// sizes past 64 bits.
bool parse_memory_size(const char* text, uint64_t* bytes);

struct LoadCeilings {
    uint64_t most[kLoadCountKinds] = {};
    // Where the bytes' ceiling came from when the host's share sets it, for
    // the refusal's words.
    HostLoadShare host;
    // The device's memory is the host's (a device that runs on the host's
    // processors): what is uploaded is held there once more.
    bool deviceMemoryOnHost = false;
    uint64_t operator[](ELoadCount what) const { return most[uint32_t(what)]; }
    uint64_t& operator[](ELoadCount what) { return most[uint32_t(what)]; }
};

// The ceilings a device with these limits sets, the bytes the least of the
// host's share and the device's largest device-local heap; DeviceLimits{}
// gives those of the least device, which hold wherever no device was read.
LoadCeilings load_ceilings_for(const DeviceLimits& limits, const HostLoadShare& host);
inline LoadCeilings load_ceilings_for(const DeviceLimits& limits) { return load_ceilings_for(limits, host_load_share()); }

// The totals of one load against its ceilings.
class LoadBudget {
public:
    explicit LoadBudget(const LoadCeilings& ceilings) : mCeilings(ceilings) {}
    ~LoadBudget();
    LoadBudget(const LoadBudget&) = delete;
    LoadBudget& operator=(const LoadBudget&) = delete;

    // Adds count to the total of what; false once the total would pass its
    // ceiling, and for every take after that. The first refusal logs an
    // ERROR naming the file whose content passed the bound, and the bound.
    bool take(ELoadCount what, uint64_t count, const char* file) { return take_with_peak(what, count, count, file); }
    // As take, for what needs more while it is made than it keeps (a
    // decoder's planes beside the texture it makes): peak must fit above the
    // total, and kept is added to it.
    bool take_with_peak(ELoadCount what, uint64_t kept, uint64_t peak, const char* file);
    // As take_with_peak, for what the load gives back before it ends (an
    // environment map's decoded image): it is never the largest item kept.
    bool take_for_a_while(ELoadCount what, uint64_t kept, uint64_t peak, const char* file);
    // Gives back what the load took and has freed before it ends (a decoded
    // image once the maps made of it are built).
    void give_back(ELoadCount what, uint64_t count);
    // The most bytes one take kept (the largest texture, for one): what the
    // upload after the load holds of one item at a time.
    uint64_t largest_kept() const { return mLargestKept; }
    bool refused() const { return mRefused; }
    uint64_t total(ELoadCount what) const { return mTotals[uint32_t(what)]; }
    // What can still be taken of what: 0 once the load is refused.
    uint64_t room(ELoadCount what) const { return mRefused ? 0 : mCeilings[what] - mTotals[uint32_t(what)]; }
    const LoadCeilings& ceilings() const { return mCeilings; }

    // What a load keeps until it ends, found again by its kind (the address
    // of something its owner defines): a file read once however many names
    // the load gives it. Released with release(state) when the budget ends,
    // as the load does. False, with state released at once, when the load
    // already keeps as many kinds as it can.
    bool keep(const void* kind, void* state, void (*release)(void*));
    // The state kept under kind, or null.
    void* kept(const void* kind) const;

private:
    static constexpr uint32_t kMostKept = 8;
    struct Kept {
        const void* kind;
        void* state;
        void (*release)(void*);
    };

    LoadCeilings mCeilings;
    uint64_t mTotals[kLoadCountKinds] = {};
    bool take_counted(ELoadCount what, uint64_t kept, uint64_t peak, const char* file);

    uint64_t mLargestKept = 0;
    bool mRefused = false;
    Kept mKept[kMostKept] = {};
    uint32_t mKeptCount = 0;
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
