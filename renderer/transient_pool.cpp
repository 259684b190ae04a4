/*
 * Pools per-frame render textures and buffers under a 64-bit hash of a padding-free description.
 * Each key maps to an Entry holding 16 resource slots and a 16-bit mask of the slots in use. An
 * acquire hashes its description, take_slot marks the lowest free bit, and the slot's resource is
 * created on first use and kept after release, so a later acquire of the same description reuses
 * it. destroy_resources frees every resource and clears the masks but keeps the keys; resize calls
 * it before storing the new size, so later acquires recreate textures at that size.
 */
#include "renderer/transient_pool.h"

#include "core/bits.h"
#include "core/hash.h"
#include "core/log.h"
#include "gfx/graphics_api.h"

namespace vorn {

namespace {

constexpr const char* kTag = "TransientPool";

// The descriptions as they are hashed, padding-free.
struct TextureDescription {
    uint16_t type;
    uint8_t samples;
    uint8_t writable;
    uint32_t format;
    uint32_t divisor;
};
// 2 + 1 + 1 + 4 + 4 bytes, so there is no padding.
static_assert(sizeof(TextureDescription) == 12);

struct BufferDescription {
    uint32_t size;
    uint32_t stride;
    uint32_t flags;
    uint32_t usage;
};
static_assert(sizeof(BufferDescription) == 16);

template <class Description>
uint64_t description_key(const Description& description) {
    return murmur_hash64a(&description, sizeof(description), 0);
}

// Rounds up so no pixel is lost, e.g. 1081 / 2 = (1081 + 1) / 2 = 541.
uint32_t divided(uint32_t size, uint32_t divisor) { return (size + divisor - 1) / divisor; }

}  // namespace

void TransientPool::init(GraphicsDevice* device, uint32_t width, uint32_t height) {
    mDevice = device;
    mWidth = width;
    mHeight = height;
}

TransientPool::Entry* TransientPool::take_slot(uint64_t key, EKind kind, uint8_t& slot) {
    slot = 0xFF;
    if (Entry* entry = mEntries.find_value(key)) {
        // A key already used by the other kind of resource cannot be served.
        if (entry->kind != kind) VORN_ASSERT_FAIL("TransientPool: Hash collision.");
        // With all 16 bits set, slot stays 255 and the caller reports exhaustion.
        if (entry->slotMask == 0xFFFFu) return entry;
        // The lowest zero bit of the mask is the free slot, e.g. mask 0b0111 gives slot 3 and mask
        // 0b1111.
        slot = uint8_t(count_trailing_zeros32(~uint32_t(entry->slotMask)));
        entry->slotMask = uint16_t(entry->slotMask | 1u << slot);
        return entry;
    }
    Entry* entry = mEntries.find_or_insert(key);
    if (entry == nullptr) return nullptr;  // the map has reported the refusal
    entry->kind = kind;
    entry->slotMask = 1;
    for (void*& resource : entry->resources) resource = nullptr;
    slot = 0;
    return entry;
}

TransientResource TransientPool::acquire_render_texture(ETextureType type, ESampleCount samples, bool writable, EFormat format,
                                                        uint32_t divisor) {
    // Mapping 0 to 1 avoids a division by zero and gives 0 and 1 the same key.
    divisor = divisor == 0 ? 1 : divisor;
    const TextureDescription description = {uint16_t(type), uint8_t(samples), uint8_t(writable ? 1 : 0), uint32_t(format),
                                            divisor};
    const uint64_t key = description_key(description);
    uint8_t slot;
    Entry* entry = take_slot(key, EKind::RenderTexture, slot);
    if (entry == nullptr || slot == 0xFF) {
        VORN_LOG_ERROR(kTag, "Pool is out of render texture of a given type.");
        return {};
    }
    // A slot is created only the first time it is taken; the pooled object stays there across
    // releases.
    if (entry->resources[slot] == nullptr) {
        const float4 clear = {0.0f, 0.0f, 0.0f, 0.0f};
        entry->resources[slot] = create_render_texture(mDevice, type, divided(mWidth, divisor), divided(mHeight, divisor), 1, 1,
                                                       samples, writable, format, &clear, "Temp RT");
        // The slot stays marked and null, so the handle is empty but must still be released; a
        // later acquire of that slot tries again.
        if (entry->resources[slot] == nullptr) ++mFailedCreations;
    }
    return {key, entry->resources[slot], slot};
}

TransientResource TransientPool::acquire_buffer(uint32_t size, uint32_t stride, EBufferFlags flags, EBufferUsage usage) {
    const BufferDescription description = {size, stride, uint32_t(flags), uint32_t(usage)};
    const uint64_t key = description_key(description);
    uint8_t slot;
    Entry* entry = take_slot(key, EKind::Buffer, slot);
    if (entry == nullptr || slot == 0xFF) {
        VORN_LOG_ERROR(kTag, "Pool is out of render texture of a given type.");
        return {};
    }
    if (entry->resources[slot] == nullptr) {
        entry->resources[slot] = create_buffer(mDevice, size, stride, usage, flags, "Temp Buffer");
        if (entry->resources[slot] == nullptr) ++mFailedCreations;
    }
    return {key, entry->resources[slot], slot};
}

void TransientPool::release(TransientResource& resource) {
    // The empty handle has slot 255 and is skipped, as is a key no longer in the map.
    if (resource.slot < kTransientPoolSlots) {
        if (Entry* entry = mEntries.find_value(resource.key)) entry->slotMask = uint16_t(entry->slotMask & ~(1u << resource.slot));
    }
    // The handle is reset, so releasing it a second time does nothing.
    resource = {};
}

void TransientPool::destroy(const Entry& entry, void* resource) {
    if (entry.kind == EKind::Buffer)
        destroy_buffer(static_cast<GraphicsBuffer*>(resource));
    else
        destroy_render_texture(static_cast<RenderTexture*>(resource));
}

void TransientPool::destroy_resources() {
    for (auto& pooled : mEntries) {
        Entry& entry = pooled.value;
        // Masks are cleared along with the resources, so every slot counts as free again.
        entry.slotMask = 0;
        for (void*& resource : entry.resources) {
            if (resource != nullptr) destroy(entry, resource);
            resource = nullptr;
        }
    }
}

void TransientPool::resize(uint32_t width, uint32_t height) {
    destroy_resources();
    mWidth = width;
    mHeight = height;
}

void TransientPool::shutdown() {
    destroy_resources();
    mEntries.deallocate();
}

}  // namespace vorn
