#pragma once
// What every fuzz driver stands on: the engine started once per process as
// the renderer starts it (memory globals with the tracking allocator, the
// registered thread, the string cache, the shader library and the asset
// database with every kind), a private temporary directory (under $TMPDIR,
// else /tmp), and a logger that formats every message (so a bad argument to
// a message is found too) and keeps none.
//
// Each input goes through the asset database the way a scene's files do:
// written to a file in the temporary directory, created and loaded as an
// asset of its kind, then released. After every input the database must hold
// no asset and the thread's scratch memory must be back where it was; either
// left over aborts the run as a finding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "assets/asset_types.h"

namespace vorn::fuzz {

// Makes the temporary directory and forks: the child returns and runs the
// driver, the parent waits for it, removes the directory however the child
// ended (a sanitizer's report, a signal, libFuzzer's exit on a timeout) and
// ends as it did. Both runners call it first, before any thread exists.
// (Debugging a driver: gdb's follow-fork-mode child.)
void watch_temp_directory();

// Starts the engine unless it runs already. With a cache directory name the
// asset cache is on, rooted at that directory inside the temporary one.
void start_engine(const char* cacheDirectory = nullptr);
// Also starts the Python interpreter the USD importer reaches OpenUSD
// through (the build's, so its pxr), left with its lock released.
void start_python();
// Takes everything down again and removes the temporary directory; false,
// with a line saying what, when memory is still held. The runners call it at
// the end.
bool stop_engine();

// What the engine logged so far: lines, and failed internal checks with the
// first of them.
std::string log_summary();

// The temporary directory's path joined with name.
std::string temp_path(const char* name);
// Writes the bytes to temp_path(name); aborts when the file cannot be written.
std::string write_temp_file(const char* name, const uint8_t* data, size_t size);

// Loads the file at path as an asset of the kind (with the load flags), then
// releases it, checking that nothing is left behind.
void load_asset(const std::string& path, EAssetKind kind, uint32_t flags = 0);
// write_temp_file, then load_asset.
void load_file(const uint8_t* data, size_t size, const char* name, EAssetKind kind, uint32_t flags = 0);
// Builds the runtime scene of the scene file at path (the file and every
// file it names loaded, its sub-scenes flattened), then destroys it, with
// the checks of load_asset.
void load_scene(const std::string& path);

// Aborts the run with the message: a finding, like a crash.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vorn::fuzz
