#include "assets/mesh_asset.h"

#include "core/colour_packing.h"

namespace vorn {

void Vertex::set_color(float4 rgba) { color = float4_to_factor8x4(rgba); }

float4 Vertex::get_color() const {
    return {float(color & 0xFFu) / 255.0f, float(color >> 8 & 0xFFu) / 255.0f, float(color >> 16 & 0xFFu) / 255.0f,
            float(color >> 24) / 255.0f};
}

MeshAsset* create_mesh_asset(Allocator* allocator) {
    if (allocator == nullptr) return nullptr;
    return make_new<MeshAsset>(allocator, allocator);
}

void destroy_mesh_asset(MeshAsset* mesh) {
    if (mesh == nullptr) return;
    mesh->materials.deallocate();
    mesh->submeshes.deallocate();
    mesh->indices.deallocate();
    mesh->vertices.deallocate();
    make_delete(mesh->allocator(), mesh);
}

MeshAsset* mesh_from_data(const AssetData& data) {
    if (data.mBuff.data == nullptr || data.mBuff.size != sizeof(MeshAsset)) return nullptr;
    return reinterpret_cast<MeshAsset*>(data.mBuff.data);
}

AssetData mesh_data(MeshAsset* mesh) {
    AssetData data;
    data.mBuff.size = mesh != nullptr ? uint32_t(sizeof(MeshAsset)) : 0u;
    data.mBuff.data = reinterpret_cast<uint8_t*>(mesh);
    return data;
}

}  // namespace vorn
