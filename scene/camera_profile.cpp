#include "scene/camera_profile.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/linear_allocator_scope.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/string_cache.h"
#include "scene/json_text.h"
#include "scene/scene_writer.h"

namespace vorn {

namespace {

constexpr const char* kTagAsset = "CameraProfileAsset";
constexpr const char* kTagParser = "CameraProfileAssetParser:";

constexpr const char* kToneMapperNames[] = {"none", "reinhard", "neutral", "aces_1_3", "lut"};

// A section ("lens", "distortion", ...) that is missing or not an object is
// passed over.
const JsonValue* find_section(const JsonValue& object, const char* name) {
    const JsonValue* section = json_find_member(object, name);
    return section != nullptr && section->IsObject() ? section : nullptr;
}

void read_lens(const JsonValue& lens, LensData& out) {
    json_read_float(lens, "focal_length", &out.optical.focalLength);
    if (const JsonValue* distortion = find_section(lens, "distortion")) {
        json_read_float(*distortion, "k1", &out.distortion.k1);
        json_read_float(*distortion, "k2", &out.distortion.k2);
        json_read_float(*distortion, "k3", &out.distortion.k3);
    }
    if (const JsonValue* aberration = find_section(lens, "chromatic_aberration")) {
        json_read_float(*aberration, "lateral_r_scale", &out.chromaticAberration.lateralRScale);
        json_read_float(*aberration, "lateral_b_scale", &out.chromaticAberration.lateralBScale);
    }
    if (const JsonValue* vignette = find_section(lens, "vignette")) {
        json_read_float(*vignette, "strength", &out.vignette.strength);
        json_read_float(*vignette, "k1", &out.vignette.k1);
        json_read_float(*vignette, "k2", &out.vignette.k2);
        if (!json_read_float3(*vignette, "tint", &out.vignette.tint)) {
            const JsonValue* tint = json_find_member(*vignette, "tint");
            if (tint != nullptr && tint->IsArray() && tint->Size() == 3)
                VORN_LOG_WARNING(kTagParser, "tint field holds an element of the wrong kind.");
        }
    }
    if (const JsonValue* aperture = find_section(lens, "aperture"))
        json_read_float(*aperture, "f_stops", &out.aperture.apertureFStops);
}

void read_sensor(const JsonValue& sensor, SensorData& out) {
    json_read_float(sensor, "height", &out.sensorHeight);
    json_read_uint(sensor, "resolution_y", &out.sensorResolutionY);
    if (const JsonValue* exposure = find_section(sensor, "exposure")) {
        json_read_float(*exposure, "iso", &out.exposure.iso);
        json_read_float(*exposure, "min_iso", &out.exposure.minISO);
        json_read_float(*exposure, "max_iso", &out.exposure.maxISO);
        json_read_float(*exposure, "shutter_speed", &out.exposure.shutterSpeed);
        json_read_float(*exposure, "exposure_compensation", &out.exposure.exposureCompensation);
    }
    if (const JsonValue* noise = find_section(sensor, "noise")) {
        json_read_float(*noise, "base_iso", &out.noise.baseISO);
        json_read_float(*noise, "strength", &out.noise.strength);
    }
}

void read_color_management(const JsonValue& colorManagement, ColorManagementData& out) {
    JsonStringView toneMapper;
    if (!json_read_string(colorManagement, "tone_mapper", &toneMapper)) return;
    out.toneMapper = tone_map_type_from_string(toneMapper.length, toneMapper.text);
    if (out.toneMapper != EToneMapper::LUT) return;
    JsonStringView lut;
    if (!json_read_string(colorManagement, "lut_uri", &lut)) {
        VORN_LOG_WARNING(kTagParser, "The camera profile specified a LUT as a tonemapper without an URI.");
        out.toneMapper = EToneMapper::Off;
        return;
    }
    // The file calls would read it up to the NUL: another file than the one written.
    if (json_string_holds_nul(colorManagement, "lut_uri")) {
        VORN_LOG_WARNING(kTagParser, "The camera profile's lut_uri \"%s\\u0000...\" holds a NUL character, so it names no file; "
                                     "the tone mapper is off.",
                         lut.text);
        out.toneMapper = EToneMapper::Off;
        return;
    }
    StringCache* cache = lut.length == 0 ? nullptr : StringCache::get_instance();
    out.lutURI = cache == nullptr ? 0 : cache->intern(lut.text, lut.length, 0, false);
}

JsonValue section() { return JsonValue(rapidjson::kObjectType); }

}  // namespace

const char* tone_map_type_to_string(EToneMapper toneMapper) {
    const uint32_t value = uint32_t(toneMapper);
    if (value < std::size(kToneMapperNames)) return kToneMapperNames[value];
    VORN_ASSERT_FAIL("tone_map_type_to_string: Unkown tone mapper type %d", int(value));
    return "unknown";
}

EToneMapper tone_map_type_from_string(uint64_t length, const char* text) {
    // "none" is deliberately not matched: everything unknown is Off anyway.
    for (uint32_t value = 1; value < std::size(kToneMapperNames); ++value) {
        if (text != nullptr && std::strlen(kToneMapperNames[value]) == length &&
            std::memcmp(kToneMapperNames[value], text, length) == 0)
            return EToneMapper(value);
    }
    return EToneMapper::Off;
}

const char* camera_profile_refusal(const CameraProfileAsset& profile) {
    const float height = profile.sensor.sensorHeight;
    const float focalLength = profile.lens.optical.focalLength;
    // As the camera computes it, in floats.
    const float ratio = height / (2.0f * focalLength);
    if (std::isfinite(ratio) && ratio != 0.0f) return nullptr;
    thread_local char why[160];
    std::snprintf(why, sizeof why, "the sensor height %g and focal length %g give no field of view", double(height),
                  double(focalLength));
    return why;
}

bool parse_camera_profile(const AssetData& text, CameraProfileAsset& profile, LinearAllocator& scratchAllocator,
                          Allocator* overflow) {
    JsonScratch scratch(scratchAllocator, overflow != nullptr ? overflow : memory_globals::get_system_allocator());
    JsonScratchDocument document(scratch);
    if (!json_parse_file_object(text, document, scratch, kTagAsset, kTagParser, "camera profile")) return false;
    // Read into a copy, so that a profile refused as a whole leaves the record alone.
    CameraProfileAsset read = profile;
    // "version" is written but not read: every version so far has one layout.
    if (const JsonValue* lens = find_section(document, "lens")) read_lens(*lens, read.lens);
    if (const JsonValue* sensor = find_section(document, "sensor")) read_sensor(*sensor, read.sensor);
    if (const JsonValue* colorManagement = find_section(document, "color_management"))
        read_color_management(*colorManagement, read.colorManagement);
    if (const char* why = camera_profile_refusal(read)) {
        VORN_LOG_ERROR(kTagAsset, "The camera profile is refused: %s.", why);
        return false;
    }
    profile = read;
    return true;
}

bool camera_profile_from_json(const AssetData& text, CameraProfileAsset& profile) {
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    if (!VORN_ASSERT_MSG(linear != nullptr, "camera_profile_from_json: the calling thread has no linear allocator."))
        return false;
    LinearAllocatorScope scope(linear);
    return parse_camera_profile(text, profile, *linear);
}

void write_camera_profile(const CameraProfileAsset& profile, String& out, bool pretty) {
    if (!VORN_ASSERT_MSG(out.mAllocator != nullptr, "write_camera_profile: the output string has no allocator.")) return;
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    if (!VORN_ASSERT_MSG(linear != nullptr, "write_camera_profile: the calling thread has no linear allocator.")) return;
    // A number that is not finite is the JSON writer's to refuse, in its words.
    const bool finite = std::isfinite(profile.sensor.sensorHeight) && std::isfinite(profile.lens.optical.focalLength);
    if (const char* why = finite ? camera_profile_refusal(profile) : nullptr) {
        VORN_LOG_ERROR(kTagAsset, "The camera profile cannot be written: %s; nothing was written.", why);
        json_refuse_write(out.mChars, why);
        return;
    }
    LinearAllocatorScope scope(linear);
    {
        JsonScratch scratch(*linear, memory_globals::get_system_allocator());
        JsonAllocator& a = scratch.json();
        JsonScratchDocument document(scratch);
        document.SetObject();
        json_add_uint(document, "version", 1, a);

        const LensData& lens = profile.lens;
        JsonValue lensObject = section();
        json_add_float(lensObject, "focal_length", lens.optical.focalLength, a);
        JsonValue distortion = section();
        json_add_float(distortion, "k1", lens.distortion.k1, a);
        json_add_float(distortion, "k2", lens.distortion.k2, a);
        json_add_float(distortion, "k3", lens.distortion.k3, a);
        json_add_value(lensObject, "distortion", distortion, a);
        JsonValue aberration = section();
        json_add_float(aberration, "lateral_r_scale", lens.chromaticAberration.lateralRScale, a);
        json_add_float(aberration, "lateral_b_scale", lens.chromaticAberration.lateralBScale, a);
        json_add_value(lensObject, "chromatic_aberration", aberration, a);
        JsonValue vignette = section();
        json_add_float(vignette, "strength", lens.vignette.strength, a);
        json_add_float(vignette, "k1", lens.vignette.k1, a);
        json_add_float(vignette, "k2", lens.vignette.k2, a);
        json_add_float3(vignette, "tint", lens.vignette.tint, a);
        json_add_value(lensObject, "vignette", vignette, a);
        JsonValue aperture = section();
        json_add_float(aperture, "f_stops", lens.aperture.apertureFStops, a);
        json_add_value(lensObject, "aperture", aperture, a);
        json_add_value(document, "lens", lensObject, a);

        const SensorData& sensor = profile.sensor;
        JsonValue sensorObject = section();
        json_add_float(sensorObject, "height", sensor.sensorHeight, a);
        json_add_uint(sensorObject, "resolution_y", sensor.sensorResolutionY, a);
        JsonValue exposure = section();
        json_add_float(exposure, "iso", sensor.exposure.iso, a);
        json_add_float(exposure, "min_iso", sensor.exposure.minISO, a);
        json_add_float(exposure, "max_iso", sensor.exposure.maxISO, a);
        json_add_float(exposure, "shutter_speed", sensor.exposure.shutterSpeed, a);
        json_add_float(exposure, "exposure_compensation", sensor.exposure.exposureCompensation, a);
        json_add_value(sensorObject, "exposure", exposure, a);
        JsonValue noise = section();
        json_add_float(noise, "base_iso", sensor.noise.baseISO, a);
        json_add_float(noise, "strength", sensor.noise.strength, a);
        json_add_value(sensorObject, "noise", noise, a);
        json_add_value(document, "sensor", sensorObject, a);

        const ColorManagementData& colorManagement = profile.colorManagement;
        JsonValue colorObject = section();
        json_add_string(colorObject, "tone_mapper", tone_map_type_to_string(colorManagement.toneMapper), a);
        bool lost = false;
        if (colorManagement.toneMapper == EToneMapper::LUT) {
            const char* lut = nullptr;
            if (colorManagement.lutURI != 0 && StringCache::has_instance())
                lut = StringCache::get_instance()->get(colorManagement.lutURI);
            // An id the cache does not know is a text it held before it was last shut down.
            lost = colorManagement.lutURI != 0 && lut == nullptr;
            json_add_string(colorObject, "lut_uri", lut != nullptr ? lut : "", a);
        }
        json_add_value(document, "color_management", colorObject, a);

        if (lost)
            refuse_lost_text(out.mChars, "\"lut_uri\"");
        else
            json_write_text(document, pretty, scratch, out.mChars);
    }
}

}  // namespace vorn
