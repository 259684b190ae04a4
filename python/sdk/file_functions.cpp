// import/export of scene and camera-profile files. Reading is tolerant: a file
// that is missing, unreadable or empty reaches the reader as an empty text,
// which it reports as a parse error, and the call returns False. Writing
// reports through OSError, naming the path, when the file cannot be written,
// and through ValueError, leaving the file alone, when the record holds what
// JSON cannot (a NaN or an infinity).
//
// The file itself is read or written without the interpreter lock, as the
// renderer's loads are, so that a slow disk or a FIFO's reader keeps no other
// Python thread waiting; the text is parsed and made with the lock held, as
// the records and the string cache it reads are other threads' too.

#include <cerrno>
#include <cstring>

#include "assets/file_caps.h"
#include "core/allocator.h"
#include "core/file_io.h"
#include "core/string.h"
#include "python/engine_call.h"
#include "python/path_argument.h"
#include "python/sdk/binding_support.h"
#include "python/sdk/bindings.h"
#include "python/sdk/sdk_lifecycle.h"
#include "scene/camera_profile.h"
#include "scene/json_text.h"
#include "scene/scene_asset.h"
#include "scene/scene_reader.h"
#include "scene/scene_writer.h"

namespace vorn::sdk {

namespace {

using namespace nb::literals;

// Reads the whole file and hands its text to parse, which reports success.
// A file that cannot be read reaches parse as an empty text; one larger than
// its kind's cap is refused with a message saying so.
template <class Parse>
bool import_file(const char* use, const nb::str& path, const FileCap& cap, Parse parse) {
    const char* file = path_argument(path);
    Allocator& allocator = started_file_allocator(use);
    AssetData text;
    const EFileStatus status = file_calls().run([&] { return read_whole_file(file, text, &allocator, cap.bytes); });
    if (status == EFileStatus::TooLarge) {
        log_file_over_cap(use, file, cap);
        return false;
    }
    const bool ok = parse(text);
    allocator.deallocate(text.mBuff.data);
    return ok;
}

// Replaces the file with the text (write_whole_file: the previous file stays
// whole until the new one is complete); OSError with the system's reason and
// the path when that fails.
void write_file(const nb::str& path, const char* file, const char* text) {
    AssetData data;
    data.mBuff.size = uint32_t(std::strlen(text));
    data.mBuff.data = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
    int error = 0;
    const EFileStatus status = file_calls().run([&] {
        errno = 0;
        const EFileStatus written = write_whole_file(file, data);
        error = errno;
        return written;
    });
    if (status == EFileStatus::Ok) return;
    errno = error != 0 ? error : EIO;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw nb::python_error();
}

// A record the writer could not turn into JSON leaves the file as it was:
// ValueError with the writer's reason.
void refuse_unwritten(const char* use, const char* what) {
    raise(PyExc_ValueError, "%s: the %s cannot be written as JSON: %s; nothing was written.", use, what, json_write_failure());
}

bool import_scene_file(const nb::str& path, SceneAsset& scene) {
    return import_file("import_scene_file", path, kSceneFileCap,
                       [&](const AssetData& text) { return scene_from_json(text, scene); });
}

void export_scene_file(const nb::str& path, const SceneAsset& scene) {
    const char* file = path_argument(path);
    PodArray<char> text(&started_file_allocator("export_scene_file"));
    write_scene(scene, text, true);
    if (text.size() == 0) refuse_unwritten("export_scene_file", "scene");
    write_file(path, file, text.data());
}

bool import_camera_profile_file(const nb::str& path, CameraProfileAsset& profile) {
    return import_file("import_camera_profile_file", path, kCameraProfileFileCap,
                       [&](const AssetData& text) { return camera_profile_from_json(text, profile); });
}

void export_camera_profile_file(const nb::str& path, const CameraProfileAsset& profile) {
    const char* file = path_argument(path);
    String text(&started_file_allocator("export_camera_profile_file"));
    write_camera_profile(profile, text, true);
    if (text.length() == 0) refuse_unwritten("export_camera_profile_file", "camera profile");
    write_file(path, file, text.c_str());
}

}  // namespace

void bind_camera_profile_files(nb::module_& m) {
    m.def("import_camera_profile_file", &import_camera_profile_file, "path"_a, "camera_profile"_a,
          "Load a JSON camera profile file from 'path' into the given CameraProfileAsset. Returns True on success.");
    m.def("export_camera_profile_file", &export_camera_profile_file, "path"_a, "camera_profile"_a,
          "Serialize 'camera_profile' to JSON and write it to 'path'.");
}

void bind_scene_files(nb::module_& m) {
    m.def("import_scene_file", &import_scene_file, "path"_a, "scene"_a,
          "Load a JSON scene file from 'path' into the given SceneAsset. Returns True on success.");
    m.def("export_scene_file", &export_scene_file, "path"_a, "scene"_a,
          "Serialize 'scene' to JSON and write it to 'path'.");
}

}  // namespace vorn::sdk
