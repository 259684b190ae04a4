#pragma once
// The shader library: every GPU program of the engine, precompiled to SPIR-V
// and shipped in one file, "vorn_sl.slbin", next to the modules. The engine
// names shaders by built-in id (0 to kBuiltinShaderCount - 1); the file maps
// each id to a 64-bit uuid and each uuid to its source, so ids that ask for
// the same build share one source.
//
// File layout, little-endian and packed:
//   u32 N, then N u64 uuids (entry i for built-in id i, 0 = no shader)
//   u32 M, then M entries: u64 uuid, u32 value, u32 E + E entry-point
//   characters, u32 C + C bytes of SPIR-V, u32 L + L debug-name characters
//
// The file is read once at start-up and checked whole against its own size
// before anything is taken from it: a damaged file is refused with a message
// and leaves the library as it was.

#include <cstdint>

#include "assets/shader_build_desc.h"
#include "core/allocator.h"
#include "core/hash_map.h"
#include "core/singleton.h"
#include "core/string.h"
#include "core/vector.h"
#include "gfx/shader_source.h"

namespace vorn {

inline constexpr uint32_t kBuiltinShaderCount = 113;
inline constexpr const char* kShaderLibraryFileName = "vorn_sl.slbin";
// Bytes of a source entry in the file besides its three variable parts:
// uuid, value and the three lengths.
inline constexpr uint32_t kShaderSourceEntryFixedSize = 24;

class ShaderLibrary final : public Singleton<ShaderLibrary, true>, public AllocatorAware {
public:
    // Empty directory, a built-in table of kBuiltinShaderCount zeros, no sources.
    explicit ShaderLibrary(Allocator* allocator);
    ~ShaderLibrary() override;

    bool startup() { return true; }
    void shutdown() {}

    // Null or empty text leaves the directory empty.
    void set_directory(const char* directory);
    // The directory, "/" and kShaderLibraryFileName.
    void library_path(String& out) const;

    // Reads the library file from the directory. True when a complete library
    // of kBuiltinShaderCount entries was read. A stale file (another entry
    // count) is still taken, with "Shader Library: Library is stale.", and
    // gives false. A missing, empty, unreadable or damaged file gives false
    // and changes nothing. Not meant to run twice: a second load re-reads the
    // table and overwrites or adds sources, removing none.
    bool load();
    // The parse behind load, over a library already in memory: the same
    // checks, messages and result. Empty data reads nothing and gives false.
    bool load_from_memory(const uint8_t* data, uint32_t size);

    // The source of a built-in id, or null. Logs when the table does not have
    // kBuiltinShaderCount entries, when the id has no shader and when its uuid
    // has no source. The pointer stays valid until the library is destroyed.
    const ShaderSource* get_shader(uint32_t builtinId) const;

    // Writes the library file to library_path(): the table, then the sources
    // in table order. False, with "Failed to export shader library.", when
    // the file cannot be written.
    bool export_library() const;

    // The uuid of a build description, its source path taken relative to the
    // library directory (a path outside it stays as it is).
    uint64_t compute_uuid(const ShaderBuildDesc& desc) const;

    // One entry without its uuid, in the file layout. read_source checks every
    // length against end first and fills source only when the whole entry is
    // there; on failure it returns false with cursor and source untouched.
    static bool read_source(const uint8_t*& cursor, const uint8_t* end, ShaderSource& source);
    // False, appending nothing, when the bytes would pass 4 GiB.
    static bool write_source(Vector<uint8_t>& bytes, const ShaderSource& source);
    // 16 + E + C + L: the bytes of an entry without its uuid (saturates at
    // 0xFFFFFFFF).
    static uint32_t source_size(const ShaderSource& source);

    String mDirectory;
    // The uuid of each built-in id; 0 means the id has no shader.
    Vector<uint64_t> mBuiltinTable;
    HashMap<uint64_t, ShaderSource> mSources;
};

}  // namespace vorn
