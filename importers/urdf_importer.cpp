// URDF import: links become instances, joints carry them into place.
//
// The text is parsed in the model reader process (xml_flat.h): the engine
// hands it over, checks the flat tree that comes back and walks that.

#include "importers/urdf_importer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "assets/file_reader_request.h"
#include "core/axis_convention.h"
#include "core/hash_map.h"
#include "core/linear_allocator_scope.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/quaternion.h"
#include "core/string_cache.h"
#include "core/vector_math.h"
#include "importers/model_readers.h"
#include "importers/urdf_joint_forest.h"
#include "importers/xml_flat.h"
#include "scene/json_scratch.h"
#include "scene/scene_asset.h"

namespace vorn {

namespace {

constexpr const char* kTag = "URDF Importer";
// Links without a usable visual still carry joints; they are dropped at the end.
constexpr EInstanceType kPlaceholderType = EInstanceType(4);
constexpr int32_t kNoLink = -1;

thread_local char tLastError[256] = "";

struct UrdfJointLink {
    int32_t parent = kNoLink;
    float3 offset = {0.0f, 0.0f, 0.0f};
    quaternion rotation = {0.0f, 0.0f, 0.0f, 1.0f};
};

// Names and paths are interned; an empty text is no string at all.
uint64_t intern_text(const char* text) {
    if (text == nullptr || text[0] == '\0') return 0;
    return StringCache::get_instance()->intern(text, 0, 0, false);
}

const char* attribute(const XmlFlatNode& node, const char* name) {
    const XmlFlatAttributeView found = node.first_attribute(name);
    return found ? found.value() : nullptr;
}

// The file a filename attribute names (urdf_file_path), interned; false,
// with a warning naming the link, for a name holding a NUL.
bool file_attribute(const XmlFlatAttributeView& file, const char* what, const char* link, uint64_t* out) {
    std::string path;
    if (!urdf_file_path(file.value(), file.value_size(), path)) {
        VORN_LOG_WARNING(kTag, "Link %s names its %s \"%s\\u0000...\", which holds a NUL character and so names no file; the %s is left out.",
                         link, what, file.value(), what);
        return false;
    }
    *out = intern_text(path.c_str());
    return true;
}

class UrdfImport {
public:
    explicit UrdfImport(Allocator* scratch)
        : mInstances(scratch), mLinkIndex(scratch), mJoints(scratch), mForest(scratch) {}

    // False when a number could not be read or the scratch memory ran out;
    // tLastError then says which.
    bool read_links(const XmlFlatNode& robot);
    // False when a joint's origin holds a number past a float's range.
    bool read_joints(const XmlFlatNode& robot);
    // False, with tLastError set, when the scratch memory ran out.
    bool compose_chains();
    // False, with the scene untouched, when its instances cannot grow.
    bool append_visible_to(SceneAsset& scene) const;

private:
    enum class ELinkResult { Append, Drop, Fail };

    ELinkResult read_link(const XmlFlatNode& link, const char* name, InstanceAsset& instance);
    float3 vector_attribute(const char* text, float3 fallback, const char* what, const char* owner, const char* name);
    float4 colour_attribute(const char* text, const char* name);
    void read_origin(const XmlFlatNode& origin, const char* owner, const char* name, float3* position, quaternion* rotation);
    void report_malformed(const char* what, const char* text, const char* owner, const char* name, const float* values,
                          uint32_t count);
    bool finite_or_refuse(const float* values, uint32_t count, const char* what, const char* text, const char* owner,
                          const char* name);
    ELinkResult read_geometry(const XmlFlatNode& geometry, const char* name, InstanceAsset& instance);
    int32_t find_link(const char* name) const;
    bool closes_loop(int32_t parent, int32_t child);

    Vector<InstanceAsset> mInstances;
    HashMap<String, uint32_t> mLinkIndex;
    // Indexed by instance, so duplicate link names never push a link out of
    // the tables.
    Vector<UrdfJointLink> mJoints;
    UrdfJointForest mForest;  // the joints taken so far, for the loop check
    bool mReportedMalformed = false;   // one warning per file is enough
    // A vector held a number no float holds (past its range, "inf", "nan"):
    // a pose or size built from it would place nothing anywhere, so the file
    // cannot be read, as a radius that is no float cannot.
    bool mNotFinite = false;
};

// The first malformed vector of a file is reported, with the value it is
// read as (in the file's axes); one warning says enough.
void UrdfImport::report_malformed(const char* what, const char* text, const char* owner, const char* name, const float* values,
                                  uint32_t count) {
    if (mReportedMalformed) return;
    mReportedMalformed = true;
    char read[96];
    int used = 0;
    for (uint32_t i = 0; i < count && used >= 0 && size_t(used) < sizeof(read); ++i)
        used += std::snprintf(read + used, sizeof(read) - size_t(used), i == 0 ? "%g" : " %g", double(values[i]));
    VORN_LOG_WARNING(kTag, "%s %s has a malformed %s \"%.64s\"; it is read as %s.", owner, name, what, text, read);
}

// The first vector holding a number no float holds stops the file, saying
// which; tLastError keeps the reason.
bool UrdfImport::finite_or_refuse(const float* values, uint32_t count, const char* what, const char* text, const char* owner,
                                  const char* name) {
    for (uint32_t i = 0; i < count; ++i) {
        if (std::isfinite(values[i])) continue;
        if (!mNotFinite)
            std::snprintf(tLastError, sizeof(tLastError), "stof: the %s \"%.64s\" of %s %.64s holds a number past a float's range",
                          what, text, owner, name);
        mNotFinite = true;
        return false;
    }
    return true;
}

float3 UrdfImport::vector_attribute(const char* text, float3 fallback, const char* what, const char* owner, const char* name) {
    bool malformed = false;
    const float3 value = parse_float3(text, fallback, &malformed);
    const float read[3] = {value.x, value.y, value.z};
    if (!finite_or_refuse(read, 3, what, text, owner, name)) return fallback;
    if (malformed) report_malformed(what, text, owner, name, read, 3);
    return float3_z_up_to_y_up_a(value);
}

float4 UrdfImport::colour_attribute(const char* text, const char* name) {
    bool malformed = false;
    const float4 value = parse_float4(text, {1.0f, 1.0f, 1.0f, 1.0f}, &malformed);
    const float read[4] = {value.x, value.y, value.z, value.w};
    if (!finite_or_refuse(read, 4, "rgba", text, "Link", name)) return {1.0f, 1.0f, 1.0f, 1.0f};
    if (malformed) report_malformed("rgba", text, "Link", name, read, 4);
    return value;
}

// An `origin` element's xyz and rpy, each only when present.
void UrdfImport::read_origin(const XmlFlatNode& origin, const char* owner, const char* name, float3* position,
                             quaternion* rotation) {
    if (const char* xyz = attribute(origin, "xyz")) *position = vector_attribute(xyz, {0.0f, 0.0f, 0.0f}, "xyz", owner, name);
    if (const char* rpy = attribute(origin, "rpy"))
        *rotation = quaternion_from_euler(vector_attribute(rpy, {0.0f, 0.0f, 0.0f}, "rpy", owner, name));
}

// Link indices must never outgrow the tables they index, so every growth of
// the scratch tables is checked.
bool out_of_memory() {
    std::snprintf(tLastError, sizeof(tLastError), "out of memory");
    return false;
}

// A radius or length; false, with the reason kept, when it is not a float.
bool read_float(const char* text, const char* what, const char* link, float* out) {
    if (parse_leading_float(text, out)) return true;
    std::snprintf(tLastError, sizeof(tLastError), "stof: the %s \"%.64s\" of link %.64s is not a float", what, text, link);
    return false;
}

UrdfImport::ELinkResult UrdfImport::read_geometry(const XmlFlatNode& geometry, const char* name, InstanceAsset& instance) {
    if (const XmlFlatNode mesh = geometry.first_node("mesh")) {
        const XmlFlatAttributeView filename = mesh.first_attribute("filename");
        if (!filename) {
            VORN_LOG_WARNING(kTag, "Link %s has no mesh geometry.", name);
            return ELinkResult::Drop;
        }
        // The link stays in its joints' chain, drawing nothing.
        if (!file_attribute(filename, "mesh", name, &instance.mesh().uri)) {
            instance.type = kPlaceholderType;
            return ELinkResult::Append;
        }
        instance.type = EInstanceType::Mesh;
        if (const char* scale = attribute(mesh, "scale"))
            instance.scale = vector_attribute(scale, {1.0f, 1.0f, 1.0f}, "scale", "Link", name);
        return ELinkResult::Append;
    }
    if (const XmlFlatNode box = geometry.first_node("box")) {
        instance.type = EInstanceType::Primitive;
        instance.primitive().type = EPrimitiveType::Box;
        if (const char* size = attribute(box, "size"))
            instance.scale = vector_attribute(size, {1.0f, 1.0f, 1.0f}, "size", "Link", name);
        return ELinkResult::Append;
    }
    if (const XmlFlatNode sphere = geometry.first_node("sphere")) {
        instance.type = EInstanceType::Primitive;
        instance.primitive().type = EPrimitiveType::Sphere;
        float radius = 0.0f;
        if (const char* text = attribute(sphere, "radius")) {
            if (!read_float(text, "radius", name, &radius)) return ELinkResult::Fail;
            instance.scale = {radius, radius, radius};
        }
        return ELinkResult::Append;
    }
    if (const XmlFlatNode cylinder = geometry.first_node("cylinder")) {
        instance.type = EInstanceType::Primitive;
        instance.primitive().type = EPrimitiveType::Cylinder;
        float value = 0.0f;
        if (const char* length = attribute(cylinder, "length")) {
            if (!read_float(length, "length", name, &value)) return ELinkResult::Fail;
            instance.scale.y = 0.5f * value;
        }
        if (const char* radius = attribute(cylinder, "radius")) {
            if (!read_float(radius, "radius", name, &value)) return ELinkResult::Fail;
            instance.scale.x = value;
            instance.scale.z = value;
        }
        return ELinkResult::Append;
    }
    VORN_LOG_WARNING(kTag, "Link %s has an unsupported geometry.", name);
    return ELinkResult::Drop;
}

UrdfImport::ELinkResult UrdfImport::read_link(const XmlFlatNode& link, const char* name, InstanceAsset& instance) {
    instance.name = intern_text(name);
    const XmlFlatNode visual = link.first_node("visual");
    if (!visual) {
        instance.type = kPlaceholderType;
        return ELinkResult::Append;
    }
    if (const XmlFlatNode origin = visual.first_node("origin"))
        read_origin(origin, "Link", name, &instance.position, &instance.rotation);
    if (const XmlFlatNode material = visual.first_node("material")) {
        if (const XmlFlatNode color = material.first_node("color")) {
            if (const char* rgba = attribute(color, "rgba")) {
                instance.matOverride.albedoColor = colour_attribute(rgba, name);
                instance.matOverride.set(EMaterialProperty::AlbedoColor);
            } else {
                VORN_LOG_WARNING(kTag, "Link %s has a color without rgba; the color is ignored.", name);
            }
        }
        if (const XmlFlatNode texture = material.first_node("texture")) {
            if (const XmlFlatAttributeView filename = texture.first_attribute("filename")) {
                if (file_attribute(filename, "texture", name, &instance.matOverride.albedoTexture))
                    instance.matOverride.set(EMaterialProperty::AlbedoTexture);
            } else {
                VORN_LOG_WARNING(kTag, "Link %s has a texture without filename; the texture is ignored.", name);
            }
        }
    }
    const XmlFlatNode geometry = visual.first_node("geometry");
    if (!geometry) {
        instance.type = kPlaceholderType;
        instance.scale = {1.0f, 1.0f, 1.0f};
        return ELinkResult::Append;
    }
    return read_geometry(geometry, name, instance);
}

bool UrdfImport::read_links(const XmlFlatNode& robot) {
    for (XmlFlatNode link = robot.first_node("link"); link; link = link.next_sibling("link")) {
        const char* name = attribute(link, "name");
        if (name == nullptr) {
            VORN_LOG_WARNING(kTag, "A link without a name is skipped.");
            continue;
        }
        InstanceAsset instance;
        const ELinkResult result = read_link(link, name, instance);
        if (result == ELinkResult::Fail || mNotFinite) return false;
        if (result == ELinkResult::Drop) continue;
        if (mLinkIndex.contains(name))
            VORN_LOG_WARNING(kTag, "Link name %s is used more than once; joints refer to the last such link.", name);
        uint32_t* index = mLinkIndex.find_or_insert(name);
        if (index == nullptr) return out_of_memory();
        *index = mInstances.size();
        mInstances.push_back(instance);
        if (mInstances.size() != *index + 1) return out_of_memory();
    }
    const uint32_t count = mInstances.size();
    mJoints.resize(count);
    if (mJoints.size() != count || !mForest.init(count)) return out_of_memory();
    return true;
}

int32_t UrdfImport::find_link(const char* name) const {
    const uint32_t* index = mLinkIndex.find_value(name);
    return index != nullptr ? int32_t(*index) : kNoLink;
}

// Whether making `parent` the parent of `child` would close a loop: the
// parent's own chain, as the joints taken so far make it, already passes
// through the child.
bool UrdfImport::closes_loop(int32_t parent, int32_t child) {
    return mForest.on_chain(uint32_t(child), uint32_t(parent));
}

bool UrdfImport::read_joints(const XmlFlatNode& robot) {
    for (XmlFlatNode joint = robot.first_node("joint"); joint; joint = joint.next_sibling("joint")) {
        const char* name = attribute(joint, "name");
        if (name == nullptr) {
            VORN_LOG_WARNING(kTag, "A joint without a name is skipped.");
            continue;
        }
        const XmlFlatNode parentNode = joint.first_node("parent");
        const XmlFlatNode childNode = joint.first_node("child");
        if (!parentNode || !childNode) {
            VORN_LOG_WARNING(kTag, "Joint %s is missing parent, child or origin node", name);
            continue;
        }
        const char* parentName = attribute(parentNode, "link");
        const char* childName = attribute(childNode, "link");
        if (parentName == nullptr || childName == nullptr) {
            VORN_LOG_WARNING(kTag, "Joint %s has a parent or child without a link attribute; it is skipped.", name);
            continue;
        }
        const int32_t parent = find_link(parentName);
        const int32_t child = find_link(childName);
        if (parent == kNoLink || child == kNoLink) {
            VORN_LOG_WARNING(kTag, "Joint %s has invalid parent or child link.", name);
            continue;
        }
        if (closes_loop(parent, child)) {
            VORN_LOG_WARNING(kTag, "Joint %s would close a kinematic loop; it is skipped.", name);
            continue;
        }
        mForest.attach(uint32_t(child), uint32_t(parent));
        UrdfJointLink& record = mJoints[uint32_t(child)];
        record = UrdfJointLink{};
        record.parent = parent;
        // A joint without an origin puts its child at the parent's frame.
        if (const XmlFlatNode origin = joint.first_node("origin")) read_origin(origin, "Joint", name, &record.offset, &record.rotation);
        if (mNotFinite) return false;
    }
    return true;
}

// Carries each visual frame through its link's joint, then the parent's, up
// to the root. Each link's whole chain is composed once and shared by its
// children, so a long chain costs one step per link. Scale is not composed.
bool UrdfImport::compose_chains() {
    struct Frame {
        float3 offset;
        quaternion rotation;
    };
    const uint32_t count = mInstances.size();
    Vector<Frame> chain(mInstances.allocator());
    Vector<uint8_t> composed(mInstances.allocator());
    Vector<uint32_t> pending(mInstances.allocator());
    chain.resize(count);
    composed.resize(count);
    // Every chain fits in pending at its longest, so it never grows in the loop.
    pending.reserve(count);
    if (chain.size() != count || composed.size() != count || pending.capacity() < count) return out_of_memory();
    for (uint32_t i = 0; i < count; ++i) composed[i] = 0;
    for (uint32_t i = 0; i < count; ++i) {
        for (int32_t index = int32_t(i); index != kNoLink && !composed[uint32_t(index)]; index = mJoints[uint32_t(index)].parent)
            pending.push_back(uint32_t(index));
        // Rootmost first: each link's chain is its parent's chain after its own joint.
        while (pending.size() > 0) {
            const uint32_t link = pending[pending.size() - 1];
            pending.resize(pending.size() - 1);
            const UrdfJointLink& joint = mJoints[link];
            Frame& frame = chain[link];
            if (joint.parent == kNoLink) {
                frame = {joint.offset, joint.rotation};
            } else {
                const Frame& above = chain[uint32_t(joint.parent)];
                frame.offset = quaternion_rotate(joint.offset, above.rotation) + above.offset;
                frame.rotation = quaternion_mul(above.rotation, joint.rotation);
            }
            composed[link] = 1;
        }
        InstanceAsset& instance = mInstances[i];
        instance.position = quaternion_rotate(instance.position, chain[i].rotation) + chain[i].offset;
        instance.rotation = quaternion_mul(chain[i].rotation, instance.rotation);
    }
    return true;
}

bool UrdfImport::append_visible_to(SceneAsset& scene) const {
    uint32_t visible = 0;
    for (const InstanceAsset& instance : mInstances) visible += instance.type != kPlaceholderType ? 1 : 0;
    const uint32_t needed = scene.instanceArray.size() + visible;
    scene.instanceArray.reserve(std::max(10u, needed));
    if (scene.instanceArray.capacity() < needed) return out_of_memory();
    for (const InstanceAsset& instance : mInstances) {
        if (instance.type != kPlaceholderType) scene.instanceArray.push_back(instance);
    }
    return true;
}

bool import_robot(const XmlFlatTree& tree, Allocator* scratch, const char* rootFolder, SceneAsset& scene) {
    const XmlFlatNode robot = tree.first_node("robot");
    if (!robot) {
        VORN_LOG_WARNING(kTag, "There is no \"robot\" root node in the urdf file.");
        return false;
    }
    if (const char* name = attribute(robot, "name")) VORN_LOG_INFO(kTag, "Importing the urdf model %s.", name);
    UrdfImport import(scratch);
    if (!import.read_links(robot)) {
        VORN_LOG_WARNING(kTag, "The urdf file could not be imported: %s", tLastError);
        return false;
    }
    if (!import.read_joints(robot) || !import.compose_chains() || !import.append_visible_to(scene)) {
        VORN_LOG_WARNING(kTag, "The urdf file could not be imported: %s", tLastError);
        return false;
    }
    scene.rootFolder = intern_text(rootFolder);
    return true;
}

bool fail(const char* message) {
    std::snprintf(tLastError, sizeof(tLastError), "%s", message);
    VORN_LOG_WARNING(kTag, "The urdf file could not be imported: %s", tLastError);
    return false;
}

}  // namespace

const char* urdf_last_error() { return tLastError; }

void urdf_clear_last_error() { tLastError[0] = '\0'; }

bool parse_urdf_scene(const char* text, uint32_t length, const char* rootFolder, SceneAsset* scene, Allocator* overflow,
                      const char* name) {
    urdf_clear_last_error();
    if (!VORN_ASSERT(scene != nullptr) || !VORN_ASSERT(text != nullptr || length == 0)) return false;
    // The reader's tree lives on the process allocator: the scratch grows by
    // bumps only, and the tree is read once, whole.
    FileReaderResult tree(memory_globals::get_system_allocator());
    FileReaderJob job;
    job.program = &model_reader_program();
    job.programReader = uint32_t(EModelReader::Xml);
    job.bytes = reinterpret_cast<const uint8_t*>(text);
    job.size = length;
    job.name = name;
    const EAssetResult read = read_in_file_reader(job, tree);
    if (read == EAssetResult::OutOfMemory) return fail("out of memory");
    // The reader's own refusal (the parser's message, the nesting) or its
    // process's end, which read_in_file_reader has logged naming the file.
    if (read != EAssetResult::Success) return fail(file_reader_failure());
    return import_urdf_tree(tree.data(), tree.size(), rootFolder, scene, overflow, name);
}

bool import_urdf_tree(const uint8_t* tree, uint64_t size, const char* rootFolder, SceneAsset* scene, Allocator* overflow,
                      const char* name) {
    urdf_clear_last_error();
    if (!VORN_ASSERT(scene != nullptr)) return false;
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    if (!VORN_ASSERT_MSG(linear != nullptr, "import_urdf_tree: the calling thread has no linear allocator.")) return false;
    XmlFlatTree checked;
    if (!checked.init(tree, size)) {
        char message[200];
        std::snprintf(message, sizeof(message), "its reader handed back a malformed parse tree for %.120s",
                      name != nullptr ? name : "(in memory)");
        return fail(message);
    }
    LinearAllocatorScope scope(linear);
    // Overflow beyond the thread's scratch goes to the process allocator, so
    // a large file imports instead of failing.
    JsonScratch scratch(*linear, overflow != nullptr ? overflow : memory_globals::get_system_allocator());
    return import_robot(checked, &scratch, rootFolder, *scene);
}

}  // namespace vorn
