#pragma once
// Allocator-aware arrays with 32-bit sizes. Vector constructs and destroys its
// elements; PodArray leaves new elements unwritten. Both grow to the larger of
// the needed count and twice the capacity plus 10, and relocate elements by
// copying their bytes (every element type of the engine is trivially
// relocatable).

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/allocator.h"
#include "core/log.h"

namespace vorn {

// Element types built with the array's allocator: AllocatorAware classes, and
// records that hold allocator-aware members and say so with an
// `AllocatorAwareTag` member type and an explicit (Allocator*) constructor.
template <class T>
concept AllocatorAwareElement = std::is_base_of_v<AllocatorAware, T> || requires { typename T::AllocatorAwareTag; };

namespace detail {
inline uint32_t grown_capacity(uint32_t capacity, uint32_t needed) {
    uint64_t doubled = std::min<uint64_t>(uint64_t(capacity) * 2u + 10u, 0xFFFFFFFFull);
    return std::max<uint32_t>(needed, uint32_t(doubled));
}
}  // namespace detail

template <class T, bool kConstructs>
class ArrayBase : public AllocatorAware {
public:
    using value_type = T;

    explicit ArrayBase(Allocator* allocator = nullptr) : AllocatorAware(allocator) {}
    ~ArrayBase() { deallocate(); }

    ArrayBase(const ArrayBase& other) : AllocatorAware(other.mAllocator) { copy_from(other); }
    ArrayBase(ArrayBase&& other) noexcept : AllocatorAware(other.mAllocator) { steal(other); }
    ArrayBase& operator=(const ArrayBase& other) {
        if (this != &other) {
            resize(0);
            copy_from(other);
        }
        return *this;
    }
    ArrayBase& operator=(ArrayBase&& other) noexcept {
        if (this != &other) {
            deallocate();
            mAllocator = other.mAllocator;
            steal(other);
        }
        return *this;
    }

    // Reallocates the storage to exactly n elements, truncating when n < mSize.
    void set_capacity(uint32_t n) {
        if (n == mCapacity) return;
        if (n < mSize) resize(n);
        T* block = nullptr;
        if (n > 0) {
            block = static_cast<T*>(mAllocator->allocate(uint64_t(n) * sizeof(T), alignment()));
            // Keep the old storage rather than lose the elements; callers see
            // the unchanged capacity.
            if (!VORN_ASSERT_MSG(block != nullptr, "Vector: storage allocation failed.")) return;
            if (mData != nullptr && mSize > 0) std::memcpy(static_cast<void*>(block), static_cast<const void*>(mData), uint64_t(mSize) * sizeof(T));
        }
        mAllocator->deallocate(mData);
        mData = block;
        mCapacity = n;
    }

    // Grows the storage to exactly n elements through the allocator's
    // reallocate, which may take a large block's pages along rather than
    // copy them (set_capacity always copies). The elements are kept; false,
    // with the storage as it was, when the allocator refused.
    bool grow_storage(uint32_t n)
        requires std::is_trivially_copyable_v<T>
    {
        if (n <= mCapacity) return true;
        void* block = mData == nullptr ? mAllocator->allocate(uint64_t(n) * sizeof(T), alignment())
                                       : mAllocator->reallocate(mData, uint64_t(n) * sizeof(T), alignment());
        if (!VORN_ASSERT_MSG(block != nullptr, "Vector: storage allocation failed.")) return false;
        mData = static_cast<T*>(block);
        mCapacity = n;
        return true;
    }

    // Takes over count elements at block as the storage, in place of what
    // the array held: block came from this array's allocator, aligned as the
    // array aligns its storage, and the array now frees it.
    void adopt(T* block, uint32_t count)
        requires std::is_trivially_copyable_v<T>
    {
        deallocate();
        mData = block;
        mSize = count;
        mCapacity = count;
    }

    // Gives the storage up unfreed, for another array of the same allocator
    // to adopt; the array is left empty.
    T* release()
        requires std::is_trivially_copyable_v<T>
    {
        T* block = mData;
        mData = nullptr;
        mSize = 0;
        mCapacity = 0;
        return block;
    }

    // Grows capacity by the growth rule until n elements fit.
    void reserve(uint32_t n) {
        if (mCapacity < n) set_capacity(detail::grown_capacity(mCapacity, n));
    }

    void resize(uint32_t n) {
        reserve(n);
        if (mCapacity < n) return;  // the allocator refused; already reported
        if constexpr (kConstructs && std::is_trivially_default_constructible_v<T> && !AllocatorAwareElement<T>) {
            // Value-initialising a trivial type is zero-filling it; one memset
            // instead of a loop the compiler cannot vectorise (byte elements
            // alias mSize).
            if (mSize < n) std::memset(static_cast<void*>(mData + mSize), 0, uint64_t(n - mSize) * sizeof(T));
            mSize = n;
        } else if constexpr (kConstructs) {
            while (mSize < n) {
                construct_at(mData + mSize);
                ++mSize;
            }
            while (mSize > n) {
                --mSize;
                mData[mSize].~T();
            }
        } else {
            mSize = n;
        }
    }

    void push_back(const T& value) { append(value); }
    void push_back(T&& value) { append(std::move(value)); }

    // Appends one element constructed as resize would and returns it.
    T& push_default() {
        resize(mSize + 1);
        return back();
    }

    T& at(uint32_t i) {
        VORN_ASSERT(i < mSize);
        return mData[i];
    }
    const T& at(uint32_t i) const {
        VORN_ASSERT(i < mSize);
        return mData[i];
    }
    T& operator[](uint32_t i) { return at(i); }
    const T& operator[](uint32_t i) const { return at(i); }

    T& back() {
        VORN_ASSERT(mSize > 0);
        return mData[mSize - 1];
    }
    const T& back() const {
        VORN_ASSERT(mSize > 0);
        return mData[mSize - 1];
    }

    // Removes element i by moving the last element into its place.
    void erase_swap(uint32_t i) {
        if (!VORN_ASSERT(i < mSize)) return;
        if (i != mSize - 1) std::swap(mData[i], mData[mSize - 1]);
        resize(mSize - 1);
    }

    void clear() { resize(0); }

    // Destroys every element and gives the storage back.
    void deallocate() {
        if (mCapacity == 0) return;
        if (mSize > 0) resize(0);
        mAllocator->deallocate(mData);
        mData = nullptr;
        mCapacity = 0;
    }

    uint32_t size() const { return mSize; }
    uint32_t capacity() const { return mCapacity; }
    bool empty() const { return mSize == 0; }
    T* data() { return mData; }
    const T* data() const { return mData; }
    T* begin() { return mData; }
    T* end() { return mData + mSize; }
    const T* begin() const { return mData; }
    const T* end() const { return mData + mSize; }

    uint32_t mSize = 0;
    uint32_t mCapacity = 0;
    T* mData = nullptr;

private:
    static constexpr uint32_t alignment() { return alignof(T) > 8 ? uint32_t(alignof(T)) : 8u; }

    // Allocator-aware elements are built on the array's own allocator; the
    // rest are value-initialised (their member defaults apply, plain types are zero).
    void construct_at(T* slot) {
        if constexpr (AllocatorAwareElement<T>)
            new (static_cast<void*>(slot)) T(mAllocator);
        else
            new (static_cast<void*>(slot)) T();
    }

    template <class U>
    void append(U&& value) {
        if (mCapacity >= mSize + 1) {
            new (static_cast<void*>(mData + mSize)) T(std::forward<U>(value));
            ++mSize;
            return;
        }
        // value may be one of this array's own elements (v.push_back(v[0])):
        // take it out of the storage that growing frees.
        T kept(std::forward<U>(value));
        set_capacity(detail::grown_capacity(mCapacity, mSize + 1));
        if (mCapacity < mSize + 1) return;  // the allocator refused; already reported
        new (static_cast<void*>(mData + mSize)) T(std::move(kept));
        ++mSize;
    }

    void copy_from(const ArrayBase& other) {
        if (mAllocator == nullptr) mAllocator = other.mAllocator;
        set_capacity(std::max(mCapacity, other.mSize));
        if (mCapacity < other.mSize) return;  // the allocator refused; already reported
        for (uint32_t i = 0; i < other.mSize; ++i) new (static_cast<void*>(mData + i)) T(other.mData[i]);
        mSize = other.mSize;
    }

    void steal(ArrayBase& other) {
        mSize = other.mSize;
        mCapacity = other.mCapacity;
        mData = other.mData;
        other.mSize = 0;
        other.mCapacity = 0;
        other.mData = nullptr;
    }
};

template <class T>
using Vector = ArrayBase<T, true>;

template <class T>
using PodArray = ArrayBase<T, false>;

}  // namespace vorn
