#pragma once
// URDF robot descriptions as scenes: one instance per link whose first visual
// has a usable geometry, placed by composing the joints of its kinematic chain
// and converted from URDF's Z-up frame to the engine's Y-up frame. Only scene
// records are filled; mesh and texture paths stay relative, to be resolved
// against the scene file's directory like any scene's paths.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/math_types.h"

namespace vorn {

class Allocator;
class SceneAsset;

// Imports the first `length` bytes of text (need not be NUL-terminated) into
// the scene: the robot's instances are appended and its root folder becomes
// the interned `rootFolder` (0 for null or empty). The text is parsed in the
// model reader process (xml_flat.h), `name` (the file, or null) naming it in
// the messages; its flat tree is held on the process allocator. The import's
// working memory is scratch on the calling thread's linear allocator and,
// past it, the `overflow` allocator (the process allocator when null), given
// back before the call returns. False, with the scene untouched and a
// WARNING under "URDF Importer", when the text has no "robot" element or
// cannot be read at all: malformed XML, elements nested too deeply, a radius
// or length that is not a float, memory refused, or a reader process that
// crashed or passed a limit (logged also as the file it could not read).
// Problems of single links and joints are warnings that skip them.
bool parse_urdf_scene(const char* text, uint32_t length, const char* rootFolder, SceneAsset* scene, Allocator* overflow = nullptr,
                      const char* name = nullptr);

// The engine's half of parse_urdf_scene: the reader's flat tree of `size`
// bytes, checked before anything of it is read, imported into the scene.
// False, as parse_urdf_scene is, also for a tree whose counts, offsets or
// links do not hold ("its reader handed back a malformed parse tree for
// <name>").
bool import_urdf_tree(const uint8_t* tree, uint64_t size, const char* rootFolder, SceneAsset* scene,
                      Allocator* overflow = nullptr, const char* name = nullptr);

// Why the calling thread's last parse_urdf_scene (or import_urdf_tree) could
// not read its text (the XML parser's message with the byte where it
// stopped, the number that did not convert, marked "stof", or how its reader
// ended); "" after a parse that read its text, or one that merely found no
// robot. The text lives until the thread's next parse.
const char* urdf_last_error();
// Forgets the reason, so that a caller can tell whether a load it starts now
// met a URDF file it could not read.
void urdf_clear_last_error();

// Vector attributes: "%f %f %f" (or four numbers for parse_float4) into a
// zeroed vector; the fallback when not a single number converts, null and
// empty text included. Reading stops at the first text that is no number,
// judged as sscanf judges it ("1e 2 3" is (1, 2, 3), "0x 1 2" no number):
// the numbers before it are kept and the rest stay 0, so "1 x 2" is
// (1, 0, 0) and "x 1 2" the fallback; *malformed, when given, is set for
// such text. Text after the last number is ignored.
float3 parse_float3(const char* text, float3 fallback, bool* malformed = nullptr);
float4 parse_float4(const char* text, float4 fallback, bool* malformed = nullptr);

// The leading float of the text, white space before it skipped and anything
// after it ignored: false, *out untouched, when there is no number or it is
// out of float range ("inf" and "nan" included).
bool parse_leading_float(const char* text, float* out);

// The path a URDF filename stands for: the text after "package://" when the
// name holds that prefix, else the name itself.
const char* urdf_package_path(const char* filename);

// The file a URDF mesh or texture filename names, of length bytes (a
// character reference may have put a NUL among them), into out: the
// package path of urdf_package_path, else for a "file:" URI its path with
// percent escapes decoded ("file:///a/b%20c.stl" is /a/b c.stl,
// "file://localhost/a.stl" /a.stl; after "file://" a name that is not rooted
// stays relative, as ROS tools read it). The result is judged like any
// other name of the robot: it must lie in the URDF file's directory or
// below. False for a name that holds a NUL, which would name another file
// than the one written.
bool urdf_file_path(const char* filename, size_t length, std::string& out);

}  // namespace vorn
