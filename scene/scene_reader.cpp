/*
 * Reads a JSON scene file into a SceneAsset. parse_scene parses the text with scratch memory,
 * checks the optional version and asset root, then hands six top-level arrays in a fixed order to
 * per-record parsers that append to or resize the scene's vectors. Entries that are not objects or
 * name no usable type are skipped, mistyped members leave their field untouched, and many mistakes
 * are logged as warnings rather than failing the read. Names and paths become StringCache ids, so
 * the cache must exist before parsing; scene_from_json wraps one parse in a scope on the calling
 * thread's linear allocator.
 */
#include "scene/scene_reader.h"

#include <cstring>

#include "core/linear_allocator_scope.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "scene/json_text.h"
#include "scene/scene_asset.h"
#include "scene/scene_enum_strings.h"

namespace vorn {

namespace {

// Tags handed to the log macros; which one a message uses varies by call site.
constexpr const char* kTagAsset = "SceneAsset";
constexpr const char* kTagImporter = "SceneAssetImporter";
constexpr const char* kTagParser = "SceneAssetParser:";
constexpr const char* kTagSceneParser = "SceneParser";

// ---- values -----------------------------------------------------------------

// Interns a path or name; the empty string stores 0.
uint64_t intern(const JsonStringView& text) {
    if (text.length == 0) return 0;
    return StringCache::get_instance()->intern(text.text, text.length, 0, false);
}

// A string member into a StringId field; false (field untouched) otherwise.
bool read_string_id(const JsonValue& object, const char* name, uint64_t* out) {
    JsonStringView text;
    // Absent and non-string members both come back false here, so the field keeps its earlier
    // value.
    if (!json_read_string(object, name, &text)) return false;
    *out = intern(text);
    return true;
}

// How a path member was read.
enum class EPathMember { Absent, Read, Refused };

// A path member (a file the scene names, or a sampler's description) into a
// StringId field; the field is untouched unless it was read. A path holding
// a NUL would name another file than the one written (the file calls stop at
// the NUL: "m.obj\u0000../../x" opens m.obj), so it is refused, as the
// SDK's path arguments are, with a warning naming the member.
EPathMember read_path_id(const JsonValue& object, const char* name, uint64_t* out) {
    // Absence and wrong kind are tested first, so a non-string member reports Absent, never
    // Refused.
    const JsonValue* value = json_find_member(object, name);
    if (value == nullptr || !value->IsString()) return EPathMember::Absent;
    if (json_string_holds_nul(object, name)) {
        VORN_LOG_WARNING(kTagParser, "The %s \"%s\\u0000...\" holds a NUL character, so it names no file; it is not read.", name,
                         value->GetString());
        return EPathMember::Refused;
    }
    *out = intern({value->GetStringLength(), value->GetString()});
    return EPathMember::Read;
}

bool read_path(const JsonValue& object, const char* name, uint64_t* out) {
    // Absent and refused alike give false, for callers that only mark a property when it was read.
    return read_path_id(object, name, out) == EPathMember::Read;
}

// Index of a string member's text in a value-string table; -1 when the text
// names no entry; -2 when the member is absent or not a string.
template <uint32_t N>
int32_t read_enum(const JsonValue& object, const char* name, const char* const (&names)[N]) {
    JsonStringView text;
    // -2 covers both absence and a non-string value such as a number.
    if (!json_read_string(object, name, &text)) return -2;
    // Example: "box" against kPrimitiveTypeNames gives 4; "Box" or "box " gives -1, since matching
    // is exact in length and bytes.
    return find_enum_name(names, text.text, text.length);
}

// Compares a JSON value with an expected string: a value that is not a string
// never matches.
bool value_is(const JsonValue& value, const char* text) {
    // The length test comes first, so memcmp never reads past either string, and "flip" does not
    // match "flipped".
    return value.IsString() && value.GetStringLength() == std::strlen(text) &&
           std::memcmp(value.GetString(), text, value.GetStringLength()) == 0;
}

// What a "%s" in a message prints for a value: its text when it is a string,
// else a placeholder naming its kind.
const char* value_text(const JsonValue& value) {
    switch (value.GetType()) {
        // A string holding a NUL prints only up to it.
        case rapidjson::kStringType: return value.GetString();
        case rapidjson::kNullType: return "<null>";
        case rapidjson::kFalseType:
        case rapidjson::kTrueType: return "<bool>";
        case rapidjson::kObjectType: return "<object>";
        case rapidjson::kArrayType: return "<array>";
        case rapidjson::kNumberType: return "<number>";
    }
    // Reached only for a type outside the cases above.
    return "<unknown>";
}

// Numeric arrays whose length is right but that hold an element of the wrong
// kind are ignored like any mistyped member, with a warning so that the
// author learns why the value did not take.
void warn_if_bad_elements(const JsonValue& object, const char* name, uint32_t n, bool atLeast, bool unsignedInts) {
    const JsonValue* array = json_find_member(object, name);
    // Only arrays of the expected length are inspected: a wrong-length array is ignored without
    // this warning.
    if (array == nullptr || !array->IsArray()) return;
    // For colors atLeast is true, so a four-element color is checked on its first three elements
    // only.
    if (atLeast ? array->Size() < n : array->Size() != n) return;
    for (uint32_t i = 0; i < n; ++i) {
        const JsonValue& element = (*array)[i];
        // With unsignedInts, -1 or 1.5 in a uint2 both count as the wrong kind; at most one
        // warning is logged per member.
        if (unsignedInts ? !element.IsUint() : !element.IsNumber()) {
            VORN_LOG_WARNING(kTagImporter, "%s field holds an element of the wrong kind.", name);
            return;
        }
    }
}

bool read_float2(const JsonValue& object, const char* name, float2* out) {
    // The check runs only after a failed read, so a valid value never triggers the element
    // warning.
    if (json_read_float2(object, name, out)) return true;
    warn_if_bad_elements(object, name, 2, false, false);
    return false;
}

bool read_float3(const JsonValue& object, const char* name, float3* out) {
    if (json_read_float3(object, name, out)) return true;
    warn_if_bad_elements(object, name, 3, false, false);
    return false;
}

bool read_quaternion(const JsonValue& object, const char* name, quaternion* out) {
    if (json_read_quaternion(object, name, out)) return true;
    warn_if_bad_elements(object, name, 4, false, false);
    return false;
}

bool read_uint2(const JsonValue& object, const char* name, uint2* out) {
    if (json_read_uint2(object, name, out)) return true;
    warn_if_bad_elements(object, name, 2, false, true);
    return false;
}

bool read_color(const JsonValue& object, const char* name, float3* out) {
    if (json_read_color(object, name, out)) return true;
    warn_if_bad_elements(object, name, 3, true, false);
    return false;
}

// An array entry that is not an object is skipped.
bool check_entry(const JsonValue& entry, const char* arrayName, uint32_t index) {
    // Callers continue past false, so a non-object entry costs only its warning; arrays read in
    // place keep its slot unread.
    if (entry.IsObject()) return true;
    VORN_LOG_WARNING(kTagImporter, "%s entry %u was not an object.", arrayName, index);
    return false;
}

// Appends a default record; null when the array's allocator refused to grow it
// (the array has reported that), so a failed allocation never overwrites a
// record already read.
template <class T>
T* append(Vector<T>& array) {
    const uint32_t before = array.size();
    array.resize(before + 1);
    // Growth is detected by size, not by a return value: if resize leaves the size at before, the
    // caller drops the entry.
    return array.size() > before ? &array[before] : nullptr;
}

// Resizes an array that is read in place; the count of elements it could get.
template <class T>
uint32_t resize_for(Vector<T>& array, uint32_t count) {
    // The size becomes count, not old size plus count, so these arrays end with one slot per JSON
    // entry and any element kept from before is read over in place.
    array.resize(count);
    // Example: 10 entries with room for only 7 gives 7, and entries 7 to 9 are not read.
    return array.size() < count ? array.size() : count;
}

uint32_t count_objects(const JsonValue& array) {
    // Only objects are counted, since only they can become records, so reserve asks for no room
    // that would stay unused.
    uint32_t count = 0;
    for (const JsonValue& entry : array.GetArray()) count += entry.IsObject() ? 1 : 0;
    return count;
}

// ---- records ----------------------------------------------------------------

void parse_material_override(const JsonValue& object, MaterialAsset& material) {
    // Reset first so that only members present in this object mark their property as set.
    material = MaterialAsset{};
    int32_t index = read_enum(object, "opacity_type", kOpacityTypeNames);
    // Any string counts, even an unknown one: index 1 gives Transparent, 0 or -1 gives Opaque, so
    // "translucent" sets Opaque.
    if (index != -2) {
        material.opacity = index == 1 ? EMaterialOpacity::Transparent : EMaterialOpacity::Opaque;
        material.set(EMaterialProperty::Opacity);
    }
    bool flag;
    if (json_read_bool(object, "cutoff", &flag)) {
        material.clipping = flag ? EMaterialClipping::On : EMaterialClipping::Off;
        material.set(EMaterialProperty::Clipping);
    }
    if (json_read_bool(object, "double_sided", &flag)) {
        material.sidedness = flag ? EMaterialSidedness::Double : EMaterialSidedness::Single;
        material.set(EMaterialProperty::Sidedness);
    }
    index = read_enum(object, "normal_mode", kNormalModeNames);
    if (index != -2) {
        // An unknown string falls back to Flip; a known one is cast by index, so "none" gives
        // ENormalMode(2), which needs the enum to follow the table's order.
        material.normalMode = index < 0 ? ENormalMode::Flip : ENormalMode(index);
        material.set(EMaterialProperty::NormalMode);
    }
    // Called up front because the alpha reader has no warning wrapper; a valid array passes
    // without a message.
    warn_if_bad_elements(object, "albedo_color", 3, true, false);
    if (json_read_color_alpha(object, "albedo_color", "opacity", &material.albedoColor))
        material.set(EMaterialProperty::AlbedoColor);
    if (read_color(object, "emission", &material.emission)) material.set(EMaterialProperty::Emission);
    if (json_read_float(object, "perceptual_roughness", &material.perceptualRoughness))
        material.set(EMaterialProperty::PerceptualRoughness);
    if (json_read_float(object, "metalness", &material.metalness)) material.set(EMaterialProperty::Metalness);
    if (json_read_float(object, "cutoff_value", &material.cutOff)) material.set(EMaterialProperty::CutOffValue);
    if (json_read_float(object, "anisotropy", &material.anisotropy)) {
        // Features is assigned, not combined, so anisotropy is the only feature this reader can
        // turn on.
        material.features = EMaterialFeatures::Anisotropy;
        material.set(EMaterialProperty::Anisotropy);
        material.set(EMaterialProperty::Features);
    }
    if (read_float2(object, "uv_scale", &material.uvScale)) material.set(EMaterialProperty::UVScale);
    // A path refused for a NUL leaves its property unset, the same as an absent one.
    if (read_path(object, "albedo_texture", &material.albedoTexture)) material.set(EMaterialProperty::AlbedoTexture);
    if (read_path(object, "normal_texture", &material.normalTexture)) material.set(EMaterialProperty::NormalTexture);
    if (read_path(object, "arm_texture", &material.armTexture)) material.set(EMaterialProperty::ArmTexture);
    if (read_path(object, "emission_texture", &material.emissionTexture))
        material.set(EMaterialProperty::EmissionTexture);
    if (read_path(object, "sampler", &material.sampler)) material.set(EMaterialProperty::Sampler);
}

// Appends the instance an entry describes, or nothing when the entry names no
// usable type.
InstanceAsset* append_instance(const JsonValue& entry, SceneAsset& scene) {
    const int32_t type = read_enum(entry, "instance_type", kInstanceTypeNames);
    // Both absent (-2) and unknown (-1) types drop the entry without a warning of its own.
    if (type < 0) return nullptr;
    // The table index is cast straight to the enum, so kInstanceTypeNames must list values in enum
    // order.
    switch (EInstanceType(type)) {
        case EInstanceType::Primitive: {
            const int32_t primitive = read_enum(entry, "primitive_type", kPrimitiveTypeNames);
            if (primitive < 0) return nullptr;
            // Appended only after the type checks pass, so a rejected entry leaves no half-filled
            // record.
            InstanceAsset* instance = append(scene.instanceArray);
            if (instance == nullptr) return nullptr;
            instance->type = EInstanceType::Primitive;
            instance->primitive().type = EPrimitiveType(primitive);
            return instance;
        }
        case EInstanceType::Mesh:
        case EInstanceType::SubScene: {
            // Mesh and SubScene share the mesh() payload for their URI.
            uint64_t uri = 0;
            const EPathMember read = read_path_id(entry, "uri", &uri);
            // Refused paths were warned about in read_path_id, so only absence warns here.
            if (read == EPathMember::Refused) return nullptr;
            if (read == EPathMember::Absent) {
                VORN_LOG_WARNING(kTagParser, EInstanceType(type) == EInstanceType::Mesh
                                                 ? "Mesh instance provided without an URI."
                                                 : "SubScene instance provided without an URI.");
                return nullptr;
            }
            InstanceAsset* instance = append(scene.instanceArray);
            if (instance == nullptr) return nullptr;
            instance->type = EInstanceType(type);
            instance->mesh().uri = uri;
            return instance;
        }
        case EInstanceType::DynamicMesh: {
            InstanceAsset* instance = append(scene.instanceArray);
            if (instance == nullptr) return nullptr;
            instance->type = EInstanceType::DynamicMesh;
            json_read_uint(entry, "num_vertices", &instance->dynamicMesh().numVertices);
            json_read_uint(entry, "num_triangles", &instance->dynamicMesh().numTriangles);
            // Cleared first so an absent member yields false; the vertex and triangle counts keep
            // whatever append gave.
            instance->dynamicMesh().dynamicConnectivity = false;
            json_read_bool(entry, "dynamic_connectivity", &instance->dynamicMesh().dynamicConnectivity);
            return instance;
        }
    }
    return nullptr;
}

void parse_scene_instances(const JsonValue& array, SceneAsset& scene) {
    // Reserve once for every object entry so appends in the loop need not grow the array one by
    // one.
    scene.instanceArray.reserve(scene.instanceArray.size() + count_objects(array));
    for (uint32_t i = 0; i < array.Size(); ++i) {
        const JsonValue& entry = array[i];
        if (!check_entry(entry, "instance_array", i)) continue;
        InstanceAsset* instance = append_instance(entry, scene);
        if (instance == nullptr) continue;
        json_read_uint64(entry, "uuid", &instance->uuid);
        // Cleared before the read so that a missing name stores 0.
        instance->name = 0;
        read_string_id(entry, "name", &instance->name);
        read_float3(entry, "position", &instance->position);
        read_quaternion(entry, "rotation", &instance->rotation);
        read_float3(entry, "scale", &instance->scale);
        json_read_bool(entry, "smooth", &instance->smooth);
        json_read_bool(entry, "convert_axis", &instance->convertAxis);
        // The override is read only from an object; any other kind leaves matOverride as appended.
        if (const JsonValue* material = json_find_member(entry, "material_override")) {
            if (material->IsObject())
                parse_material_override(*material, instance->matOverride);
            else
                VORN_LOG_WARNING(kTagImporter, "material_override field was not an object.");
        }
    }
}

void parse_scene_cameras(const JsonValue& array, SceneAsset& scene) {
    scene.cameraArray.reserve(scene.cameraArray.size() + count_objects(array));
    for (uint32_t i = 0; i < array.Size(); ++i) {
        const JsonValue& entry = array[i];
        if (!check_entry(entry, "camera_array", i)) continue;
        CameraAsset* appended = append(scene.cameraArray);
        if (appended == nullptr) continue;
        CameraAsset& camera = *appended;
        json_read_uint64(entry, "uuid", &camera.uuid);
        read_float3(entry, "position", &camera.position);
        read_quaternion(entry, "rotation", &camera.rotation);
        json_read_float(entry, "near_plane", &camera.nearPlane);
        json_read_float(entry, "far_plane", &camera.farPlane);
        read_uint2(entry, "resolution", &camera.resolution);
        json_read_uint(entry, "spp", &camera.spp);
        json_read_bool(entry, "denoise", &camera.denoise);
        // Absent leaves the camera's value; an unknown string falls back to Off; "msaa_4x" is
        // index 4 and becomes EAntiAliasing(4).
        const int32_t antiAliasing = read_enum(entry, "anti_aliasing", kAntiAliasingNames);
        if (antiAliasing != -2) camera.antiAliasing = antiAliasing < 0 ? EAntiAliasing::Off : EAntiAliasing(antiAliasing);
        read_path(entry, "camera_profile", &camera.cameraProfileURI);
    }
}

void parse_scene_lights(const JsonValue& array, SceneAsset& scene) {
    for (uint32_t i = 0; i < array.Size(); ++i) {
        const JsonValue& entry = array[i];
        if (!check_entry(entry, "light_array", i)) continue;
        const int32_t type = read_enum(entry, "type", kLightTypeNames);
        // Only a missing or non-string type skips the entry; an unknown string (-1) still appends
        // a light and reaches the default case.
        if (type == -2) continue;
        LightAsset* appended = append(scene.lightArray);
        if (appended == nullptr) continue;
        LightAsset& light = *appended;
        // Switched as an int so that -1 can reach the default case.
        switch (type) {
            case int32_t(ELightType::Directional):
                light.type = ELightType::Directional;
                read_float3(entry, "direction", &light.directional().direction);
                break;
            case int32_t(ELightType::Point):
                light.type = ELightType::Point;
                read_float3(entry, "position", &light.point().position);
                json_read_float(entry, "range", &light.point().range);
                break;
            case int32_t(ELightType::Spot):
                light.type = ELightType::Spot;
                read_float3(entry, "position", &light.spot().position);
                read_float3(entry, "direction", &light.spot().direction);
                json_read_float(entry, "range", &light.spot().range);
                json_read_float(entry, "inner_cone_angle", &light.spot().innerAngle);
                json_read_float(entry, "outer_cone_angle", &light.spot().outerAngle);
                break;
            case int32_t(ELightType::Area):
                light.type = ELightType::Area;
                read_float3(entry, "position", &light.area().position);
                read_quaternion(entry, "rotation", &light.area().rotation);
                json_read_float(entry, "range", &light.area().range);
                break;
            default:
                break;  // a type the file vocabulary does not know: the light keeps type 4
        }
        // Members shared by all light types are read after the type-specific ones.
        json_read_uint64(entry, "uuid", &light.uuid);
        read_color(entry, "color", &light.color);
        json_read_float(entry, "intensity", &light.intensity);
        json_read_bool(entry, "shadow", &light.shadow);
        const int32_t unit = read_enum(entry, "unit", kLightUnitNames);
        // Unlike anti-aliasing, an unknown unit has no fallback: the light keeps its unit.
        if (unit >= 0) light.unit = ELightUnit(unit);
        // A light that points nowhere would light nothing, silently.
        const float3* direction = light_direction_of(light);
        if (direction != nullptr && !light_direction_usable(*direction)) {
            VORN_LOG_WARNING(kTagImporter, "light_array entry %u has a direction of no length (%g, %g, %g); the light is left out.",
                             i, double(direction->x), double(direction->y), double(direction->z));
            // The light being read is the last element, since append put it there, so shrinking by
            // one removes exactly it.
            scene.lightArray.resize(scene.lightArray.size() - 1);
        }
    }
}

void parse_env_maps(const JsonValue& array, SceneAsset& scene) {
    scene.envMapArray.reserve(scene.envMapArray.size() + count_objects(array));
    for (uint32_t i = 0; i < array.Size(); ++i) {
        const JsonValue& entry = array[i];
        if (!check_entry(entry, "environment_map_array", i)) continue;
        EnvironmentMapAsset* appended = append(scene.envMapArray);
        if (appended == nullptr) continue;
        EnvironmentMapAsset& envMap = *appended;
        json_read_uint64(entry, "uuid", &envMap.uuid);
        json_read_float(entry, "rotation", &envMap.rotation);
        json_read_float(entry, "multiplier", &envMap.multiplier);
        read_float3(entry, "tint", &envMap.tint);
        // Off unless the member says "box"; "none" keeps Off silently and any other value, string
        // or not, warns.
        envMap.parallax = EEnvMapParallax::Off;
        if (const JsonValue* parallax = json_find_member(entry, "parallax")) {
            // The box members are read only when parallax is "box".
            if (value_is(*parallax, kEnvMapParallaxNames[uint32_t(EEnvMapParallax::Box)])) {
                envMap.parallax = EEnvMapParallax::Box;
                read_float3(entry, "parallax_box_extent", &envMap.parallax_box_extent);
                read_float3(entry, "parallax_box_capture_position", &envMap.parallax_box_capture_origin);
                read_float3(entry, "parallax_box_world_position", &envMap.parallax_box_world_position);
            } else if (!value_is(*parallax, kEnvMapParallaxNames[uint32_t(EEnvMapParallax::Off)])) {
                VORN_LOG_WARNING(kTagSceneParser, "parse_env_maps: Unkown environment map type %s", value_text(*parallax));
            }
        }
        envMap.texture = 0;
        // An absent texture keeps 0 and the entry; a refused one removes the map just appended,
        // which is the last element.
        if (read_path_id(entry, "texture", &envMap.texture) == EPathMember::Refused) {
            scene.envMapArray.resize(scene.envMapArray.size() - 1);
            continue;
        }
        if (const JsonValue* layout = json_find_member(entry, "layout")) {
            bool known = false;
            // Stops at the first match; a layout that matches none, or is not a string, warns and
            // leaves the layout untouched.
            for (uint32_t value = 0; value < std::size(kEnvMapLayoutNames) && !known; ++value) {
                if (value_is(*layout, kEnvMapLayoutNames[value])) {
                    envMap.layout = EEnvMapLayout(value);
                    known = true;
                }
            }
            if (!known) VORN_LOG_WARNING(kTagSceneParser, "parse_env_maps: Unkown environment map layout %s", value_text(*layout));
        }
    }
}

void parse_frames(const JsonValue& array, AnimationAsset& animation) {
    // Frames are read in place at the same index as their JSON entry.
    const uint32_t count = resize_for(animation.frameArray, array.Size());
    for (uint32_t i = 0; i < count; ++i) {
        const JsonValue& entry = array[i];
        if (!check_entry(entry, "animation frame_array", i)) continue;
        FrameAsset& frame = animation.frameArray[i];
        json_read_float(entry, "time_stamp", &frame.timeStamp);
        read_float3(entry, "position", &frame.transform.position);
        read_quaternion(entry, "rotation", &frame.transform.rotation);
    }
}

void parse_scene_animation(const JsonValue& array, SceneAsset& scene) {
    const uint32_t count = resize_for(scene.animationArray, array.Size());
    for (uint32_t i = 0; i < count; ++i) {
        const JsonValue& entry = array[i];
        if (!check_entry(entry, "animation_array", i)) continue;
        AnimationAsset& animation = scene.animationArray[i];
        json_read_uint64(entry, "uuid", &animation.uuid);
        json_read_uint64(entry, "target_uuid", &animation.targetUUID);
        // "transform" is the only known type; any other value warns and leaves the type as it was.
        if (const JsonValue* type = json_find_member(entry, "type")) {
            if (value_is(*type, kAnimationTypeNames[0]))
                animation.type = EAnimationType::Transform;
            else
                VORN_LOG_WARNING(kTagSceneParser, "parse_scene_animation: Unkown animation type %s", value_text(*type));
        }
        if (const JsonValue* frames = json_find_member(entry, "frame_array")) {
            // frame_array is optional; a non-array warns and leaves the frames untouched.
            if (frames->IsArray())
                parse_frames(*frames, animation);
            else
                VORN_LOG_WARNING(kTagImporter, "animation frame_array field was not an array.");
        }
    }
}

void parse_scene_light_field(const JsonValue& array, SceneAsset& scene) {
    // As with animations, slots are read in place, one per JSON entry.
    const uint32_t count = resize_for(scene.lightFieldArray, array.Size());
    for (uint32_t i = 0; i < count; ++i) {
        const JsonValue& entry = array[i];
        if (!check_entry(entry, "light_field_array", i)) continue;
        LightFieldAsset& lightField = scene.lightFieldArray[i];
        json_read_uint64(entry, "uuid", &lightField.uuid);
        if (const JsonValue* type = json_find_member(entry, "type")) {
            if (value_is(*type, kLightFieldTypeNames[0]))
                lightField.type = ELightFieldType::GaussianField;
            else if (value_is(*type, kLightFieldTypeNames[1]))
                lightField.type = ELightFieldType::SparseGrid;
            else
                VORN_LOG_WARNING(kTagSceneParser, "parse_scene_light_field: Unkown light field type %s", value_text(*type));
        }
        read_float3(entry, "position", &lightField.position);
        read_quaternion(entry, "rotation", &lightField.rotation);
        read_float3(entry, "scale", &lightField.scale);
        read_float3(entry, "tint", &lightField.tint);
        const EPathMember read = read_path_id(entry, "uri", &lightField.uri);
        // Anything but a read path clears the URI, so a slot kept from before never keeps an old
        // one; only absence warns here, since a refused path has warned already.
        if (read != EPathMember::Read) {
            if (read == EPathMember::Absent) VORN_LOG_WARNING(kTagParser, "Light field provided without an URI.");
            lightField.uri = 0;
        }
    }
}

// One of the six top-level arrays: absent or null is skipped silently, another
// kind with the array's warning.
void visit_array(const JsonValue& root, const char* name, const char* notAnArray, SceneAsset& scene,
                 void (*parse)(const JsonValue&, SceneAsset&)) {
    const JsonValue* array = json_find_member(root, name);
    // A null member counts as absent.
    if (array == nullptr || array->IsNull()) return;
    if (!array->IsArray()) {
        // The message goes through "%s", so it is never itself taken as a format.
        VORN_LOG_WARNING(kTagImporter, "%s", notAnArray);
        return;
    }
    parse(*array, scene);
}

}  // namespace

bool parse_scene(const AssetData& text, SceneAsset& scene, LinearAllocator& scratchAllocator, Allocator* overflow) {
    // Fails before touching the scene when no string cache exists, since every name and path is
    // interned.
    if (StringCache::get_instance() == nullptr) return false;

    // A null overflow is replaced by the system allocator, so the scratch always gets a second
    // allocator.
    JsonScratch scratch(scratchAllocator, overflow != nullptr ? overflow : memory_globals::get_system_allocator());
    JsonScratchDocument document(scratch);
    // A parse failure returns false before anything is written into the scene.
    if (!json_parse_file_object(text, document, scratch, kTagAsset, kTagImporter, "scene")) return false;

    if (const JsonValue* version = json_find_member(document, "version"); version != nullptr && !version->IsNull()) {
        // Only an unsigned 1 is accepted: 2, -1 or "1" fail the whole read; a missing or null
        // version leaves scene.version as it was.
        if (!version->IsUint() || version->GetUint() != 1) return false;
        scene.version = 1;
    }
    if (const JsonValue* root = json_find_member(document, "asset_root_path"); root != nullptr && !root->IsNull()) {
        const EPathMember read = read_path_id(document, "asset_root_path", &scene.rootFolder);
        // Here Absent means present but not a string, since absence and null were excluded above;
        // the read goes on without a root.
        if (read == EPathMember::Absent) VORN_LOG_WARNING(kTagImporter, "asset_root_path field was not a string.");
        // Every path of the scene is read below the root: none can be found.
        if (read == EPathMember::Refused) return false;
    }

    // Each array is optional and parsed in this order; the result is true even when none of them
    // is present.
    visit_array(document, "instance_array", "instance_array field was not an array.", scene, parse_scene_instances);
    visit_array(document, "camera_array", "camera_entities field was not an array.", scene, parse_scene_cameras);
    visit_array(document, "light_array", "light_array field was not an array.", scene, parse_scene_lights);
    visit_array(document, "environment_map_array", "environment_map_array field was not an array.", scene, parse_env_maps);
    visit_array(document, "animation_array", "animation_array field was not an array.", scene, parse_scene_animation);
    visit_array(document, "light_field_array", "light_field_array field was not an array.", scene, parse_scene_light_field);
    return true;
}

bool scene_from_json(const AssetData& text, SceneAsset& scene) {
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    // Without a thread linear allocator there is no scratch memory, so the read fails.
    if (!VORN_ASSERT_MSG(linear != nullptr, "scene_from_json: the calling thread has no linear allocator.")) return false;
    // The scope is declared before the parse and lives until return, covering all scratch use by
    // parse_scene.
    LinearAllocatorScope scope(linear);
    return parse_scene(text, scene, *linear);
}

}  // namespace vorn
