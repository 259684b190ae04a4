// The plain records of the renderer module: scene references, the scene
// buffer descriptor, the per-frame update, the start-up parameters and the
// two enumerations.

#include <nanobind/stl/string.h>

#include <cstring>

#include "core/string_cache.h"
#include "python/renderer/bindings.h"
#include "python/renderer/renderer_runtime.h"
#include "python/renderer/update_descriptors.h"

namespace vorn::renderer_module {

namespace {

// The renderer's string cache and memory are the engine's thread's: its
// calls use them without a lock, and start-up and shutdown make and unmake
// them. A member that uses them refuses on any other thread while a renderer
// is started.
void check_engine_thread(const char* member) {
    // The message names the member that refused, so a Python caller can see which property or
    // method reached the string cache or memory from the wrong thread.
    if (engine_belongs_elsewhere())
        throw std::runtime_error(std::string(member) +
                                 " must be used from the thread that called VornRenderer.startup while the renderer is "
                                 "started: it uses the renderer's string cache and memory, which that thread's calls use "
                                 "without a lock.");
}

// Text of a StringId in the renderer's string cache; "" for 0, for an id the
// cache does not know, and while no renderer is started (there is no cache).
const char* node_name_text(uint64_t id) {
    // Id 0 is answered before the thread check, so an empty name reads back as "" from any thread
    // and with no renderer started. intern_node_name stores 0 for an empty string, so setting ""
    // and reading it back always gives "".
    if (id == 0) return "";
    check_engine_thread("SceneReference.nodeName");
    // The cache's existence is checked only after the thread check. It is therefore read on the
    // engine's thread, or at a time when no renderer is started.
    if (!StringCache::has_instance()) return "";
    const char* text = StringCache::get_instance()->get(id);
    return text != nullptr ? text : "";
}

// Turns a Python str into the StringId kept in SceneReference.nodeName. An empty name becomes 0
// without touching the cache. Any other name is interned in the started renderer's cache, on the
// engine's thread, and the returned id is what node_name_text later looks up.
uint64_t intern_node_name(const nb::str& name) {
    Py_ssize_t size = 0;
    // PyUnicode_AsUTF8AndSize returns null with a Python exception set when the str cannot be
    // encoded as UTF-8. python_error rethrows that same exception to the caller.
    const char* utf8 = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
    if (utf8 == nullptr) throw nb::python_error();
    // strnlen stops at the first NUL. "arm\0x" has size 5 but interns "arm" (length 3), and
    // "\0abc" has length 0, so it is stored as the empty name 0.
    const uint64_t length = strnlen(utf8, size_t(size));
    if (length == 0) return 0;
    check_engine_thread("SceneReference.nodeName");
    // Comes after the thread check for the same reason as in node_name_text. With no cache, a
    // non-empty name cannot be stored, so it raises instead of silently becoming "".
    if (!StringCache::has_instance())
        throw std::runtime_error("SceneReference.nodeName can only be set while a VornRenderer is started: its names live in the renderer's string cache.");
    return StringCache::get_instance()->intern(utf8, length);
}

// An index must be below size: with 3 references, 0 to 2 pass and 3 raises IndexError. With 0
// references, every index raises.
void check_index(uint32_t index, uint32_t size) {
    if (index >= size) throw nb::index_error("Index out of range");
}

// Moves the references onto the allocator of the current start-up before
// they grow: a descriptor may come from before start-up (no allocator) or
// from an earlier one, whose allocator is gone once it held nothing. The
// caller holds the descriptors' lock.
Vector<SceneReference>& adopt_started_allocator(PyBridgeUpdateDesc& desc) {
    // The thread check comes before started_allocator or startup_generation is read.
    check_engine_thread("BridgeUpdateDesc.reference_resize");
    // Fast path: both tests must hold. A matching generation alone is not enough when the vector
    // has no allocator to grow with.
    if (desc.generation == startup_generation() && desc.references.allocator() != nullptr) return desc.references;
    Allocator* allocator = started_allocator();
    // A null allocator means no renderer is started, so there is nowhere to move the references.
    if (allocator == nullptr)
        throw std::runtime_error("BridgeUpdateDesc references need a started VornRenderer: call startup first.");
    Vector<SceneReference> moved(allocator);
    // A resize that leaves the size short is reported as std::bad_alloc. Until the move assignment
    // below, desc is unchanged, so a failure here leaves the descriptor as it was.
    moved.resize(desc.references.size());
    if (moved.size() != desc.references.size()) throw std::bad_alloc();
    // Copied one element at a time into storage from the started allocator. The old vector's
    // memory is then given back through its own allocator by the move assignment.
    for (uint32_t i = 0; i < moved.size(); ++i) moved[i] = desc.references[i];
    desc.references = std::move(moved);
    // The vector, mAllocator and generation are updated together, so the next call on this
    // descriptor takes the fast path above.
    desc.mAllocator = allocator;
    desc.generation = startup_generation();
    return desc.references;
}

}  // namespace

// Made on another thread than the engine's, it starts as one made before
// start-up: the engine's allocator is not that thread's to read.
PyBridgeUpdateDesc::PyBridgeUpdateDesc()
    : BridgeUpdateDesc(engine_belongs_elsewhere() ? nullptr : started_allocator()),
      generation(engine_belongs_elsewhere() ? 0 : startup_generation()) {
    // Each descriptor is registered in its constructor and unregistered in its destructor, so
    // registration lasts exactly as long as the object.
    register_descriptor(*this);
}

PyBridgeUpdateDesc::~PyBridgeUpdateDesc() { unregister_descriptor(*this); }

// targetUUID is a plain field. nodeName is a property that converts between a Python str and the
// cache id, so Python never sees or sets the raw id.
void bind_scene_reference(nb::module_& m) {
    nb::class_<SceneReference>(m, "SceneReference",
                               "Reference to a specific node inside a loaded scene by target UUID and node name.")
        .def(nb::init<>(), "Construct an empty scene reference.")
        .def_rw("targetUUID", &SceneReference::targetUUID, "UUID of the referenced asset.")
        .def_prop_rw(
            "nodeName", [](const SceneReference& self) { return node_name_text(self.nodeName); },
            [](SceneReference& self, const nb::str& name) { self.nodeName = intern_node_name(name); },
            "Name of the referenced node within the target asset.");
}

void bind_update_desc(nb::module_& m) {
    using namespace nb::literals;
    using D = PyBridgeUpdateDesc;
    constexpr const char* kSlotDoc =
        " A SceneReference identifies which node in the loaded scene each rigid geometry slot drives.";
    // static so that the strings outlive this function; nanobind is given only the pointers
    // returned by c_str.
    static const std::string getDoc = std::string("Return the reference at the given index.") + kSlotDoc;
    static const std::string setDoc = std::string("Replace the reference at the given index.") + kSlotDoc;
    nb::class_<D>(m, "BridgeUpdateDesc",
                  "Describes the GPU buffers the renderer must allocate to be driven from Python (counts of cameras, "
                  "geometry, references).")
        .def(nb::init<>(), "Construct an empty BridgeUpdateDesc using the SDK's default allocator.")
        .def_rw("numRigidGeom", &D::numRigidGeom, "Number of rigid-body geometry instances driven from Python.")
        .def(
            "get_reference",
            [](const D& self, uint32_t index) {
                // Every reference accessor takes descriptors_mutex. That is the lock
                // adopt_started_allocator expects and snapshot takes, so no call sees the vector
                // halfway through a move or resize.
                std::lock_guard<std::mutex> lock(descriptors_mutex());
                check_index(index, self.references.size());
                // The lambda returns a SceneReference by value, so Python receives a copy. Editing
                // that copy changes nothing in the descriptor until it is passed to set_reference.
                return self.references[index];
            },
            "index"_a, getDoc.c_str())
        .def(
            "set_reference",
            [](D& self, uint32_t index, const SceneReference& value) {
                std::lock_guard<std::mutex> lock(descriptors_mutex());
                check_index(index, self.references.size());
                // Writes only within the current size and allocates nothing, so no allocator
                // adoption is needed here. Growing the array is reference_resize's job.
                self.references[index] = value;
            },
            "index"_a, "value"_a, setDoc.c_str())
        .def(
            "reference_resize",
            [](D& self, uint32_t size) {
                std::lock_guard<std::mutex> lock(descriptors_mutex());
                // The references are adopted onto the started allocator before resizing, so growth
                // uses this start-up's memory. With no renderer started, even a resize to 0
                // raises.
                Vector<SceneReference>& references = adopt_started_allocator(self);
                references.resize(size);
                // An empty array gives its memory back, so that start-up's
                // memory is free again by shutdown.
                if (size == 0) references.set_capacity(0);
                // As in the move above, a resize that comes up short is reported as std::bad_alloc
                // rather than leaving a shorter array in place.
                if (references.size() != size) throw std::bad_alloc();
            },
            "size"_a, "Resize the reference array to the given length.")
        .def(
            "reference_size",
            [](const D& self) {
                std::lock_guard<std::mutex> lock(descriptors_mutex());
                // Read under the lock, so the size never comes from a vector that another thread
                // is replacing in adopt_started_allocator.
                return self.references.size();
            },
             "Return the number of reference entries.")
        .def_rw("numCameras", &D::numCameras, "Number of cameras driven from Python.")
        .def_rw("numDeformVertices", &D::numDeformVertices,
                "Total number of deformable mesh vertices across all deformable objects.")
        .def_rw("numDeformTriangles", &D::numDeformTriangles,
                "Total number of deformable mesh triangles across all deformable objects.")
        .def_rw("numDeformObjects", &D::numDeformObjects, "Number of deformable mesh objects driven from Python.");
}

// The pointers are plain 64-bit integers, and nothing here checks them against the counts.
// update_scene_buffers takes the record by value, so editing the Python object after the call does
// not change the update that was passed in.
void bind_update_data(nb::module_& m) {
    using U = BridgeUpdateData;
    nb::class_<U>(m, "BridgeUpdateData",
                  "Per-frame update payload: CUDA device pointers (as uint64) and counts that the renderer reads to "
                  "refresh GPU scene state.")
        .def(nb::init<>(), "Construct a zero-initialized BridgeUpdateData.")
        .def_rw("camPosPtr", &U::camPosPtr, "CUDA device pointer to camera position array (float3 per camera).")
        .def_rw("camRotPtr", &U::camRotPtr, "CUDA device pointer to camera rotation array (quaternion per camera).")
        .def_rw("numCameras", &U::numCameras, "Number of cameras referenced by 'camPosPtr' / 'camRotPtr'.")
        .def_rw("numRigidGeom", &U::numRigidGeom, "Number of rigid geometry transforms in the rigid pointers.")
        .def_rw("rigidGeomPosPtr", &U::rigidGeomPosPtr,
                "CUDA device pointer to rigid geometry positions (float3 per rigid).")
        .def_rw("rigidGeomRotPtr", &U::rigidGeomRotPtr,
                "CUDA device pointer to rigid geometry rotations (quaternion per rigid).")
        .def_rw("deformVertexPosPtr", &U::deformVertexPosPtr,
                "CUDA device pointer to packed deformable vertex positions (float3 per vertex).")
        .def_rw("deformVertexUVsPtr", &U::deformVertexUVsPtr,
                "CUDA device pointer to packed deformable vertex UVs (float2 per vertex).")
        .def_rw("deformTriangleIndicesPtr", &U::deformTriangleIndicesPtr,
                "CUDA device pointer to packed deformable triangle indices (uint3 per triangle).")
        .def_rw("numDeformVertices", &U::numDeformVertices, "Total number of deformable vertices in the packed buffer.")
        .def_rw("numDeformTriangles", &U::numDeformTriangles,
                "Total number of deformable triangles in the packed buffer.")
        .def_rw("numDeformObjects", &U::numDeformObjects, "Number of deformable objects whose data is packed in the buffers.");
}

// Both Count members are bound, but start rejects renderMode Count and debugView Count with
// ValueError before the engine is asked.
void bind_enums(nb::module_& m) {
    nb::enum_<ERenderMode>(m, "ERenderMode", "Renderer execution mode.")
        .value("Forward", ERenderMode::Forward, "Rasterized forward renderer.")
        .value("FastPathTracer", ERenderMode::FastPathTracer, "Real-time biased path tracer.")
        .value("RefPathTracer", ERenderMode::RefPathTracer, "Offline reference path tracer.")
        .value("Debug", ERenderMode::Debug, "Debug visualization mode (see EDebugView).")
        .value("Count", ERenderMode::Count, "Sentinel value; not a valid render mode.");
    nb::enum_<EDebugView>(m, "EDebugView", "Channel visualized when ERenderMode.Debug is active.")
        .value("Meshlet", EDebugView::Meshlet, "Per-meshlet color.")
        .value("Triangle", EDebugView::Triangle, "Per-triangle color.")
        .value("UVChecker", EDebugView::UVChecker, "UV checker pattern.")
        .value("Albedo", EDebugView::Albedo, "Material albedo.")
        .value("Alpha", EDebugView::Alpha, "Material alpha channel.")
        .value("Cutoff", EDebugView::Cutoff, "Alpha cutoff test result.")
        .value("GeoNormalWS", EDebugView::GeoNormalWS, "Geometric normal, world space.")
        .value("InvGeoNormalWS", EDebugView::InvGeoNormalWS, "Inverted geometric normal, world space.")
        .value("GeoTangentWS", EDebugView::GeoTangentWS, "Geometric tangent, world space.")
        .value("NormalWS", EDebugView::NormalWS, "Shading normal, world space.")
        .value("NormalTS", EDebugView::NormalTS, "Shading normal, tangent space.")
        .value("AO", EDebugView::AO, "Ambient occlusion channel of the ARM texture.")
        .value("Roughness", EDebugView::Roughness, "Roughness channel of the ARM texture.")
        .value("Metalness", EDebugView::Metalness, "Metalness channel of the ARM texture.")
        .value("VertexColor", EDebugView::VertexColor, "Per-vertex color attribute.")
        .value("Count", EDebugView::Count, "Sentinel value; not a valid debug view.");
}

// renderMode and debugView are stored as uint32_t in the record and exposed as enumerations
// through properties, with a cast in each direction. start copies the whole record by value before
// the interpreter lock is released.
void bind_startup_params(nb::module_& m) {
    using P = BridgeStartupParams;
    nb::class_<P>(m, "BridgeStartupParams", "Parameters passed to VornRenderer.startup.")
        .def(nb::init<>(), "Construct BridgeStartupParams with default values.")
        .def_prop_rw(
            "cudaDevice", [](const P& self) { return self.cudaDevice; },
            [](P& self, uint32_t ordinal) { self.cudaDevice = ordinal; },
            "Index of the CUDA device the renderer should use.")
        .def_rw("maxViewportWidth", &P::maxViewportWidth, "Maximum supported viewport width in pixels.")
        .def_rw("maxViewportHeight", &P::maxViewportHeight, "Maximum supported viewport height in pixels.")
        .def_prop_rw(
            "renderMode", [](const P& self) { return ERenderMode(self.renderMode); },
            [](P& self, ERenderMode mode) { self.renderMode = uint32_t(mode); }, "Initial render mode.")
        .def_prop_rw(
            "debugView", [](const P& self) { return EDebugView(self.debugView); },
            [](P& self, EDebugView view) { self.debugView = uint32_t(view); },
            "Initial debug view when 'renderMode' is Debug.")
        .def_rw("openWindow", &P::openWindow,
                "If True, open a native window for the renderer (off-screen otherwise).");
}

}  // namespace vorn::renderer_module
