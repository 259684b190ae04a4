#pragma once
// Process-wide services. With flag true a singleton is created explicitly on an
// allocator and destroyed explicitly; with flag false it is built on first use
// and lives until process exit.

#include "core/allocator.h"
#include "core/log.h"

namespace vorn {

template <class T, bool kExplicit>
class Singleton;

// T derives from Singleton<T, true> first and AllocatorAware second, is
// constructed as T(allocator, args...) and provides startup() and shutdown().
template <class T>
class Singleton<T, true> {
public:
    virtual ~Singleton() = default;

    template <class... Args>
    static T* create_instance(Allocator* allocator, Args&&... args) {
        // A second creation replaces the first, which is neither shut down nor freed.
        VORN_ASSERT_MSG(sInstance == nullptr, "Singleton already initialized.");
        void* memory = allocator->allocate(sizeof(T), 8);
        if (memory == nullptr) {
            VORN_LOG_ERROR("Singleton", "Out of memory: the instance cannot be created.");
            return nullptr;
        }
        T* instance = new (memory) T(allocator, std::forward<Args>(args)...);
        sInstance = instance;
        instance->startup();
        return instance;
    }

    static T* get_instance() {
        VORN_ASSERT_MSG(sInstance != nullptr, "Singleton not initialized.");
        return sInstance;
    }

    // For callers that only want to know, without the misuse message.
    static bool has_instance() { return sInstance != nullptr; }

    static void destroy_instance() {
        if (!VORN_ASSERT_MSG(sInstance != nullptr, "Singleton not initialized.")) return;
        T* instance = sInstance;
        instance->shutdown();
        Allocator* allocator = instance->allocator();
        instance->~T();
        allocator->deallocate(instance);
        sInstance = nullptr;
    }

private:
    static inline T* sInstance = nullptr;
};

template <class T>
class Singleton<T, false> {
public:
    virtual ~Singleton() = default;

    // Thread-safe one-time construction; destroyed by the exit handlers.
    static T& get_instance() {
        static T instance;
        return instance;
    }
};

}  // namespace vorn
