#pragma once
// A path argument as the C string the engine's file calls take. A NUL inside
// it would make them open another file than the one named ("s.json\0x" is
// "s.json" to them), so it is refused with ValueError, as Python's own
// open() refuses it.

#include <nanobind/nanobind.h>

#include <cstring>

namespace vorn {

inline const char* path_argument(const nanobind::str& path) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(path.ptr(), &size);
    if (utf8 == nullptr) throw nanobind::python_error();
    if (std::strlen(utf8) != size_t(size)) throw nanobind::value_error("embedded null byte");
    return utf8;
}

}  // namespace vorn
