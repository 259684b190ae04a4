#include "assets/environment_share.h"

#include <unistd.h>

#include <algorithm>

#include "assets/asset_names.h"
#include "assets/file_budget.h"
#include "assets/file_caps.h"
#include "assets/ibl_kind.h"
#include "assets/image_shape.h"
#include "core/file_io.h"
#include "core/memory_globals.h"
#include "core/vector.h"
#include "shaders/shared/envmap_shared.h"

namespace vorn {

namespace {

// Where an image's header is read from before anything else of it.
constexpr uint64_t kHeaderPrefixBytes = 256 * 1024;

}  // namespace

uint32_t ibl_wanted_width(const char* path, uint32_t layout) {
    int descriptor = -1;
    uint64_t size = 0;
    if (open_regular_file(path, &descriptor, &size) != EFileStatus::Ok) return 0;
    // The header lies at the start: a prefix first, the whole file where
    // its header reaches further (a JPEG's after large metadata).
    const EFileFormat format = file_format_from_path(path);
    Vector<uint8_t> bytes(memory_globals::get_system_allocator());
    TextureShape shape;
    auto read_first = [&](uint64_t count) {
        bytes.resize(uint32_t(count));
        return count > 0 && bytes.size() == count && ::pread(descriptor, bytes.data(), count, 0) == ssize_t(count) &&
               read_image_shape(format, bytes.data(), count, true, &shape);
    };
    bool read = read_first(std::min(size, kHeaderPrefixBytes));
    // Whole only where the load could hold it: past that the load refuses it.
    if (!read && size > kHeaderPrefixBytes && size <= file_read_bound(kTextureFileCap)) read = read_first(size);
    ::close(descriptor);
    if (!read) return 0;
    const uint32_t width = shape.width;
    if (layout == kIblLayoutColumn && uint64_t(shape.width) * 6 != shape.height) return 0;
    return width >= gpu::kEnvMapMinimumSize ? width : 0;
}

uint32_t narrowest_map(uint32_t width) {
    while (width >= 2 * gpu::kEnvMapMinimumSize) width /= 2;
    return width;
}

void share_environment_texels(const uint32_t* wanted, uint32_t count, uint64_t texels, uint32_t* widths) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Maps that cannot all be built at their narrowest: the later ones go without.
        const uint64_t narrowest = uint64_t(narrowest_map(wanted[i])) * narrowest_map(wanted[i]);
        const bool room = wanted[i] >= gpu::kEnvMapMinimumSize && sum + narrowest <= texels;
        widths[i] = room ? wanted[i] : 0;
        sum += room ? narrowest : 0;
    }
    sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += uint64_t(widths[i]) * widths[i];
    while (sum > texels) {
        uint32_t widest = count;
        for (uint32_t i = 0; i < count; ++i)
            if (widths[i] >= 2 * gpu::kEnvMapMinimumSize && (widest == count || widths[i] >= widths[widest])) widest = i;
        if (widest == count) break;  // all at their narrowest: they fit, by the count above
        const uint64_t before = uint64_t(widths[widest]) * widths[widest];
        widths[widest] /= 2;
        sum = sum - before + uint64_t(widths[widest]) * widths[widest];
    }
}

}  // namespace vorn
