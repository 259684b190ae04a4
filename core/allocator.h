#pragma once
// The allocator interface every engine allocation goes through, and the base
// of objects that remember where their memory came from.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace vorn {

class Allocator {
public:
    virtual ~Allocator() = default;
    // Size 0 gives null. Alignments are powers of two.
    virtual void* allocate(uint64_t size, uint32_t alignment) = 0;
    virtual void* reallocate(void* block, uint64_t size, uint32_t alignment) = 0;
    // Null is ignored.
    virtual void deallocate(void* block) = 0;
    // Bytes accounted to the block (headers and padding included where the
    // allocator keeps them).
    virtual uint64_t get_allocation_size(void* block) = 0;
};

class AllocatorAware {
public:
    explicit AllocatorAware(Allocator* allocator = nullptr) : mAllocator(allocator) {}
    Allocator* allocator() const { return mAllocator; }

    Allocator* mAllocator;
};

// Constructs a T in memory from the allocator; null when the allocation fails.
template <class T, class... Args>
T* make_new(Allocator* allocator, Args&&... args) {
    void* memory = allocator->allocate(sizeof(T), alignof(T) > 8 ? uint32_t(alignof(T)) : 8u);
    if (memory == nullptr) return nullptr;
    return new (memory) T(std::forward<Args>(args)...);
}

// Destroys an object made by make_new and returns its memory.
template <class T>
void make_delete(Allocator* allocator, T* object) {
    if (object == nullptr) return;
    object->~T();
    allocator->deallocate(object);
}

}  // namespace vorn
