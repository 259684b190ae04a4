"""The module's face without a GPU: documentation, records with their
defaults and argument checks, the enumerations, the stub, and every method of
a renderer that was never started."""

import ast
import ctypes
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import vorn_py_renderer as vr
import vorn_py_sdk as sdk  # the vector types trace_ray and pick_pixel take

_libc = ctypes.CDLL(None)

MODULE_DOC = (
    "Vorn GPU renderer bindings: bridges a Vulkan scene to CUDA tensors for use from Python. Every call must come from "
    "the main thread: GLFW restricts window creation and event processing to it, Python runs signal handlers only "
    "there, and it is the thread 'startup' registers with the SDK's allocators.")

REGISTRATION_ORDER = ["VornRenderer", "SceneReference", "BridgeUpdateDesc", "BridgeUpdateData", "ERenderMode",
                      "EDebugView", "BridgeStartupParams"]

# method: (signature after the name, docstring or None)
METHODS = {
    "__init__": ("(self) -> None", "Construct an uninitialized renderer; call 'startup' before use."),
    "startup": ("(self, params: vorn_py_renderer.BridgeStartupParams) -> None",
                "Initialize the renderer with the given BridgeStartupParams, retain the requested CUDA device, and load "
                "shipped shader/asset resources."),
    "shutdown": ("(self) -> None",
                 "Release all renderer, CUDA-interop and SDK global resources. Asserts that no memory was leaked."),
    "load_scene_from_file": ("(self, file_path: str) -> bool",
                             "Load a scene file from disk into the renderer. Returns True on success."),
    "update_scene": ("(self) -> bool",
                     "Copy the arrays of the last accepted BridgeUpdateData again from their CUDA addresses into the "
                     "scene buffers, for a simulation that writes its new state in place. Returns True when every "
                     "array was copied."),
    "unload_scene": ("(self) -> bool", "Unload the currently loaded scene and free its GPU resources."),
    "allocate_scene_buffers": ("(self, desc: vorn_py_renderer.BridgeUpdateDesc) -> bool",
                               "Allocate the GPU buffers needed to drive the scene from Python according to the given "
                               "BridgeUpdateDesc."),
    "update_scene_buffers": ("(self, data: vorn_py_renderer.BridgeUpdateData) -> bool",
                             "Update the GPU scene buffers from CUDA pointers carried by a BridgeUpdateData."),
    "set_deform_entity_active_triangles": ("(self, arg0: int, arg1: int, /) -> bool", None),
    "update": ("(self) -> bool",
               "Advance per-frame renderer bookkeeping. Call once per frame before 'render_frame'."),
    "render_frame": ("(self, camera_index: int) -> torch.Tensor | None",
                     "Render the scene from the given camera. For a scene camera returns a copy of its frame, an (H, W, "
                     "3) uint8 torch tensor on the CUDA device (on the CPU where CUDA memory is host memory), or None "
                     "when the frame was not rendered; the main camera (kMainCameraIndex) is rendered and gives None. An "
                     "index that names no camera raises IndexError."),
    "trace_ray": ("(self, origin: vorn_py_sdk.float3, direction: vorn_py_sdk.float3, range: vorn_py_sdk.float2, "
                  "position_ws: vorn_py_sdk.float3, scene_ref: vorn_py_renderer.SceneReference) -> bool",
                  "Trace a ray against the scene. On hit, fills 'position_ws' with the world-space hit position and "
                  "'scene_ref' with the hit object reference."),
    "pick_pixel": ("(self, camera_index: int, pixel: vorn_py_sdk.uint2, position_ws: vorn_py_sdk.float3, "
                   "scene_ref: vorn_py_renderer.SceneReference) -> bool",
                   "Pick the scene object visible under 'pixel' from the given camera. Fills 'position_ws' and "
                   "'scene_ref' on success."),
    "set_env_map": ("(self, env_map_index: int) -> bool",
                    "Select the active environment map by index in the scene's environment map array."),
}

# class: {property: (default, docstring)}
RECORDS = {
    "SceneReference": {
        "targetUUID": (2**64 - 1, "UUID of the referenced asset."),
        "nodeName": ("", "Name of the referenced node within the target asset."),
    },
    "BridgeUpdateDesc": {
        "numRigidGeom": (0, "Number of rigid-body geometry instances driven from Python."),
        "numCameras": (0, "Number of cameras driven from Python."),
        "numDeformVertices": (0, "Total number of deformable mesh vertices across all deformable objects."),
        "numDeformTriangles": (0, "Total number of deformable mesh triangles across all deformable objects."),
        "numDeformObjects": (0, "Number of deformable mesh objects driven from Python."),
    },
    "BridgeUpdateData": {
        "camPosPtr": (0, "CUDA device pointer to camera position array (float3 per camera)."),
        "camRotPtr": (0, "CUDA device pointer to camera rotation array (quaternion per camera)."),
        "numCameras": (0, "Number of cameras referenced by 'camPosPtr' / 'camRotPtr'."),
        "numRigidGeom": (0, "Number of rigid geometry transforms in the rigid pointers."),
        "rigidGeomPosPtr": (0, "CUDA device pointer to rigid geometry positions (float3 per rigid)."),
        "rigidGeomRotPtr": (0, "CUDA device pointer to rigid geometry rotations (quaternion per rigid)."),
        "deformVertexPosPtr": (0, "CUDA device pointer to packed deformable vertex positions (float3 per vertex)."),
        "deformVertexUVsPtr": (0, "CUDA device pointer to packed deformable vertex UVs (float2 per vertex)."),
        "deformTriangleIndicesPtr": (0, "CUDA device pointer to packed deformable triangle indices (uint3 per "
                                        "triangle)."),
        "numDeformVertices": (0, "Total number of deformable vertices in the packed buffer."),
        "numDeformTriangles": (0, "Total number of deformable triangles in the packed buffer."),
        "numDeformObjects": (0, "Number of deformable objects whose data is packed in the buffers."),
    },
    "BridgeStartupParams": {
        "cudaDevice": (0, "Index of the CUDA device the renderer should use."),
        "maxViewportWidth": (1024, "Maximum supported viewport width in pixels."),
        "maxViewportHeight": (1024, "Maximum supported viewport height in pixels."),
        "renderMode": (vr.ERenderMode.FastPathTracer, "Initial render mode."),
        "debugView": (vr.EDebugView.Meshlet, "Initial debug view when 'renderMode' is Debug."),
        "openWindow": (False, "If True, open a native window for the renderer (off-screen otherwise)."),
    },
}

CLASS_DOCS = {
    "VornRenderer": "GPU rendering bridge. Owns a Vulkan rendering server and exposes CUDA-interop frame buffers to "
                    "Python.",
    "SceneReference": "Reference to a specific node inside a loaded scene by target UUID and node name.",
    "BridgeUpdateDesc": "Describes the GPU buffers the renderer must allocate to be driven from Python (counts of "
                        "cameras, geometry, references).",
    "BridgeUpdateData": "Per-frame update payload: CUDA device pointers (as uint64) and counts that the renderer reads "
                        "to refresh GPU scene state.",
    "BridgeStartupParams": "Parameters passed to VornRenderer.startup.",
    "ERenderMode": "Renderer execution mode.",
    "EDebugView": "Channel visualized when ERenderMode.Debug is active.",
}

CONSTRUCTOR_DOCS = {
    "SceneReference": "Construct an empty scene reference.",
    "BridgeUpdateDesc": "Construct an empty BridgeUpdateDesc using the SDK's default allocator.",
    "BridgeUpdateData": "Construct a zero-initialized BridgeUpdateData.",
    "BridgeStartupParams": "Construct BridgeStartupParams with default values.",
}

RENDER_MODES = [("Forward", 0, "Rasterized forward renderer."), ("FastPathTracer", 1, "Real-time biased path tracer."),
                ("RefPathTracer", 2, "Offline reference path tracer."),
                ("Debug", 3, "Debug visualization mode (see EDebugView)."),
                ("Count", 4, "Sentinel value; not a valid render mode.")]
DEBUG_VIEWS = [("Meshlet", "Per-meshlet color."), ("Triangle", "Per-triangle color."),
               ("UVChecker", "UV checker pattern."), ("Albedo", "Material albedo."),
               ("Alpha", "Material alpha channel."), ("Cutoff", "Alpha cutoff test result."),
               ("GeoNormalWS", "Geometric normal, world space."),
               ("InvGeoNormalWS", "Inverted geometric normal, world space."),
               ("GeoTangentWS", "Geometric tangent, world space."), ("NormalWS", "Shading normal, world space."),
               ("NormalTS", "Shading normal, tangent space."),
               ("AO", "Ambient occlusion channel of the ARM texture."),
               ("Roughness", "Roughness channel of the ARM texture."),
               ("Metalness", "Metalness channel of the ARM texture."),
               ("VertexColor", "Per-vertex color attribute."), ("Count", "Sentinel value; not a valid debug view.")]


def engine_output(capfd):
    _libc.fflush(None)
    return capfd.readouterr().out


def run_python(code, **env_changes):
    env = dict(os.environ, PYTHONUNBUFFERED="1", **env_changes)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True,
                          timeout=300)


def test_module_documentation_names_and_main_camera_index():
    assert vr.__doc__ == MODULE_DOC
    assert vr.__version__ == "0.1.6"
    names = [name for name in vars(vr) if not name.startswith("_")]
    assert names == REGISTRATION_ORDER + ["kMainCameraIndex"]
    assert vr.kMainCameraIndex == 4294967295
    for name, doc in CLASS_DOCS.items():
        assert getattr(vr, name).__doc__ == doc


@pytest.mark.parametrize("name", METHODS)
def test_method_signatures_and_docstrings(name):
    signature, doc = METHODS[name]
    expected = f"{name}{signature}" if doc is None else f"{name}{signature}\n\n{doc}"
    assert getattr(vr.VornRenderer, name).__doc__ == expected


@pytest.mark.parametrize("cls", RECORDS)
def test_record_defaults_and_docstrings(cls):
    record = getattr(vr, cls)()
    assert getattr(vr, cls).__init__.__doc__ == f"__init__(self) -> None\n\n{CONSTRUCTOR_DOCS[cls]}"
    properties = {name for name, value in vars(getattr(vr, cls)).items() if isinstance(value, property)}
    assert properties == set(RECORDS[cls])
    for name, (default, doc) in RECORDS[cls].items():
        assert getattr(record, name) == default, name
        attribute = vars(getattr(vr, cls))[name]
        assert attribute.__doc__ == doc
        assert attribute.fget.__doc__.endswith(doc) and attribute.fset.__doc__.endswith(doc)


U32 = [n for c in ("BridgeUpdateDesc", "BridgeUpdateData", "BridgeStartupParams") for n in RECORDS[c]
       if n.startswith("num") or n.startswith("max") or n == "cudaDevice"]
U64 = [n for n in RECORDS["BridgeUpdateData"] if n.endswith("Ptr")] + ["targetUUID"]


def owner(name):
    return next(cls for cls in ("BridgeUpdateDesc", "BridgeUpdateData", "BridgeStartupParams", "SceneReference")
                if name in RECORDS[cls])


@pytest.mark.parametrize("name", U32 + U64)
def test_integer_properties_take_their_width_and_refuse_the_rest(name):
    record = getattr(vr, owner(name))()
    top = 2**64 - 1 if name in U64 else 2**32 - 1
    setattr(record, name, top)
    # cudaDevice is set through a 32-bit conversion and read as 64 bits.
    assert getattr(record, name) == top
    for bad in (-1, top + 1, None, 1.5, "3"):
        with pytest.raises(TypeError):
            setattr(record, name, bad)
    assert getattr(record, name) == top


def test_enumerations_values_and_docstrings():
    assert [(m.name, m.value, m.__doc__) for m in vr.ERenderMode] == RENDER_MODES
    assert [(m.name, m.__doc__) for m in vr.EDebugView] == DEBUG_VIEWS
    assert [m.value for m in vr.EDebugView] == list(range(16))
    params = vr.BridgeStartupParams()
    params.renderMode, params.debugView = vr.ERenderMode.Debug, vr.EDebugView.NormalWS
    assert (params.renderMode, params.debugView) == (vr.ERenderMode.Debug, vr.EDebugView.NormalWS)
    for name in ("renderMode", "debugView"):
        for bad in (99, -1, "Debug", None):
            with pytest.raises(TypeError):
                setattr(params, name, bad)


def test_scene_reference_names_need_a_started_renderer():
    ref = vr.SceneReference()
    ref.nodeName = ""
    assert ref.nodeName == ""
    ref.targetUUID = 5
    with pytest.raises(RuntimeError, match="string cache"):
        ref.nodeName = "arm"
    assert (ref.targetUUID, ref.nodeName) == (5, "")


def test_a_descriptor_made_before_startup_holds_no_references():
    desc = vr.BridgeUpdateDesc()
    assert desc.reference_size() == 0
    with pytest.raises(RuntimeError, match="startup"):
        desc.reference_resize(3)
    assert desc.reference_size() == 0
    with pytest.raises(IndexError, match="Index out of range"):
        desc.get_reference(0)
    with pytest.raises(IndexError, match="Index out of range"):
        desc.set_reference(0, vr.SceneReference())


def test_a_path_with_a_nul_is_refused_before_anything_is_read(tmp_path):
    # Cut at the NUL, the engine would open "s.json".
    with pytest.raises(ValueError, match="embedded null byte"):
        vr.VornRenderer().load_scene_from_file(str(tmp_path / "s.json") + "\x00other.json")


def test_arguments_of_the_wrong_type_or_width_raise_type_error():
    renderer = vr.VornRenderer()
    ref = vr.SceneReference()
    position = sdk.float3(0, 0, 0)
    calls = [
        lambda: renderer.render_frame(-1), lambda: renderer.render_frame(2**32), lambda: renderer.render_frame(None),
        lambda: renderer.set_env_map(-1), lambda: renderer.set_deform_entity_active_triangles(0, -1),
        lambda: renderer.set_deform_entity_active_triangles(deformIdx=0, count=1),
        lambda: renderer.startup(None), lambda: renderer.load_scene_from_file(None),
        lambda: renderer.allocate_scene_buffers(vr.BridgeUpdateData()),
        lambda: renderer.update_scene_buffers(None),
        lambda: renderer.trace_ray(position, position, sdk.float3(0, 1, 0), position, ref),
        lambda: renderer.trace_ray(position, position, sdk.float2(0, 1), position, None),
        lambda: renderer.pick_pixel(0, sdk.float2(0, 0), position, ref),
        lambda: renderer.pick_pixel(-1, sdk.uint2(0, 0), position, ref),
    ]
    for i, call in enumerate(calls):
        with pytest.raises(TypeError):
            call()
            pytest.fail(f"call {i} was accepted")


def test_every_method_of_a_renderer_never_started_logs_and_reports_failure(capfd):
    renderer = vr.VornRenderer()
    position, ref = sdk.float3(1, 2, 3), vr.SceneReference()
    results = [
        renderer.load_scene_from_file("scene.json"), renderer.unload_scene(), renderer.update_scene(),
        renderer.allocate_scene_buffers(vr.BridgeUpdateDesc()), renderer.update_scene_buffers(vr.BridgeUpdateData()),
        renderer.update(), renderer.set_env_map(0), renderer.set_deform_entity_active_triangles(0, 1),
        renderer.trace_ray(position, position, sdk.float2(0, 1), position, ref),
        renderer.pick_pixel(0, sdk.uint2(0, 0), position, ref),
    ]
    assert results == [False] * len(results)
    assert renderer.render_frame(0) is None
    assert renderer.render_frame(vr.kMainCameraIndex) is None
    assert renderer.shutdown() is None
    out = engine_output(capfd)
    for method in ("load_scene_from_file", "unload_scene", "update_scene", "allocate_scene_buffers",
                   "update_scene_buffers", "update", "set_env_map", "set_deform_entity_active_triangles", "trace_ray",
                   "pick_pixel", "render_frame", "shutdown"):
        assert f"[ERROR][GPUBridge] {method}: Bridge not started." in out, method
    # The outputs stay as they were.
    assert tuple(position) == (1, 2, 3) and ref.targetUUID == 2**64 - 1


def test_trace_ray_before_the_sdk_is_imported_raises_type_error():
    result = run_python("""
        import vorn_py_renderer as vr
        try:
            vr.VornRenderer().trace_ray((0, 0, 0), (0, 0, 1), (0, 1), (0, 0, 0), vr.SceneReference())
        except TypeError as error:
            print("TypeError", "incompatible function arguments" in str(error))
        """)
    assert result.stdout.strip() == "TypeError True", result.stdout + result.stderr


def test_the_stub_names_every_class_method_and_property():
    stub = ast.parse(pathlib.Path(vr.__file__).with_name("vorn_py_renderer.pyi").read_text())
    classes = {node.name: node for node in stub.body if isinstance(node, ast.ClassDef)}
    assert list(classes) == REGISTRATION_ORDER
    for name in ("VornRenderer", "SceneReference", "BridgeUpdateDesc", "BridgeUpdateData", "BridgeStartupParams"):
        defined = {node.name for node in classes[name].body if isinstance(node, ast.FunctionDef)}
        public = {n for n, v in vars(getattr(vr, name)).items() if not n.startswith("_") and callable(v) or
                  isinstance(v, property)} | {"__init__"}
        assert public <= defined, (name, public - defined)
    text = pathlib.Path(vr.__file__).with_name("vorn_py_renderer.pyi").read_text()
    assert "origin: vorn_py_sdk.float3" in text and "pixel: vorn_py_sdk.uint2" in text
    assert "kMainCameraIndex: int = 4294967295" in text
    assert "\nimport torch\n" in text and "def render_frame(self, camera_index: int) -> torch.Tensor | None:" in text
