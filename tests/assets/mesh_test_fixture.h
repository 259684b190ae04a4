#pragma once
// What the mesh suites share: the asset fixture with the sampler, material,
// mesh and primitive kinds registered and a scratch check at the end, small
// meshes built from position and index lists, and binary STL files written
// byte by byte the way the format lays them out.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/mesh_asset.h"
#include "loading/material_kind.h"
#include "loading/mesh_kind.h"
#include "loading/primitive_kind.h"
#include "scene/sampler_kind.h"
#include "tests/assets/asset_test_fixture.h"
#include "tests/support/math_expect.h"

namespace vorn::test {

class MeshTest : public AssetTest {
protected:
    void SetUp() override {
        AssetTest::SetUp();
        register_sampler_kind();
        register_material_kind();
        register_mesh_kind();
        register_primitive_kind();
    }

    void TearDown() override {
        LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
        EXPECT_EQ(linear->mOffset, 0u) << "scratch memory left behind";
        EXPECT_FALSE(linear->mLocked) << "scratch allocator left locked";
        AssetTest::TearDown();
    }

    static Allocator* system() { return memory_globals::get_system_allocator(); }

    // The finished mesh of a Ready mesh or primitive asset.
    const MeshAsset& mesh_of(AssetRef ref) {
        const MeshAsset* mesh = mesh_from_data(*db().get_data(ref));
        EXPECT_NE(mesh, nullptr);
        static const MeshAsset kEmpty(nullptr);
        return mesh != nullptr ? *mesh : kEmpty;
    }

    static std::string name_of(AssetRef ref) {
        const char* text = StringCache::get_instance()->get(ref);
        return text != nullptr ? text : "";
    }
};

// Positions with zero normals, and the index list as given.
inline void fill_mesh(MeshAsset& mesh, const std::vector<float3>& positions, const std::vector<uint32_t>& indices) {
    mesh.vertices.resize(uint32_t(positions.size()));
    for (uint32_t i = 0; i < positions.size(); ++i) mesh.vertices[i].position = positions[i];
    mesh.indices.resize(uint32_t(indices.size()));
    for (uint32_t i = 0; i < indices.size(); ++i) mesh.indices[i] = indices[i];
}

struct StlFacetSpec {
    float3 normal;
    float3 corners[3];
};

inline void append_bytes(std::string& bytes, const void* data, size_t size) {
    bytes.append(static_cast<const char*>(data), size);
}

// A binary STL file of the facets; count overrides the stored triangle count.
inline std::string stl_bytes(const std::vector<StlFacetSpec>& facets, int64_t count = -1) {
    std::string bytes(80, ' ');
    const uint32_t stored = count >= 0 ? uint32_t(count) : uint32_t(facets.size());
    append_bytes(bytes, &stored, 4);
    for (const StlFacetSpec& facet : facets) {
        append_bytes(bytes, &facet.normal, 12);
        append_bytes(bytes, facet.corners, 36);
        const uint16_t attributes = 0;
        append_bytes(bytes, &attributes, 2);
    }
    return bytes;
}

// A closed tetrahedron, counter-clockwise seen from outside, with zero facet
// normals unless given.
inline std::vector<StlFacetSpec> tetrahedron_facets(bool withNormals) {
    const float3 a = {0, 0, 0}, b = {1, 0, 0}, c = {0, 1, 0}, d = {0, 0, 1};
    std::vector<StlFacetSpec> facets = {
        {{}, {a, c, b}}, {{}, {a, b, d}}, {{}, {a, d, c}}, {{}, {b, c, d}},
    };
    if (withNormals) {
        for (StlFacetSpec& facet : facets)
            facet.normal = normalize(cross(facet.corners[1] - facet.corners[0], facet.corners[2] - facet.corners[0]));
    }
    return facets;
}

}  // namespace vorn::test
