#pragma once
// Feedback and result-status query pools of the emulation: created, reset,
// begun and ended by the application, written by the coding thread, read with
// vkGetQueryPoolResults (which waits for submitted work when asked to).

#include <vulkan/vulkan.h>

#include <cstdint>

#include "emulators/vulkan_layer/layer_extensions.h"

namespace vorn::vulkan_layer {

struct QueryPoolState;

// Submitted work that will touch these queries: a read that waits, waits for it.
void add_pending_queries(QueryPoolState* pool, uint32_t first, uint32_t count);
void remove_pending_queries(QueryPoolState* pool, uint32_t first, uint32_t count);
void reset_queries(QueryPoolState* pool, uint32_t first, uint32_t count);
void complete_query(QueryPoolState* pool, uint32_t index, int32_t status, uint64_t bytes, bool overrides);

// The device entry points the query pools intercept.
const LayerFunction* video_query_pool_functions(uint32_t* count);

}  // namespace vorn::vulkan_layer
