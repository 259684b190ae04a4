// Finding OpenUSD: the interpreter the renderer runs in, the pxr package in
// it, and the five plugins a stage needs. Checked once per process, through
// the plugin registry alone: the stages themselves are read in processes of
// their own (usd_reader_server.h), which import the rest of the package and
// say so when they cannot.

#include "core/log.h"
#include "importers/usd_importer.h"
#include "importers/usd_python.h"

namespace vorn {

namespace {

constexpr const char* kPluginNames[] = {"ar", "sdf", "usd", "usdGeom", "usdShade"};

bool gChecked = false;
bool gFound = false;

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

}  // namespace vorn
