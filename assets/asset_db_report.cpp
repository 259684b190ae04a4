// The diagnostic dump of the whole table, children indented under their
// parents.

#include "assets/asset_db.h"
#include "assets/asset_key.h"
#include "assets/asset_names.h"
#include "assets/scratch_scope.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";
// Deep enough for any real dependency chain; the indent buffer is sized by it.
constexpr int32_t kMaxReportDepth = 64;

// Turns a status into its label for the dump. Empty prints as "Unloaded" here, while
// asset_status_name calls it "Empty"; a value outside the enum prints "Unknown".
const char* report_status_text(EAssetStatus status) {
    switch (status) {
        case EAssetStatus::Failed: return "Failed";
        case EAssetStatus::Empty: return "Unloaded";
        case EAssetStatus::Created: return "Created";
        case EAssetStatus::Loading: return "Loading";
        case EAssetStatus::Ready: return "Ready";
        case EAssetStatus::Complete: return "Complete";
    }
    return "Unknown";
}

}  // namespace

// Info is OR-ed into the level mask so the dump prints even when info logging is filtered out. The
// saved mask is restored only after the scratch scope closes and frees the roots array.
void AssetDB::report() {
    uint8_t savedMask = log_globals::get_level_mask();
    log_globals::set_level_mask(savedMask | uint8_t(ELogLevel::Info));
    {
        ScratchScope scratch(allocator());
        PodArray<AssetRef> roots(scratch.allocator);
        collect_roots(roots);
        VORN_LOG_INFO(kTag, "--- Asset DB Report ------------");
        for (AssetRef ref : roots) report_asset(ref, 0);
        VORN_LOG_INFO(kTag, "---------------------------------");
    }
    log_globals::set_level_mask(savedMask);
}

// Holds the refs of the ancestors of the line being printed. It starts empty, with length 0,
// whatever the starting depth.
void AssetDB::report_asset(AssetRef ref, int32_t depth) {
    AssetRef chain[kMaxReportDepth];
    report_tree(ref, depth, chain, 0);
}

// Clamps depth to 0..64 and indents three dashes per level plus one space, so depth 2 gives
// "------ ". At depth 64 that is 192 dashes, a space and a terminator, which fills all 194 bytes.
// Returns false for a ref with no entry, so the caller does not look for its children.
bool AssetDB::report_line(AssetRef ref, int32_t depth) {
    if (depth < 0) depth = 0;
    if (depth > kMaxReportDepth) depth = kMaxReportDepth;
    char indent[kMaxReportDepth * 3 + 2];
    uint32_t length = 0;
    for (int32_t i = 0; i < depth * 3; ++i) indent[length++] = '-';
    if (depth > 0) indent[length++] = ' ';
    indent[length] = '\0';

    const Entry* entry = find_entry(ref);
    if (entry == nullptr) {
        VORN_LOG_INFO(kTag, "%sINVALID ASSET REF: %llu", indent, (unsigned long long)ref);
        return false;
    }
    const AssetRecord& record = entry->record;
    VORN_LOG_INFO(kTag, "%s%s [%016llX] = %s, refcnt = %d, status = %s, size = %zu bytes", indent,
                  asset_kind_name(record.kind), (unsigned long long)ref, parse_asset_key(ref).name, entry->refCount,
                  report_status_text(record.status), size_t(record.data.mBuff.size));
    return true;
}

void AssetDB::report_tree(AssetRef ref, int32_t depth, AssetRef* chain, uint32_t chainLength) {
    if (!report_line(ref, depth)) return;
    const Vector<AssetRef>* children = find_scope_children(ref);
    // After 64 ancestors the asset's own line is still printed, but its children are not.
    if (children == nullptr || chainLength >= uint32_t(kMaxReportDepth)) return;
    chain[chainLength] = ref;
    for (AssetRef child : *children) {
        // Assets that load each other list each other: a child already on the
        // chain above gets its line but is not descended into again.
        bool onChain = false;
        // The bound i <= chainLength includes the ref just stored, so a child that lists its own
        // parent, or itself, is printed once and not followed.
        for (uint32_t i = 0; i <= chainLength; ++i) onChain = onChain || chain[i] == child;
        if (onChain) {
            report_line(child, depth + 1);
        } else {
            report_tree(child, depth + 1, chain, chainLength + 1);
        }
    }
}

}  // namespace vorn
