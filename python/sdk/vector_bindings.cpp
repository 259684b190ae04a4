// float2 ... uint4 and quaternion as Python value classes, and the coordinate
// and quaternion functions over them. The classes are the engine's own types,
// so other modules of the package that take them as arguments accept these
// objects through the shared type registry.

#include <cstdio>
#include <string>
#include <type_traits>

#include "core/axis_convention.h"
#include "core/math_types.h"
#include "core/quaternion.h"
#include "python/sdk/binding_support.h"
#include "python/sdk/bindings.h"

namespace vorn::sdk {

namespace {

using namespace nb::literals;

// Docstrings for one vector class: the class, its two constructors and each component. z and w go
// unused for two-component types, and z for nothing else.
struct VectorDocs {
    const char* cls;
    const char* zero;
    const char* components;
    const char* x;
    const char* y;
    const char* z;
    const char* w;
};

// The components of V in order; N of them.
template <class V>
constexpr uint32_t component_count() {
    // The three-way choice covers every type bound below: float2/uint2 give 2, float3/uint3 give
    // 3, and everything else falls through to 4, including float4, uint4 and quaternion. A new
    // type that is not listed would also get 4, which the static_assert in component then checks
    // against its size.
    if constexpr (std::is_same_v<V, float2> || std::is_same_v<V, uint2>)
        return 2;
    else if constexpr (std::is_same_v<V, float3> || std::is_same_v<V, uint3>)
        return 3;
    else
        return 4;
}

// The classes are tightly packed runs of one component type.
template <class V, class C>
C& component(V& v, size_t i) {
    // Rejects any type with padding or a different member count: float3 must be exactly 12 bytes
    // and quaternion exactly 16. Otherwise the indexed access below would not line up with the
    // members.
    static_assert(sizeof(V) == component_count<V>() * sizeof(C));
    // Index i maps to the components in declared order, so for a float3 index 2 reads z.
    return reinterpret_cast<C*>(&v)[i];
}

template <class V, class C>
std::string vector_repr(const char* name, const V& v) {
    std::string text = std::string(name) + "(";
    for (uint32_t i = 0; i < component_count<V>(); ++i) {
        char number[64];
        // component takes a mutable reference, hence the const_cast; the value is only read here.
        const C value = component<V, C>(const_cast<V&>(v), i);
        if constexpr (std::is_floating_point_v<C>)
            std::snprintf(number, sizeof number, "%f", double(value));
        else
            std::snprintf(number, sizeof number, "%u", unsigned(value));
        // The separator is added before every component except the first, so no trailing comma is
        // left.
        if (i > 0) text += ", ";
        text += number;
    }
    return text + ")";
}

// Binds one vector type as a Python class with a default and a full constructor, named fields,
// repr, len and indexing. Indexing goes through component, so V must pass its size check.
template <class V, class C>
void bind_vector(nb::module_& m, const char* name, VectorDocs docs) {
    constexpr uint32_t n = component_count<V>();
    nb::class_<V> cls(m, name, docs.cls);
    cls.def(nb::init<>(), docs.zero);
    // The full constructor takes exactly n arguments, picked at compile time: uint2 takes (x, y)
    // and quaternion takes (x, y, z, w).
    if constexpr (n == 2)
        cls.def(nb::init<C, C>(), "x"_a, "y"_a, docs.components);
    else if constexpr (n == 3)
        cls.def(nb::init<C, C, C>(), "x"_a, "y"_a, "z"_a, docs.components);
    else
        cls.def(nb::init<C, C, C, C>(), "x"_a, "y"_a, "z"_a, "w"_a, docs.components);
    cls.def_rw("x", &V::x, docs.x);
    cls.def_rw("y", &V::y, docs.y);
    // z and w exist only on three- and four-component types, so they are bound only when n reaches
    // 3 or 4.
    if constexpr (n >= 3) cls.def_rw("z", &V::z, docs.z);
    if constexpr (n >= 4) cls.def_rw("w", &V::w, docs.w);
    // name is captured as a pointer. Every caller passes a string literal, which outlives the
    // class.
    cls.def("__repr__", [name](const V& v) { return vector_repr<V, C>(name, v); });
    cls.def("__len__", [](const V&) { return size_t(n); });
    // An index past the end raises IndexError, which also ends iteration, so
    // list(v) and unpacking work.
    cls.def("__getitem__", [](V& v, size_t index) {
        // Only indices 0 to n-1 reach component. For a float3, v[3] raises IndexError instead of
        // reading past the struct.
        if (index >= n) throw nb::index_error();
        return component<V, C>(v, index);
    }, "index"_a);
    // Writes go through the same index check as reads, so v[3] = 0 on a float3 raises IndexError
    // and changes nothing.
    cls.def("__setitem__", [](V& v, size_t index, C value) {
        if (index >= n) throw nb::index_error();
        component<V, C>(v, index) = value;
    }, "index"_a, "value"_a);
}

// Uses generic per-component docstrings; only the quaternion needs its own wording for x, y, z and
// w.
VectorDocs plain_docs(const char* cls, const char* zero, const char* components) {
    return {cls, zero, components, "X component.", "Y component.", "Z component.", "W component."};
}

}  // namespace

void bind_vector_types(nb::module_& m) {
    bind_vector<uint2, uint32_t>(m, "uint2", plain_docs("Two-component unsigned integer vector (x, y).",
                                                  "Construct a zero-initialized uint2.", "Construct a uint2 from explicit components."));
    bind_vector<uint3, uint32_t>(m, "uint3", plain_docs("Three-component unsigned integer vector (x, y, z).",
                                                  "Construct a zero-initialized uint3.", "Construct a uint3 from explicit components."));
    bind_vector<uint4, uint32_t>(m, "uint4", plain_docs("Four-component unsigned integer vector (x, y, z, w).",
                                                  "Construct a zero-initialized uint4.", "Construct a uint4 from explicit components."));
    bind_vector<float2, float>(m, "float2", plain_docs("Two-component single-precision float vector (x, y).",
                                                 "Construct a zero-initialized float2.", "Construct a float2 from explicit components."));
    bind_vector<float3, float>(m, "float3", plain_docs("Three-component single-precision float vector (x, y, z).",
                                                 "Construct a zero-initialized float3.", "Construct a float3 from explicit components."));
    bind_vector<float4, float>(m, "float4", plain_docs("Four-component single-precision float vector (x, y, z, w).",
                                                 "Construct a zero-initialized float4.", "Construct a float4 from explicit components."));
    // The default-constructor docstring reflects quaternion's own default, the identity, not the
    // zeros of the float types.
    bind_vector<quaternion, float>(
        m, "quaternion",
        {"Quaternion stored as (x, y, z, w) with w as the scalar component.", "Construct the identity quaternion (0, 0, 0, 1).",
         "Construct a quaternion from explicit components.", "X component (imaginary i).", "Y component (imaginary j).",
         "Z component (imaginary k).", "W component (scalar / real)."});

    // These four functions take and return by value, so the Python argument is never modified in
    // place.
    m.def("float3_z_up_to_y_up_a", [](float3 v) { return float3_z_up_to_y_up_a(v); }, "v"_a,
          "Convert a float3 from a Z-up coordinate system to the Y-up (variant A) convention.");
    m.def("float3_y_up_a_to_z_up", [](float3 v) { return float3_y_up_a_to_z_up(v); }, "v"_a,
          "Convert a float3 from the Y-up (variant A) convention to a Z-up coordinate system.");
    m.def("quaternion_z_up_to_y_up_a", [](quaternion q) { return quaternion_z_up_to_y_up_a(q); }, "q"_a,
          "Convert a quaternion from a Z-up coordinate system to the Y-up (variant A) convention.");
    m.def("quaternion_y_up_a_to_z_up", [](quaternion q) { return quaternion_y_up_a_to_z_up(q); }, "q"_a,
          "Convert a quaternion from the Y-up (variant A) convention to a Z-up coordinate system.");
    // The slots of a scalar-first quaternion, read as (x, y, z, w), hold (w, x, y, z).
    m.def("quaternion_wxyz_to_xyzw", [](quaternion q) { return quaternion{q.y, q.z, q.w, q.x}; }, "q"_a,
          "Reorder a quaternion stored as (w, x, y, z) into the (x, y, z, w) convention used by this SDK.");
    // Moves the w slot to the front. For the identity stored as (x, y, z, w) = (0, 0, 0, 1), the
    // result's slots read (1, 0, 0, 0), which is scalar first. This is the inverse of
    // quaternion_wxyz_to_xyzw.
    m.def("quaternion_xyzw_to_wxyz", [](quaternion q) { return quaternion{q.w, q.x, q.y, q.z}; }, "q"_a,
          "Reorder a quaternion stored as (x, y, z, w) into the (w, x, y, z) convention.");
    m.def("quaternion_conjugate", [](quaternion q) { return quaternion_conjugate(q); }, "q"_a,
          "Return the conjugate of a quaternion (negated imaginary part).");
    // The argument order matters, because quaternion multiplication is not commutative:
    // quaternion_mul(b, a) is generally a different rotation.
    m.def("quaternion_mul", [](quaternion a, quaternion b) { return quaternion_mul(a, b); }, "a"_a, "b"_a,
          "Return the Hamilton product a * b of two quaternions.");
}

}  // namespace vorn::sdk
