#include "importers/usd_layer_files.h"

#include "core/linear_allocator_scope.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/path.h"
#include "core/string.h"
#include "core/vector.h"

namespace vorn::usd {

namespace {

constexpr const char* kTag = "USD Importer";
// Layers walked at most: far past what a scene composes, and a bound on a
// file that names thousands.
constexpr uint32_t kMaxLayers = 4096;

bool known(const Vector<String>& paths, const char* path) {
    for (const String& known : paths)
        if (known == path) return true;
    return false;
}

PyRef new_reference(PyObject* object) {
    Py_XINCREF(object);
    return PyRef(object);
}

// The file the resolved path reads from: the package itself for a path into
// a USDZ ("a.usdz[b.usdc]").
PyRef outer_file(const UsdApi& api, PyObject* resolved) {
    if (!truth(call(api.isPackageRelative, resolved).get())) return new_reference(resolved);
    PyRef parts = call(api.splitPackagePath, resolved);
    if (!parts || !PyTuple_Check(parts.get()) || PyTuple_Size(parts.get()) != 2) return PyRef();
    return new_reference(PyTuple_GetItem(parts.get(), 0));
}

}  // namespace

bool usd_layers_are_regular_files(const UsdApi& api, const char* rootPath) {
    if (path_exists(rootPath) && !is_regular_file(rootPath)) {
        VORN_LOG_WARNING(kTag, "USD file %s is not a regular file.", rootPath);
        return false;
    }
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear);
    Vector<String> layers(linear);
    layers.push_back(String(linear, rootPath));
    for (uint32_t next = 0; next < layers.size() && next < kMaxLayers; ++next) {
        PyRef layer = call(api.layerFindOrOpen, text_object(layers[next].c_str()).get());
        if (!layer) continue;  // OpenUSD says why when the stage opens
        // Sub-layers are the layer's own metadata: reading them walks no prim
        // spec, which OpenUSD aborts on in some damaged layers.
        PyRef subLayers = attribute(layer.get(), "subLayerPaths");
        PyRef iterator = subLayers ? PyRef(PyObject_GetIter(subLayers.get())) : PyRef();
        clear_error();
        while (iterator) {
            PyRef authored(PyIter_Next(iterator.get()));
            if (!authored) break;
            // Names inside a package are read from the package.
            if (truth(call(api.isPackageRelative, authored.get()).get())) continue;
            PyRef resolved = call_method(layer.get(), "ComputeAbsolutePath", authored.get());
            PyRef file = resolved ? outer_file(api, resolved.get()) : PyRef();
            const char* path = text_of(file.get());
            if (path == nullptr || path[0] == '\0' || !path_exists(path)) continue;  // missing: skipped by OpenUSD
            if (!is_regular_file(path)) {
                VORN_LOG_WARNING(kTag, "USD file %s refused: its layer %s names %s, which is not a regular file.", rootPath,
                                 layers[next].c_str(), path);
                return false;
            }
            if (!known(layers, path)) layers.push_back(String(linear, path));
        }
        clear_error();
    }
    return true;
}

}  // namespace vorn::usd
