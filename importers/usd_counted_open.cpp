#include "importers/usd_counted_open.h"

#include "core/log.h"

namespace vorn::usd {

namespace {

constexpr const char* kTag = "USD Importer";

// The calls beyond the importer's table, looked up on first use and kept for
// the life of the process like the modules they come from.
struct CountedOpenApi {
    PyObject* openMasked = nullptr;  // Usd.Stage.OpenMasked
    PyObject* maskClass = nullptr;   // Usd.StagePopulationMask
    PyObject* maskAll = nullptr;     // Usd.StagePopulationMask.All()
    PyObject* rootPath = nullptr;    // Sdf.Path.absoluteRootPath
};

const CountedOpenApi* counted_open_api() {
    static CountedOpenApi api;
    static bool found = false;
    if (found) return &api;
    PyRef pxrUsd(checked(PyImport_ImportModule("pxr.Usd")));
    PyRef sdf(checked(PyImport_ImportModule("pxr.Sdf")));
    PyRef stageClass = attribute(pxrUsd.get(), "Stage");
    PyRef openMasked = attribute(stageClass.get(), "OpenMasked");
    PyRef maskClass = attribute(pxrUsd.get(), "StagePopulationMask");
    PyRef maskAll = call_method(maskClass.get(), "All");
    PyRef pathClass = attribute(sdf.get(), "Path");
    PyRef rootPath = attribute(pathClass.get(), "absoluteRootPath");
    if (!openMasked || !maskClass || !maskAll || !rootPath) return nullptr;
    api = {openMasked.release(), maskClass.release(), maskAll.release(), rootPath.release()};
    found = true;
    return &api;
}

// Item i of a tuple the call returned, as a new reference.
PyRef tuple_item(const PyRef& tuple, Py_ssize_t i) {
    if (!tuple || !PyTuple_Check(tuple.get()) || PyTuple_Size(tuple.get()) <= i) return PyRef();
    return PyRef::borrow(PyTuple_GetItem(tuple.get(), i));
}

// The prim index of path in the cache, with the path's payloads included
// first where it has any, as the stage includes every payload.
PyRef prim_index(PyObject* cache, PyObject* path) {
    PyRef index = tuple_item(call_method(cache, "ComputePrimIndex", path), 0);
    if (!index || !truth(attribute(index.get(), "hasAnyPayloads").get())) return index;
    if (truth(call_method(cache, "IsPayloadIncluded", path).get())) return index;
    PyRef include(PyList_New(1));
    PyRef exclude(PyList_New(0));
    if (!include || !exclude) return PyRef();
    PyList_SET_ITEM(include.get(), 0, PyRef::borrow(path).release());
    call_method(cache, "RequestPayloads", include.get(), exclude.get());
    return tuple_item(call_method(cache, "ComputePrimIndex", path), 0);
}

enum class ECount { Within, Refused, Failed };

// Composes the stage's prims depth first, each one's children taken from the
// budget before any of them is composed.
ECount count_prims(const CountedOpenApi& counted, PyObject* stage, const char* path, LoadBudget& budget) {
    PyRef cache = call_method(stage, "_GetPcpCache");
    PyRef pending(PyList_New(0));
    if (!cache || !pending || PyList_Append(pending.get(), counted.rootPath) != 0) return ECount::Failed;
    while (PyList_GET_SIZE(pending.get()) > 0) {
        const Py_ssize_t last = PyList_GET_SIZE(pending.get()) - 1;
        PyRef prim = PyRef::borrow(PyList_GET_ITEM(pending.get(), last));
        if (PyList_SetSlice(pending.get(), last, last + 1, nullptr) != 0) return ECount::Failed;
        PyRef index = prim_index(cache.get(), prim.get());
        PyRef names = tuple_item(call_method(index.get(), "ComputePrimChildNames"), 0);
        const Py_ssize_t count = names ? PySequence_Size(names.get()) : -1;
        if (count < 0) return ECount::Failed;
        if (!budget.take(ELoadCount::Nodes, uint64_t(count), path)) return ECount::Refused;
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyRef name(checked(PySequence_GetItem(names.get(), i)));
            PyRef child = call_method(prim.get(), "AppendChild", name.get());
            if (!child || PyList_Append(pending.get(), child.get()) != 0) return ECount::Failed;
        }
    }
    return ECount::Within;
}

}  // namespace

PyRef open_counted_stage(const UsdApi& api, PyObject* pathText, const char* path, LoadBudget& budget) {
    const CountedOpenApi* counted = counted_open_api();
    if (counted == nullptr) {
        VORN_LOG_WARNING(kTag, "This OpenUSD cannot open a stage unpopulated; %s is not opened.", path);
        return PyRef();
    }
    PyRef nothing = checked(PyObject_CallNoArgs(counted->maskClass));
    PyRef stage = checked(PyObject_CallFunctionObjArgs(counted->openMasked, pathText, nothing.get(), api.loadAll, nullptr));
    if (!stage) return PyRef();
    const ECount result = count_prims(*counted, stage.get(), path, budget);
    clear_error();
    if (result == ECount::Failed)
        VORN_LOG_WARNING(kTag, "The prims of %s could not be counted before composing them; it is not opened.", path);
    if (result != ECount::Within) return PyRef();
    call_method(stage.get(), "SetPopulationMask", counted->maskAll);
    clear_error();
    return stage;
}

}  // namespace vorn::usd
