/*
 * Embeds one CPython interpreter per process for the USD tests and runs all Python work in its
 * `__main__` dictionary, which `gNamespace` keeps. `ensure_python` starts the interpreter once,
 * loads the authoring helpers unless the environment says otherwise, and then releases the GIL.
 * Each later entry point therefore calls it first and holds the GIL only around its own work.
 * Python errors become non-fatal gtest failures through `fail_with_traceback`. `UsdTest` prepares
 * textures and the Python name `D` per test, imports stages through `open_usd_stage` and
 * `convert_usd_mesh`, and frees everything it recorded in `TearDown`.
 */
#include "tests/importers/usd_test_env.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdlib>
#include <fstream>

#include "assets/texture_kind.h"
#include "assets/texture_processor.h"
#include "assets/asset_paths.h"
#include "importers/usd_importer.h"
#include "tests/support/capture_logger.h"

namespace vorn::test {

namespace {

// The `__main__` dictionary, used as both globals and locals by every run and evaluation, so names
// one call defines (the helpers, `D`) are visible to later calls; null until `ensure_python` has
// run.
PyObject* gNamespace = nullptr;

// What every USD test can call from its Python source.
const char* const kHelpers = R"PY(
import math, os, struct, zlib
import numpy as np
from pxr import Gf, Sdf, Usd, UsdGeom, UsdShade, UsdUtils, Vt

def new_stage(path, up='Y', meters=1.0):
    stage = Usd.Stage.CreateNew(path)
    UsdGeom.SetStageUpAxis(stage, up)
    UsdGeom.SetStageMetersPerUnit(stage, meters)
    return stage

def add_mesh(stage, path, points, counts, indices, scheme='none', normals=None, normal_interp=None,
             st=None, st_interp='vertex', orientation=None):
    mesh = UsdGeom.Mesh.Define(stage, path)
    mesh.CreatePointsAttr([Gf.Vec3f(*p) for p in points])
    mesh.CreateFaceVertexCountsAttr(list(counts))
    mesh.CreateFaceVertexIndicesAttr(list(indices))
    if scheme is not None:
        mesh.CreateSubdivisionSchemeAttr(scheme)
    if normals is not None:
        mesh.CreateNormalsAttr([Gf.Vec3f(*n) for n in normals])
        if normal_interp:
            mesh.SetNormalsInterpolation(normal_interp)
    if st is not None:
        primvar = UsdGeom.PrimvarsAPI(mesh).CreatePrimvar('st', Sdf.ValueTypeNames.TexCoord2fArray, st_interp)
        primvar.Set([Gf.Vec2f(*t) for t in st])
    if orientation:
        mesh.CreateOrientationAttr(orientation)
    return mesh

CUBE_POINTS = [(x, y, z) for x in (0, 1) for y in (0, 1) for z in (0, 1)]
CUBE_FACES = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]

def add_cube(stage, path, **kw):
    return add_mesh(stage, path, CUBE_POINTS, [4] * 6, [i for f in CUBE_FACES for i in f], **kw)

def add_quad(stage, path, z=0.0, **kw):
    return add_mesh(stage, path, [(0, 0, z), (1, 0, z), (1, 1, z), (0, 1, z)], [4], [0, 1, 2, 3], **kw)

def preview_material(stage, path, **inputs):
    material = UsdShade.Material.Define(stage, path)
    shader = UsdShade.Shader.Define(stage, path + '/Surface')
    shader.CreateIdAttr('UsdPreviewSurface')
    for name, value in inputs.items():
        if isinstance(value, tuple) and len(value) == 3:
            shader.CreateInput(name, Sdf.ValueTypeNames.Color3f).Set(Gf.Vec3f(*value))
        else:
            shader.CreateInput(name, Sdf.ValueTypeNames.Float).Set(float(value))
    material.CreateSurfaceOutput().ConnectToSource(shader.ConnectableAPI(), 'surface')
    return material, shader

def uv_texture(stage, path, file):
    texture = UsdShade.Shader.Define(stage, path)
    texture.CreateIdAttr('UsdUVTexture')
    texture.CreateInput('file', Sdf.ValueTypeNames.Asset).Set(file)
    for name, kind in (('rgb', Sdf.ValueTypeNames.Float3), ('r', Sdf.ValueTypeNames.Float),
                       ('g', Sdf.ValueTypeNames.Float), ('b', Sdf.ValueTypeNames.Float)):
        texture.CreateOutput(name, kind)
    return texture

def connect(shader, name, texture, output, kind=Sdf.ValueTypeNames.Float):
    shader.CreateInput(name, kind).ConnectToSource(texture.ConnectableAPI(), output)

def bind(prim, material):
    UsdShade.MaterialBindingAPI.Apply(prim.GetPrim()).Bind(material)

def write_png(path, width=4, height=4, rgba=(200, 100, 50, 255)):
    raw = b''.join(b'\x00' + bytes(rgba) * width for _ in range(height))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(png)

# Where the engine must put each point of the prim: the authored points
# through the world matrix (row vectors, projective divide), in meters, on
# engine axes.
def engine_points(stage, path, force_z_up=False):
    prim = stage.GetPrimAtPath(path)
    points = np.array(UsdGeom.Mesh(prim).GetPointsAttr().Get(), dtype=np.float64)
    world = np.array(UsdGeom.XformCache(Usd.TimeCode.Default()).GetLocalToWorldTransform(prim), dtype=np.float64)
    h = np.hstack([points, np.ones((len(points), 1))]) @ world
    p = h[:, :3] / h[:, 3:4] * UsdGeom.GetStageMetersPerUnit(stage)
    if force_z_up or UsdGeom.GetStageUpAxis(stage) == 'Z':
        return np.stack([p[:, 1], p[:, 2], p[:, 0]], axis=1)
    return np.stack([-p[:, 2], p[:, 1], p[:, 0]], axis=1)
)PY";

// Takes the pending error (the GIL must be held and an error set), formats its value with `str()`
// and records that text as a gtest failure. `PyErr_Fetch` hands over ownership of the three
// references, so they are released here.
void fail_with_traceback() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    std::string text = "Python raised";
    if (value != nullptr) {
        if (PyObject* str = PyObject_Str(value)) {
            if (const char* utf8 = PyUnicode_AsUTF8(str)) text += std::string(": ") + utf8;
            Py_DECREF(str);
        }
    }
    // Drops any error raised by `PyObject_Str` or `PyUnicode_AsUTF8` while formatting, so no
    // exception stays pending in the interpreter.
    PyErr_Clear();
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    ADD_FAILURE() << text;
}

// `Py_eval_input` accepts one expression, not statements. Returns a new reference that the caller
// must release, or null after recording the failure; the caller holds the GIL.
PyObject* evaluate(const std::string& expression) {
    PyObject* result = PyRun_String(expression.c_str(), Py_eval_input, gNamespace, gNamespace);
    if (result == nullptr) fail_with_traceback();
    return result;
}

}  // namespace

void ensure_python() {
    // Only the first call in a process starts the interpreter, so the environment variables below
    // are read only then.
    if (Py_IsInitialized()) return;
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    // Leaves signals such as SIGINT to the test process rather than to Python.
    config.install_signal_handlers = 0;
    // The build's interpreter (a virtual environment's included): its prefix
    // and site-packages, where pxr and numpy are.
    PyConfig_SetBytesString(&config, &config.program_name, VORN_TEST_PYTHON);
    PyConfig_SetBytesString(&config, &config.executable, VORN_TEST_PYTHON);
    Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    PyObject* main = PyImport_AddModule("__main__");
    gNamespace = PyModule_GetDict(main);
    // `PyModule_GetDict` returns a borrowed reference; the extra reference keeps the namespace
    // alive for the whole process.
    Py_INCREF(gNamespace);
    if (std::getenv("VORN_TEST_WITHOUT_PXR") != nullptr) {
        // A `None` entry in `sys.modules` makes every later `import pxr` raise `ImportError`.
        PyRun_SimpleString("import sys\nsys.modules['pxr'] = None\n");
    } else if (std::getenv(kBarePythonVariable) != nullptr) {
        // As a renderer's caller may be: nothing of OpenUSD imported.
    } else if (PyRun_String(kHelpers, Py_file_input, gNamespace, gNamespace) == nullptr) {
        // A failure while loading the helpers is reported like any other Python error; later calls
        // that use the helpers then fail by name.
        fail_with_traceback();
    }
    // The engine is entered with the lock released, as the renderer does.
    PyEval_SaveThread();
}

// Runs the code as a module body and takes the GIL for it, because `ensure_python` left it
// released; with file input a successful run returns `None`, which is released.
bool run_python(const std::string& code) {
    ensure_python();
    PyGILState_STATE state = PyGILState_Ensure();
    PyObject* result = PyRun_String(code.c_str(), Py_file_input, gNamespace, gNamespace);
    const bool ok = result != nullptr;
    if (!ok) fail_with_traceback();
    Py_XDECREF(result);
    PyGILState_Release(state);
    return ok;
}

// numpy flattens any nested value to a contiguous float64 array, which is copied out through the
// buffer protocol: `[[1, 2], [3, 4]]` gives {1, 2, 3, 4}. The vector is empty when evaluation or
// the buffer request fails.
std::vector<double> python_doubles(const std::string& expression) {
    ensure_python();
    PyGILState_STATE state = PyGILState_Ensure();
    std::vector<double> values;
    PyObject* array = evaluate("np.ascontiguousarray(np.asarray(" + expression + ", dtype=np.float64).ravel())");
    Py_buffer view;
    if (array != nullptr && PyObject_GetBuffer(array, &view, PyBUF_C_CONTIGUOUS) == 0) {
        const double* data = static_cast<const double*>(view.buf);
        // `view.len` counts bytes, so 4 doubles (32 bytes) give 32 / 8 = 4 elements.
        values.assign(data, data + view.len / sizeof(double));
        PyBuffer_Release(&view);
    } else if (array != nullptr) {
        fail_with_traceback();
    }
    Py_XDECREF(array);
    PyGILState_Release(state);
    return values;
}

// Wrapping the expression in `str()` lets any value come back as text; the result is empty when
// evaluation or the UTF-8 conversion fails.
std::string python_text(const std::string& expression) {
    ensure_python();
    PyGILState_STATE state = PyGILState_Ensure();
    std::string text;
    if (PyObject* value = evaluate("str(" + expression + ")")) {
        if (const char* utf8 = PyUnicode_AsUTF8(value)) text = utf8;
        Py_DECREF(value);
    }
    PyGILState_Release(state);
    return text;
}

// The base fixture is set up first, then the texture kind and processor, then the interpreter, and
// only then `D`, which needs the interpreter.
void UsdTest::SetUp() {
    MeshTest::SetUp();
    register_texture_kind();
    TextureProcessor::create_instance(memory_globals::get_system_allocator());
    ensure_python();
    // Binds the Python global `D` to the temporary directory's path as a single-quoted string
    // literal; tests build their stage paths from it.
    run_python("D = " + std::string("'") + mDir.path() + "'");
}

// Each mesh's materials are released before the mesh is destroyed. The refs created by
// `load_mesh_asset` and the texture processor follow, and the base fixture is torn down last.
void UsdTest::TearDown() {
    for (MeshAsset* mesh : mMeshes) {
        for (AssetRef material : mesh->materials) db().release(material, true);
        destroy_mesh_asset(mesh);
    }
    for (AssetRef ref : mAssets) db().release(ref, true);
    if (TextureProcessor::has_instance()) TextureProcessor::destroy_instance();
    MeshTest::TearDown();
}

MeshAsset* UsdTest::import(const std::string& path, bool forceZUp) {
    String directory(system());
    // The stage file's parent directory is passed to both the open and the convert step.
    get_parent_directory(path.c_str(), directory);
    AssetData payload;
    if (!open_usd_stage(path.c_str(), directory.c_str(), &payload)) return nullptr;
    const bool converted = convert_usd_mesh(directory.c_str(), forceZUp, &payload);
    // The payload's buffer must be set exactly when conversion succeeded; a failed conversion must
    // leave it null.
    EXPECT_EQ(converted, payload.mBuff.data != nullptr) << "the payload must be empty after a failed load";
    MeshAsset* mesh = mesh_from_data(payload);
    // Only meshes that were made are recorded, so `TearDown` never sees a null.
    if (mesh != nullptr) mMeshes.push_back(mesh);
    return mesh;
}

MeshAsset* UsdTest::import_expecting(const std::string& path, bool refused, const std::string& message) {
    // The logger collects everything logged during the import. When refused, the message must
    // appear exactly once; when loaded, it must not appear at all.
    CaptureLogger log;
    MeshAsset* mesh = import(path);
    EXPECT_EQ(mesh == nullptr, refused) << log.dump();
    EXPECT_EQ(log.count_containing(message), refused ? 1u : 0u) << log.dump();
    return mesh;
}

AssetRef UsdTest::load_mesh_asset(const std::string& path) {
    const AssetRef ref = db().create(path.c_str(), EAssetKind::Mesh, kNoAssetVersion, AssetData{}, 0, true);
    // Recorded so that `TearDown` releases the ref.
    mAssets.push_back(ref);
    return ref;
}

std::vector<float3> corner_positions(const MeshAsset& mesh) {
    std::vector<float3> positions;
    // One position per index, so two triangles sharing an edge give 6 positions, with the shared
    // vertices repeated.
    for (uint32_t index : mesh.indices) positions.push_back(mesh.vertices[index].position);
    return positions;
}

std::vector<pid_t> usd_readers_of(pid_t server) {
    std::vector<pid_t> readers;
    // The Linux `/proc/<pid>/task/<pid>/children` file lists, separated by spaces, the child
    // processes started by that process's main thread. If it cannot be opened, the vector is
    // empty.
    std::ifstream children("/proc/" + std::to_string(server) + "/task/" + std::to_string(server) + "/children");
    for (pid_t pid; children >> pid;) readers.push_back(pid);
    return readers;
}

}  // namespace vorn::test
