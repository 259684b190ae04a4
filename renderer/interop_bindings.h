#pragma once
// Which entity of the runtime scene each driven slot moves. References name
// instances of the scene asset; entities are the runtime scene's instance
// objects, which sub-scenes contribute flattened and zero-sized dynamic
// meshes not at all, so the walk counts entities exactly as the runtime
// scene makes them.

#include <cstdint>

#include "assets/asset_types.h"
#include "core/vector.h"
#include "renderer/scene_reference.h"
#include "scene/scene_asset.h"

namespace vorn {

inline constexpr uint32_t kUnboundEntity = 0xFFFFFFFFu;
inline constexpr uint32_t kUnboundSlot = 0xFFFFFFFFu;

// Whether the scene asset, its loaded sub-scenes included, holds a dynamic
// mesh whose triangles may change from frame to frame.
bool scene_has_deformables(AssetRef scene);

// Rebuilds both tables: slotToEntity has one entry per reference,
// entityToSlot one per entity of the runtime scene; unbound entries are all
// ones. A reference that resolves to no entity is reported and stays
// unbound; a second reference to an entity is reported and unbound, though
// that entity then answers to the later slot.
void bind_scene_references(const Vector<SceneReference>& references, AssetRef scene, uint32_t entityCount,
                           Vector<uint32_t>& slotToEntity, Vector<uint32_t>& entityToSlot);

}  // namespace vorn
