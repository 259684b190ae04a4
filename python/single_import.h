#pragma once
// A module's classes live in nanobind's type registry for the life of the
// process, and its engine state in the library's statics, of which the
// process has one copy. Running the module's initialisation again (an import
// after removing it from sys.modules, importlib.reload, an import in a
// subinterpreter) would register its classes a second time, which nanobind
// answers by ending the process. So the module initialises once, in the main
// interpreter, and every other attempt fails with ImportError.

#include <Python.h>

#include <stdexcept>
#include <string>

namespace vorn {

// First thing of a module's initialisation; throws for every run but the
// first, which nanobind's module macro turns into ImportError.
inline void initialize_once(const char* module) {
    static bool initialized = false;
    if (PyInterpreterState_Get() != PyInterpreterState_Main())
        throw std::runtime_error(std::string(module) + " can be imported only in the main interpreter, not in a subinterpreter.");
    if (initialized)
        throw std::runtime_error(std::string(module) +
                                 " is initialised already in this process and cannot be initialised again (an import "
                                 "after removing it from sys.modules, or a reload): keep using the module imported first.");
    initialized = true;
}

}  // namespace vorn
