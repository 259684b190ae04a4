// vorn_py_video_encoder: sRGB frames in CUDA memory to an H.264 bitstream in
// host memory. The module keeps engine state of its own (memory globals,
// string cache, CUDA context, graphics device, shader library, asset
// database), brought up by GPUVideoEncoder.startup and taken down by shutdown.
//
// Pointers cross as integers. The input address is checked against the CUDA
// allocation that holds it and the output must not be null, so that a wrong
// address raises ValueError here instead of corrupting memory in the engine.

#include <nanobind/nanobind.h>

#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "core/log.h"
#include "python/encoder/encoder_runtime.h"
#include "python/fork_guard.h"
#include "python/single_import.h"

namespace nb = nanobind;

namespace vorn::encoder {
namespace {

// The Python class: the engine object, which also gives the module's state
// back when it goes without a shutdown.
class PyGPUVideoEncoder : public GPUVideoEncoder {
public:
    ~PyGPUVideoEncoder() { drop(*this); }
};

// Engine work runs with the interpreter lock released.
void assert_lock_released() { VORN_ASSERT(!PyGILState_Check()); }

// The engine's allocators and scratch memory belong to the thread that
// started it, and its device to the process that did.
void check_thread(const GPUVideoEncoder& self, const char* method) {
    if (started_in_another_process())
        ForkGuard::refuse("GPUVideoEncoder", (std::string("GPUVideoEncoder.") + method).c_str());
    if (holds_runtime(self) && !on_startup_thread())
        throw std::runtime_error(std::string("GPUVideoEncoder.") + method + " must be called from the thread that called startup.");
}

void check_frame_pointers(const GPUVideoEncoder& encoder, uint64_t input, uint64_t output) {
    char message[256];
    uint64_t available = 0;
    switch (encoder.check_input_frame(input, &available)) {
        case GPUVideoEncoder::EInputFrame::Usable: break;
        case GPUVideoEncoder::EInputFrame::NotCudaMemory:
            std::snprintf(message, sizeof message, "input_cuda_ptr 0x%" PRIx64 " is not in CUDA device memory.", input);
            throw nb::value_error(message);
        case GPUVideoEncoder::EInputFrame::TooShort:
            std::snprintf(message, sizeof message,
                          "input_cuda_ptr 0x%" PRIx64 ": its CUDA allocation holds %" PRIu64
                          " bytes from there, fewer than the %ux%u frame's %u.",
                          input, available, encoder.width(), encoder.height(), encoder.frame_bytes());
            throw nb::value_error(message);
    }
    if (output == 0) throw nb::value_error("output_cpu_ptr is null.");
}

// A lost device's answer would be 0 bytes, as for a frame that went wrong:
// the caller is told instead, before the engine is asked and after.
void check_device(const GPUVideoEncoder& self, const char* method, const char* consequence) {
    if (self.device_lost())
        throw std::runtime_error(std::string("GPUVideoEncoder.") + method + ": the device was lost (VK_ERROR_DEVICE_LOST); " +
                                 consequence);
}

constexpr const char* kEncodesNothing = "the encoder encodes nothing more. Shut it down; a new start-up makes a new device.";

uint32_t encode_frame(PyGPUVideoEncoder& self, uint64_t input, uint64_t output) {
    check_thread(self, "encode_frame_srgb_to_cpu");
    check_device(self, "encode_frame_srgb_to_cpu", kEncodesNothing);
    // Not started: the engine logs it and encodes nothing, whatever the pointers.
    if (self.is_started()) check_frame_pointers(self, input, output);
    const uint32_t length = engine_calls().run([&] {
        assert_lock_released();
        return self.encode_frame_srgb_to_cpu(input, output);
    });
    check_device(self, "encode_frame_srgb_to_cpu", kEncodesNothing);
    return length;
}

void bind_startup_params(nb::module_& m) {
    using P = VideoEncoderStartupParams;
    nb::class_<P>(m, "VideoEncoderStartupParams", "Parameters passed to GPUVideoEncoder.startup.")
        .def(nb::init<>(), "Construct VideoEncoderStartupParams with default values.")
        .def_rw("cudaDevice", &P::cudaDevice, "Index of the CUDA device the encoder should use.")
        .def_rw("frameWidth", &P::frameWidth, "Encoded frame width in pixels.")
        .def_rw("frameHeight", &P::frameHeight, "Encoded frame height in pixels.")
        .def_rw("bitrate", &P::bitrate, "Target bitrate in bits per second.")
        .def_rw("frameRate", &P::frameRate, "Target frame rate in frames per second.")
        .def_rw("gopSize", &P::gopSize, "Group-of-pictures size: number of frames between IDR keyframes.");
}

void bind_encoder(nb::module_& m) {
    using E = PyGPUVideoEncoder;
    nb::class_<E>(m, "GPUVideoEncoder",
                  "GPU video encoder. Consumes CUDA frame buffers and produces compressed bitstreams on the CPU.")
        .def(nb::init<>(), "Construct an uninitialized encoder; call 'startup' before use.")
        .def(
            "startup",
            // The parameters are copied while the lock is held: another
            // thread may change the Python object while the engine starts.
            [](E& self, VideoEncoderStartupParams params) {
                check_thread(self, "startup");
                engine_calls().run([&] {
                    assert_lock_released();
                    startup(self, params);
                });
                check_device(self, "startup", "the encoder did not start.");
            },
            nb::arg("params"),
            "Initialize the encoder with the given VideoEncoderStartupParams, retain the requested CUDA device, and load "
            "shipped resources.")
        .def(
            "shutdown",
            [](E& self) {
                check_thread(self, "shutdown");
                engine_calls().run([&] {
                    assert_lock_released();
                    shutdown(self);
                });
            },
            "Release all encoder, CUDA-interop and SDK global resources. Asserts that no memory was leaked.")
        .def(
            "max_buffer_size",
            [](const E& self) {
                check_thread(self, "max_buffer_size");
                return self.max_buffer_size();
            },
            "Return the size in bytes of the largest CPU output buffer the encoder may produce for a single frame.")
        .def(
            "set_encoding_parameters",
            [](E& self, uint32_t bitrate, uint32_t frameRate) {
                check_thread(self, "set_encoding_parameters");
                self.set_encoding_parameters(bitrate, frameRate);
            },
            nb::arg("bitrate"), nb::arg("frame_rate"),
            "Update the target bitrate (bits per second) and frame rate of the encoder at runtime.")
        .def(
            "force_next_frame_as_idr",
            [](E& self) {
                check_thread(self, "force_next_frame_as_idr");
                self.force_next_frame_as_idr();
            },
            "Force the next encoded frame to be an IDR (instantaneous decoder refresh) keyframe.")
        .def(
            "next_frame_is_idr",
            [](const E& self) {
                check_thread(self, "next_frame_is_idr");
                return self.next_frame_is_idr();
            },
            "Return True if the next encoded frame will be an IDR frame (either scheduled by GOP or forced).")
        .def("encode_frame_srgb_to_cpu", &encode_frame, nb::arg("input_cuda_ptr"), nb::arg("output_cpu_ptr"),
             "Encode one sRGB frame located at 'input_cuda_ptr' (CUDA device pointer) and write the bitstream to "
             "'output_cpu_ptr' (host pointer). Returns the number of bytes written.");
}

}  // namespace
}  // namespace vorn::encoder

NB_MODULE(vorn_py_video_encoder, m) {
    vorn::initialize_once("vorn_py_video_encoder");
    m.doc() =
        "Vorn GPU video encoder bindings: encodes CUDA sRGB frame buffers into H.264 bitstreams with Vulkan Video. Every call "
        "must come from the main thread: Python runs signal handlers only there, and it is the thread 'startup' registers "
        "with the SDK's allocators.";
    m.attr("__version__") = VORN_VERSION_STRING;
    vorn::encoder::bind_startup_params(m);
    vorn::encoder::bind_encoder(m);
    // Before the interpreter's teardown begins: calls of other threads end.
    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] { vorn::encoder::engine_calls().close(); }));
    // After the interpreter's own teardown, on the thread that ends it.
    Py_AtExit(vorn::encoder::at_exit);
}
