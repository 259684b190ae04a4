#pragma once
// Installs the Vulkan implementations into the graphics entry table.

#include "gfx/graphics_api.h"

namespace vorn {

// Writes every slot the Vulkan backend implements; the others stay null.
void vk_fill_entry_table(GraphicsEntryTable& table);

}  // namespace vorn
