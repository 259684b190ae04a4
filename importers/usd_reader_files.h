#pragma once
// The two files a USD reading process runs, built into the engine so that
// nothing has to be found beside the module that holds it: the open guard's
// shared library (usd_open_guard.c), handed to the process as an anonymous
// in-memory file, and the reader script (usd_reader.py), handed as its
// command. cmake/embed_usd_reader.cmake writes their definitions.

namespace vorn::usd {

extern const unsigned char kUsdOpenGuardLibrary[];
extern const unsigned long kUsdOpenGuardLibrarySize;
extern const char kUsdReaderScript[];  // NUL-terminated

}  // namespace vorn::usd
