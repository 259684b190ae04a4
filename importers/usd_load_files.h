#pragma once
// The USD files one load has read. A scene may name one USD file many ways
// ("m.usd", "./m.usd", "a/../m.usd", a link to it, a hard link): each name
// is a mesh asset of its own, but the file is one, so it is read once per
// load and every later name takes what that read handed over (or is
// refused as it was), told apart by device and inode.

#include <cstdint>

#include "assets/load_budget.h"
#include "core/allocator.h"
#include "importers/usd_importer.h"

namespace vorn {

// What a reading process handed over, shared by every name of its file in
// a load and held by each read step's payload until the load step is done.
struct UsdReadBlock {
    Allocator* allocator;
    uint8_t* records;
    uint64_t size;
    uint32_t references;
};

// A new block holding records (taken over, from allocator), one reference;
// null (records freed) without memory for it.
UsdReadBlock* make_usd_read_block(Allocator* allocator, uint8_t* records, uint64_t size);
UsdReadBlock* retain_usd_read_block(UsdReadBlock* block);
void release_usd_read_block(UsdReadBlock* block);

// The file at path as the load has met it.
struct UsdLoadFile {
    bool identified = false;  // its device and inode are known
    bool read = false;        // the load has read it before (under firstName)
    UsdReadBlock* block = nullptr;  // what that read handed over; null when it failed
    const char* firstName = "";
};

// Looks path up among the files the load has read.
UsdLoadFile find_usd_load_file(LoadBudget& budget, const char* path);
// Notes what reading path gave (block null: it failed), a reference taken
// for the rest of the load.
void note_usd_load_file(LoadBudget& budget, const char* path, UsdReadBlock* block);

}  // namespace vorn
