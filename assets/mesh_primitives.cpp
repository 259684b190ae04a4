// The built-in shapes, in unit sizes centred at the origin. Angles are taken
// in single precision as π·k·(1/m) with one sincos each, so every vertex is
// reproducible bit for bit.

#include <cmath>

#include "assets/mesh_asset.h"
#include "core/vector_math.h"

namespace vorn {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

struct SinCos {
    float s, c;
};

SinCos sincos_of(float angle) {
    SinCos result;
    ::sincosf(angle, &result.s, &result.c);
    return result;
}

constexpr uint32_t kWhite = 0xFFFFFFFFu;

float3 unit_or_zero(float3 v) {
    const float len = length(v);
    return len > 0.0f ? v / len : float3{};
}

bool size_arrays(MeshAsset& mesh, uint64_t vertexCount, uint64_t indexCount) {
    if (vertexCount > 0xFFFFFFFFull || indexCount > 0xFFFFFFFFull) return false;
    mesh.vertices.resize(uint32_t(vertexCount));
    mesh.indices.resize(uint32_t(indexCount));
    return mesh.vertices.size() == vertexCount && mesh.indices.size() == indexCount;
}

Vertex make_vertex(float3 position, float3 normal, float2 uv) {
    Vertex vertex;
    vertex.position = position;
    vertex.normal = normal;
    vertex.uv = uv;
    vertex.color = kWhite;
    return vertex;
}

void set_triangle(uint32_t* index, uint32_t a, uint32_t b, uint32_t c) {
    index[0] = a;
    index[1] = b;
    index[2] = c;
}

}  // namespace

bool MeshAsset::make_box(float s) {
    const float a = s / 2.0f;
    struct Face {
        float3 normal;
        float3 corners[4];
    };
    const Face faces[6] = {
        {{0, 0, 1}, {{-a, -a, a}, {a, -a, a}, {a, a, a}, {-a, a, a}}},
        {{0, 0, -1}, {{a, -a, -a}, {-a, -a, -a}, {-a, a, -a}, {a, a, -a}}},
        {{-1, 0, 0}, {{-a, -a, -a}, {-a, -a, a}, {-a, a, a}, {-a, a, -a}}},
        {{1, 0, 0}, {{a, -a, a}, {a, -a, -a}, {a, a, -a}, {a, a, a}}},
        {{0, -1, 0}, {{-a, -a, -a}, {a, -a, -a}, {a, -a, a}, {-a, -a, a}}},
        {{0, 1, 0}, {{-a, a, a}, {a, a, a}, {a, a, -a}, {-a, a, -a}}},
    };
    const float2 uvs[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    if (!size_arrays(*this, 24, 36)) return false;
    for (uint32_t f = 0; f < 6; ++f) {
        for (uint32_t k = 0; k < 4; ++k) vertices.mData[4 * f + k] = make_vertex(faces[f].corners[k], faces[f].normal, uvs[k]);
        set_triangle(indices.data() + 6 * f, 4 * f, 4 * f + 1, 4 * f + 2);
        set_triangle(indices.data() + 6 * f + 3, 4 * f + 2, 4 * f + 3, 4 * f);
    }
    return true;
}

bool MeshAsset::make_plane(float w, float d) {
    if (!size_arrays(*this, 4, 6)) return false;
    const float x = w / 2.0f, z = d / 2.0f;
    const float3 up = {0, 1, 0};
    vertices.mData[0] = make_vertex({-x, 0, -z}, up, {0, 1});
    vertices.mData[1] = make_vertex({x, 0, -z}, up, {0, 0});
    vertices.mData[2] = make_vertex({x, 0, z}, up, {1, 0});
    vertices.mData[3] = make_vertex({-x, 0, z}, up, {1, 1});
    set_triangle(indices.data(), 0, 2, 1);
    set_triangle(indices.data() + 3, 0, 3, 2);
    return true;
}

bool MeshAsset::make_sphere(int32_t n, float r) {
    if (n < 2) return false;
    const uint32_t segments = uint32_t(n), rings = uint32_t(n / 2);
    const uint32_t columns = segments + 1;
    if (!size_arrays(*this, uint64_t(rings + 1) * columns, 6ull * rings * segments)) return false;
    const float ringStep = 1.0f / float(rings), segmentStep = 1.0f / float(segments);
    for (uint32_t i = 0; i <= rings; ++i) {
        const SinCos theta = sincos_of(kPi * float(i) * ringStep);
        for (uint32_t j = 0; j <= segments; ++j) {
            const SinCos phi = sincos_of(kTwoPi * float(j) * segmentStep);
            const float3 p = {r * theta.s * phi.c, r * theta.c, r * theta.s * phi.s};
            vertices.mData[i * columns + j] =
                make_vertex(p, unit_or_zero(p), {float(j) / float(segments), float(i) / float(rings)});
        }
    }
    uint32_t* index = indices.data();
    for (uint32_t k = 0; k < rings; ++k) {
        for (uint32_t s = 0; s < segments; ++s) {
            const uint32_t a = k * columns + s, b = a + 1, c = a + columns, d = c + 1;
            set_triangle(index, a, b, c);
            set_triangle(index + 3, b, d, c);
            index += 6;
        }
    }
    return true;
}

bool MeshAsset::make_cylinder(int32_t n, float r, float h) {
    if (n < 1) return false;
    const uint32_t segments = uint32_t(n);
    if (!size_arrays(*this, 6ull * segments + 4, 12ull * segments)) return false;
    const float e = h / 2.0f, step = 1.0f / float(segments);
    auto rim = [&](uint32_t k) { return sincos_of(kTwoPi * float(k) * step); };

    for (uint32_t k = 0; k < segments; ++k) {
        const SinCos a = rim(k), b = rim(k + 1);
        const float3 na = {a.c, 0, a.s}, nb = {b.c, 0, b.s};
        const float ua = 1.0f - float(k) / float(segments), ub = 1.0f - float(k + 1) / float(segments);
        vertices.mData[4 * k] = make_vertex({r * a.c, -e, r * a.s}, na, {ua, 1});
        vertices.mData[4 * k + 1] = make_vertex({r * b.c, -e, r * b.s}, nb, {ub, 1});
        vertices.mData[4 * k + 2] = make_vertex({r * a.c, e, r * a.s}, na, {ua, 0});
        vertices.mData[4 * k + 3] = make_vertex({r * b.c, e, r * b.s}, nb, {ub, 0});
        set_triangle(indices.data() + 6 * k, 4 * k, 4 * k + 2, 4 * k + 1);
        set_triangle(indices.data() + 6 * k + 3, 4 * k + 1, 4 * k + 2, 4 * k + 3);
    }

    const uint32_t bottom = 4 * segments, top = 5 * segments + 2;
    vertices.mData[bottom] = make_vertex({0, -e, 0}, {0, -1, 0}, {0.5f, 0.5f});
    vertices.mData[top] = make_vertex({0, e, 0}, {0, 1, 0}, {0.5f, 0.5f});
    for (uint32_t j = 0; j <= segments; ++j) {
        const SinCos a = rim(j);
        const float2 uv = {(a.c + 1.0f) / 2.0f, (a.s + 1.0f) / 2.0f};
        vertices.mData[bottom + 1 + j] = make_vertex({r * a.c, -e, r * a.s}, {0, -1, 0}, uv);
        vertices.mData[top + 1 + j] = make_vertex({r * a.c, e, r * a.s}, {0, 1, 0}, uv);
    }
    uint32_t* caps = indices.data() + 6 * segments;
    for (uint32_t j = 0; j < segments; ++j) {
        set_triangle(caps + 3 * j, bottom, bottom + 1 + j, bottom + 2 + j);
        set_triangle(caps + 3 * (segments + j), top, top + 2 + j, top + 1 + j);
    }
    return true;
}

bool MeshAsset::make_capsule(uint32_t n, float r, float length) {
    const uint32_t c = n / 4;  // rings per hemisphere
    if (c == 0) return false;
    const uint32_t columns = n + 1;
    const uint32_t d = (c + 1) * columns;  // first vertex of the top hemisphere
    if (!size_arrays(*this, 2ull * d, 6ull * n * (2ull * c + 1))) return false;
    const float e = length / 2.0f;
    const float ringStep = 1.0f / float(2 * c), segmentStep = 1.0f / float(n);
    Vertex* vertex = vertices.data();
    uint32_t* index = indices.data();
    auto P = [columns](uint32_t ring, uint32_t j) { return ring * columns + j; };
    auto Q = [columns, d](uint32_t ring, uint32_t j) { return d + ring * columns + j; };

    // Five loops, each iteration writing its own range of the sized arrays.
    const int32_t ringCount = int32_t(c) + 1, bandCount = int32_t(c), segmentCount = int32_t(n);
#pragma omp parallel for schedule(static)
    for (int32_t ring = 0; ring < ringCount; ++ring) {
        const SinCos theta = sincos_of(kPi * float(ring) * ringStep);
        const float3 centre = {0, -e, 0};
        for (uint32_t j = 0; j <= n; ++j) {
            const SinCos phi = sincos_of(kTwoPi * float(j) * segmentStep);
            const float3 p = {r * theta.c * phi.c, -e - r * theta.s, r * theta.c * phi.s};
            vertex[P(uint32_t(ring), j)] = make_vertex(
                p, unit_or_zero(p - centre), {float(j) / float(n), 0.75f + float(ring) / float(4 * c)});
        }
    }
#pragma omp parallel for schedule(static)
    for (int32_t ring = 0; ring < ringCount; ++ring) {
        const SinCos theta = sincos_of(kPi * float(ring) * ringStep);
        const float3 centre = {0, e, 0};
        for (uint32_t j = 0; j <= n; ++j) {
            const SinCos phi = sincos_of(kTwoPi * float(j) * segmentStep);
            const float3 p = {r * theta.c * phi.c, e + r * theta.s, r * theta.c * phi.s};
            vertex[Q(uint32_t(ring), j)] = make_vertex(
                p, unit_or_zero(p - centre), {float(j) / float(n), 0.25f - float(ring) / float(4 * c)});
        }
    }
    // Bottom hemisphere, bands 1 .. c.
#pragma omp parallel for schedule(static)
    for (int32_t band = 0; band < bandCount; ++band) {
        const uint32_t A = uint32_t(band) + 1;
        uint32_t* out = index + 6ull * n * uint32_t(band);
        for (uint32_t j = 0; j < n; ++j, out += 6) {
            set_triangle(out, P(A - 1, j), P(A - 1, j + 1), P(A, j));
            set_triangle(out + 3, P(A - 1, j + 1), P(A, j + 1), P(A, j));
        }
    }
    // The side band joins ring 0 of both hemispheres.
    uint32_t* side = index + 6ull * n * c;
#pragma omp parallel for schedule(static)
    for (int32_t segment = 0; segment < segmentCount; ++segment) {
        const uint32_t j = uint32_t(segment);
        set_triangle(side + 6 * j, j, d + j, j + 1);
        set_triangle(side + 6 * j + 3, j + 1, d + j, d + j + 1);
    }
    // Top hemisphere, bands 0 .. c − 1.
    uint32_t* topBands = side + 6ull * n;
#pragma omp parallel for schedule(static)
    for (int32_t band = 0; band < bandCount; ++band) {
        const uint32_t A = uint32_t(band);
        uint32_t* out = topBands + 6ull * n * A;
        for (uint32_t j = 0; j < n; ++j, out += 6) {
            set_triangle(out, Q(A + 1, j), Q(A + 1, j + 1), Q(A, j));
            set_triangle(out + 3, Q(A + 1, j + 1), Q(A, j + 1), Q(A, j));
        }
    }
    return true;
}

}  // namespace vorn
