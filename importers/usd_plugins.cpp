// Finding OpenUSD: the interpreter the renderer runs in, the pxr package in
// it, and the five plugins a stage needs. Checked once per process by the
// reading server (usd_reader_server.h), which imports OpenUSD in a process of
// its own: the engine's process never does.

#include "core/log.h"
#include "importers/usd_importer.h"
#include "importers/usd_python.h"
#include "importers/usd_reader_server.h"

namespace vorn {

namespace {

bool gChecked = false;
bool gFound = false;

}  // namespace

bool check_usd_plugins_for(const char* path) {
    if (gChecked) return gFound;
    bool missing[usd::kUsdPluginCount] = {true, true, true, true, true};
    if (Py_IsInitialized()) {
        usd::UsdReaderServer server;
        // Undecided until a server has started: the file is not read, and
        // the next one asks again.
        if (server.check_plugins(path, missing) == usd::EUsdServerCheck::NotStarted) return false;
    }
    gFound = true;
    for (uint32_t i = 0; i < usd::kUsdPluginCount; ++i) {
        if (!missing[i]) continue;
        gFound = false;
        VORN_LOG_ERROR("USD Importer",
                       "Missing USD plugin '%s': the usd/ plugin folder must be deployed next to the usd_ms library.",
                       usd::kUsdPluginNames[i]);
    }
    gChecked = true;
    return gFound;
}

bool check_usd_plugins() { return check_usd_plugins_for("?"); }

}  // namespace vorn
