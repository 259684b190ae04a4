#include "importers/usd_layer_files.h"

#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/log.h"
#include "core/path.h"
#include "importers/usd_crate_file.h"

namespace vorn::usd {

namespace {

constexpr const char* kTag = "USD Importer";
// Layer files walked at most: far past what a scene composes. A stage
// naming more is refused, as one left partly unchecked could still name a
// FIFO past them.
constexpr Py_ssize_t kMaxLayers = 4096;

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

// Calls visit on each item of a Python iterable; stops, false, at the first
// visit that returns false. A sequence that cannot be iterated has no items.
template <class Visit>
bool each_item(PyObject* iterable, Visit&& visit) {
    PyRef iterator(iterable != nullptr ? checked(PyObject_GetIter(iterable)) : PyRef());
    while (iterator) {
        PyRef item(PyIter_Next(iterator.get()));
        if (!item) break;
        if (!visit(item.get())) return false;
    }
    clear_error();
    return true;
}

// The walk over a stage's layers: every layer the root names for
// composition, at any depth, opened by Sdf alone and kept open until the
// stage is, so that OpenUSD takes them from its registry instead of reading
// the files again.
class LayerWalk {
public:
    LayerWalk(const UsdApi& api, const char* rootPath)
        : mApi(api), mRootPath(rootPath), mPaths(checked(PyList_New(0))), mKnown(checked(PySet_New(nullptr))),
          mOpened(checked(PyList_New(0))) {
        // The directory as the root's name gives it, every link resolved.
        const char* slash = std::strrchr(rootPath, '/');
        const std::string directory = slash == nullptr ? "." : slash == rootPath ? "/" : std::string(rootPath, slash);
        if (::realpath(directory.c_str(), mHome) == nullptr) mHome[0] = '\0';
    }

    PyObject* opened() const { return mOpened.get(); }

    bool run() {
        if (!mPaths || !mKnown || !mOpened || !queue(text_object(mRootPath).get())) return true;  // OpenUSD's to fail
        for (Py_ssize_t next = 0; next < PyList_GET_SIZE(mPaths.get()); ++next) {
            PyObject* path = PyList_GET_ITEM(mPaths.get(), next);
            if (!usd_crate_sections_fit(text_of(path))) return false;
            PyRef layer = call(mApi.layerFindOrOpen, path);
            if (!layer) continue;  // OpenUSD says why when the stage opens
            if (next == 0) mRootVariables = attribute(layer.get(), "expressionVariables");
            PyList_Append(mOpened.get(), layer.get());
            mLayer = layer.get();
            mLayerPath = text_of(path);
            // Sub-layers are the layer's own metadata; references, payloads
            // and value clips belong to its prim specs.
            PyRef subLayers = attribute(layer.get(), "subLayerPaths");
            if (!each_item(subLayers.get(), [this](PyObject* authored) { return check(authored); })) return false;
            PyRef root = attribute(layer.get(), "pseudoRoot");
            if (!check_specs(root.get())) return false;
            clear_error();
        }
        return true;
    }

private:
    // The prim specs below root, variants included, one at a time: asking
    // OpenUSD for a layer's dependencies in one call walks them in C++,
    // which aborts on a spec a damaged file left invalid, where the bindings
    // hand back None.
    bool check_specs(PyObject* root) {
        PyRef pending(checked(PyList_New(0)));
        if (!pending || root == nullptr || PyList_Append(pending.get(), root) != 0) return true;
        auto push = [&pending](PyObject* spec) {
            if (spec != Py_None) PyList_Append(pending.get(), spec);
            return true;
        };
        bool pseudoRoot = true;
        while (PyList_GET_SIZE(pending.get()) > 0) {
            const Py_ssize_t last = PyList_GET_SIZE(pending.get()) - 1;
            PyRef spec = PyRef::borrow(PyList_GET_ITEM(pending.get(), last));
            PyList_SetSlice(pending.get(), last, last + 1, nullptr);
            if (!pseudoRoot && !check_prim(spec.get())) return false;
            pseudoRoot = false;
            PyRef children = call_method(attribute(spec.get(), "nameChildren").get(), "values");
            each_item(children.get(), push);
            PyRef variantSets = call_method(attribute(spec.get(), "variantSets").get(), "values");
            each_item(variantSets.get(), [&push](PyObject* variantSet) {
                PyRef variants = call_method(attribute(variantSet, "variants").get(), "values");
                return each_item(variants.get(), [&push](PyObject* variant) {
                    PyRef prim = attribute(variant, "primSpec");
                    return prim ? push(prim.get()) : true;
                });
            });
            clear_error();
        }
        return true;
    }

    bool check_prim(PyObject* spec) {
        for (const char* list : {"referenceList", "payloadList"}) {
            PyRef items = call_method(attribute(spec, list).get(), "GetAddedOrExplicitItems");
            const bool regular = each_item(items.get(), [this](PyObject* item) {
                PyRef authored = attribute(item, "assetPath");
                return !authored || check(authored.get());
            });
            if (!regular) return false;
        }
        // Value clips: the stage reads each clip layer as it opens, to
        // learn which attributes the clips hold.
        PyRef clipSets = call_method(attribute(spec, "clips").get(), "values");
        return each_item(clipSets.get(), [this](PyObject* clipSet) {
            PyRef manifest = call_method(clipSet, "get", "manifestAssetPath");
            if (manifest && !check(attribute(manifest.get(), "path").get())) return false;
            PyRef pattern = call_method(clipSet, "get", "templateAssetPath");
            if (pattern && !check_template(pattern.get())) return false;
            PyRef assetPaths = call_method(clipSet, "get", "assetPaths");
            return each_item(assetPaths.get(), [this](PyObject* assetPath) {
                PyRef authored = attribute(assetPath, "path");
                return !authored || check(authored.get());
            });
        });
    }

    // A clip template ("clip.###.usd") names a file for each time of its
    // range, the number written where the '#' stand: every file of the
    // template's directory that such a number could give is checked, whatever
    // the range.
    bool check_template(PyObject* pattern) {
        PyRef anchored = call_method(mLayer, "ComputeAbsolutePath", pattern);
        const char* full = text_of(anchored.get());
        if (full == nullptr || full[0] != '/') return true;  // found through search paths only: not looked for
        const char* slash = std::strrchr(full, '/');
        const std::string directory(full, size_t(slash - full) + 1);
        std::error_code error;
        for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (matches_template(slash + 1, name.c_str()) && !check_file((directory + name).c_str())) return false;
        }
        return true;
    }

    // Whether name is the template with each run of '#' written as a number
    // (digits, perhaps a sign).
    static bool matches_template(const char* pattern, const char* name) {
        while (*pattern != '\0') {
            if (*pattern != '#') {
                if (*name++ != *pattern++) return false;
                continue;
            }
            while (*pattern == '#') ++pattern;
            const char* start = name;
            while (*name == '-' || (*name >= '0' && *name <= '9')) ++name;
            if (name == start) return false;
        }
        return *name == '\0';
    }

    // An asset path as composition reads it: an expression ("`...`") is
    // evaluated with the layer's variables under the root layer's.
    PyRef evaluated(PyObject* authored) {
        if (!truth(call(mApi.isExpression, authored).get())) return new_reference(authored);
        PyRef variables = checked(PyDict_New());
        PyRef own = attribute(mLayer, "expressionVariables");
        if (variables && own && PyDict_Update(variables.get(), own.get()) != 0) clear_error();
        if (variables && mRootVariables && PyDict_Update(variables.get(), mRootVariables.get()) != 0) clear_error();
        PyRef expression = call(mApi.variableExpression, authored);
        PyRef result = call_method(expression.get(), "Evaluate", variables.get());
        return attribute(result.get(), "value");
    }

    // False, with the warning, when the authored path names a file that
    // exists and is not a regular file; a regular layer file is queued for
    // its own walk. Names inside a package are read from the package.
    bool check(PyObject* authored) {
        PyRef name = evaluated(authored);
        const char* text = text_of(name.get());
        if (text == nullptr || text[0] == '\0' || truth(call(mApi.isPackageRelative, name.get()).get())) return true;
        PyRef identifier = call_method(mLayer, "ComputeAbsolutePath", name.get());
        PyRef resolver(checked(PyObject_CallNoArgs(mApi.getResolver)));
        PyRef resolved = str_of(call_method(resolver.get(), "Resolve", identifier.get()).get());
        PyRef file = resolved ? outer_file(mApi, resolved.get()) : PyRef();
        return check_file(text_of(file.get()));
    }

    bool check_file(const char* path) {
        if (path == nullptr || path[0] == '\0' || !path_exists(path)) return true;  // missing: skipped by OpenUSD
        if (!is_regular_file(path)) {
            VORN_LOG_WARNING(kTag, "USD file %s refused: its layer %s names %s, which is not a regular file.", mRootPath,
                             mLayerPath, path);
            return false;
        }
        if (!inside_home(path)) {
            VORN_LOG_WARNING(kTag, "USD file %s refused: its layer %s names %s, which lies outside %s, the file's own directory.",
                             mRootPath, mLayerPath, path, mHome[0] != '\0' ? mHome : mRootPath);
            return false;
        }
        PyRef text = text_object(path);
        return text && queue(text.get());
    }

    // Whether the file a layer names lies below the root's directory once
    // both are resolved: a name through a linked directory that leads
    // elsewhere, or a link to a file elsewhere, is outside. A package counts
    // as one file, whatever it holds.
    bool inside_home(const char* path) const {
        char file[PATH_MAX];
        return mHome[0] != '\0' && ::realpath(path, file) != nullptr && relative_path_offset(mHome, file) > 0;
    }

    // Adds a layer file to the walk unless it is there already.
    bool queue(PyObject* path) {
        const int known = PySet_Contains(mKnown.get(), path);
        if (known != 0) return known > 0;
        if (PyList_GET_SIZE(mPaths.get()) == kMaxLayers) {
            VORN_LOG_WARNING(kTag, "USD file %s refused: it names more than %zd layer files.", mRootPath, kMaxLayers);
            return false;
        }
        return PySet_Add(mKnown.get(), path) == 0 && PyList_Append(mPaths.get(), path) == 0;
    }

    const UsdApi& mApi;
    const char* mRootPath;
    PyRef mPaths;  // layer files in the order found, as str
    PyRef mKnown;
    PyRef mOpened;
    PyRef mRootVariables;
    PyObject* mLayer = nullptr;
    const char* mLayerPath = "";
    char mHome[PATH_MAX];  // the root's directory resolved; empty when it cannot be
};

}  // namespace

bool usd_layers_are_regular_files(const UsdApi& api, const char* rootPath, PyRef* layers) {
    if (path_exists(rootPath) && !is_regular_file(rootPath)) {
        VORN_LOG_WARNING(kTag, "USD file %s is not a regular file.", rootPath);
        return false;
    }
    LayerWalk walk(api, rootPath);
    const bool regular = walk.run();
    if (regular && layers != nullptr) *layers = new_reference(walk.opened());
    return regular;
}

}  // namespace vorn::usd
