#include "assets/exr_reader.h"

#include <tinyexr.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "assets/load_budget.h"
#include "assets/texture_size.h"
#include "core/half.h"
#include "core/log.h"
#include "core/scalar.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ImageLoader";
constexpr uint16_t kHalfOne = 0x3C00;
constexpr float kFloatOne = 1.0f;

// TinyEXR's allocations, released once whatever way the load ends. A failed
// image load has already freed the image itself (without clearing its
// pointers), so only a loaded image is freed here.
struct ExrState {
    EXRHeader header;
    EXRImage image;
    bool imageLoaded = false;

    ExrState() {
        InitEXRHeader(&header);
        InitEXRImage(&image);
    }
    ~ExrState() {
        if (imageLoaded) FreeEXRImage(&image);
        FreeEXRHeader(&header);
    }
};

constexpr uint32_t kMaxExtent = 65536;

// TinyEXR stops the process (assert) on some attribute values instead of
// reporting them, so the header's attributes are checked here first: a
// bounded walk over name, type, size and value up to the empty name that ends
// the header. Only the values TinyEXR asserts on are looked at.
bool attributes_are_readable(const uint8_t* data, uint64_t size, bool tiled) {
    uint64_t at = 8;  // magic and version
    auto text_end = [&](uint64_t from) -> uint64_t {
        for (uint64_t i = from; i < size && i < from + 256; ++i) {
            if (data[i] == 0) return i;
        }
        return 0;
    };
    bool sawTiles = false;
    while (at < size) {
        if (data[at] == 0) return !tiled || sawTiles;  // the end of the header
        const uint64_t nameEnd = text_end(at);
        if (nameEnd == 0) return false;
        const uint64_t typeEnd = text_end(nameEnd + 1);
        if (typeEnd == 0 || typeEnd + 5 > size) return false;
        uint32_t valueSize;
        std::memcpy(&valueSize, data + typeEnd + 1, 4);
        const uint64_t value = typeEnd + 5;
        if (valueSize > size - value) return false;
        const char* name = reinterpret_cast<const char*>(data + at);
        const uint8_t* bytes = data + value;
        if (std::strcmp(name, "tiles") == 0) {
            // Two sizes and a mode byte: one level, mip-map or rip-map levels,
            // rounded down or up.
            if (valueSize != 9 || (bytes[8] & 0x0F) > 2 || (bytes[8] >> 4) > 1) return false;
            sawTiles = true;
        } else if (std::strcmp(name, "type") == 0) {
            const std::string_view type(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), valueSize));
            if (type != (tiled ? "tiledimage" : "scanlineimage")) return false;
        } else if (std::strcmp(name, "compression") == 0) {
            if (valueSize != 1 || bytes[0] > TINYEXR_COMPRESSIONTYPE_PIZ) return false;
        } else if (std::strcmp(name, "channels") == 0) {
            // Each channel: its name, then pixel type, linear flag, 3 reserved
            // bytes and two samplings, 16 bytes.
            uint64_t c = value;
            const uint64_t end = value + valueSize;
            while (c < end && data[c] != 0) {
                uint64_t n = c;
                while (n < end && data[n] != 0) ++n;
                if (n + 17 > end) return false;
                uint32_t pixelType;
                std::memcpy(&pixelType, data + n + 1, 4);
                if (pixelType > TINYEXR_PIXELTYPE_FLOAT) return false;
                c = n + 17;
            }
        }
        at = value + valueSize;
    }
    return false;
}

// What TinyEXR asserts on once the header is parsed: tile descriptions and
// the size of the data window.
bool header_is_decodable(const EXRHeader& header) {
    const int64_t width = int64_t(header.data_window.max_x) - header.data_window.min_x + 1;
    const int64_t height = int64_t(header.data_window.max_y) - header.data_window.min_y + 1;
    if (width < 1 || height < 1 || width > kMaxExtent || height > kMaxExtent) return false;
    if (!header.tiled) return true;
    return header.tile_size_x > 0 && header.tile_size_y > 0 && header.tile_size_x <= int(kMaxExtent) &&
           header.tile_size_y <= int(kMaxExtent) && header.tile_level_mode >= 0 && header.tile_level_mode <= 2 &&
           header.tile_rounding_mode >= 0 && header.tile_rounding_mode <= 1;
}

// The decoder's planes may take this many times the record made of them
// (four half channels asked for as floats take two), or this much whatever
// the record, so that the decode's peak stays a few times its texture.
constexpr uint64_t kMaxPlaneRatio = 4;
constexpr uint64_t kPlaneAllowance = uint64_t(256) << 20;

// What the decoder allocates before it reads a chunk: planes of every
// channel of the file for the data window or, when tiled, a whole tile's
// planes for every tile of every level it decodes (a mip-map's levels, a
// rip-map's levels in both directions, each tile as large as the first
// level's however small its level), and its records of the tiles. The
// header is decodable. Saturates.
constexpr uint64_t kTileRecordBytes = 64;     // the tile, its offset and its plane table
constexpr uint64_t kPlaneRecordBytes = 24;    // one plane's pointer and allocation

uint32_t round_log2(uint32_t x, int roundingMode) {
    if (roundingMode == TINYEXR_TILE_ROUND_UP) return ceil_log2(x);
    return x < 2 ? 0u : uint32_t(std::bit_width(x)) - 1u;
}

uint64_t level_size(uint64_t size, uint32_t level, int roundingMode) {
    const uint64_t scaled = level < 63 ? size >> level : 0;
    const bool up = roundingMode == TINYEXR_TILE_ROUND_UP && level < 63 && (scaled << level) < size;
    return std::max<uint64_t>(scaled + (up ? 1 : 0), 1);
}

// Visits the levels of tiles the decoder makes, in the order of the file's
// tile table: visit(level x, level y, tiles across, tiles down).
template <typename Visit>
void for_each_tile_level(const EXRHeader& header, uint64_t width, uint64_t height, Visit&& visit) {
    const uint64_t tileW = uint64_t(header.tile_size_x), tileH = uint64_t(header.tile_size_y);
    const int rounding = header.tile_rounding_mode;
    const uint32_t mipLevels = round_log2(uint32_t(std::max(width, height)), rounding) + 1;
    const uint32_t xLevels = header.tile_level_mode == TINYEXR_TILE_RIPMAP_LEVELS ? round_log2(uint32_t(width), rounding) + 1
                             : header.tile_level_mode == TINYEXR_TILE_MIPMAP_LEVELS ? mipLevels
                                                                                   : 1;
    const uint32_t yLevels = header.tile_level_mode == TINYEXR_TILE_RIPMAP_LEVELS ? round_log2(uint32_t(height), rounding) + 1 : 1;
    auto tiles = [](uint64_t size, uint64_t tile) { return (size + tile - 1) / tile; };
    for (uint32_t ly = 0; ly < yLevels; ++ly) {
        for (uint32_t lx = 0; lx < xLevels; ++lx) {
            // A mip-map's levels shrink in both directions at once.
            const uint32_t levelY = header.tile_level_mode == TINYEXR_TILE_MIPMAP_LEVELS ? lx : ly;
            visit(lx, levelY, tiles(level_size(width, lx, rounding), tileW), tiles(level_size(height, levelY, rounding), tileH));
        }
    }
}

uint64_t decoder_plane_bytes(const EXRHeader& header, uint64_t width, uint64_t height) {
    uint64_t texelBytes = 0;
    for (int c = 0; c < header.num_channels; ++c) texelBytes += header.requested_pixel_types[c] == TINYEXR_PIXELTYPE_HALF ? 2 : 4;
    if (!header.tiled) return load_count_mul(load_count_mul(width, height), texelBytes);
    const uint64_t tileBytes = load_count_add(load_count_mul(load_count_mul(uint64_t(header.tile_size_x), uint64_t(header.tile_size_y)), texelBytes),
                                              kTileRecordBytes + kPlaneRecordBytes * uint64_t(header.num_channels));
    uint64_t count = 0;
    for_each_tile_level(header, width, height, [&](uint32_t, uint32_t, uint64_t across, uint64_t down) {
        count = load_count_add(count, load_count_mul(across, down));
    });
    return load_count_mul(count, tileBytes);
}

// The decoder trusts a tiled file's table: an entry of 0 sends it looking
// for the chunks with no bound on the file, and a chunk naming a tile at or
// past its level's edge gives an empty tile it stops the process on. Each
// entry must point inside the file at the chunk of its own tile, as OpenEXR
// requires of a tiled file. The header is decodable.
bool tile_table_names_its_tiles(const uint8_t* data, uint64_t size, const EXRHeader& header, uint64_t width, uint64_t height) {
    constexpr uint64_t kChunkHeaderBytes = 20;  // tile x, tile y, level x, level y, data size
    uint64_t at = uint64_t(header.header_len) + 8;  // the table follows the magic, version and header
    auto names_its_tile = [&](uint64_t x, uint64_t y, uint32_t lx, uint32_t ly) {
        if (at > size || size - at < 8) return false;
        uint64_t offset;
        std::memcpy(&offset, data + at, 8);
        at += 8;
        if (offset == 0 || offset > size || size - offset < kChunkHeaderBytes) return false;
        int32_t tile[4];
        std::memcpy(tile, data + offset, sizeof(tile));
        return tile[0] == int64_t(x) && tile[1] == int64_t(y) && tile[2] == int64_t(lx) && tile[3] == int64_t(ly);
    };
    bool named = true;
    for_each_tile_level(header, width, height, [&](uint32_t lx, uint32_t ly, uint64_t across, uint64_t down) {
        for (uint64_t y = 0; named && y < down; ++y) {
            for (uint64_t x = 0; named && x < across; ++x) named = names_its_tile(x, y, lx, ly);
        }
    });
    return named;
}

void log_tinyexr_error(const char* error) {
    VORN_LOG_ERROR(kTag, "Failed to parse EXR header: %s", error != nullptr ? error : "");
    if (error != nullptr) FreeEXRErrorMessage(error);
}

int find_channel(const EXRHeader& header, const char* name) {
    for (int i = 0; i < header.num_channels; ++i) {
        if (std::strcmp(header.channels[i].name, name) == 0) return i;
    }
    return -1;
}

// How the decoded planes become texels: channelBytes per channel in the
// record (2 or 4), and whether the planes hold floats of half channels (see
// load_exr), narrowed back to halves here.
struct PlaneLayout {
    uint32_t channelBytes;
    bool widened;
};

// Interleaves the R, G, B (and A) planes of a w × h region whose rows are
// `stride` texels apart into out at texel (x0, y0); texels are 8 or 16 bytes.
void interleave(uint8_t* out, uint32_t outWidth, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                uint32_t stride, unsigned char* const* planes, const int channels[4], PlaneLayout layout) {
    const uint32_t channelBytes = layout.channelBytes;
    const uint32_t planeBytes = layout.widened ? 4 : channelBytes;
    const uint32_t texelBytes = channelBytes * 4;
    // Rows are independent; a whole image is worth the threads, a tile rarely.
    const int64_t rows = h;
#pragma omp parallel for schedule(static) if (uint64_t(w) * h >= 65536)
    for (int64_t r = 0; r < rows; ++r) {
        const uint32_t y = uint32_t(r);
        uint8_t* row = out + (uint64_t(y0 + y) * outWidth + x0) * texelBytes;
        for (uint32_t x = 0; x < w; ++x) {
            const uint64_t source = (uint64_t(y) * stride + x) * planeBytes;
            uint8_t* texel = row + uint64_t(x) * texelBytes;
            for (uint32_t c = 0; c < 4; ++c) {
                uint8_t* target = texel + c * channelBytes;
                if (channels[c] >= 0 && layout.widened) {
                    float value;
                    std::memcpy(&value, planes[channels[c]] + source, 4);
                    const uint16_t half = float_to_half(value);
                    std::memcpy(target, &half, 2);
                } else if (channels[c] >= 0) {
                    std::memcpy(target, planes[channels[c]] + source, channelBytes);
                } else if (channelBytes == 2) {
                    std::memcpy(target, &kHalfOne, 2);
                } else {
                    std::memcpy(target, &kFloatOne, 4);
                }
            }
        }
    }
}

// Level 0 of a tiled image: tiles sit on a grid of tile_size_x × tile_size_y
// cells, each buffer that large whatever part of it the image covers. Tile
// coordinates come from the file, so each tile is clipped to the image.
void assemble_tiles(const EXRHeader& header, const EXRImage& image, uint8_t* out, uint32_t width,
                    uint32_t height, const int channels[4], PlaneLayout layout) {
    if (header.tile_size_x <= 0 || header.tile_size_y <= 0) return;
    const uint64_t tileW = uint64_t(header.tile_size_x);
    const uint64_t tileH = uint64_t(header.tile_size_y);
    for (int t = 0; t < image.num_tiles; ++t) {
        const EXRTile& tile = image.tiles[t];
        if (tile.images == nullptr || tile.level_x != 0 || tile.level_y != 0) continue;
        if (tile.offset_x < 0 || tile.offset_y < 0 || tile.width <= 0 || tile.height <= 0) continue;
        const uint64_t x0 = uint64_t(tile.offset_x) * tileW;
        const uint64_t y0 = uint64_t(tile.offset_y) * tileH;
        if (x0 >= width || y0 >= height) continue;
        const uint32_t w = uint32_t(std::min({uint64_t(tile.width), tileW, width - x0}));
        const uint32_t h = uint32_t(std::min({uint64_t(tile.height), tileH, height - y0}));
        bool planesPresent = true;
        for (int c = 0; c < 4; ++c) planesPresent = planesPresent && (channels[c] < 0 || tile.images[channels[c]]);
        if (!planesPresent) continue;
        interleave(out, width, uint32_t(x0), uint32_t(y0), w, h, uint32_t(tileW), tile.images, channels, layout);
    }
}

// What the header says the image decodes to, once read and checked: where
// its R, G, B (and A) channels are, their one pixel type, the record's
// format and the data window's size.
struct ExrFront {
    int channels[4];
    int pixelType;
    EFormat format;
    uint32_t width;
    uint32_t height;
};

// Reads and checks the header into exr.header and front; Invalid Data when
// the file cannot become a texture, with the reason logged when report is
// set (not for an unreadable version header).
EAssetResult read_front(const uint8_t* data, uint64_t size, ExrState& exr, ExrFront& front, bool report) {
    if (data == nullptr || size == 0) return EAssetResult::InvalidData;
    EXRVersion version;
    if (ParseEXRVersionFromMemory(&version, data, size) != TINYEXR_SUCCESS) return EAssetResult::InvalidData;
    // Multi-part chunks carry part numbers the single-part reader would take
    // for pixel data.
    if (version.multipart || version.non_image) {
        if (report) VORN_LOG_WARNING(kTag, "EXR image is multi-part or deep, which is not supported.");
        return EAssetResult::InvalidData;
    }

    if (!attributes_are_readable(data, size, version.tiled != 0)) {
        if (report) log_tinyexr_error(nullptr);
        return EAssetResult::InvalidData;
    }
    const char* error = nullptr;
    if (ParseEXRHeaderFromMemory(&exr.header, &version, data, size, &error) != TINYEXR_SUCCESS) {
        if (report) log_tinyexr_error(error);
        else if (error != nullptr) FreeEXRErrorMessage(error);
        return EAssetResult::InvalidData;
    }
    if (!header_is_decodable(exr.header)) {
        if (report) log_tinyexr_error(nullptr);
        return EAssetResult::InvalidData;
    }

    int* channels = front.channels;
    channels[0] = find_channel(exr.header, "R");
    channels[1] = find_channel(exr.header, "G");
    channels[2] = find_channel(exr.header, "B");
    channels[3] = find_channel(exr.header, "A");
    if (channels[0] < 0 || channels[1] < 0 || channels[2] < 0) {
        if (report) VORN_LOG_WARNING(kTag, "EXR image is missing one of the required R, G, B channels.");
        return EAssetResult::InvalidData;
    }
    const int pixelType = exr.header.pixel_types[channels[0]];
    for (int c = 1; c < 4; ++c) {
        if (channels[c] >= 0 && exr.header.pixel_types[channels[c]] != pixelType) {
            if (report) VORN_LOG_WARNING(kTag, "EXR image channels are of different types.");
            return EAssetResult::InvalidData;
        }
    }
    // Checked before decoding: nothing else in the file is worth reading then.
    if (pixelType != TINYEXR_PIXELTYPE_HALF && pixelType != TINYEXR_PIXELTYPE_FLOAT) {
        if (report) VORN_LOG_WARNING(kTag, "EXR image channels are of unsupported type. %u", uint32_t(pixelType));
        return EAssetResult::InvalidData;
    }
    front.pixelType = pixelType;
    front.format = pixelType == TINYEXR_PIXELTYPE_HALF ? EFormat::RGBA16_Float : EFormat::RGBA32_Float;
    front.width = uint32_t(int64_t(exr.header.data_window.max_x) - exr.header.data_window.min_x + 1);
    front.height = uint32_t(int64_t(exr.header.data_window.max_y) - exr.header.data_window.min_y + 1);
    return EAssetResult::Success;
}

}  // namespace

bool read_exr_shape(const uint8_t* data, uint64_t size, TextureShape* shape) {
    ExrState exr;
    ExrFront front;
    if (read_front(data, size, exr, front, false) != EAssetResult::Success) return false;
    *shape = {front.format, ETextureType::Texture2D, front.width, front.height, 1, 1};
    return true;
}

uint64_t exr_decoder_bytes(const uint8_t* data, uint64_t size) {
    ExrState exr;
    ExrFront front;
    if (read_front(data, size, exr, front, false) != EAssetResult::Success) return 0;
    // The planes load_exr asks for: half channels as floats where it widens them.
    if (exr.header.compression_type == TINYEXR_COMPRESSIONTYPE_NONE && front.pixelType == TINYEXR_PIXELTYPE_HALF) {
        for (int c = 0; c < exr.header.num_channels; ++c) {
            if (exr.header.pixel_types[c] == TINYEXR_PIXELTYPE_HALF) exr.header.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
        }
    }
    return decoder_plane_bytes(exr.header, front.width, front.height);
}

EAssetResult load_exr(const uint8_t* data, uint64_t size, TextureAsset* out) {
    ExrState exr;
    ExrFront front;
    if (EAssetResult result = read_front(data, size, exr, front, true); result != EAssetResult::Success) return result;
    const int* channels = front.channels;
    const int pixelType = front.pixelType;
    const char* error = nullptr;

    // Uncompressed chunks are read where they lie in the file. The decoder
    // checks a chunk's length against the texels it takes from it on every
    // path but one, half channels asked for as halves, which reads on past a
    // short chunk and the file's end. Asked for as floats, half channels take
    // the checked path; they are narrowed back, exactly, when interleaved.
    const bool widened = exr.header.compression_type == TINYEXR_COMPRESSIONTYPE_NONE && pixelType == TINYEXR_PIXELTYPE_HALF;
    if (widened) {
        for (int c = 0; c < exr.header.num_channels; ++c) {
            if (exr.header.pixel_types[c] == TINYEXR_PIXELTYPE_HALF) exr.header.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
        }
    }

    // The decoder allocates the planes of every channel whole before it reads
    // a chunk, and does not check what it is given: an image wider or taller
    // than the engine makes textures, or that no record could hold, or whose
    // planes would outgrow one, is refused from its header, and so are planes
    // of many times the texture they make. A few hundred bytes of file, or a
    // few megabytes of honest compressed data, would otherwise ask for tens
    // of gigabytes.
    const EFormat format = front.format;
    const uint32_t windowWidth = front.width;
    const uint32_t windowHeight = front.height;
    const uint64_t recordBytes = texture_byte_size(format, ETextureType::Texture2D, windowWidth, windowHeight, 1, 1);
    const uint64_t planes = decoder_plane_bytes(exr.header, windowWidth, windowHeight);
    if (windowWidth > kMaxTextureExtent || windowHeight > kMaxTextureExtent || recordBytes == 0 || planes > kMaxTextureBytes) {
        VORN_LOG_WARNING(kTag, "EXR image of %u x %u texels is too large for a texture.", windowWidth, windowHeight);
        return EAssetResult::InvalidData;
    }
    if (planes > std::max(kMaxPlaneRatio * recordBytes, kPlaneAllowance)) {
        const int levels = exr.header.tiled ? exr.header.tile_level_mode : TINYEXR_TILE_ONE_LEVEL;
        if (levels == TINYEXR_TILE_ONE_LEVEL) {
            VORN_LOG_WARNING(kTag, "EXR image of %u x %u texels has too many channels (%d) to decode for a texture.",
                             windowWidth, windowHeight, exr.header.num_channels);
        } else {
            // Only level 0 is used, but the decoder makes every level, each
            // tile whole.
            VORN_LOG_WARNING(kTag, "EXR image of %u x %u texels has %s levels in %d x %d tiles, %llu bytes to decode for a texture.",
                             windowWidth, windowHeight, levels == TINYEXR_TILE_RIPMAP_LEVELS ? "rip-map" : "mip-map",
                             exr.header.tile_size_x, exr.header.tile_size_y, (unsigned long long)planes);
        }
        return EAssetResult::InvalidData;
    }

    if (exr.header.tiled && !tile_table_names_its_tiles(data, size, exr.header, windowWidth, windowHeight)) {
        VORN_LOG_WARNING(kTag, "EXR image's tile table does not point at its tiles.");
        return EAssetResult::InvalidData;
    }

    // A failed decode frees the image's channel planes only up to the image's
    // channel count, which TinyEXR sets last: set ahead, nothing is lost.
    exr.image.num_channels = exr.header.num_channels;
    if (LoadEXRImageFromMemory(&exr.image, &exr.header, data, size, &error) != TINYEXR_SUCCESS) {
        log_tinyexr_error(error);
        return EAssetResult::InvalidData;
    }
    exr.imageLoaded = true;

    const PlaneLayout layout = {pixelType == TINYEXR_PIXELTYPE_HALF ? 2u : 4u, widened};
    const bool tiled = exr.image.images == nullptr;
    if (exr.image.width <= 0 || exr.image.height <= 0 || (tiled && exr.image.tiles == nullptr)) {
        VORN_LOG_WARNING(kTag, "EXR image holds no pixels.");
        return EAssetResult::InvalidData;
    }
    const uint32_t width = uint32_t(exr.image.width);
    const uint32_t height = uint32_t(exr.image.height);
    const uint64_t byteCount = texture_byte_size(format, ETextureType::Texture2D, width, height, 1, 1);
    if (byteCount == 0) {
        VORN_LOG_WARNING(kTag, "EXR image of %u x %u texels is too large for a texture.", width, height);
        return EAssetResult::InvalidData;
    }
    out->mBytes.resize(uint32_t(byteCount));
    if (out->mBytes.mSize != byteCount) return EAssetResult::OutOfMemory;

    if (tiled) {
        assemble_tiles(exr.header, exr.image, out->mBytes.mData, width, height, channels, layout);
    } else {
        interleave(out->mBytes.mData, width, 0, 0, width, height, width, exr.image.images, channels, layout);
    }
    out->mFormat = format;
    out->mType = ETextureType::Texture2D;
    out->mWidth = width;
    out->mHeight = height;
    out->mDepth = 1;
    out->mMips = 1;
    return EAssetResult::Success;
}

}  // namespace vorn
