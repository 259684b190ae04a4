#pragma once
// How every asset class of the SDK module binds the same kinds of member:
// text properties over the string cache, accessors of data that is valid only
// for one kind of record, arrays reached through copying accessors, and the
// Python exceptions they raise.

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>

#include "core/math_types.h"
#include "core/vector.h"

namespace vorn::sdk {

namespace nb = nanobind;

// Sets a Python exception of `type` with a printf-formatted message and
// unwinds to the binding layer, which raises it.
[[noreturn]] void raise(PyObject* type, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The text of a StringId: "" for 0 without touching the string cache, the
// cached text otherwise ("" for an id the cache does not know). Looking an id
// up before startup raises RuntimeError.
const char* text_of(uint64_t id);
// The StringId of a str's UTF-8 text up to its first NUL; "" stores 0.
// Interning a text before startup raises RuntimeError.
uint64_t intern_text(const nb::str& text);

// A floating-point number as the standard stream prints it by default (up to
// six significant digits: 0.1, 20.7846, 100), the form the records' printable
// forms use.
inline std::ostream& put_float(std::ostream& out, float value) { return out << double(value); }
// Components separated by ", ", each as put_float writes it.
inline std::ostream& put_components(std::ostream& out, const float3& v) {
    put_float(put_float(put_float(out, v.x) << ", ", v.y) << ", ", v.z);
    return out;
}
inline std::ostream& put_components(std::ostream& out, const quaternion& q) {
    put_float(put_float(put_float(put_float(out, q.x) << ", ", q.y) << ", ", q.z) << ", ", q.w);
    return out;
}
inline const char* bool_text(bool value) { return value ? "True" : "False"; }

// A text property: `field(self)` is the StringId it stores.
template <class C, class Field>
void def_text(nb::class_<C>& cls, const char* name, Field field, const char* doc) {
    cls.def_prop_rw(
        name, [field](C& self) { return text_of(field(self)); },
        [field](C& self, const nb::str& text) { field(self) = intern_text(text); }, doc);
}
template <class C>
void def_text(nb::class_<C>& cls, const char* name, uint64_t C::*member, const char* doc) {
    def_text(cls, name, [member](C& self) -> uint64_t& { return self.*member; }, doc);
}

// A property of type T that is valid only while `valid(self)` holds, for data
// whose meaning depends on the record's kind. Both directions copy, and on the
// wrong kind both raise RuntimeError(message) with the record unchanged. The
// value is converted before the kind is checked, so a wrong value is a
// TypeError whatever the kind.
template <class T, class C, class Field, class Valid>
void def_checked(nb::class_<C>& cls, const char* name, Field field, Valid valid, const char* message,
                 const char* doc) {
    cls.def_prop_rw(
        name,
        [=](C& self) -> T {
            if (!valid(self)) throw std::runtime_error(message);
            return field(self);
        },
        [=](C& self, const T& value) {
            if (!valid(self)) throw std::runtime_error(message);
            field(self) = value;
        },
        doc);
}

// The four accessors of one array of a record: names and docstrings.
struct ArrayAccessors {
    const char* get;
    const char* getDoc;
    const char* set;
    const char* setDoc;
    const char* resize;
    const char* resizeDoc;
    const char* size;
    const char* sizeDoc;
};

void check_index(uint32_t index, uint32_t size);

// A copy of an element that owns nothing is its bytes; elements that own
// arrays specialise these two so that a copy that could not get its memory
// raises MemoryError instead of coming back short.
template <class T>
T copy_element(const T& element) {
    return element;
}
template <class T>
void assign_element(T& slot, const T& value) {
    slot = value;
}

template <class C, class T>
void def_array(nb::class_<C>& cls, Vector<T> C::*array, const ArrayAccessors& names) {
    using namespace nb::literals;
    cls.def(
        names.get,
        [array](C& self, uint32_t index) {
            const Vector<T>& elements = self.*array;
            check_index(index, elements.size());
            return copy_element(elements[index]);
        },
        "index"_a, names.getDoc);
    cls.def(
        names.set,
        [array](C& self, uint32_t index, const T& value) {
            Vector<T>& elements = self.*array;
            check_index(index, elements.size());
            assign_element(elements[index], value);
        },
        "index"_a, "value"_a, names.setDoc);
    const char* resizeName = names.resize;
    cls.def(
        names.resize,
        [array, resizeName](C& self, uint32_t size) {
            Vector<T>& elements = self.*array;
            elements.resize(size);
            // A refused allocation leaves the array as it was.
            if (elements.size() != size)
                raise(PyExc_MemoryError, "%s: no memory for %u elements.", resizeName, size);
        },
        "size"_a, names.resizeDoc);
    cls.def(names.size, [array](C& self) { return (self.*array).size(); }, names.sizeDoc);
}

}  // namespace vorn::sdk
