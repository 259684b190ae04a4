#include <nanobind/nanobind.h>

namespace nb = nanobind;

NB_MODULE(vorn_py_sdk, m) {
    m.attr("__version__") = VORN_VERSION_STRING;
}
