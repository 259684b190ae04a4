#include "python/renderer/torch_import.h"

#include <optional>
#include <utility>
#include <vector>

namespace vorn::renderer_module {

namespace nb = nanobind;

namespace {

// The Python-level handlers swapped for a recorder for the length of an
// import, and the signals that arrived meanwhile.
class HeldSignals {
public:
    HeldSignals() : mSignal(nb::module_::import_("signal")) {
        nb::list arrived = mArrived;
        mRecorder = nb::cpp_function([arrived](int number, nb::handle) { nb::list(arrived).append(number); });
        for (nb::handle number : mSignal.attr("valid_signals")()) {
            nb::object handler = mSignal.attr("getsignal")(number);
            // SIG_DFL and SIG_IGN are no Python code, and None is a handler
            // set outside Python: none of them runs inside the import.
            if (!PyCallable_Check(handler.ptr())) continue;
            mSignal.attr("signal")(number, mRecorder);
            mHeld.emplace_back(nb::cast<int>(number), std::move(handler));
        }
    }
    ~HeldSignals() { restore(); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

    // Puts the handlers back, where the recorder is still in place (the
    // import may have set handlers of its own).
    void restore() noexcept {
        for (const auto& [number, handler] : mHeld) {
            PyObject* current = PyObject_CallMethod(mSignal.ptr(), "getsignal", "i", number);
            PyObject* result = current == mRecorder.ptr()
                                   ? PyObject_CallMethod(mSignal.ptr(), "signal", "iO", number, handler.ptr())
                                   : (Py_XINCREF(current), current);
            if (result == nullptr) PyErr_WriteUnraisable(mSignal.ptr());
            Py_XDECREF(result);
            Py_XDECREF(current);
        }
        mHeld.clear();
    }

    // Once the handlers are back: the signals that arrived are raised again,
    // so that their handlers run now; one that raises throws its exception.
    void deliver() {
        for (nb::handle number : nb::list(mArrived)) mSignal.attr("raise_signal")(number);
        if (PyErr_CheckSignals() != 0) throw nb::python_error();
    }

private:
    nb::module_ mSignal;
    nb::list mArrived;
    nb::object mRecorder;
    std::vector<std::pair<int, nb::object>> mHeld;
};

bool on_main_thread() {
    nb::module_ threading = nb::module_::import_("threading");
    return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

}  // namespace

nb::module_ import_torch() {
    // Imported already (or being imported by another thread, which the
    // import machinery waits for); and handlers run on the main thread only.
    if (PyDict_GetItemString(PyImport_GetModuleDict(), "torch") != nullptr || !on_main_thread())
        return nb::module_::import_("torch");
    HeldSignals held;
    std::optional<nb::python_error> failure;
    nb::object torch;
    try {
        torch = nb::module_::import_("torch");
    } catch (nb::python_error& error) {
        failure.emplace(std::move(error));
    }
    held.restore();
    // A handler's exception (KeyboardInterrupt) comes first; the import's
    // own error otherwise.
    held.deliver();
    if (failure) throw std::move(*failure);
    return nb::borrow<nb::module_>(torch);
}

}  // namespace vorn::renderer_module
