#include "importers/gltf_accessor.h"

namespace vorn {

uint32_t gltf_component_count(int type) {
    switch (type) {
        case TINYGLTF_TYPE_SCALAR: return 1;
        case TINYGLTF_TYPE_VEC2: return 2;
        case TINYGLTF_TYPE_VEC3: return 3;
        case TINYGLTF_TYPE_VEC4: return 4;
        case TINYGLTF_TYPE_MAT2: return 4;
        case TINYGLTF_TYPE_MAT3: return 9;
        case TINYGLTF_TYPE_MAT4: return 16;
        default: return 0;
    }
}

uint32_t gltf_component_bytes(int componentType) {
    switch (componentType) {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
        case TINYGLTF_COMPONENT_TYPE_SHORT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
        case TINYGLTF_COMPONENT_TYPE_INT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
        case TINYGLTF_COMPONENT_TYPE_DOUBLE: return 8;
        default: return 0;
    }
}

const tinygltf::Accessor* find_gltf_accessor(const tinygltf::Model& model, int index) {
    return index >= 0 && size_t(index) < model.accessors.size() ? &model.accessors[size_t(index)] : nullptr;
}

const char* gltf_accessor_range(const tinygltf::Model& model, const tinygltf::Accessor& accessor, bool packed,
                                GltfAccessorRange& out) {
    if (accessor.bufferView < 0 || size_t(accessor.bufferView) >= model.bufferViews.size())
        return "its accessor has no buffer view";
    const tinygltf::BufferView& view = model.bufferViews[size_t(accessor.bufferView)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size()) return "its buffer view has no buffer";
    const std::vector<unsigned char>& buffer = model.buffers[size_t(view.buffer)].data;
    const uint32_t components = gltf_component_count(accessor.type);
    const uint32_t componentBytes = gltf_component_bytes(accessor.componentType);
    if (components == 0 || componentBytes == 0) return "its accessor has an unknown type";
    const uint64_t elementBytes = uint64_t(components) * componentBytes;
    uint64_t stride = elementBytes;
    if (!packed && view.byteStride != 0) {
        if (view.byteStride % componentBytes != 0 || view.byteStride < elementBytes)
            return "its buffer view's stride does not fit its elements";
        stride = view.byteStride;
    }
    // The values land in 32-bit arrays.
    if (accessor.count > 0xFFFFFFFFull / components) return "its accessor has more elements than an array can hold";
    // The view must lie inside its buffer, and the accessor's elements inside
    // the view: elements past the view would be read from its neighbours.
    uint64_t viewEnd = 0;
    if (__builtin_add_overflow(uint64_t(view.byteOffset), uint64_t(view.byteLength), &viewEnd) || viewEnd > buffer.size())
        return "its buffer view lies outside its buffer";
    uint64_t span = 0, end = 0;
    if (accessor.count > 0) {
        if (__builtin_mul_overflow(uint64_t(accessor.count - 1), stride, &span) ||
            __builtin_add_overflow(span, elementBytes, &span) ||
            __builtin_add_overflow(uint64_t(accessor.byteOffset), span, &end) || end > view.byteLength)
            return "its accessor lies outside its buffer view";
    } else if (accessor.byteOffset > view.byteLength) {
        return "its accessor lies outside its buffer view";
    }
    const uint64_t start = uint64_t(view.byteOffset) + uint64_t(accessor.byteOffset);
    out.first = accessor.count > 0 ? buffer.data() + start : nullptr;
    out.stride = stride;
    out.count = uint32_t(accessor.count);
    out.components = components;
    out.componentBytes = componentBytes;
    return nullptr;
}

}  // namespace vorn
