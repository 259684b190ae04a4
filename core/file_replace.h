#pragma once
// Writing a whole file so that no one ever finds it half written: the bytes
// go to a new file in the target's directory, which takes the target's name
// by a rename only once it is complete and on disk. Until then the previous
// file stays as it was, whatever fails (a full disk, a file-size limit, the
// process killed), and a failure removes the new file again.
//
// The new file is unnamed while it is written where the file system allows
// it, so that not even a killed process leaves it behind; elsewhere it is a
// hidden file beside the target (".<name>.<unique>.tmp", created exclusively).
// An existing target's permission bits (and, where allowed, its owner) carry
// over; a new file gets the mode the process's umask gives. A symbolic link
// stays a link: the file it names is replaced. A target that exists and is
// not a regular file (a device, a FIFO) has no previous contents to keep and
// is written in place; a FIFO that no process reads is refused (ENXIO)
// rather than waited for. Other names for the file (hard links) keep the
// previous contents.
//
// In an append-only directory (chattr +a) no name can be taken away again:
// neither a rename over the target nor the removal of a new file that failed.
// There a new target gets the unnamed file linked at its own name once it is
// complete, and an existing target, which cannot be replaced, is refused
// (EPERM) before anything is made; so is everything where the file system
// offers no unnamed files.
//
// Failures leave errno saying why. No memory is allocated.

#include <cstdint>

#include "core/file_io.h"

namespace vorn {

class FileReplacement {
public:
    // How the new file is made. Automatic: unnamed where the file system
    // allows it, else named. Named: always named (what a file system without
    // unnamed files gets).
    enum class EMethod { Automatic, Named };

    FileReplacement() = default;
    // Removes a new file that was not committed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Starts the new file for path. OpenFailed when the file could not be
    // made: no such directory, a target that may not be written, a path
    // that names a directory.
    EFileStatus begin(const char* path, EMethod method = EMethod::Automatic);
    // Appends bytes; false once anything failed (later writes do nothing).
    bool write(const void* data, uint64_t size);
    // Makes the new file durable and puts it in the target's place. IoError
    // when a write, the flush or the rename failed; the target is then
    // untouched and the new file gone.
    EFileStatus commit();

private:
    void abandon();
    bool fail();
    bool make_named(char* name);
    bool link_unnamed(char* name);
    bool link_file(const char* name);

    int mDirectory = -1;
    int mFile = -1;
    bool mInPlace = false;
    bool mUnnamed = false;
    bool mAppendOnly = false;  // the directory takes new names only
    bool mFailed = false;
    int mError = 0;
    char mTarget[256] = {};  // the target's name in mDirectory
    char mTemporary[256] = {};  // the named new file's name, "" while it has none
};

// Replaces the file at path with size bytes of data (a payload of size 0
// makes an empty file). OpenFailed or IoError as above.
EFileStatus replace_file(const char* path, const void* data, uint64_t size);

}  // namespace vorn
