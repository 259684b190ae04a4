// vorn_shader_packer: fills a ShaderLibrary from a manifest of compiled
// shaders and writes the library file.
//
//   vorn_shader_packer --manifest <file> --source-dir <dir> --output-dir <dir>
//
// The manifest has one line per built-in id, fields separated by tabs:
//   id  stage  entry-point  glsl-source  spirv-file  debug-name  [define...]
// Empty lines and lines starting with '#' are skipped. The stage is the GLSL
// file extension ("comp", "vert", ...). Every id the manifest does not list is
// packed empty (uuid 0); the table always has kBuiltinShaderCount entries.
// Uuids come from ShaderLibrary::compute_uuid with the library directory set
// to --source-dir, so they depend on the sources' paths below it and not on
// where the tree is checked out. Ids with the same build share one source.
//
// The file is written to <output-dir>/vorn_sl.slbin, read back and compared
// before the packer reports success; on any failure it is removed and the
// packer exits with status 1.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/shader_library.h"
#include "core/file_io.h"
#include "core/memory_globals.h"

namespace vorn {
namespace {

constexpr uint32_t kSpirvMagic = 0x07230203u;

struct ManifestLine {
    uint32_t number = 0;  // line number in the manifest, for messages
    std::vector<std::string> fields;
};

struct Options {
    const char* manifest = nullptr;
    const char* sourceDir = nullptr;
    const char* outputDir = nullptr;
};

bool fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("vorn_shader_packer: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    return false;
}

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i += 2) {
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        const char** slot = nullptr;
        if (std::strcmp(argv[i], "--manifest") == 0) slot = &options.manifest;
        if (std::strcmp(argv[i], "--source-dir") == 0) slot = &options.sourceDir;
        if (std::strcmp(argv[i], "--output-dir") == 0) slot = &options.outputDir;
        if (slot == nullptr) return fail("unknown argument %s", argv[i]);
        if (value == nullptr) return fail("%s needs a value", argv[i]);
        *slot = value;
    }
    if (options.manifest == nullptr || options.sourceDir == nullptr || options.outputDir == nullptr)
        return fail("usage: vorn_shader_packer --manifest <file> --source-dir <dir> --output-dir <dir>");
    return true;
}

bool read_manifest(const char* path, std::vector<ManifestLine>& lines) {
    Vector<uint8_t> text(memory_globals::get_system_allocator());
    if (read_text_file(path, text, UINT64_MAX) != 0) return fail("cannot read manifest %s", path);
    const char* cursor = reinterpret_cast<const char*>(text.data());
    const char* end = cursor + (text.empty() ? 0 : text.size() - 1);
    uint32_t number = 0;
    while (cursor < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(cursor, '\n', size_t(end - cursor)));
        if (lineEnd == nullptr) lineEnd = end;
        ++number;
        std::string line(cursor, lineEnd);
        cursor = lineEnd + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        ManifestLine parsed;
        parsed.number = number;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            parsed.fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        lines.push_back(std::move(parsed));
    }
    return true;
}

bool parse_id(const std::string& text, uint32_t& id) {
    if (text.empty() || text.size() > 9) return false;
    id = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        id = id * 10 + uint32_t(c - '0');
    }
    return id < kBuiltinShaderCount;
}

// Reads a SPIR-V module and checks that it looks like one.
bool read_spirv(const char* path, Vector<uint8_t>& code) {
    if (read_binary_file(path, code, UINT64_MAX) != 0) return fail("cannot read SPIR-V file %s", path);
    uint32_t magic = 0;
    if (code.size() >= sizeof(magic)) std::memcpy(&magic, code.data(), sizeof(magic));
    if (code.size() < 20 || code.size() % 4 != 0 || magic != kSpirvMagic) return fail("%s is not a SPIR-V module", path);
    return true;
}

bool add_entry(ShaderLibrary& library, const char* manifest, const ManifestLine& line, std::vector<bool>& seen) {
    const std::vector<std::string>& f = line.fields;
    if (f.size() < 6) return fail("%s:%u: expected at least 6 tab-separated fields, found %zu", manifest, line.number, f.size());
    uint32_t id = 0;
    if (!parse_id(f[0], id)) return fail("%s:%u: '%s' is not a built-in id below %u", manifest, line.number, f[0].c_str(), kBuiltinShaderCount);
    if (seen[id]) return fail("%s:%u: built-in id %u is listed twice", manifest, line.number, id);
    seen[id] = true;

    Allocator* allocator = library.allocator();
    ShaderBuildDesc desc(allocator);
    if (!shader_stage_from_name(f[1].c_str(), desc.mStage)) return fail("%s:%u: unknown stage '%s'", manifest, line.number, f[1].c_str());
    desc.mEntryPoint.assign(f[2].c_str());
    desc.mSourcePath.assign(f[3].c_str());
    for (size_t i = 6; i < f.size(); ++i) desc.mDefines.push_default().assign(f[i].c_str());
    const uint64_t uuid = library.compute_uuid(desc);
    if (uuid == 0) return fail("%s:%u: the build of id %u hashes to 0, which means 'no shader'", manifest, line.number, id);

    Vector<uint8_t> code(allocator);
    if (!read_spirv(f[4].c_str(), code)) return false;

    if (ShaderSource* existing = library.mSources.find_value(uuid)) {
        // Another id asked for the same build: it must be the same program.
        const bool same = existing->mCode.size() == code.size() && std::memcmp(existing->mCode.data(), code.data(), code.size()) == 0 &&
                          existing->mEntryPoint == desc.mEntryPoint;
        if (!same) return fail("%s:%u: id %u has the uuid %016llx of another, different shader", manifest, line.number, id, (unsigned long long)uuid);
    } else {
        ShaderSource* added = library.mSources.find_or_insert(uuid);
        if (added == nullptr) return fail("%s:%u: out of memory for the shader of id %u", manifest, line.number, id);
        ShaderSource& source = *added;
        source.mValue = shader_stage_flag(desc.mStage);
        source.mEntryPoint.assign(desc.mEntryPoint);
        source.mCode = code;
        source.mName.assign(f[5].c_str());
    }
    library.mBuiltinTable[id] = uuid;
    return true;
}

// Reads the written file back and compares it with what was packed.
bool verify(const ShaderLibrary& packed, const char* outputDir) {
    ShaderLibrary check(packed.allocator());
    check.set_directory(outputDir);
    if (!check.load()) return fail("the written library does not load back");
    if (check.mSources.size() != packed.mSources.size()) return fail("the written library has %u sources, expected %u", check.mSources.size(), packed.mSources.size());
    for (uint32_t id = 0; id < kBuiltinShaderCount; ++id) {
        if (check.mBuiltinTable[id] != packed.mBuiltinTable[id]) return fail("built-in id %u reads back with another uuid", id);
    }
    for (const auto& entry : packed.mSources) {
        const ShaderSource* back = check.mSources.find_value(entry.key);
        if (back == nullptr || !(back->mName == entry.value.mName) || !(back->mEntryPoint == entry.value.mEntryPoint) ||
            back->mValue != entry.value.mValue || back->mCode.size() != entry.value.mCode.size() ||
            std::memcmp(back->mCode.data(), entry.value.mCode.data(), entry.value.mCode.size()) != 0)
            return fail("source %016llx reads back differently", (unsigned long long)entry.key);
    }
    return true;
}

bool pack(const Options& options) {
    std::vector<ManifestLine> lines;
    if (!read_manifest(options.manifest, lines)) return false;

    ShaderLibrary* library = ShaderLibrary::create_instance(memory_globals::get_system_allocator());
    library->set_directory(options.sourceDir);
    std::vector<bool> seen(kBuiltinShaderCount, false);
    bool ok = true;
    for (const ManifestLine& line : lines) {
        if (!add_entry(*library, options.manifest, line, seen)) {
            ok = false;
            break;
        }
    }
    std::string output = std::string(options.outputDir) + "/" + kShaderLibraryFileName;
    if (ok) {
        library->set_directory(options.outputDir);
        ok = library->export_library() && verify(*library, options.outputDir);
        if (!ok) fail("could not write %s", output.c_str());
    }
    // Never leave a library behind that does not match the manifest.
    if (!ok) std::remove(output.c_str());
    ShaderLibrary::destroy_instance();
    return ok;
}

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) {
    vorn::Options options;
    if (!vorn::parse_options(argc, argv, options)) return 1;
    vorn::memory_globals::initialize(vorn::ESystemAllocatorType::Track);
    bool ok = vorn::pack(options);
    if (!vorn::memory_globals::is_leak_free()) ok = vorn::fail("memory leaked while packing");
    vorn::memory_globals::shutdown();
    return ok ? 0 : 1;
}
