#pragma once
// Per-frame temporary render textures and buffers. Resources are pooled by
// their whole description, up to 16 of each, created on first demand and
// kept until the viewport changes or the pool shuts down; a frame step
// acquires what it needs and releases it before it ends. Render textures are
// sized as the viewport divided by the description's divisor.

#include <cstdint>

#include "core/allocator.h"
#include "core/hash_map.h"
#include "gfx/graphics_types.h"

namespace vorn {

inline constexpr uint32_t kTransientPoolSlots = 16;

// What acquire hands out. The empty handle (key all ones, no resource, slot
// 255) means nothing was acquired.
struct TransientResource {
    uint64_t key = ~0ull;
    void* resource = nullptr;
    uint8_t slot = 0xFF;

    RenderTexture* texture() const { return static_cast<RenderTexture*>(resource); }
    GraphicsBuffer* buffer() const { return static_cast<GraphicsBuffer*>(resource); }
    bool empty() const { return resource == nullptr; }
};

class TransientPool : public AllocatorAware {
public:
    explicit TransientPool(Allocator* allocator) : AllocatorAware(allocator), mEntries(allocator) {}
    ~TransientPool() { shutdown(); }
    TransientPool(const TransientPool&) = delete;
    TransientPool& operator=(const TransientPool&) = delete;

    void init(GraphicsDevice* device, uint32_t width, uint32_t height);
    // A texture of ceil(viewport / divisor), one layer and one mip; divisor
    // 0 is 1.
    TransientResource acquire_render_texture(ETextureType type, ESampleCount samples, bool writable, EFormat format,
                                             uint32_t divisor);
    TransientResource acquire_buffer(uint32_t size, uint32_t stride, EBufferFlags flags, EBufferUsage usage);
    // Frees the handle's slot for the next acquire of its description and
    // empties the handle.
    void release(TransientResource& resource);
    // Drops every pooled resource; the next acquires create them at the new size.
    void resize(uint32_t width, uint32_t height);
    void destroy_resources();
    void shutdown();

    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    // How many resources the pool has failed to make since it started: a
    // caller that acquires ahead of a frame tells from it whether all of
    // them were made.
    uint32_t failed_creations() const { return mFailedCreations; }

private:
    enum class EKind : uint16_t { RenderTexture = 0, Buffer = 1 };
    struct Entry {
        EKind kind = EKind::RenderTexture;
        uint16_t slotMask = 0;
        void* resources[kTransientPoolSlots] = {};
    };

    // The entry's lowest free slot, marked used; the entry is created for a
    // new key. 255 when all 16 are in use.
    Entry* take_slot(uint64_t key, EKind kind, uint8_t& slot);
    void destroy(const Entry& entry, void* resource);

    GraphicsDevice* mDevice = nullptr;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mFailedCreations = 0;
    HashMap<uint64_t, Entry> mEntries;
};

}  // namespace vorn
