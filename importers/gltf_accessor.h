#pragma once
// Reading glTF accessors from a parsed model without trusting it: every
// index, stride and byte range is checked, in 64 bits, before anything is
// read or allocated.

#include <cstdint>
#include <cstring>

#include <tiny_gltf.h>

namespace vorn {

// Where an accessor's elements lie in its buffer.
struct GltfAccessorRange {
    const uint8_t* first = nullptr;  // the first element
    uint64_t stride = 0;             // bytes from one element to the next
    uint32_t count = 0;              // elements
    uint32_t components = 0;         // per element: 1 (SCALAR) to 16 (MAT4)
    uint32_t componentBytes = 0;
};

// Components of an accessor type (SCALAR 1 ... MAT4 16), 0 for another type.
uint32_t gltf_component_count(int type);
// Bytes of a component type (5120 ... 5126 and 5130 DOUBLE), 0 for another.
uint32_t gltf_component_bytes(int componentType);

// The accessor at index, null when the model has none there.
const tinygltf::Accessor* find_gltf_accessor(const tinygltf::Model& model, int index);

// Fills out with the accessor's range, its elements packed when packed is set
// (index data), else at the view's stride, and returns null. Otherwise
// returns why not, with out untouched: the view or its buffer does not exist,
// the type is unknown, the stride is not a multiple of the component size or
// smaller than an element, the view does not lie inside its buffer, the
// elements do not lie inside the view, or
// count x components values would not fit a 32-bit array.
const char* gltf_accessor_range(const tinygltf::Model& model, const tinygltf::Accessor& accessor, bool packed,
                                GltfAccessorRange& out);

// Component c of element i of a range checked by gltf_accessor_range, of
// component type FLOAT or DOUBLE (narrowed).
inline float gltf_float(const GltfAccessorRange& range, uint32_t i, uint32_t c) {
    const uint8_t* at = range.first + i * range.stride + c * range.componentBytes;
    if (range.componentBytes == 8) {
        double value;
        std::memcpy(&value, at, 8);
        return float(value);
    }
    float value;
    std::memcpy(&value, at, 4);
    return value;
}

}  // namespace vorn
