#pragma once
// Feedback and result-status query pools of the emulation: created, reset,
// begun and ended by the application, written when a submission runs the
// encodes, read with vkGetQueryPoolResults. Everything of a submission that
// touches them is done before its submission call returns, so a read that
// waits never has to.

#include <vulkan/vulkan.h>

#include <cstdint>

#include "emulators/vulkan_layer/layer_extensions.h"

namespace vorn::vulkan_layer {

struct QueryPoolState;

void reset_queries(QueryPoolState* pool, uint32_t first, uint32_t count);
void complete_query(QueryPoolState* pool, uint32_t index, int32_t status, uint64_t bytes, bool overrides);

// The device entry points the query pools intercept.
const LayerFunction* video_query_pool_functions(uint32_t* count);

}  // namespace vorn::vulkan_layer
