/*
 * Formats Python exceptions and maps StringIds to and from text through the started string cache,
 * for the shared binding helpers; text lookups other than id 0 need a started cache.
 */
#include "python/sdk/binding_support.h"

#include <cstdarg>
#include <cstring>

#include "core/string_cache.h"
#include "python/sdk/sdk_lifecycle.h"

namespace vorn::sdk {

namespace {
constexpr const char* kTextUse = "A text property";
}

void raise(PyObject* type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PyErr_FormatV(type, format, args);
    va_end(args);
    throw nb::python_error();
}

const char* text_of(uint64_t id) {
    if (id == 0) return "";
    const char* text = started_string_cache(kTextUse).get(id);
    return text != nullptr ? text : "";
}

uint64_t intern_text(const nb::str& text) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (utf8 == nullptr) throw nb::python_error();
    // Python str may hold NULs, so the length stops at the first one: "ab\0c" interns "ab", and
    // "\0x" has length 0 and stores 0.
    const uint64_t length = strnlen(utf8, size_t(size));
    if (length == 0) return 0;
    return started_string_cache(kTextUse).intern(utf8, length);
}

void check_index(uint32_t index, uint32_t size) {
    // On an empty array every index fails, since 0 >= 0.
    if (index >= size) throw nb::index_error("Index out of range");
}

}  // namespace vorn::sdk
