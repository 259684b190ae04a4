#pragma once
// The bridge to OpenUSD's Python API ("pxr"), reached through the CPython C
// API from the engine. The renderer always runs inside Python, and the
// usd-core package ships the library with Python bindings but without C++
// headers, so the engine asks the same library through its bindings: here,
// whether it is installed, and which interpreter and module path the reading
// processes that open stages are to run with (usd_reader_process.h).
//
// Rules every caller follows:
// - the engine runs with the interpreter lock released; a step takes it with
//   a PythonLock for as long as it touches Python objects;
// - a failed call (null from the C API) has raised: the helpers here clear the
//   exception and hand back an empty reference, so nothing is left set for
//   the caller and each step takes its own failure path.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vorn::usd {

// An owned reference; empty when null.
class PyRef {
public:
    PyRef() = default;
    explicit PyRef(PyObject* owned) : mObject(owned) {}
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

// object.name() / object.name(text).
PyRef call_method(PyObject* object, const char* name);
PyRef call_method(PyObject* object, const char* name, const char* text);

// The UTF-8 text of a str (valid while the object lives); null for
// anything else.
const char* text_of(PyObject* object);

}  // namespace vorn::usd
