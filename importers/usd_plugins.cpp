// Finding OpenUSD: the interpreter the renderer runs in, the pxr package in
// it, and the five plugins a stage needs. Checked once per process.

#include <unistd.h>

#include <future>
#include <thread>

#include "core/log.h"
#include "importers/usd_api.h"
#include "importers/usd_importer.h"

namespace vorn {

namespace {

constexpr const char* kPluginNames[] = {"ar", "sdf", "usd", "usdGeom", "usdShade"};

bool gChecked = false;
bool gFound = false;
usd::UsdApi gApi;

// A module attribute path such as "Stage.Open", as a new reference.
usd::PyRef lookup(PyObject* module, const char* first, const char* second = nullptr) {
    usd::PyRef object = usd::attribute(module, first);
    if (second == nullptr || !object) return object;
    return usd::attribute(object.get(), second);
}

// Kept for the life of the process, like the modules they come from.
bool keep(PyObject*& slot, usd::PyRef object) {
    slot = object.release();
    return slot != nullptr;
}

bool fill_api(PyObject* pxrUsd, PyObject* sdf, PyObject* geom, PyObject* shade, PyObject* ar) {
    usd::UsdApi& api = gApi;
    bool ok = keep(api.stageOpen, lookup(pxrUsd, "Stage", "Open")) && keep(api.loadAll, lookup(pxrUsd, "Stage", "LoadAll")) &&
              keep(api.layerFindOrOpen, lookup(sdf, "Layer", "FindOrOpen")) &&
              keep(api.variableExpression, lookup(sdf, "VariableExpression")) &&
              keep(api.isExpression, lookup(sdf, "VariableExpression", "IsExpression"));
    usd::PyRef timeCode = lookup(pxrUsd, "TimeCode");
    ok = ok && keep(api.defaultTime, usd::call_method(timeCode.get(), "Default"));
    usd::PyRef traverse = lookup(pxrUsd, "TraverseInstanceProxies");
    usd::PyRef predicate = lookup(pxrUsd, "PrimDefaultPredicate");
    ok = ok && keep(api.traversal, usd::call(traverse.get(), predicate.get()));
    ok = ok && keep(api.getUpAxis, lookup(geom, "GetStageUpAxis")) &&
         keep(api.getMetersPerUnit, lookup(geom, "GetStageMetersPerUnit")) && keep(api.meshClass, lookup(geom, "Mesh")) &&
         keep(api.imageableClass, lookup(geom, "Imageable")) && keep(api.primvarsClass, lookup(geom, "PrimvarsAPI")) &&
         keep(api.getGeomSubsets, lookup(geom, "Subset", "GetGeomSubsets")) &&
         keep(api.faceToken, usd::text_object("face")) && keep(api.materialBindToken, usd::text_object("materialBind")) &&
         keep(api.xformCacheClass, lookup(geom, "XformCache"));
    ok = ok && keep(api.bindingClass, lookup(shade, "MaterialBindingAPI")) &&
         keep(api.materialClass, lookup(shade, "Material")) && keep(api.shaderClass, lookup(shade, "Shader")) &&
         keep(api.isInput, lookup(shade, "Input", "IsInput")) && keep(api.getAttributeType, lookup(shade, "Utils", "GetType")) &&
         keep(api.outputType, lookup(shade, "AttributeType", "Output"));
    ok = ok && keep(api.isPackageRelative, lookup(ar, "IsPackageRelativePath")) &&
         keep(api.splitPackagePath, lookup(ar, "SplitPackageRelativePathOuter")) &&
         keep(api.getResolver, lookup(ar, "GetResolver")) && keep(api.resolvedPathClass, lookup(ar, "ResolvedPath"));
    return ok;
}

// OpenUSD releases stage data on a thread of its own that it starts on the
// first release and never joins; every 50 ms that thread calls the task
// scheduler. At exit the scheduler's static destructor retires the exiting
// thread, and when no other thread it knows is left it tears itself down; a
// call from OpenUSD's thread after that, while the other libraries' exit
// handlers still run, aborts the process ("pure virtual method called").
// A thread known to the scheduler for the life of the process keeps it from
// tearing down: this one releases a throwaway stage (handing its data to the
// scheduler makes the scheduler know the thread, and starts OpenUSD's thread
// now) and then sleeps until the process ends. Called with the lock held.
void keep_scheduler_alive(PyObject* pxrUsd) {
    usd::PyRef createInMemory = lookup(pxrUsd, "Stage", "CreateInMemory");
    if (!createInMemory) return;
    std::promise<void> known;
    std::future<void> knownFuture = known.get_future();
    std::thread([stageFactory = createInMemory.release(), known = std::move(known)]() mutable {
        {
            usd::PythonLock lock;
            usd::PyRef factory(stageFactory);
            usd::PyRef stage = usd::checked(PyObject_CallNoArgs(factory.get()));
            usd::PyRef prim = usd::call_method(stage.get(), "DefinePrim", "/Release");
        }
        known.set_value();
        // No synchronisation object to wait on: one with static storage
        // would have its destructor wait for this thread at exit.
        for (;;) pause();
    }).detach();
    // The new thread needs the lock this one holds.
    Py_BEGIN_ALLOW_THREADS
    knownFuture.wait();
    Py_END_ALLOW_THREADS
}

bool find_plugins() {
    bool missing[5] = {true, true, true, true, true};
    bool found = false;
    if (Py_IsInitialized()) {
        usd::PythonLock lock;
        usd::PyRef plug(usd::checked(PyImport_ImportModule("pxr.Plug")));
        usd::PyRef registry = usd::call_method(plug.get(), "Registry");
        found = registry.get() != nullptr;
        for (uint32_t i = 0; i < 5; ++i) {
            missing[i] = !usd::call_method(registry.get(), "GetPluginWithName", kPluginNames[i]);
            found = found && !missing[i];
        }
        if (found) {
            usd::PyRef pxrUsd(usd::checked(PyImport_ImportModule("pxr.Usd")));
            usd::PyRef sdf(usd::checked(PyImport_ImportModule("pxr.Sdf")));
            usd::PyRef geom(usd::checked(PyImport_ImportModule("pxr.UsdGeom")));
            usd::PyRef shade(usd::checked(PyImport_ImportModule("pxr.UsdShade")));
            usd::PyRef ar(usd::checked(PyImport_ImportModule("pxr.Ar")));
            found = pxrUsd && sdf && geom && shade && ar && fill_api(pxrUsd.get(), sdf.get(), geom.get(), shade.get(), ar.get());
            if (found) keep_scheduler_alive(pxrUsd.get());
            // A library that has the plugins but not the calls is as good as none.
            if (!found) for (bool& m : missing) m = true;
        }
    }
    for (uint32_t i = 0; i < 5; ++i) {
        if (missing[i])
            VORN_LOG_ERROR("USD Importer",
                           "Missing USD plugin '%s': the usd/ plugin folder must be deployed next to the usd_ms library.",
                           kPluginNames[i]);
    }
    return found;
}

}  // namespace

bool check_usd_plugins() {
    if (!gChecked) {
        gFound = find_plugins();
        gChecked = true;
    }
    return gFound;
}

namespace usd {
const UsdApi* usd_api() { return check_usd_plugins() ? &gApi : nullptr; }
}  // namespace usd

}  // namespace vorn
