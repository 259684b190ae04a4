/*
 * Wraps CPython calls so that any failure, whether a raised exception or a None result, comes back
 * as an empty PyRef with no exception left pending; call_method and text_of build on checked.
 */
#include "importers/usd_python.h"

namespace vorn::usd {

void clear_error() {
    if (PyErr_Occurred() != nullptr) PyErr_Clear();
}

PyRef checked(PyObject* result) {
    if (result == nullptr) {
        clear_error();
        return PyRef();
    }
    // None counts as empty too, and the new reference the call handed back is dropped first.
    if (result == Py_None) {
        Py_DECREF(result);
        return PyRef();
    }
    return PyRef(result);
}

PyRef call_method(PyObject* object, const char* name) {
    if (object == nullptr) return PyRef();
    PyRef method = checked(PyObject_GetAttrString(object, name));
    if (!method) return PyRef();
    return checked(PyObject_CallNoArgs(method.get()));
}

PyRef call_method(PyObject* object, const char* name, const char* text) {
    if (object == nullptr) return PyRef();
    PyRef method = checked(PyObject_GetAttrString(object, name));
    PyRef argument = checked(PyUnicode_FromString(text != nullptr ? text : ""));
    if (!method || !argument) return PyRef();
    return checked(PyObject_CallOneArg(method.get(), argument.get()));
}

const char* text_of(PyObject* object) {
    if (object == nullptr || !PyUnicode_Check(object)) return nullptr;
    const char* text = PyUnicode_AsUTF8(object);
    // A failed encoding raises, so the exception is cleared and the caller sees only null.
    if (text == nullptr) clear_error();
    return text;
}

}  // namespace vorn::usd
