#pragma once
// The bridge to OpenUSD: its Python API ("pxr"), reached through the CPython
// C API from the engine. The renderer always runs inside Python, and the
// usd-core package ships the library with Python bindings but without C++
// headers, so the engine asks the same library through its bindings.
//
// Rules every USD step follows:
// - the engine runs with the interpreter lock released; a step takes it with
//   a PythonLock for as long as it touches Python objects;
// - a failed call (null from the C API) has raised: the helpers here clear the
//   exception and hand back an empty reference, so nothing is left set for
//   the caller and each step takes its own failure path;
// - arrays (points, indices, normals, uvs, matrices) are read through the
//   buffer protocol, never element by element.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "core/math_types.h"
#include "core/vector.h"

namespace vorn::usd {

// An owned reference; empty when null.
class PyRef {
public:
    PyRef() = default;
    explicit PyRef(PyObject* owned) : mObject(owned) {}
    static PyRef borrow(PyObject* object) {
        Py_XINCREF(object);
        return PyRef(object);
    }
    ~PyRef() { Py_XDECREF(mObject); }
    PyRef(PyRef&& other) noexcept : mObject(other.mObject) { other.mObject = nullptr; }
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(mObject);
            mObject = other.mObject;
            other.mObject = nullptr;
        }
        return *this;
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;

    PyObject* get() const { return mObject; }
    explicit operator bool() const { return mObject != nullptr; }
    PyObject* release() {
        PyObject* object = mObject;
        mObject = nullptr;
        return object;
    }

private:
    PyObject* mObject = nullptr;
};

// The interpreter lock for a scope; nests.
class PythonLock {
public:
    PythonLock() : mState(PyGILState_Ensure()) {}
    ~PythonLock() { PyGILState_Release(mState); }
    PythonLock(const PythonLock&) = delete;
    PythonLock& operator=(const PythonLock&) = delete;

private:
    PyGILState_STATE mState;
};

// Clears a pending exception, if any.
void clear_error();

// The result of a call, empty (exception cleared) when it raised or when the
// result is None.
PyRef checked(PyObject* result);

PyRef attribute(PyObject* object, const char* name);
// object.name() / object.name(argument) / object.name(a, b), each argument
// borrowed.
PyRef call_method(PyObject* object, const char* name);
PyRef call_method(PyObject* object, const char* name, PyObject* argument);
PyRef call_method(PyObject* object, const char* name, PyObject* first, PyObject* second);
PyRef call_method(PyObject* object, const char* name, const char* text);
PyRef call(PyObject* callable, PyObject* argument);
PyRef text_object(const char* text);

// The object's truth; false when it raised.
bool truth(PyObject* object);
// The UTF-8 text of a str (valid while the object lives); null for
// anything else.
const char* text_of(PyObject* object);
// str(object) as a new reference (paths, tokens); empty when it raised.
PyRef str_of(PyObject* object);
bool text_equals(PyObject* object, const char* text);
bool as_double(PyObject* object, double& value);

// A view of an array's elements through the buffer protocol, kept alive (with
// the array) for as long as the view exists.
class ArrayView {
public:
    ArrayView() = default;
    ~ArrayView();
    ArrayView(const ArrayView&) = delete;
    ArrayView& operator=(const ArrayView&) = delete;

    // int32 elements of a one-dimensional array; false (view empty) for any
    // other layout.
    bool open_ints(PyRef array);
    // Rows of width floats: float rows are viewed in place, double and half
    // rows converted into storage (allocator). False (view empty) for any
    // other layout.
    bool open_floats(PyRef array, uint32_t width, Allocator* allocator);

    const void* data() const { return mData; }
    uint64_t count() const { return mCount; }

private:
    // Takes the array's C-contiguous buffer with its format and shape; false,
    // the error cleared and the view empty, when it has none.
    bool acquire(PyRef array);
    void close();

    PyRef mArray;
    Py_buffer mBuffer{};
    bool mHeld = false;
    const void* mData = nullptr;
    uint64_t mCount = 0;
    Vector<float> mConverted;
};

// The 16 doubles of a 4x4 matrix object (row-major), through its buffer.
bool read_matrix4(PyObject* matrix, double out[4][4]);

}  // namespace vorn::usd
