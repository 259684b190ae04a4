#pragma once
// The bindless registry of the rendering scene. While the scene is built,
// every texture, lookup table, cube map, sampler and environment-map CDF a GPU
// record refers to is registered here and gets a dense index in
// first-registration order (-1 for no reference), which goes into the record.
// At the end of the scene upload the manager loads what was registered,
// creates the GPU objects in index order and frees the CPU copies that can be
// loaded again. Passes bind the lists as "_BindlessTextures2D",
// "_BindlessTextures3D", "_BindlessTexturesCube", "_BindlessSamplers" and
// "_EnvMapCDFBuffer".
//
// Every slot of every list holds a GPU object after an upload: a texture that
// did not load gets a 1x1 placeholder (a 2x2x2 identity table for lookup
// tables), a sampler that did not load the default sampler.
//
// The lists are bound as arrays of the device's bindless size: past it,
// every further reference of a list shares the list's last slot, which then
// holds the placeholder (the default sampler), and the upload says how many
// references that is. A reference first seen after the upload has no GPU
// object: it gets -1 (the default sampler, 0, for samplers) until the next
// upload, so that no index reaches past what is bound.

#include <cstdint>

#include "assets/asset_types.h"
#include "core/hash_map.h"
#include "core/vector.h"
#include "gfx/graphics_types.h"

namespace vorn {

// The importance table of one environment map: 17480 halves.
inline constexpr uint32_t kEnvMapCdfBytes = 34960;

class TextureManager : public AllocatorAware {
public:
    explicit TextureManager(Allocator* allocator);
    ~TextureManager();
    TextureManager(const TextureManager&) = delete;
    TextureManager& operator=(const TextureManager&) = delete;

    void set_device(GraphicsDevice* device) { mDevice = device; }

    // Register or look up; -1 for reference 0.
    int32_t get_texture2d_index(AssetRef texture);
    int32_t get_lut_index(AssetRef lut);
    int32_t get_cube_index(AssetRef cube);
    int32_t get_sampler_index(AssetRef sampler);
    // Keyed by the environment map's IBL asset.
    int32_t get_cdf_index(AssetRef ibl);

    // Loads, creates and uploads everything registered, each step submitted
    // and waited for on the queue. A texture the device could not make
    // shows its placeholder, with an error naming it.
    void upload(CommandQueue* queue, CommandBuffer* commandBuffer);
    // What the last upload could not make of what the lists bind (the
    // staging buffer, a placeholder, a sampler, the importance tables), as
    // messages name it; null when everything was made.
    const char* missing_object() const { return mMissing; }
    // What the next upload makes on the device, counted before it does:
    // the bytes of the registered textures that loaded (placeholders for
    // the rest), the importance tables and the staging buffer, and the
    // memory allocations they take (one each).
    struct DeviceNeed {
        uint64_t deviceBytes = 0;
        uint64_t uploadBytes = 0;
        uint32_t allocations = 0;
    };
    DeviceNeed device_need() const;
    // Forgets the registrations; the GPU objects stay until released.
    void clear();
    void release_gpu_resources();
    void shutdown() {}

    Texture* const* textures2d() const { return mTextures2D.data(); }
    uint32_t texture2d_count() const { return mTextures2D.size(); }
    Texture* const* luts() const { return mLuts.data(); }
    uint32_t lut_count() const { return mLuts.size(); }
    Texture* const* cubes() const { return mCubes.data(); }
    uint32_t cube_count() const { return mCubes.size(); }
    Sampler* const* samplers() const { return mSamplers.data(); }
    uint32_t sampler_count() const { return mSamplers.size(); }
    GraphicsBuffer* cdf_buffer() const { return mCdfBuffer; }
    uint32_t registered_cdf_count() const { return mCdfIndices.size(); }

private:
    enum class EList { Texture2D, Lut, Cube };
    using IndexMap = HashMap<AssetRef, uint32_t>;

    // Register or look up; within the bindless size (see above).
    int32_t index_of(IndexMap& map, AssetRef ref, int32_t afterUpload) const;
    // Elements of every bindless array on the device.
    uint32_t capacity() const;
    // Slots of a list: the registered references, no more than the capacity.
    uint32_t slots(const IndexMap& map) const;
    // Whether an entry is past what the list binds (it then shares the last slot).
    bool shares_last_slot(const IndexMap& map, uint32_t index) const;
    // The warning for references past the capacity, once per list and upload.
    void report_overflow(const IndexMap& map, const char* what) const;
    // The loaded texture of a registered reference, loading it again when it
    // was unloaded; null, reported, when it is not ready.
    static const class TextureAsset* fetch_texture(AssetRef ref);
    void upload_list(EList kind, const IndexMap& map, Vector<Texture*>& list, CommandQueue* queue,
                     CommandBuffer* commandBuffer, GraphicsBuffer* staging);
    Texture* make_placeholder(EList kind, CommandQueue* queue, CommandBuffer* commandBuffer, GraphicsBuffer* staging);
    void upload_cdfs(CommandQueue* queue, CommandBuffer* commandBuffer, GraphicsBuffer* staging);
    void create_samplers();
    // Gives back the CPU copy of a texture now on the GPU, where its source
    // can make it again (a file); of every texture a list holds.
    static void unload_cpu_copy(AssetRef ref);
    void unload_cpu_copies(const IndexMap& map);
    // Keeps the first thing an upload could not make.
    void note_missing(const char* what) {
        if (mMissing == nullptr) mMissing = what;
    }

    GraphicsDevice* mDevice = nullptr;
    IndexMap mTexture2DIndices;
    IndexMap mLutIndices;
    IndexMap mCubeIndices;
    IndexMap mSamplerIndices;
    IndexMap mCdfIndices;
    Vector<Sampler*> mSamplers;
    Vector<Texture*> mTextures2D;
    Vector<Texture*> mLuts;
    Vector<Texture*> mCubes;
    GraphicsBuffer* mCdfBuffer = nullptr;
    // Set by the upload, cleared with the registrations.
    bool mUploaded = false;
    const char* mMissing = nullptr;
};

}  // namespace vorn
