#pragma once
// Path tests, lexical path handling, recursive listing and the module's own
// directory. Paths are NUL-terminated byte strings with '/' as separator.

#include <cstdint>

#include "core/string.h"
#include "core/vector.h"

namespace vorn {

// One stat each; any failure (a null path included) means false.
bool path_exists(const char* path);
bool is_regular_file(const char* path);
bool is_directory(const char* path);
// True for null or anything not starting with '/'; touches no file system.
bool is_relative_path(const char* path);
// Whether a module's resources directory (shader library, tables, textures)
// can be used by a start-up: logs under tag why not, an empty path or one
// that is no directory.
bool is_usable_resources_directory(const char* tag, const char* path);

// Makes every missing directory above the file the path names, as
// "mkdir -p" of its directory would. The path is cut at each separator in
// turn and restored. False when one cannot be made (or the path is empty).
bool create_parent_directories(String& path);

// Lexical normalisation: separator runs collapse to one '/', "." components go,
// "name/.." pairs cancel, ".." directly under the root goes, a trailing '/'
// after a final ".." goes, and a path that becomes empty turns into ".". A
// trailing separator otherwise stays; an empty string stays empty.
void normalize_path(String& path);

// Whether both paths reach one existing file (its device and inode), every
// symbolic link followed.
bool is_same_file(const char* a, const char* b);

// Replaces path by its normalised text when that names the very file path
// names: "./t.png", ".//t.png" and "a/../t.png" all become "t.png", so that
// one file is one name however it was spelled. Left as it is when the
// names differ in what they reach (through a linked directory) or it names
// no file.
void normalize_file_name(String& path);

// Where the part of path below base starts in the normalised path: both are
// normalised, and base must be a leading run of whole components of path (so
// "/a/b" contains "/a/b/c" but not "/a/bc"). Returns the length of the
// normalised base, plus 1 for the separator behind it; -1 when path is not
// strictly below base. The offset indexes the normalised path, so callers
// apply it to paths that are already normalised.
int32_t relative_path_offset(const char* base, const char* path);

// Whether path names something strictly below directory by their text
// alone (symbolic links are not followed): both are normalised as above and
// the directory must lead the path by whole components. An empty directory,
// or one that normalises to ".", holds every relative path that does not
// climb out with "..". Names a file reader was handed may use this to stay in
// the directory the format searches.
bool is_path_inside_directory(const char* directory, const char* path);

// Appends the full path of every regular file under directory (symbolic links
// to files included, links to directories not followed) to out, as Strings on
// out's allocator, in the order the file system gives them. With an extension
// (".png", dot included, case-sensitive) only files with exactly that extension
// are listed. False without touching out when directory is not a directory;
// false as well when the walk hits an error, keeping what was listed so far.
bool list_files_recursive(const char* directory, Vector<String>& out, const char* extension);

// The directory of the file (shared object or executable) holding this code,
// without a trailing separator; "." when it cannot be found.
void get_module_directory(String& out);
// The same rule for a given module file name: everything before the last '/'
// ("/opt/lib/m.so" gives "/opt/lib", "/m.so" gives ""), "." when there is none
// or the name is null.
void module_directory_from_file(const char* moduleFile, String& out);

}  // namespace vorn
