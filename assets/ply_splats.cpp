/*
 * Turns a PLY file of Gaussian splats into GaussianSplat records. The header is parsed, vertex
 * properties for position, rotation, scale, colour, opacity and whole degrees of SH coefficients
 * are requested, the body is read as floats, and each splat is converted. The conversion changes
 * axes, applies exp to the scales and a sigmoid to the opacity, reorders the quaternion and stores
 * the coefficients as halves. read_ply_cost uses the header alone to estimate the splat count and
 * the bytes of floats that reading them takes.
 */
#include "assets/ply_splats.h"

#include <cmath>
#include <cstdio>

#include "assets/gaussian_splat.h"
#include "core/axis_convention.h"
#include "core/half.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/quaternion.h"
#include "core/scalar.h"

namespace vorn {

namespace {

// Three channels of 15 coefficients, the most sh_rest_per_channel returns.
constexpr uint32_t kMaxShRest = 45;

// SH coefficients per channel beyond degree 0 for a count of "f_rest_"
// properties: only whole degrees are used.
uint32_t sh_rest_per_channel(uint32_t restCount) {
    // The thresholds are 3 × 15, 3 × 8 and 3 × 3: 30 properties give 8 per channel, so 24 are used
    // and the last 6 are ignored.
    if (restCount >= 45) return 15;
    if (restCount >= 24) return 8;
    if (restCount >= 9) return 3;
    return 0;
}

// Sixteen bytes hold the longest name used, "f_rest_44".
void sh_rest_name(uint32_t index, char (&name)[16]) { std::snprintf(name, sizeof(name), "f_rest_%u", index); }

bool fail(GaussianFieldAsset& out) {
    // The splats are emptied so a failure leaves no partial asset.
    out.splats.resize(0);
    VORN_LOG_WARNING("PLY Importer", "The ply importer didn't found all the expected data.");
    return false;
}

}  // namespace

bool ply_has_property(const PlyFile& file, const char* elementName, const char* propertyName) {
    for (const PlyElement& element : file.get_elements())
        if (element.name == elementName && element.find_property(propertyName) >= 0) return true;
    return false;
}

uint32_t count_ply_sh_rest(const PlyFile& file) {
    char name[16];
    // Counting stops at the first gap: f_rest_0 to f_rest_9 followed by f_rest_11 gives 10.
    for (uint32_t i = 0; i < kMaxShRest; ++i) {
        sh_rest_name(i, name);
        if (!ply_has_property(file, "vertex", name)) return i;
    }
    return kMaxShRest;
}

// No body is read. The result is false when the header does not parse or has no vertex element.
bool read_ply_cost(const uint8_t* bytes, uint32_t size, SplatFileCost* cost) {
    MemoryIStream stream(bytes, size);
    PlyFile ply(memory_globals::get_system_allocator());
    if (!ply.parse_header(stream)) return false;
    for (const PlyElement& element : ply.get_elements()) {
        if (!(element.name == "vertex")) continue;
        // Position, rotation, scale, colour, opacity and the coefficients
        // used, each read as a float.
        const uint64_t values = 3 + 4 + 3 + 3 + 1 + 3 * uint64_t(sh_rest_per_channel(count_ply_sh_rest(ply)));
        cost->splats = element.count;
        cost->reading = uint64_t(element.count) * values * sizeof(float);
        return true;
    }
    return false;
}

bool parse_ply_splats(const uint8_t* bytes, uint32_t size, GaussianFieldAsset& out) {
    MemoryIStream stream(bytes, size);
    PlyFile ply(memory_globals::get_system_allocator());
    // A header that does not parse leaves no elements, so the first request fails.
    ply.parse_header(stream);

    // n is fixed before the requests, so the rest request asks for exactly 3 × n names starting at
    // f_rest_0.
    const uint32_t n = sh_rest_per_channel(count_ply_sh_rest(ply));
    static const char* const kPosition[] = {"x", "y", "z"};
    static const char* const kRotation[] = {"rot_0", "rot_1", "rot_2", "rot_3"};
    static const char* const kScale[] = {"scale_0", "scale_1", "scale_2"};
    static const char* const kDc[] = {"f_dc_0", "f_dc_1", "f_dc_2"};
    static const char* const kOpacity[] = {"opacity"};
    char restNames[kMaxShRest][16];
    const char* restPointers[kMaxShRest];
    for (uint32_t i = 0; i < 3 * n; ++i) {
        sh_rest_name(i, restNames[i]);
        restPointers[i] = restNames[i];
    }

    const int32_t position = ply.request_properties_from_element("vertex", kPosition, 3);
    const int32_t rotation = ply.request_properties_from_element("vertex", kRotation, 4);
    const int32_t scale = ply.request_properties_from_element("vertex", kScale, 3);
    const int32_t dc = ply.request_properties_from_element("vertex", kDc, 3);
    // With n 0 the index 0 only passes the check below; it is never used, because rests stays
    // null.
    const int32_t rest = n > 0 ? ply.request_properties_from_element("vertex", restPointers, 3 * n) : 0;
    const int32_t opacity = ply.request_properties_from_element("vertex", kOpacity, 1);
    if (position < 0 || rotation < 0 || scale < 0 || dc < 0 || rest < 0 || opacity < 0) return fail(out);
    // Refused from the header, before its values are read.
    for (const PlyElement& element : ply.get_elements()) {
        // This is checked before read, so no value array is sized for an oversized file.
        if (element.name == "vertex" && element.count > kMaxBufferSplats) {
            VORN_LOG_WARNING("PLY Importer", "Too many splats in PLY file: %u (at most %u are read).", element.count,
                             kMaxBufferSplats);
            out.splats.resize(0);
            return false;
        }
    }
    if (!ply.read(stream)) return fail(out);

    // All the requests are on vertex, so they share one count and position's count serves them
    // all.
    const uint32_t count = ply.request(position).count;
    out.splats.resize(count);
    if (out.splats.size() != count) return fail(out);

    const float* positions = ply.request(position).values.data();
    const float* rotations = ply.request(rotation).values.data();
    const float* scales = ply.request(scale).values.data();
    const float* dcs = ply.request(dc).values.data();
    const float* rests = n > 0 ? ply.request(rest).values.data() : nullptr;
    const float* opacities = ply.request(opacity).values.data();
    for (uint32_t i = 0; i < count; ++i) {
        GaussianSplat& splat = out.splats.mData[i];
        const float* p = positions + 3 * i;
        const float3 centre = float3_z_up_to_y_up_a({p[0], p[1], p[2]});
        splat.position[0] = centre.x;
        splat.position[1] = centre.y;
        splat.position[2] = centre.z;

        // The file stores the real part first.
        const float* r = rotations + 4 * i;
        // Stored rotations need not have unit length, so they are normalized before the axis
        // change.
        const quaternion q = quaternion_z_up_to_y_up_a(quaternion_normalize({r[1], r[2], r[3], r[0]}));
        splat.rotation[0] = q.x;
        splat.rotation[1] = q.y;
        splat.rotation[2] = q.z;
        splat.rotation[3] = q.w;

        const float* s = scales + 3 * i;
        // Scales are stored as logarithms: a stored -2 becomes an extent of about 0.135 before the
        // axes are changed.
        const float3 extent = float3_z_up_to_y_up_a({std::exp(s[0]), std::exp(s[1]), std::exp(s[2])});
        splat.scale[0] = extent.x;
        splat.scale[1] = extent.y;
        splat.scale[2] = extent.z;

        const float* d = dcs + 3 * i;
        for (uint32_t c = 0; c < 3; ++c) splat.shDC[c] = float_to_half(d[c]);

        // The file groups the coefficients channel by channel; the splat
        // holds them coefficient by coefficient. The rest stays zero.
        const float* f = n > 0 ? rests + size_t(3 * n) * i : nullptr;
        for (uint32_t k = 0; k < n; ++k) {
            // shRest[3k + c] takes f[c × n + k]: with n 3 the file's R1 R2 R3 G1 G2 G3 B1 B2 B3
            // becomes R1 G1 B1 R2 G2 B2 R3 G3 B3.
            splat.shRest[3 * k + 0] = float_to_half(f[k]);
            splat.shRest[3 * k + 1] = float_to_half(f[n + k]);
            splat.shRest[3 * k + 2] = float_to_half(f[2 * n + k]);
        }

        // The stored value goes through a sigmoid to land between 0 and 1: a stored 0 gives 0.5.
        splat.opacity = sigmoid(opacities[i]);
    }
    return true;
}

}  // namespace vorn
