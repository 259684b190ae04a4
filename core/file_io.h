#pragma once
// Whole-file reading and writing. Paths are NUL-terminated, '/'-separated byte
// strings. Every function reports through its result and never logs.

#include <cstdint>

#include "core/allocator.h"
#include "core/asset_data.h"
#include "core/vector.h"

namespace vorn {

enum class EFileStatus : uint32_t {
    Ok = 0,
    OpenFailed = 1,   // the file could not be opened
    OutOfMemory = 2,  // the allocator returned null for the file's size
    Empty = 3,        // the file exists and has size 0
    IoError = 4,      // the path names no regular file, the size does not fit 32 bits,
                      // or reading, writing or closing failed
    TooLarge = 5,     // the file holds more bytes than the caller takes from it
};

// Opens the file for reading when the path names a regular file (symbolic
// links followed) and gives its descriptor (close-on-exec) and size. Never
// waits and never opens anything else: a FIFO, device, socket or directory
// is an IoError, a path that cannot be opened OpenFailed. Every function
// below that reads a file opens it through here.
EFileStatus open_regular_file(const char* path, int* descriptor, uint64_t* size);
// Reads exactly size bytes from the descriptor's position: false on an error
// or an early end of file (a file that shrank, or reports a size it cannot
// deliver).
bool read_fully(int descriptor, void* destination, uint64_t size);

// Reads the whole file into a block of its size (alignment 8) from allocator
// and stores {size, block} in out; the caller frees the block through the same
// allocator. A file of more than maxBytes is TooLarge, refused before anything
// is allocated for it. A read that delivers fewer bytes than the file's size
// is an IoError, with the block given back. On every failure out is left
// untouched.
EFileStatus read_whole_file(const char* path, AssetData& out, Allocator* allocator, uint64_t maxBytes);

// Replaces the file with the payload's bytes (replace_file, core/file_replace.h):
// the previous file stays whole until the new one is complete and on disk,
// and after any failure nothing but the previous file is left. A payload of
// size 0 makes an empty file. OpenFailed when the file cannot be made,
// IoError when writing, flushing or the replacement failed; never
// OutOfMemory or Empty. errno says why.
EFileStatus write_whole_file(const char* path, const AssetData& data);
EFileStatus write_vector_to_file(const char* path, const Vector<uint8_t>& bytes);

// Replaces the vector's contents with the file's bytes, plus a 0 behind them
// when nulTerminate is set. Returns 0 on success, otherwise the EFileStatus
// value of the failure (1 cannot open, 2 no memory, 4 size or read failed, the
// file too large for a 32-bit vector included, 5 more than maxBytes); on
// failure the vector is left as it was. The new storage comes from the
// vector's own allocator.
uint32_t read_file_into_vector(const char* path, Vector<uint8_t>& bytes, bool nulTerminate, uint64_t maxBytes);
uint32_t read_text_file(const char* path, Vector<uint8_t>& bytes, uint64_t maxBytes);
uint32_t read_binary_file(const char* path, Vector<uint8_t>& bytes, uint64_t maxBytes);

}  // namespace vorn
