#include <nanobind/nanobind.h>

namespace nb = nanobind;

NB_MODULE(vorn_py_renderer, m) {
    m.attr("__version__") = VORN_VERSION_STRING;
}
