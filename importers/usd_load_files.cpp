/*
 * Keeps, for the length of one load, every USD file the load read, keyed by device and inode, with
 * the reference-counted block that read produced. The list is created on the first note and kept
 * by the load's budget. When the load ends, the budget's release drops each block's reference.
 * Lookups never create the list.
 */
#include "importers/usd_load_files.h"

#include <sys/stat.h>

#include <new>

#include "assets/asset_db.h"
#include "core/memory_globals.h"
#include "core/string.h"
#include "core/vector.h"

namespace vorn {

namespace {

// One file the load has read: block is null when the read failed, and name is the first path it
// was read under.
struct ReadFile {
    uint64_t device;
    uint64_t inode;
    UsdReadBlock* block;
    String name;
};

// The load's files, kept by the load's budget until the load ends.
struct LoadFiles {
    explicit LoadFiles(Allocator* allocator) : allocator(allocator), files(allocator) {}
    Allocator* allocator;
    Vector<ReadFile> files;
};

// The key the load keeps its USD files under.
constexpr char kLoadFilesKind = 0;

// Runs when the budget ends the load: each entry gives up its block reference, then the list is
// destroyed and freed through the allocator that made it.
void release_load_files(void* state) {
    auto* files = static_cast<LoadFiles*>(state);
    for (ReadFile& file : files->files) release_usd_read_block(file.block);
    Allocator* allocator = files->allocator;
    files->~LoadFiles();
    allocator->deallocate(files);
}

bool identify(const char* path, uint64_t& device, uint64_t& inode) {
    struct stat file;
    if (stat(path, &file) != 0) return false;
    device = uint64_t(file.st_dev);
    inode = uint64_t(file.st_ino);
    return true;
}

// The load's list is found by the address of kLoadFilesKind; with make false a missing list gives
// null, so a lookup never allocates.
LoadFiles* load_files(LoadBudget& budget, bool make) {
    if (auto* files = static_cast<LoadFiles*>(budget.kept(&kLoadFilesKind))) return files;
    if (!make) return nullptr;
    Allocator* allocator = memory_globals::get_system_allocator();
    void* memory = allocator->allocate(sizeof(LoadFiles), alignof(LoadFiles));
    if (memory == nullptr) return nullptr;
    auto* files = new (memory) LoadFiles(allocator);
    return budget.keep(&kLoadFilesKind, files, release_load_files) ? files : nullptr;
}

}  // namespace

// The block starts with one reference, the caller's.
UsdReadBlock* make_usd_read_block(Allocator* allocator, uint8_t* records, uint64_t size) {
    auto* block = static_cast<UsdReadBlock*>(allocator->allocate(sizeof(UsdReadBlock), alignof(UsdReadBlock)));
    if (block == nullptr) {
        if (records != nullptr) allocator->deallocate(records);
        return nullptr;
    }
    *block = {allocator, records, size, 1};
    return block;
}

UsdReadBlock* retain_usd_read_block(UsdReadBlock* block) {
    if (block != nullptr) ++block->references;
    return block;
}

void release_usd_read_block(UsdReadBlock* block) {
    // The block and its records are freed only when the last reference is released; a null block
    // is ignored.
    if (block == nullptr || --block->references > 0) return;
    Allocator* allocator = block->allocator;
    if (block->records != nullptr) allocator->deallocate(block->records);
    allocator->deallocate(block);
}

// A path that cannot be stat'ed comes back unidentified and unread; otherwise read is set only on
// a device and inode match.
UsdLoadFile find_usd_load_file(LoadBudget& budget, const char* path) {
    UsdLoadFile out;
    uint64_t device = 0, inode = 0;
    out.identified = identify(path, device, inode);
    LoadFiles* files = out.identified ? load_files(budget, false) : nullptr;
    if (files == nullptr) return out;
    for (const ReadFile& file : files->files) {
        if (file.device != device || file.inode != inode) continue;
        out.read = true;
        out.block = file.block;
        out.firstName = file.name.c_str();
        break;
    }
    return out;
}

void note_usd_load_file(LoadBudget& budget, const char* path, UsdReadBlock* block) {
    uint64_t device = 0, inode = 0;
    LoadFiles* files = identify(path, device, inode) ? load_files(budget, true) : nullptr;
    if (files == nullptr) return;
    const uint32_t count = files->files.size();
    files->files.push_back(ReadFile{device, inode, nullptr, String(files->allocator, path)});
    // The reference is taken only when the entry was appended, so a failed push_back leaves the
    // block's count as it was.
    if (files->files.size() == count + 1) files->files.back().block = retain_usd_read_block(block);
}

}  // namespace vorn
