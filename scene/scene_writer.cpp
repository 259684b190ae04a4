/*
 * Turns a SceneAsset into scene-file JSON text, or refuses and writes nothing. write_scene first
 * rejects a scene in which any light's direction fails light_direction_usable. It then builds a
 * rapidjson document on the thread's linear allocator, in this order: "version", the root path,
 * then six record arrays. A SceneWriter turns each record into one object and resolves every
 * StringId through the StringCache. It remembers the first id the cache no longer holds, together
 * with the record kind and index that add_records is writing at that moment. After all arrays are
 * built, that remembered loss makes refuse_lost_text cancel the output; otherwise json_write_text
 * fills `out`.
 */
#include "scene/scene_writer.h"

#include <cstdio>

#include "core/linear_allocator_scope.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "scene/json_text.h"
#include "scene/scene_asset.h"
#include "scene/scene_enum_strings.h"

namespace vorn {

namespace {

// Tag for every log line this file writes.
constexpr const char* kTag = "SceneAsset";

// Reorders the quaternion into x, y, z, w, the order in which every "rotation" array in the file
// is written.
float4 as_float4(const quaternion& q) { return {q.x, q.y, q.z, q.w}; }

// Its lost-text state accumulates over every call, so a single writer must build the whole
// document for lost() to cover every record.
class SceneWriter {
public:
    explicit SceneWriter(JsonAllocator& allocator) : mAllocator(allocator) {}

    // Every text field passes through text_of, so an id the cache does not know is recorded under
    // this key before "" is written.
    void add_text(JsonValue& out, const char* key, uint64_t id) { json_add_string(out, key, text_of(id, key), mAllocator); }
    // What lost a text, as "instance 3 "name"", or null when none did.
    const char* lost(char* buffer, uint32_t size) const {
        // A null key means no text was lost, and write_scene goes on to write the document.
        if (mLostKey == nullptr) return nullptr;
        // A null record means a scene-level key: asset_root_path gives "\"asset_root_path\"",
        // while the name of instance 3 gives "instance 3 \"name\"". snprintf truncates the
        // description to fit `size`.
        if (mLostRecord == nullptr)
            std::snprintf(buffer, size, "\"%s\"", mLostKey);
        else
            std::snprintf(buffer, size, "%s %u \"%s\"", mLostRecord, mLostIndex, mLostKey);
        return buffer;
    }

    JsonValue object() { return JsonValue(rapidjson::kObjectType); }

    void add_array(JsonValue& parent, const char* name, JsonValue& array) { json_add_value(parent, name, array, mAllocator); }

    void push(JsonValue& array, JsonValue& value) { array.PushBack(value, mAllocator); }

    // Only the properties whose bit has() reports are written, so an override with no bits set
    // becomes {}.
    JsonValue material(const MaterialAsset& m) {
        JsonValue out = object();
        if (m.has(EMaterialProperty::Opacity))
            json_add_string(out, "opacity_type", opacity_type_to_string(uint16_t(m.opacity)), mAllocator);
        if (m.has(EMaterialProperty::Clipping)) json_add_bool(out, "cutoff", m.clipping == EMaterialClipping::On, mAllocator);
        if (m.has(EMaterialProperty::Sidedness))
            json_add_bool(out, "double_sided", m.sidedness == EMaterialSidedness::Double, mAllocator);
        if (m.has(EMaterialProperty::NormalMode))
            json_add_string(out, "normal_mode", normal_mode_to_string(uint16_t(m.normalMode)), mAllocator);
        // The albedo colour's w goes out as a separate "opacity" key, so this one bit produces two
        // keys.
        if (m.has(EMaterialProperty::AlbedoColor)) {
            json_add_float3(out, "albedo_color", m.albedoColor.xyz(), mAllocator);
            json_add_float(out, "opacity", m.albedoColor.w, mAllocator);
        }
        if (m.has(EMaterialProperty::Emission)) json_add_float3(out, "emission", m.emission, mAllocator);
        if (m.has(EMaterialProperty::PerceptualRoughness))
            json_add_float(out, "perceptual_roughness", m.perceptualRoughness, mAllocator);
        if (m.has(EMaterialProperty::Metalness)) json_add_float(out, "metalness", m.metalness, mAllocator);
        if (m.has(EMaterialProperty::CutOffValue)) json_add_float(out, "cutoff_value", m.cutOff, mAllocator);
        if (m.has(EMaterialProperty::Anisotropy)) json_add_float(out, "anisotropy", m.anisotropy, mAllocator);
        if (m.has(EMaterialProperty::UVScale)) json_add_float2(out, "uv_scale", m.uvScale, mAllocator);
        // The Features bit is not written: the reader restores it from "anisotropy".
        if (m.has(EMaterialProperty::AlbedoTexture)) add_text(out, "albedo_texture", m.albedoTexture);
        if (m.has(EMaterialProperty::NormalTexture)) add_text(out, "normal_texture", m.normalTexture);
        if (m.has(EMaterialProperty::ArmTexture)) add_text(out, "arm_texture", m.armTexture);
        if (m.has(EMaterialProperty::EmissionTexture))
            add_text(out, "emission_texture", m.emissionTexture);
        if (m.has(EMaterialProperty::Sampler)) add_text(out, "sampler", m.sampler);
        return out;
    }

    // The transform, flags and type are always written; the switch adds the keys of the chosen
    // type's member. Mesh and SubScene share the "uri" key.
    JsonValue instance(const InstanceAsset& instance) {
        JsonValue out = object();
        json_add_uint64(out, "uuid", instance.uuid, mAllocator);
        add_text(out, "name", instance.name);
        json_add_float3(out, "position", instance.position, mAllocator);
        json_add_float4(out, "rotation", as_float4(instance.rotation), mAllocator);
        json_add_float3(out, "scale", instance.scale, mAllocator);
        json_add_bool(out, "smooth", instance.smooth, mAllocator);
        json_add_bool(out, "convert_axis", instance.convertAxis, mAllocator);
        json_add_string(out, "instance_type", instance_type_to_string(uint32_t(instance.type)), mAllocator);
        switch (instance.type) {
            case EInstanceType::Primitive:
                json_add_string(out, "primitive_type", primitive_type_to_string(uint32_t(instance.primitive().type)), mAllocator);
                break;
            case EInstanceType::DynamicMesh:
                json_add_uint(out, "num_vertices", instance.dynamicMesh().numVertices, mAllocator);
                json_add_uint(out, "num_triangles", instance.dynamicMesh().numTriangles, mAllocator);
                // Written only when set, so a false value adds no key.
                if (instance.dynamicMesh().dynamicConnectivity) json_add_bool(out, "dynamic_connectivity", true, mAllocator);
                break;
            case EInstanceType::Mesh:
            case EInstanceType::SubScene:
                add_text(out, "uri", instance.mesh().uri);
                break;
            default:
                break;
        }
        // The override object is written even when it is empty.
        JsonValue overrideObject = material(instance.matOverride);
        json_add_value(out, "material_override", overrideObject, mAllocator);
        return out;
    }

    JsonValue camera(const CameraAsset& camera) {
        JsonValue out = object();
        json_add_uint64(out, "uuid", camera.uuid, mAllocator);
        json_add_float3(out, "position", camera.position, mAllocator);
        json_add_float4(out, "rotation", as_float4(camera.rotation), mAllocator);
        json_add_uint2(out, "resolution", camera.resolution, mAllocator);
        json_add_float(out, "near_plane", camera.nearPlane, mAllocator);
        json_add_float(out, "far_plane", camera.farPlane, mAllocator);
        json_add_uint(out, "spp", camera.spp, mAllocator);
        json_add_bool(out, "denoise", camera.denoise, mAllocator);
        json_add_string(out, "anti_aliasing", anti_aliasing_type_to_string(uint32_t(camera.antiAliasing)), mAllocator);
        // A zero id writes no key at all, where add_text would have written "".
        if (camera.cameraProfileURI != 0) add_text(out, "camera_profile", camera.cameraProfileURI);
        return out;
    }

    JsonValue light(const LightAsset& light) {
        JsonValue out = object();
        json_add_uint64(out, "uuid", light.uuid, mAllocator);
        json_add_float3(out, "color", light.color, mAllocator);
        json_add_float(out, "intensity", light.intensity, mAllocator);
        json_add_bool(out, "shadow", light.shadow, mAllocator);
        json_add_string(out, "unit", light_units_type_to_string(uint32_t(light.unit)), mAllocator);
        // The "type" string is written inside each case because each type writes a different set
        // of members.
        switch (light.type) {
            case ELightType::Directional:
                json_add_string(out, "type", "directional", mAllocator);
                json_add_float3(out, "direction", light.directional().direction, mAllocator);
                break;
            case ELightType::Point:
                json_add_string(out, "type", "point", mAllocator);
                json_add_float3(out, "position", light.point().position, mAllocator);
                json_add_float(out, "range", light.point().range, mAllocator);
                break;
            case ELightType::Spot:
                json_add_string(out, "type", "spot", mAllocator);
                json_add_float3(out, "position", light.spot().position, mAllocator);
                json_add_float3(out, "direction", light.spot().direction, mAllocator);
                json_add_float(out, "range", light.spot().range, mAllocator);
                json_add_float(out, "inner_cone_angle", light.spot().innerAngle, mAllocator);
                json_add_float(out, "outer_cone_angle", light.spot().outerAngle, mAllocator);
                break;
            case ELightType::Area:
                json_add_string(out, "type", "area", mAllocator);
                json_add_float3(out, "position", light.area().position, mAllocator);
                json_add_float4(out, "rotation", as_float4(light.area().rotation), mAllocator);
                json_add_float(out, "range", light.area().range, mAllocator);
                break;
            default:
                break;  // no type chosen: the reader skips such a light
        }
        return out;
    }

    JsonValue env_map(const EnvironmentMapAsset& envMap) {
        JsonValue out = object();
        json_add_uint64(out, "uuid", envMap.uuid, mAllocator);
        json_add_float(out, "rotation", envMap.rotation, mAllocator);
        json_add_float(out, "multiplier", envMap.multiplier, mAllocator);
        json_add_float3(out, "tint", envMap.tint, mAllocator);
        // The file has words for Off and Box only; any other value reads back as Off.
        const EEnvMapParallax parallax = envMap.parallax == EEnvMapParallax::Box ? EEnvMapParallax::Box : EEnvMapParallax::Off;
        // Narrowing to Box or Off first means only those two values ever index the name table.
        json_add_string(out, "parallax", kEnvMapParallaxNames[uint32_t(parallax)], mAllocator);
        // The box fields are written only for Box, the one parallax that uses them.
        if (parallax == EEnvMapParallax::Box) {
            json_add_float3(out, "parallax_box_extent", envMap.parallax_box_extent, mAllocator);
            json_add_float3(out, "parallax_box_capture_position", envMap.parallax_box_capture_origin, mAllocator);
            json_add_float3(out, "parallax_box_world_position", envMap.parallax_box_world_position, mAllocator);
        }
        // Written even for id 0, which text_of turns into "" without counting it as lost.
        add_text(out, "texture", envMap.texture);
        // A layout value past the name table writes no "layout" key instead of reading beyond the
        // table.
        if (uint32_t(envMap.layout) < std::size(kEnvMapLayoutNames))
            json_add_string(out, "layout", kEnvMapLayoutNames[uint32_t(envMap.layout)], mAllocator);
        return out;
    }

    JsonValue animation(const AnimationAsset& animation) {
        JsonValue out = object();
        json_add_uint64(out, "uuid", animation.uuid, mAllocator);
        json_add_uint64(out, "target_uuid", animation.targetUUID, mAllocator);
        if (animation.type == EAnimationType::Transform) json_add_string(out, "type", "transform", mAllocator);
        JsonValue frames(rapidjson::kArrayType);
        // Same reserve-then-Reserve pattern as add_records, here sized by the frame count.
        if (!mAllocator.reserve(json_array_bytes(animation.frameArray.size()))) return out;
        frames.Reserve(animation.frameArray.size(), mAllocator);
        for (const FrameAsset& frame : animation.frameArray) {
            JsonValue entry = object();
            json_add_float(entry, "time_stamp", frame.timeStamp, mAllocator);
            json_add_float3(entry, "position", frame.transform.position, mAllocator);
            json_add_float4(entry, "rotation", as_float4(frame.transform.rotation), mAllocator);
            push(frames, entry);
        }
        add_array(out, "frame_array", frames);
        return out;
    }

    JsonValue light_field(const LightFieldAsset& lightField) {
        JsonValue out = object();
        json_add_uint64(out, "uuid", lightField.uuid, mAllocator);
        // As with the layout, a type without a name in the table writes no "type" key.
        if (uint32_t(lightField.type) < std::size(kLightFieldTypeNames))
            json_add_string(out, "type", kLightFieldTypeNames[uint32_t(lightField.type)], mAllocator);
        add_text(out, "uri", lightField.uri);
        json_add_float3(out, "position", lightField.position, mAllocator);
        json_add_float4(out, "rotation", as_float4(lightField.rotation), mAllocator);
        json_add_float3(out, "scale", lightField.scale, mAllocator);
        json_add_float3(out, "tint", lightField.tint, mAllocator);
        return out;
    }

    // recordName names one record in a lost text's description.
    template <class Record>
    void add_records(JsonValue& root, const char* name, const char* recordName, const Vector<Record>& records,
                     JsonValue (SceneWriter::*write)(const Record&)) {
        // `write` selects the per-record member function, so one loop serves all six record kinds.
        JsonValue array(rapidjson::kArrayType);
        // Pushing within the reserved capacity allocates nothing more.
        if (!mAllocator.reserve(json_array_bytes(records.size()))) return;
        array.Reserve(records.size(), mAllocator);
        // text_of copies mRecord and mIndex on a loss, which is how a description can name "light
        // 2" and not just a key.
        mRecord = recordName;
        for (mIndex = 0; mIndex < records.size(); ++mIndex) {
            JsonValue entry = (this->*write)(records[mIndex]);
            push(array, entry);
        }
        // Cleared so that any text written after this array is described as a scene-level key.
        mRecord = nullptr;
        add_array(root, name, array);
    }

private:
    // The text of a StringId; "" for 0. An id the string cache does not hold
    // is a text interned into a cache since destroyed: writing it as "" would
    // lose it, so the first one is kept (lost()) and the scene not written.
    const char* text_of(uint64_t id, const char* key) {
        // Id 0 means "no text" and is never counted as lost.
        if (id == 0) return "";
        // When no StringCache instance exists, every nonzero id counts as lost.
        const char* text = StringCache::has_instance() ? StringCache::get_instance()->get(id) : nullptr;
        if (text != nullptr) return text;
        // Only the first loss is kept; later unknown ids still write "" but do not change the
        // report.
        if (mLostKey == nullptr) {
            mLostKey = key;
            mLostRecord = mRecord;
            mLostIndex = mIndex;
        }
        return "";
    }

    JsonAllocator& mAllocator;
    const char* mRecord = nullptr;  // the kind of record being written, null for the scene's own keys
    uint32_t mIndex = 0;
    const char* mLostKey = nullptr;
    const char* mLostRecord = nullptr;
    uint32_t mLostIndex = 0;
};

}  // namespace

// The message lives in a per-thread buffer that outlives this call. With where = "light 1 \"x\"",
// the log line reads "The record's light 1 "x" holds a text …; nothing was written."
void refuse_lost_text(PodArray<char>& out, const char* where) {
    thread_local char why[256];
    std::snprintf(why, sizeof why,
                  "%s holds a text the string cache does not know (one set before the cache was last shut down), which "
                  "would be written as \"\"",
                  where);
    VORN_LOG_ERROR(kTag, "The record's %s; nothing was written.", why);
    json_refuse_write(out, why);
}

// The order matters: the argument checks and the light check run before any scratch memory is
// touched, then the document is built, then lost text is checked, and only then is the text
// written.
void write_scene(const SceneAsset& scene, PodArray<char>& out, bool pretty, Allocator* overflow) {
    // On a failed assertion the function returns with `out` left untouched.
    if (!VORN_ASSERT_MSG(out.mAllocator != nullptr, "write_scene: the output array has no allocator.")) return;
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    if (!VORN_ASSERT_MSG(linear != nullptr, "write_scene: the calling thread has no linear allocator.")) return;
    // A light that points nowhere is one the reader leaves out.
    for (uint32_t i = 0; i < scene.lightArray.size(); ++i) {
        const float3* direction = light_direction_of(scene.lightArray[i]);
        if (direction != nullptr && !light_direction_usable(*direction)) {
            // Per-thread storage, so the message outlives this scope.
            thread_local char why[160];
            std::snprintf(why, sizeof why, "light %u has a direction of no length (%g, %g, %g), which would light nothing", i,
                          double(direction->x), double(direction->y), double(direction->z));
            VORN_LOG_ERROR(kTag, "The record's %s; nothing was written.", why);
            json_refuse_write(out, why);
            return;
        }
    }
    // Rewinds the linear allocator on return; the inner block destroys the document and its
    // scratch first.
    LinearAllocatorScope scope(linear);
    {
        // The document lives in linear memory, and whatever does not fit goes to the overflow
        // allocator, or to the system allocator when none is given.
        JsonScratch scratch(*linear, overflow != nullptr ? overflow : memory_globals::get_system_allocator());
        JsonAllocator& allocator = scratch.json();
        SceneWriter writer(allocator);
        JsonScratchDocument document(scratch);
        document.SetObject();
        // The writer always produces the format version it writes.
        json_add_uint(document, "version", 1, allocator);
        // Written while mRecord is still null, so losing the root path is reported as
        // "\"asset_root_path\"".
        writer.add_text(document, "asset_root_path", scene.rootFolder);
        // The arrays are added in this fixed order, which is the order their keys appear in the
        // file.
        writer.add_records(document, "instance_array", "instance", scene.instanceArray, &SceneWriter::instance);
        writer.add_records(document, "camera_array", "camera", scene.cameraArray, &SceneWriter::camera);
        writer.add_records(document, "light_array", "light", scene.lightArray, &SceneWriter::light);
        writer.add_records(document, "environment_map_array", "environment map", scene.envMapArray, &SceneWriter::env_map);
        writer.add_records(document, "animation_array", "animation", scene.animationArray, &SceneWriter::animation);
        writer.add_records(document, "light_field_array", "light field", scene.lightFieldArray, &SceneWriter::light_field);
        // Holds the record kind, an index and a key; a longer description is truncated by
        // snprintf.
        char where[96];
        // Checked only after every array has been built, so the report names the first loss in
        // file order and `out` receives nothing.
        if (const char* lost = writer.lost(where, sizeof where)) {
            refuse_lost_text(out, lost);
            return;
        }
        // Reached only when every text resolved; the scratch goes with the document so the writer
        // can allocate its buffer from it.
        json_write_text(document, pretty, scratch, out);
    }
}

}  // namespace vorn
