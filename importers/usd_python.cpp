#include "importers/usd_python.h"

#include <cstring>

#include "core/half.h"

namespace vorn::usd {

void clear_error() {
    if (PyErr_Occurred() != nullptr) PyErr_Clear();
}

PyRef checked(PyObject* result) {
    if (result == nullptr) {
        clear_error();
        return PyRef();
    }
    if (result == Py_None) {
        Py_DECREF(result);
        return PyRef();
    }
    return PyRef(result);
}

PyRef attribute(PyObject* object, const char* name) {
    if (object == nullptr) return PyRef();
    return checked(PyObject_GetAttrString(object, name));
}

PyRef call_method(PyObject* object, const char* name) {
    if (object == nullptr) return PyRef();
    PyRef method = attribute(object, name);
    if (!method) return PyRef();
    return checked(PyObject_CallNoArgs(method.get()));
}

PyRef call_method(PyObject* object, const char* name, PyObject* argument) {
    if (object == nullptr || argument == nullptr) return PyRef();
    PyRef method = attribute(object, name);
    if (!method) return PyRef();
    return checked(PyObject_CallOneArg(method.get(), argument));
}

PyRef call_method(PyObject* object, const char* name, PyObject* first, PyObject* second) {
    if (object == nullptr || first == nullptr || second == nullptr) return PyRef();
    PyRef method = attribute(object, name);
    if (!method) return PyRef();
    return checked(PyObject_CallFunctionObjArgs(method.get(), first, second, nullptr));
}

PyRef call_method(PyObject* object, const char* name, const char* text) {
    PyRef argument = text_object(text);
    return call_method(object, name, argument.get());
}

PyRef call(PyObject* callable, PyObject* argument) {
    if (callable == nullptr || argument == nullptr) return PyRef();
    return checked(PyObject_CallOneArg(callable, argument));
}

PyRef text_object(const char* text) { return checked(PyUnicode_FromString(text != nullptr ? text : "")); }

bool truth(PyObject* object) {
    if (object == nullptr) return false;
    const int value = PyObject_IsTrue(object);
    if (value < 0) clear_error();
    return value > 0;
}

const char* text_of(PyObject* object) {
    if (object == nullptr || !PyUnicode_Check(object)) return nullptr;
    const char* text = PyUnicode_AsUTF8(object);
    if (text == nullptr) clear_error();
    return text;
}

PyRef str_of(PyObject* object) {
    if (object == nullptr) return PyRef();
    return checked(PyObject_Str(object));
}

bool text_equals(PyObject* object, const char* text) {
    const char* value = text_of(object);
    return value != nullptr && std::strcmp(value, text) == 0;
}

bool as_double(PyObject* object, double& value) {
    if (object == nullptr) return false;
    const double d = PyFloat_AsDouble(object);
    if (d == -1.0 && PyErr_Occurred() != nullptr) {
        clear_error();
        return false;
    }
    value = d;
    return true;
}

ArrayView::~ArrayView() { close(); }

void ArrayView::close() {
    if (mHeld) PyBuffer_Release(&mBuffer);
    mHeld = false;
    mData = nullptr;
    mCount = 0;
    mArray = PyRef();
}

bool ArrayView::acquire(PyRef array) {
    close();
    if (!array || PyObject_GetBuffer(array.get(), &mBuffer, PyBUF_FORMAT | PyBUF_ND) != 0) {
        clear_error();
        return false;
    }
    mHeld = true;
    mArray = std::move(array);
    return true;
}

bool ArrayView::open_ints(PyRef array) {
    if (!acquire(std::move(array))) return false;
    const char* format = mBuffer.format != nullptr ? mBuffer.format : "B";
    const bool ints = mBuffer.itemsize == 4 && (std::strcmp(format, "i") == 0 || std::strcmp(format, "=i") == 0 ||
                                                std::strcmp(format, "<i") == 0);
    if (!ints || mBuffer.ndim != 1) {
        close();
        return false;
    }
    mData = mBuffer.buf;
    mCount = uint64_t(mBuffer.shape[0]);
    return true;
}

bool ArrayView::open_floats(PyRef array, uint32_t width, Allocator* allocator) {
    if (!acquire(std::move(array))) return false;
    const bool rows = (mBuffer.ndim == 2 && mBuffer.shape[1] == Py_ssize_t(width)) || (mBuffer.ndim == 1 && width == 1);
    const char* format = mBuffer.format != nullptr ? mBuffer.format : "B";
    const char kind = format[0] == '<' || format[0] == '=' ? format[1] : format[0];
    if (!rows || mBuffer.shape[0] < 0) {
        close();
        return false;
    }
    const uint64_t rowCount = uint64_t(mBuffer.shape[0]);
    const uint64_t values = rowCount * width;
    if (kind == 'f' && mBuffer.itemsize == 4) {
        mData = mBuffer.buf;
        mCount = rowCount;
        return true;
    }
    if ((kind != 'd' || mBuffer.itemsize != 8) && (kind != 'e' || mBuffer.itemsize != 2)) {
        close();
        return false;
    }
    if (values > 0xFFFFFFFFull) {
        close();
        return false;
    }
    mConverted = Vector<float>(allocator);
    mConverted.resize(uint32_t(values));
    if (mConverted.size() != values) {
        close();
        return false;
    }
    for (uint64_t i = 0; i < values; ++i) {
        if (kind == 'd') {
            double d;
            std::memcpy(&d, static_cast<const uint8_t*>(mBuffer.buf) + i * 8, 8);
            mConverted[uint32_t(i)] = float(d);
        } else {
            uint16_t h;
            std::memcpy(&h, static_cast<const uint8_t*>(mBuffer.buf) + i * 2, 2);
            mConverted[uint32_t(i)] = half_to_float(h);
        }
    }
    mData = mConverted.data();
    mCount = rowCount;
    return true;
}

bool read_matrix4(PyObject* matrix, double out[4][4]) {
    if (matrix == nullptr) return false;
    Py_buffer buffer;
    if (PyObject_GetBuffer(matrix, &buffer, PyBUF_FORMAT | PyBUF_ND) != 0) {
        clear_error();
        return false;
    }
    const bool ok = buffer.itemsize == 8 && buffer.len == 16 * 8 && buffer.format != nullptr &&
                    std::strchr(buffer.format, 'd') != nullptr;
    if (ok) std::memcpy(out, buffer.buf, 16 * 8);
    PyBuffer_Release(&buffer);
    return ok;
}

}  // namespace vorn::usd
