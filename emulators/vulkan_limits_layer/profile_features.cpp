/*
 * Makes the features a device reports match a profile, and checks a device create-info against
 * that answer. One table lists each known feature structure with its type, size, the end of its
 * last VkBool32 member, its name and, for extension structures, its extension. A second table
 * lists single members that the 16-bit storage and float16 switches clear, in both the
 * core-version structure and the extension structure. hide_features walks a features chain and,
 * for each known structure, either zeroes every member when the profile hides the extension or
 * clears the listed members. unoffered_feature walks a create-info, re-queries each known
 * structure on its own through the supplied query, and names the first requested member the answer
 * lacks.
 */
#include "emulators/vulkan_limits_layer/profile_features.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace vorn::limits_layer {

namespace {

// Feature structures are a header followed by nothing but VkBool32 members;
// `end` is where the last member ends, short of the padding that rounds
// `size` up to the pointer's alignment (which is no member, and which a
// caller's structure leaves as it finds it).
struct FeatureStructure {
    // Matched against each chain item's sType by find_structure; every entry's type differs, so
    // the first match is the only one.
    VkStructureType type;
    // sizeof the structure, padding included; unoffered_feature allocates this many zeroed bytes
    // for its own query.
    size_t size;
    size_t end;
    // Printed before the member in the names unoffered_feature returns.
    const char* name;
    const char* extension;  // null for core structures
};

// Fills one FeatureStructure; `last` must be the structure's final VkBool32 member, since end is
// taken just past it. On a 64-bit build VkPhysicalDeviceRayQueryFeaturesKHR gives
// offsetof(rayQuery) 16 plus 4, so end is 20 while size is 24.
#define VORN_FEATURES(structure, type, last, extension) \
    {type, sizeof(structure), offsetof(structure, last) + sizeof(VkBool32), #structure, extension}

// Only structures listed here are hidden or compared; hide_in_structure and unoffered_feature both
// pass over any other sType in a chain. Every entry must keep the all-VkBool32 body, since
// members() and member_count() index it as an array.
constexpr FeatureStructure kFeatureStructures[] = {
    VORN_FEATURES(VkPhysicalDeviceFeatures2, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, features.inheritedQueries, nullptr),
    VORN_FEATURES(VkPhysicalDeviceVulkan11Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, shaderDrawParameters, nullptr),
    VORN_FEATURES(VkPhysicalDeviceVulkan12Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, subgroupBroadcastDynamicId,
                  nullptr),
    VORN_FEATURES(VkPhysicalDeviceVulkan13Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, maintenance4, nullptr),
    VORN_FEATURES(VkPhysicalDevice16BitStorageFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES, storageInputOutput16,
                  nullptr),
    VORN_FEATURES(VkPhysicalDeviceShaderFloat16Int8Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES, shaderInt8,
                  nullptr),
    VORN_FEATURES(VkPhysicalDeviceExtendedDynamicStateFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT,
                  extendedDynamicState, VK_EXT_EXTENDED_DYNAMIC_STATE_EXTENSION_NAME),
    VORN_FEATURES(VkPhysicalDeviceExtendedDynamicState2FeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_2_FEATURES_EXT,
                  extendedDynamicState2PatchControlPoints, VK_EXT_EXTENDED_DYNAMIC_STATE_2_EXTENSION_NAME),
    VORN_FEATURES(VkPhysicalDeviceExtendedDynamicState3FeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT,
                  extendedDynamicState3ShadingRateImageEnable, VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME),
    VORN_FEATURES(VkPhysicalDeviceComputeShaderDerivativesFeaturesKHR, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_KHR,
                  computeDerivativeGroupLinear, VK_KHR_COMPUTE_SHADER_DERIVATIVES_EXTENSION_NAME),
    VORN_FEATURES(VkPhysicalDeviceAccelerationStructureFeaturesKHR, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR,
                  descriptorBindingAccelerationStructureUpdateAfterBind, VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME),
    VORN_FEATURES(VkPhysicalDeviceRayQueryFeaturesKHR, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR, rayQuery,
                  VK_KHR_RAY_QUERY_EXTENSION_NAME),
    VORN_FEATURES(VkPhysicalDeviceRayTracingPipelineFeaturesKHR, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR,
                  rayTraversalPrimitiveCulling, VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME),
    VORN_FEATURES(VkPhysicalDeviceCustomBorderColorFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT,
                  customBorderColorWithoutFormat, VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME),
};
#undef VORN_FEATURES

// Linear search over the table; null means the structure is not one the layer knows.
const FeatureStructure* find_structure(VkStructureType type) {
    for (const FeatureStructure& entry : kFeatureStructures)
        if (entry.type == type) return &entry;
    return nullptr;
}

// Covers sType plus pNext with alignment padding; in every listed structure the first VkBool32
// member starts here, at 16 bytes on a 64-bit build.
constexpr size_t kHeader = sizeof(VkBaseOutStructure);

// Views the body after the header as a VkBool32 array; index i lies at byte kHeader + 4 * i, which
// member_name turns back into an offset.
VkBool32* members(void* structure) { return reinterpret_cast<VkBool32*>(static_cast<char*>(structure) + kHeader); }
const VkBool32* members(const void* structure) {
    return reinterpret_cast<const VkBool32*>(static_cast<const char*>(structure) + kHeader);
}
// Counts the members up to end, padding excluded: for the ray query structure (20 - 16) / 4 = 1.
size_t member_count(const FeatureStructure& entry) { return (entry.end - kHeader) / sizeof(VkBool32); }

// The features the profiles hide one by one, by structure and member.
enum class EHiddenBy { Storage16Bit, Float16 };

// One member that a profile switch clears, found by its byte offset within the structure of
// `type`.
struct HiddenFeature {
    VkStructureType type;
    // Holds offsetof the member, so the write in hide_in_structure and the lookup in member_name
    // both work in byte offsets.
    size_t offset;
    const char* name;
    EHiddenBy by;
};

// Each promoted member appears once per structure that reports it, so the core-version structure
// and the extension structure are cleared alike.
#define VORN_HIDDEN(structure, type, member, by) {type, offsetof(structure, member), #member, by}
const HiddenFeature kHiddenFeatures[] = {
    VORN_HIDDEN(VkPhysicalDeviceVulkan11Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, storageBuffer16BitAccess, EHiddenBy::Storage16Bit),
    VORN_HIDDEN(VkPhysicalDeviceVulkan11Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, uniformAndStorageBuffer16BitAccess, EHiddenBy::Storage16Bit),
    VORN_HIDDEN(VkPhysicalDeviceVulkan11Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, storagePushConstant16, EHiddenBy::Storage16Bit),
    VORN_HIDDEN(VkPhysicalDeviceVulkan11Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, storageInputOutput16, EHiddenBy::Storage16Bit),
    VORN_HIDDEN(VkPhysicalDevice16BitStorageFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES, storageBuffer16BitAccess, EHiddenBy::Storage16Bit),
    VORN_HIDDEN(VkPhysicalDevice16BitStorageFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES, uniformAndStorageBuffer16BitAccess, EHiddenBy::Storage16Bit),
    VORN_HIDDEN(VkPhysicalDevice16BitStorageFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES, storagePushConstant16, EHiddenBy::Storage16Bit),
    VORN_HIDDEN(VkPhysicalDevice16BitStorageFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES, storageInputOutput16, EHiddenBy::Storage16Bit),
    VORN_HIDDEN(VkPhysicalDeviceVulkan12Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, shaderFloat16, EHiddenBy::Float16),
    VORN_HIDDEN(VkPhysicalDeviceShaderFloat16Int8Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES, shaderFloat16, EHiddenBy::Float16),
};
#undef VORN_HIDDEN

// Maps a reason to its profile switch: Storage16Bit reads no16BitStorage, and every other reason
// reads noFloat16.
bool hides(const DeviceProfile& profile, EHiddenBy by) {
    return by == EHiddenBy::Storage16Bit ? profile.no16BitStorage : profile.noFloat16;
}

// The header is never written, so pNext stays intact and the caller's walk goes on to the next
// item.
void hide_in_structure(const DeviceProfile& profile, VkBaseOutStructure* structure) {
    const FeatureStructure* entry = find_structure(structure->sType);
    if (entry == nullptr) return;
    // A hidden extension wipes the whole body up to end; the member table is not consulted,
    // because every member is already VK_FALSE.
    if (entry->extension != nullptr && profile.hides_extension(entry->extension)) {
        std::memset(members(structure), 0, entry->end - kHeader);
        return;
    }
    // Otherwise only listed members of this sType whose switch is on are cleared; a structure with
    // no listed member, such as VkPhysicalDeviceVulkan13Features, comes through unchanged.
    for (const HiddenFeature& feature : kHiddenFeatures) {
        if (feature.type == structure->sType && hides(profile, feature.by))
            *reinterpret_cast<VkBool32*>(reinterpret_cast<char*>(structure) + feature.offset) = VK_FALSE;
    }
}

// The member's name where the profiles name it, else its index.
std::string member_name(const FeatureStructure& entry, size_t index) {
    // Index i maps to offset kHeader + 4 * i; index 0 of VkPhysicalDevice16BitStorageFeatures
    // gives 16 on a 64-bit build, which names storageBuffer16BitAccess.
    for (const HiddenFeature& feature : kHiddenFeatures) {
        if (feature.type == entry.type && feature.offset == kHeader + index * sizeof(VkBool32))
            return std::string(entry.name) + "::" + feature.name;
    }
    // Members absent from the hidden table are reported by position, for example
    // "VkPhysicalDeviceVulkan13Features member 3".
    return std::string(entry.name) + " member " + std::to_string(index);
}

}  // namespace

// Each item of the chain is handled on its own, in chain order; a null chain does nothing.
void hide_features(const DeviceProfile& profile, VkPhysicalDeviceFeatures*, void* chain) {
    // No profile hides a core 1.0 feature yet; the parameter keeps the two
    // queries on one path.
    for (auto* item = static_cast<VkBaseOutStructure*>(chain); item != nullptr; item = item->pNext) hide_in_structure(profile, item);
}

// Core features are checked first, then the pNext items in order; the first missing member is
// returned and nothing after it is checked.
std::string unoffered_feature(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo& createInfo, FeatureQuery query) {
    // Each requested structure is compared with the answer to a query of the
    // same structure alone.
    auto compare = [&](const FeatureStructure& entry, const void* requested) -> std::string {
        // Zero-filled, so the query sees a null pNext and every member starts as VK_FALSE; a
        // member the query leaves unwritten counts as not offered.
        std::vector<unsigned char> offered(entry.size, 0);
        auto* header = reinterpret_cast<VkBaseOutStructure*>(offered.data());
        header->sType = entry.type;
        VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
        // VkPhysicalDeviceFeatures2 is passed to the query directly; any other structure hangs
        // alone off a fresh VkPhysicalDeviceFeatures2, so the answer covers just that structure.
        if (entry.type == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2) {
            query(physicalDevice, reinterpret_cast<VkPhysicalDeviceFeatures2*>(offered.data()));
        } else {
            features.pNext = header;
            query(physicalDevice, &features);
        }
        // Both sides are read as flat VkBool32 arrays of member_count entries, each starting after
        // its own header.
        const VkBool32* wanted = members(requested);
        const VkBool32* have = members(static_cast<const void*>(offered.data()));
        // Only members requested as VK_TRUE matter: wanted 1 with have 0 fails at that index,
        // while wanted 0 passes whatever the device offers.
        for (size_t i = 0; i < member_count(entry); ++i)
            if (wanted[i] == VK_TRUE && have[i] != VK_TRUE) return member_name(entry, i);
        return {};
    };
    if (createInfo.pEnabledFeatures != nullptr) {
        // Wraps the plain VkPhysicalDeviceFeatures in a VkPhysicalDeviceFeatures2, so it shares
        // the table entry and comparison of the chained form.
        VkPhysicalDeviceFeatures2 requested = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, nullptr, *createInfo.pEnabledFeatures};
        std::string missing = compare(*find_structure(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2), &requested);
        if (!missing.empty()) return missing;
    }
    // Structures missing from the table, including create-info extensions that carry no features,
    // are skipped.
    for (auto* item = static_cast<const VkBaseInStructure*>(createInfo.pNext); item != nullptr; item = item->pNext) {
        const FeatureStructure* entry = find_structure(item->sType);
        if (entry == nullptr) continue;
        std::string missing = compare(*entry, item);
        if (!missing.empty()) return missing;
    }
    return {};
}

}  // namespace vorn::limits_layer
