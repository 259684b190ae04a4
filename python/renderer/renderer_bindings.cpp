// VornRenderer: every method forwards to the GPU bridge, with the
// interpreter lock released around engine work, and a scene camera's frame
// copied into a PyTorch tensor of its own.

#include <nanobind/stl/string.h>

#include "core/log.h"
#include "core/startup_refusal.h"
#include "importers/urdf_importer.h"
#include "python/fork_guard.h"
#include "python/path_argument.h"
#include "python/renderer/bindings.h"
#include "python/renderer/renderer_runtime.h"
#include "python/renderer/torch_import.h"
#include "python/renderer/update_descriptors.h"

namespace vorn::renderer_module {

namespace {

// The Python class: the bridge, which also gives the module's state back
// when it goes without a shutdown (a renderer dropped, or alive at exit).
class PyVornRenderer : public GPUBridge {
public:
    ~PyVornRenderer() {
        drop(*this);
        settle_engine();
    }
};

// Engine work runs with the interpreter lock released.
void assert_lock_released() { VORN_ASSERT(!PyGILState_Check()); }

// The engine's allocators and scratch memory belong to the thread that
// started it, and its device to the process that did.
void check_thread(const PyVornRenderer& self, const char* method) {
    if (started_in_another_process()) ForkGuard::refuse("VornRenderer", (std::string("VornRenderer.") + method).c_str());
    if (holds_runtime(self) && !on_startup_thread())
        throw std::runtime_error(std::string("VornRenderer.") + method +
                                 " must be called from the thread that called startup.");
}

// Engine work with the lock released; `checked` adds the assertion that it is.
template <class F>
auto released(F&& work, bool checked = false) {
    return engine_calls().run([&] {
        if (checked) assert_lock_released();
        return work();
    });
}

// A lost device's answers would be no frame, no scene and no hit, told apart
// from real ones by nothing: the caller is told instead, before the engine is
// asked (it would run nothing) and after a call that submits (it may have
// met the loss). The scene buffers feed only frames that will not come.
void check_device(const PyVornRenderer& self, const char* method) {
    if (self.device_lost())
        throw std::runtime_error(std::string("VornRenderer.") + method +
                                 ": the device was lost (VK_ERROR_DEVICE_LOST); the renderer renders, loads and traces nothing "
                                 "more. Shut it down; a new start-up makes a new device.");
}

[[noreturn]] void raise_unknown_camera(uint32_t cameraIndex, uint32_t cameraCount) {
    char message[160];
    std::snprintf(message, sizeof message, "camera_index %u names no camera: the scene has %u (kMainCameraIndex is the main one).",
                  cameraIndex, cameraCount);
    throw nb::index_error(message);
}

[[noreturn]] void raise_unknown_camera(const GPUBridge& self, uint32_t cameraIndex) {
    raise_unknown_camera(cameraIndex, self.scene_camera_count());
}

// The parameters are copied while the lock is held: another thread may
// change the Python object while the engine starts.
void start(PyVornRenderer& self, BridgeStartupParams params) {
    check_thread(self, "startup");
    // The enumerations' Count members only mark their ends.
    if (params.renderMode >= uint32_t(ERenderMode::Count))
        throw nb::value_error("VornRenderer.startup: renderMode ERenderMode.Count is not a render mode.");
    if (params.debugView >= uint32_t(EDebugView::Count))
        throw nb::value_error("VornRenderer.startup: debugView EDebugView.Count is not a debug view.");
    const EStartup result = [&] {
        EngineHandover handover;
        return released([&] { return renderer_module::startup(self, params); }, true);
    }();
    if (result == EStartup::HeldByDropped)
        throw std::runtime_error(
            "VornRenderer.startup: a renderer destroyed on another thread without shutdown still holds the engine; only "
            "the thread that started it can shut it down.");
    if (result == EStartup::AlreadyStarted)
        throw std::runtime_error(holds_runtime(self) ? "VornRenderer.startup: already started; call shutdown first."
                                                     : "VornRenderer.startup: another VornRenderer is started; shut it down first.");
    if (result == EStartup::Failed) {
        const char* reason = startup_refusal::reason();
        if (reason[0] == '\0') throw std::runtime_error("VornRenderer.startup: the renderer did not start; the log above says why.");
        throw std::runtime_error(std::string("VornRenderer.startup: the renderer did not start: ") + reason);
    }
}

bool load_scene(PyVornRenderer& self, const nb::str& path) {
    check_thread(self, "load_scene_from_file");
    const char* file = path_argument(path);
    check_device(self, "load_scene_from_file");
    urdf_clear_last_error();
    const bool loaded = released([&] { return self.load_scene_from_file(file); });
    check_device(self, "load_scene_from_file");
    // A URDF file the XML parser or a number conversion could not read.
    if (!loaded && urdf_last_error()[0] != '\0') throw std::runtime_error(urdf_last_error());
    return loaded;
}

// A tensor of the frame's shape, (H, W, 3) uint8, for render_frame_into to
// fill: a CUDA tensor on the renderer's device, or a CPU tensor where CUDA
// memory is host memory (the driver emulation's).
nb::object frame_tensor(uint2 resolution, bool host) {
    // A failed import is the caller's answer, as an ImportError.
    nb::module_ torch = import_torch();
    char device[32];
    if (host)
        std::snprintf(device, sizeof device, "cpu");
    else
        std::snprintf(device, sizeof device, "cuda:%u", cuda_ordinal());
    return torch.attr("empty")(nb::make_tuple(resolution.y, resolution.x, 3), nb::arg("dtype") = torch.attr("uint8"),
                               nb::arg("device") = device);
}

// Python's pending signal handlers, which run on this thread only; one that
// raises ends the call with its exception.
void run_signal_handlers() {
    if (PyErr_CheckSignals() != 0) throw nb::python_error();
}

// A scene camera's frame goes straight into a tensor made for it before
// rendering. The signal handlers run after the frame, and may do anything
// (render another camera, unload the scene, shut down): the frame is then
// the caller's already, and nothing of the renderer is read after them.
nb::object render(PyVornRenderer& self, uint32_t cameraIndex) {
    check_thread(self, "render_frame");
    check_device(self, "render_frame");
    // PyTorch releases the lock too while it makes the tensor.
    EngineCalls::Span span(engine_calls());
    const bool known = self.is_camera_index_valid(cameraIndex);
    if (cameraIndex == kBridgeMainCamera || !self.is_started() || !known) {
        // The main camera is rendered (and shown in a window) but gives no
        // frame; for a camera the scene does not have the bridge says why.
        released([&] { return self.render_frame(cameraIndex); }, true);
        const uint32_t cameraCount = self.scene_camera_count();
        run_signal_handlers();
        check_device(self, "render_frame");
        if (!known) raise_unknown_camera(cameraIndex, cameraCount);
        return nb::none();
    }
    // Python runs while the tensor is made (a signal handler among it), so
    // the camera may have changed size by the frame: then again at the new one.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const uint2 resolution = self.camera_resolution(cameraIndex);
        const bool host = self.output_is_host_memory();
        nb::object tensor = frame_tensor(resolution, host);
        const uint64_t destination = nb::cast<uint64_t>(tensor.attr("data_ptr")());
        const GPUBridge::EFrameCopy result =
            released([&] { return self.render_frame_into(cameraIndex, resolution, destination, host); }, true);
        const uint32_t cameraCount = self.scene_camera_count();
        run_signal_handlers();
        check_device(self, "render_frame");
        switch (result) {
            case GPUBridge::EFrameCopy::Copied: return tensor;
            case GPUBridge::EFrameCopy::NotRendered: return nb::none();
            case GPUBridge::EFrameCopy::UnknownCamera: raise_unknown_camera(cameraIndex, cameraCount);
            case GPUBridge::EFrameCopy::OtherSize:
                if (!self.is_started()) return nb::none();
                if (!self.is_camera_index_valid(cameraIndex)) raise_unknown_camera(self, cameraIndex);
                break;
        }
    }
    throw std::runtime_error("VornRenderer.render_frame: the camera changed size every time its frame was prepared.");
}

// The engine answers into records of its own, copied into the caller's once
// the lock is back: other threads may use the caller's meanwhile.
template <class Query>
bool answer_hit(PyVornRenderer& self, const char* method, float3& position, SceneReference& reference, Query&& query) {
    float3 hitPosition = position;
    SceneReference hitReference = reference;
    const bool hit = released([&] { return query(hitPosition, hitReference); });
    check_device(self, method);
    // A query that did not run has no answer: a miss would be a false one.
    if (const char* failure = self.query_failure())
        throw std::runtime_error(std::string("VornRenderer.") + method + ": " + failure + "; nothing is answered.");
    position = hitPosition;
    reference = hitReference;
    return hit;
}

bool pick(PyVornRenderer& self, uint32_t cameraIndex, uint2 pixel, float3& position, SceneReference& reference) {
    check_thread(self, "pick_pixel");
    check_device(self, "pick_pixel");
    if (self.is_started() && !self.is_camera_index_valid(cameraIndex)) raise_unknown_camera(self, cameraIndex);
    return answer_hit(self, "pick_pixel", position, reference, [&](float3& hitPosition, SceneReference& hitReference) {
        return self.pick_pixel(cameraIndex, pixel, hitPosition, hitReference);
    });
}

bool trace(PyVornRenderer& self, float3 origin, float3 direction, float2 range, float3& position, SceneReference& reference) {
    check_thread(self, "trace_ray");
    check_device(self, "trace_ray");
    return answer_hit(self, "trace_ray", position, reference, [&](float3& hitPosition, SceneReference& hitReference) {
        return self.trace_ray(origin, direction, range, hitPosition, hitReference);
    });
}

// What allocate_scene_buffers reads, copied while the lock is held: another
// thread may change or resize the descriptor while the buffers are made.
BridgeUpdateDesc snapshot(const PyBridgeUpdateDesc& desc) {
    std::lock_guard<std::mutex> lock(descriptors_mutex());
    BridgeUpdateDesc copy(started_allocator());
    copy.numRigidGeom = desc.numRigidGeom;
    copy.numCameras = desc.numCameras;
    copy.numDeformVertices = desc.numDeformVertices;
    copy.numDeformTriangles = desc.numDeformTriangles;
    copy.numDeformObjects = desc.numDeformObjects;
    // Not started: the bridge says so, and reads no references.
    if (copy.allocator() == nullptr) return copy;
    copy.references.resize(desc.references.size());
    if (copy.references.size() != desc.references.size()) throw std::bad_alloc();
    for (uint32_t i = 0; i < copy.references.size(); ++i) copy.references[i] = desc.references[i];
    return copy;
}

}  // namespace

void bind_renderer(nb::module_& m) {
    using namespace nb::literals;
    using R = PyVornRenderer;
    nb::class_<R>(m, "VornRenderer",
                  "GPU rendering bridge. Owns a Vulkan rendering server and exposes CUDA-interop frame buffers to Python.")
        .def(nb::init<>(), "Construct an uninitialized renderer; call 'startup' before use.")
        .def("startup", &start, "params"_a,
             "Initialize the renderer with the given BridgeStartupParams, retain the requested CUDA device, and load "
             "shipped shader/asset resources.")
        .def(
            "shutdown",
            [](R& self) {
                check_thread(self, "shutdown");
                EngineHandover handover;
                released([&] { renderer_module::shutdown(self); }, true);
            },
            "Release all renderer, CUDA-interop and SDK global resources. Asserts that no memory was leaked.")
        .def("load_scene_from_file", &load_scene, "file_path"_a,
             "Load a scene file from disk into the renderer. Returns True on success.")
        .def(
            "update_scene",
            [](R& self) {
                check_thread(self, "update_scene");
                check_device(self, "update_scene");
                return released([&] { return self.update_scene(); });
            },
            "Copy the arrays of the last accepted BridgeUpdateData again from their CUDA addresses into the scene "
            "buffers, for a simulation that writes its new state in place. Returns True when every array was copied.")
        .def(
            "unload_scene",
            [](R& self) {
                check_thread(self, "unload_scene");
                return released([&] { return self.unload_scene(); });
            },
            "Unload the currently loaded scene and free its GPU resources.")
        .def(
            "allocate_scene_buffers",
            [](R& self, const PyBridgeUpdateDesc& desc) {
                check_thread(self, "allocate_scene_buffers");
                check_device(self, "allocate_scene_buffers");
                const BridgeUpdateDesc copy = snapshot(desc);
                return released([&] { return self.allocate_scene_buffers(copy); });
            },
            "desc"_a,
            "Allocate the GPU buffers needed to drive the scene from Python according to the given BridgeUpdateDesc.")
        .def(
            "update_scene_buffers",
            [](R& self, BridgeUpdateData data) {
                check_thread(self, "update_scene_buffers");
                check_device(self, "update_scene_buffers");
                return released([&] { return self.update_scene_buffers(data); });
            },
            "data"_a, "Update the GPU scene buffers from CUDA pointers carried by a BridgeUpdateData.")
        .def("set_deform_entity_active_triangles",
             [](R& self, uint32_t deformIndex, uint32_t count) {
                 check_thread(self, "set_deform_entity_active_triangles");
                 return self.set_deform_entity_active_triangles(deformIndex, count);
             })
        .def(
            "update",
            [](R& self) {
                check_thread(self, "update");
                return released([&] { return self.update(); }, true);
            },
            "Advance per-frame renderer bookkeeping. Call once per frame before 'render_frame'.")
        .def("render_frame", &render, "camera_index"_a,
             nb::sig("def render_frame(self, camera_index: int) -> torch.Tensor | None"),
             "Render the scene from the given camera. For a scene camera returns a copy of its frame, an (H, W, 3) "
             "uint8 torch tensor on the CUDA device (on the CPU where CUDA memory is host memory), or None when the "
             "frame was not rendered; the main camera (kMainCameraIndex) is rendered and gives None. An index that "
             "names no camera raises IndexError.")
        .def("trace_ray", &trace, "origin"_a, "direction"_a, "range"_a, "position_ws"_a, "scene_ref"_a,
            "Trace a ray against the scene. On hit, fills 'position_ws' with the world-space hit position and "
            "'scene_ref' with the hit object reference.")
        .def("pick_pixel", &pick, "camera_index"_a, "pixel"_a, "position_ws"_a, "scene_ref"_a,
             "Pick the scene object visible under 'pixel' from the given camera. Fills 'position_ws' and 'scene_ref' on "
             "success.")
        .def(
            "set_env_map",
            [](R& self, uint32_t index) {
                check_thread(self, "set_env_map");
                return self.set_env_map(index);
            },
            "env_map_index"_a, "Select the active environment map by index in the scene's environment map array.");
}

}  // namespace vorn::renderer_module
