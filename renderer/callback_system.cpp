#include "renderer/callback_system.h"

#include <algorithm>

#include "core/log.h"

namespace vorn {

namespace {

constexpr uint32_t kInsertionSortLimit = 16;

bool runs_before(const CallbackEntry& a, const CallbackEntry& b) { return a.priority > b.priority; }

}  // namespace

void InjectionPoint::sort_by_priority() {
    CallbackEntry* first = mEntries.begin();
    CallbackEntry* last = mEntries.end();
    if (mEntries.size() > kInsertionSortLimit) {
        std::sort(first, last, runs_before);
        return;
    }
    // Insertion keeps equal priorities in the order their components registered.
    for (CallbackEntry* it = first; it != last; ++it) {
        const CallbackEntry entry = *it;
        CallbackEntry* hole = it;
        for (; hole != first && runs_before(entry, hole[-1]); --hole) *hole = hole[-1];
        *hole = entry;
    }
}

bool InjectionPoint::invoke(Renderer* renderer, void* argument) const {
    bool result = true;
    for (const CallbackEntry& entry : mEntries) {
        result = entry.function(renderer, argument, entry.userData);
        if (!result) break;
    }
    return result;
}

CallbackSystem::CallbackSystem(Allocator* allocator) : AllocatorAware(allocator), mPoints(allocator) {
    mPoints.resize(kInjectionPointCount);
}

InjectionPoint* CallbackSystem::edit_point(uint8_t point) {
    return VORN_ASSERT_TEXT(point < mPoints.size(), "i < mSize") ? &mPoints[point] : nullptr;
}

const InjectionPoint* CallbackSystem::point(uint8_t point) const { return const_cast<CallbackSystem*>(this)->edit_point(point); }

void CallbackSystem::add(uint8_t point, const CallbackEntry& entry) {
    if (!VORN_ASSERT_MSG(point < mPoints.size(), "Callback system: injection point not available.")) return;
    if (entry.function != nullptr) mPoints[point].add(entry);
}

void CallbackSystem::sort_by_priority() {
    for (InjectionPoint& point : mPoints) point.sort_by_priority();
}

bool CallbackSystem::invoke(uint8_t point, Renderer* renderer, void* argument) const {
    const InjectionPoint* list = this->point(point);
    return list != nullptr && list->invoke(renderer, argument);
}

}  // namespace vorn
