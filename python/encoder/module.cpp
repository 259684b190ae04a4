#include <nanobind/nanobind.h>

namespace nb = nanobind;

NB_MODULE(vorn_py_video_encoder, m) {
    m.attr("__version__") = VORN_VERSION_STRING;
}
