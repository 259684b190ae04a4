/*
 * Checks a crate file's table of contents against the file's size before OpenUSD reads it. The
 * bootstrap gives the table's offset, the table's first word gives its section count, and each
 * section's start and length must lie inside the file. Files that are not crates, or that cannot
 * be opened, pass.
 */
#include "importers/usd_crate_file.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "core/file_io.h"
#include "core/log.h"

namespace vorn::usd {

namespace {

// The bootstrap: "PXR-USDC", eight version bytes, then the table's offset.
constexpr uint64_t kBootstrapBytes = 24;
// A section: a 16-byte name, then its start and size as 64-bit integers.
constexpr uint64_t kSectionBytes = 32;

bool read_at(int descriptor, uint64_t offset, void* out, uint64_t size) {
    return ::pread(descriptor, out, size, off_t(offset)) == ssize_t(size);
}

// Bytes in little-endian order are assembled from the last byte down, so bytes 18 00 00 00 00 00
// 00 00 give 24.
uint64_t little_u64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

}  // namespace

bool usd_crate_sections_fit(const char* path) {
    int descriptor = -1;
    uint64_t size = 0;
    if (open_regular_file(path, &descriptor, &size) != EFileStatus::Ok) return true;
    uint8_t bootstrap[kBootstrapBytes];
    bool fits = true;
    uint64_t count = 0, table = 0;
    if (read_at(descriptor, 0, bootstrap, kBootstrapBytes) && std::memcmp(bootstrap, "PXR-USDC", 8) == 0) {
        table = little_u64(bootstrap + 16);
        uint8_t word[8];
        // The table must start after the bootstrap and leave room for its own 8-byte count.
        fits = table >= kBootstrapBytes && table <= size - 8 && read_at(descriptor, table, word, 8);
        count = fits ? little_u64(word) : 0;
        // The count is bounded by the bytes that follow it: a 1000-byte file with its table at 900
        // has room for (1000 - 900 - 8) / 32 = 2 sections, so a count of 3 is refused.
        fits = fits && count <= (size - table - 8) / kSectionBytes;
        for (uint64_t k = 0; fits && k < count; ++k) {
            uint8_t section[kSectionBytes];
            fits = read_at(descriptor, table + 8 + k * kSectionBytes, section, kSectionBytes);
            const uint64_t start = fits ? little_u64(section + 16) : 0, length = fits ? little_u64(section + 24) : 0;
            fits = fits && start <= size && length <= size - start;
        }
    }
    ::close(descriptor);
    if (!fits) {
        VORN_LOG_WARNING("USD Importer",
                         "USD file %s refused: its crate table of %llu sections at byte %llu lies past its %llu bytes.",
                         path, (unsigned long long)count, (unsigned long long)table, (unsigned long long)size);
    }
    return fits;
}

}  // namespace vorn::usd
