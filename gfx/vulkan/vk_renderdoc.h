#pragma once
// Probes for an attached RenderDoc frame debugger. With one attached, memory
// export is left off: the debugger cannot capture exported allocations.

namespace vorn {

// True when "librenderdoc.so" is already loaded into the process.
bool is_renderdoc_loaded();
// Looks up the in-process debugger's API (version 1.4.1) and keeps it; true on success.
bool renderdoc_load_api();
// True once renderdoc_load_api has obtained the API.
bool renderdoc_has_api();

}  // namespace vorn
