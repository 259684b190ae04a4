#pragma once
// Fixed moments of the renderer's life that components hook functions into:
// one list of callbacks per injection point, ordered once by priority
// (higher first) after every component has registered, and called in that
// order until a callback answers false.

#include <cstdint>

#include "core/vector.h"

namespace vorn {

class Renderer;

enum class EInjectionPoint : uint8_t {
    Startup = 0,        // StartupEvent, once every renderer resource exists
    Shutdown = 1,       // no argument, before any renderer resource goes
    Resize = 2,         // ResizeEvent, after "ColorRT" was made again
    SceneLoaded = 3,    // no argument, after the rendering scene was uploaded
    SceneUnloaded = 4,  // no argument, before the rendering scene is cleared
    Update = 5,         // pointer to the frame time in seconds
    PreRender = 6,      // FrameEvent with camera index -1
    PostRender = 7,     // FrameEvent with the rendered camera index
    Count = 8,
};

inline constexpr uint32_t kInjectionPointCount = uint32_t(EInjectionPoint::Count);

// The renderer, the point's argument and the entry's user data; false
// stops the point's list.
using CallbackFunction = bool (*)(Renderer* renderer, void* argument, void* userData);

struct CallbackEntry {
    CallbackFunction function = nullptr;
    void* userData = nullptr;
    uint8_t priority = 0;  // higher runs earlier
};

// One point's list.
class InjectionPoint : public AllocatorAware {
public:
    using AllocatorAwareTag = void;
    explicit InjectionPoint(Allocator* allocator) : AllocatorAware(allocator), mEntries(allocator) {}

    void add(const CallbackEntry& entry) { mEntries.push_back(entry); }
    // Descending priority. Up to 16 entries keep their registration order
    // among equal priorities; longer lists are sorted without that promise.
    void sort_by_priority();
    // Every entry in order until one answers false; an empty list is true.
    bool invoke(Renderer* renderer, void* argument) const;

    const Vector<CallbackEntry>& entries() const { return mEntries; }

private:
    Vector<CallbackEntry> mEntries;
};

// Exactly kInjectionPointCount lists. A point index past them is reported
// ("i < mSize") and touches nothing.
class CallbackSystem : public AllocatorAware {
public:
    explicit CallbackSystem(Allocator* allocator);
    CallbackSystem(const CallbackSystem&) = delete;
    CallbackSystem& operator=(const CallbackSystem&) = delete;

    void add(uint8_t point, const CallbackEntry& entry);
    void sort_by_priority();
    // False when the point is not one of the lists (after the assertion).
    bool invoke(uint8_t point, Renderer* renderer, void* argument) const;
    uint32_t point_count() const { return mPoints.size(); }
    // The point's list, or null after the assertion.
    const InjectionPoint* point(uint8_t point) const;

private:
    InjectionPoint* edit_point(uint8_t point);

    Vector<InjectionPoint> mPoints;
};

}  // namespace vorn
