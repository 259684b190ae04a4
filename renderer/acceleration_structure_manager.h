#pragma once
// The rendering scene's ray-tracing acceleration structures: a bottom level
// per distinct mesh and per deformable object, the subset rebuilt every
// frame (the dynamic set), and the top levels, of which the scene uses one
// (index 0) with an instance per entity. Builds are recorded by flag:
//   1 every bottom level, 2 the dynamic ones, 4 every top level;
// the scene builds with 5 at load and 6 every frame.

#include <cstdint>

#include "core/hash_map.h"
#include "core/vector.h"
#include "gfx/graphics_types.h"

namespace vorn {

inline constexpr uint32_t kBuildAllBlas = 1;
inline constexpr uint32_t kBuildDynamicBlas = 2;
inline constexpr uint32_t kBuildTlas = 4;

class AccelerationStructureManager : public AllocatorAware {
public:
    explicit AccelerationStructureManager(Allocator* allocator)
        : AllocatorAware(allocator), mDynamicMap(allocator), mDynamic(allocator), mBlas(allocator), mTlas(allocator) {}
    ~AccelerationStructureManager() { clear(); }
    AccelerationStructureManager(const AccelerationStructureManager&) = delete;
    AccelerationStructureManager& operator=(const AccelerationStructureManager&) = delete;

    void set_device(GraphicsDevice* device) { mDevice = device; }

    // A bottom level over 48-byte vertices (the position first) and u32
    // indices; maxVertex is the highest vertex index its triangles use, and
    // the first index starts at indexOffset bytes. Its index, or -1 with a
    // log line when it could not be created.
    int32_t create_blas(GraphicsBuffer* vertices, uint32_t maxVertex, GraphicsBuffer* indices, uint32_t triangleCount,
                        uint32_t indexOffset);
    int32_t create_tlas(uint32_t instanceCount);
    // Mask 0xFF, custom index 0, forced opaque.
    void bind_instance(uint32_t tlas, uint32_t instance, uint32_t blas);
    void set_instance_transform(uint32_t tlas, uint32_t instance, const float4x4& transform);
    // The instances go to the upload buffer; the next build copies them.
    // False when they could not be written (or there is no such structure).
    bool upload_instances(uint32_t tlas);
    void set_blas_dynamic(uint32_t blas, bool dynamic);
    void build(CommandBuffer* commandBuffer, uint32_t flags);
    // Destroys every structure.
    void clear();
    void shutdown();

    uint32_t blas_count() const { return mBlas.size(); }
    uint32_t tlas_count() const { return mTlas.size(); }
    uint32_t dynamic_count() const { return mDynamic.size(); }
    BLAS* get_blas(uint32_t index) const { return VORN_ASSERT_TEXT(index < mBlas.size(), "i < mSize") ? mBlas[index] : nullptr; }
    TLAS* get_tlas(uint32_t index) const { return VORN_ASSERT_TEXT(index < mTlas.size(), "i < mSize") ? mTlas[index] : nullptr; }
    // The dynamic set in its list order.
    const Vector<BLAS*>& dynamic_list() const { return mDynamic; }

private:
    GraphicsDevice* mDevice = nullptr;
    // BLAS -> position in mDynamic.
    HashMap<BLAS*, uint32_t> mDynamicMap;
    Vector<BLAS*> mDynamic;
    Vector<BLAS*> mBlas;
    Vector<TLAS*> mTlas;
};

}  // namespace vorn
