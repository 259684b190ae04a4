#pragma once
// Allocator-aware hash table chained through 32-bit slot links.
//
// Every slot lives in one array: the first mBuckets slots are the bucket
// heads, behind them a spill area hands out chain nodes upwards, and freed
// chain nodes go to a free list. A slot's link says what it is:
//   0xFFFFFFFE (-2)            empty
//   0x7FFFFFFF                 occupied, last node of its chain
//   0 .. slot count - 1        occupied, index of the next node
//   bit 31 set, or 0xFFFFFFFF  free: the rest of the free list
// so a slot is occupied exactly when its link is non-negative as an i32.
//
// The table grows only when an insertion finds neither a spill slot nor a free
// slot, never by load factor: 19, 39, 79, 159... buckets, each with a spill
// area of (int)(buckets * 0.37f + 1.0f) slots. Keys that crowd into few
// buckets of the new size get a spill area wide enough for all of them, so a
// rehash never depends on how the keys happen to fall. Entries are relocated
// by copying their bytes, as everywhere in the engine's containers.

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/allocator.h"
#include "core/hash_map_key.h"
#include "core/log.h"
#include "core/vector.h"

namespace vorn {

template <class K, class V>
struct HashMapEntry {
    K key;
    V value;
};

template <class K, class V, class KeyTraits = HashMapKey<K>>
class HashMap : public AllocatorAware {
public:
    using Entry = HashMapEntry<K, V>;
    using Lookup = typename KeyTraits::Lookup;

    static constexpr uint32_t kEmptyLink = 0xFFFFFFFEu;
    static constexpr uint32_t kChainEnd = 0x7FFFFFFFu;
    static constexpr uint32_t kFreeBit = 0x80000000u;
    static constexpr int32_t kNoFreeSlot = -1;
    // What the slot-index lookups return for an absent key.
    static constexpr uint32_t kNotFound = 0x7FFFFFFFu;
    static constexpr uint32_t kMinBuckets = 19;

    // Spill slots that come with a bucket count, in single precision.
    static uint32_t spill_for(uint32_t buckets) {
        float scaled = float(buckets) * 0.37f;
        return uint32_t(int32_t(scaled + 1.0f));
    }

    template <bool kConst>
    class IteratorBase {
    public:
        using MapPointer = std::conditional_t<kConst, const HashMap*, HashMap*>;
        using EntryRef = std::conditional_t<kConst, const Entry&, Entry&>;
        using EntryPointer = std::conditional_t<kConst, const Entry*, Entry*>;

        IteratorBase(MapPointer map, uint32_t slot) : mMap(map), mSlot(slot) {}
        // Iterators convert to const iterators.
        template <bool kOther>
            requires(kConst && !kOther)
        IteratorBase(const IteratorBase<kOther>& other) : mMap(other.map()), mSlot(other.slot()) {}

        EntryRef operator*() const { return mMap->mEntries[mSlot]; }
        EntryPointer operator->() const { return &mMap->mEntries[mSlot]; }

        IteratorBase& operator++() {
            if (!VORN_ASSERT_TEXT(mSlot < mMap->mSlotCount, "iterating past end of container")) return *this;
            mSlot = mMap->next_occupied(mSlot + 1);
            return *this;
        }

        bool operator==(const IteratorBase& other) const { return mMap == other.mMap && mSlot == other.mSlot; }

        MapPointer map() const { return mMap; }
        uint32_t slot() const { return mSlot; }

    private:
        MapPointer mMap;
        uint32_t mSlot;
    };
    using Iterator = IteratorBase<false>;
    using ConstIterator = IteratorBase<true>;

    explicit HashMap(Allocator* allocator = nullptr) : AllocatorAware(allocator) {}
    ~HashMap() { deallocate(); }

    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;
    HashMap(HashMap&& other) noexcept : AllocatorAware(other.mAllocator) { steal(other); }
    HashMap& operator=(HashMap&& other) noexcept {
        if (this != &other) {
            deallocate();
            mAllocator = other.mAllocator;
            steal(other);
        }
        return *this;
    }

    // --- lookup -------------------------------------------------------------

    // The slot of the key, or kNotFound. A map that holds nothing answers
    // without looking at its links.
    uint32_t find_slot(const Lookup& key) const {
        if (mUsed == 0) return kNotFound;
        if (!VORN_ASSERT(mBuckets > 0)) return kNotFound;
        uint32_t slot = bucket_of(KeyTraits::hash(key));
        if (!is_occupied(slot)) return kNotFound;
        for (; slot != kChainEnd; slot = mLinks[slot])
            if (KeyTraits::equal(mEntries[slot].key, key)) return slot;
        return kNotFound;
    }

    Iterator find(const Lookup& key) { return Iterator(this, end_slot_of(find_slot(key))); }
    ConstIterator find(const Lookup& key) const { return ConstIterator(this, end_slot_of(find_slot(key))); }

    // The value of the key, or null.
    V* find_value(const Lookup& key) {
        uint32_t slot = find_slot(key);
        return slot == kNotFound ? nullptr : &mEntries[slot].value;
    }
    const V* find_value(const Lookup& key) const { return const_cast<HashMap*>(this)->find_value(key); }

    bool contains(const Lookup& key) const { return find_slot(key) != kNotFound; }

    // --- insertion ----------------------------------------------------------

    // The value of the key, inserted value-initialised (allocator-aware values
    // on the map's allocator) when absent. Null when the table had to grow and
    // its storage was refused; the refusal is logged and the map is unchanged.
    V* find_or_insert(const Lookup& key) {
        uint32_t slot = find_or_insert_slot(key);
        return slot == kNotFound ? nullptr : &mEntries[slot].value;
    }

    // As find_or_insert, returning the slot; kNotFound when the table could
    // not grow.
    uint32_t find_or_insert_slot(const Lookup& key) {
        while (!has_free_slot()) {
            if (mUsed != 0) {
                uint32_t slot = find_slot(key);
                if (slot != kNotFound) return slot;
            }
            if (!grow()) return kNotFound;
        }
        return insert_slot(key);
    }

    // True when an insertion of an absent key needs no growth first.
    bool has_free_slot() const { return mSpillUnused > 0 || mFreeList != kNoFreeSlot; }

    // Rehashes to the next automatic size: max(19, 2 * mBuckets + 1), doubled
    // again while that would be fewer buckets than entries (keys that always
    // collide, such as pointers sharing their low half, can fill a widened
    // spill area past the next size). False only when memory was refused.
    bool grow() {
        uint64_t buckets = std::max<uint64_t>(kMinBuckets, uint64_t(mBuckets) * 2u + 1u);
        while (buckets < mUsed) buckets = buckets * 2u + 1u;
        if (buckets > kChainEnd) buckets = kChainEnd;  // refused with a log line by the allocation
        return rehash(uint32_t(buckets));
    }

    // The insertion itself, for callers that did the growth check: the key's
    // slot when present, otherwise a new entry in the bucket slot or, behind
    // the chain's last node, in a free or spill slot. kNotFound when the map
    // has no room (an assertion says which).
    uint32_t insert_slot(const Lookup& key) {
        if (!VORN_ASSERT(mBuckets > 0)) return kNotFound;
        uint32_t slot = bucket_of(KeyTraits::hash(key));
        if (is_occupied(slot)) {
            uint32_t last = slot;
            for (;;) {
                if (KeyTraits::equal(mEntries[last].key, key)) return last;
                if (mLinks[last] == kChainEnd) break;
                last = mLinks[last];
            }
            if (mFreeList != kNoFreeSlot) {
                slot = uint32_t(mFreeList) & ~kFreeBit;
                mFreeList = int32_t(mLinks[slot]);
            } else if (VORN_ASSERT(mSpillUnused > 0)) {
                slot = mSlotCount - mSpillUnused;
                --mSpillUnused;
            } else {
                return kNotFound;
            }
            mLinks[last] = slot;
        }
        construct_entry(slot, key);
        mLinks[slot] = kChainEnd;
        ++mUsed;
        return slot;
    }

    // --- removal ------------------------------------------------------------

    // Removes the key's entry, destroying its key and value; false when absent.
    // A bucket head with a successor takes the successor's entry, whose slot
    // goes to the free list.
    bool erase(const Lookup& key) {
        if (mBuckets == 0 || mUsed == 0) return false;
        uint32_t head = bucket_of(KeyTraits::hash(key));
        if (!is_occupied(head)) return false;
        uint32_t previous = kChainEnd;
        for (uint32_t slot = head; slot != kChainEnd; previous = slot, slot = mLinks[slot]) {
            if (!KeyTraits::equal(mEntries[slot].key, key)) continue;
            destroy_entry(slot);
            if (slot != head) {
                mLinks[previous] = mLinks[slot];
                free_slot(slot);
            } else if (mLinks[head] == kChainEnd) {
                mLinks[head] = kEmptyLink;
                --mUsed;
            } else {
                // The successor's bytes move into the head; its slot is freed
                // without destroying what now lives in the head.
                uint32_t successor = mLinks[head];
                std::memcpy(static_cast<void*>(&mEntries[head]), static_cast<const void*>(&mEntries[successor]), sizeof(Entry));
                mLinks[head] = mLinks[successor];
                free_slot(successor);
            }
            return true;
        }
        return false;
    }

    // Destroys every entry; the storage stays for reuse.
    void clear() {
        for (uint32_t slot = 0; slot < mSlotCount; ++slot) {
            if (is_occupied(slot)) destroy_entry(slot);
            mLinks[slot] = kEmptyLink;
        }
        mUsed = 0;
        mSpillUnused = mSlotCount - mBuckets;
        mFreeList = kNoFreeSlot;
    }

    // Destroys every entry and returns the storage to the allocator.
    void deallocate() {
        clear();
        if (mLinks != nullptr) mAllocator->deallocate(mLinks);
        mLinks = nullptr;
        mEntries = nullptr;
        mSlotCount = 0;
        mBuckets = 0;
        mSpillUnused = 0;
    }

    // --- sizing -------------------------------------------------------------

    // Rebuilds the table with newBuckets buckets and their spill area, keeping
    // every entry. Entries are visited in slot order and moved bytewise. When
    // more entries share buckets than the usual spill area holds, the area is
    // widened to all of them plus the usual share. False, with the table
    // unchanged, when newBuckets is below the entry count or the storage cannot
    // be had. Rehashing an empty map to 0 buckets gives its storage back.
    bool rehash(uint32_t newBuckets) {
        if (!VORN_ASSERT(newBuckets >= mUsed)) return false;
        if (newBuckets == 0) {
            deallocate();
            return true;
        }
        uint32_t spill = spill_for(newBuckets);
        if (mSlotCount == 0) {
            VORN_ASSERT_MSG(mLinks == nullptr, "Data must be deallocated/cleared before allocating new data");
            return allocate_storage(newBuckets, spill);
        }

        HashMap fresh(mAllocator);
        if (!fresh.allocate_storage(newBuckets, spill)) return false;
        const uint32_t crowded = fresh.count_crowded(*this);
        if (crowded >= spill) {
            fresh.deallocate();
            if (!fresh.allocate_storage(newBuckets, uint64_t(crowded) + spill)) return false;
        }
        for (uint32_t slot = 0; slot < mSlotCount; ++slot) {
            if (!is_occupied(slot)) continue;
            uint32_t target = fresh.place(KeyTraits::hash_key(mEntries[slot].key));
            std::memcpy(static_cast<void*>(&fresh.mEntries[target]), static_cast<const void*>(&mEntries[slot]), sizeof(Entry));
        }
        // Every entry now lives in the new table; the old block goes back empty.
        std::fill(mLinks, mLinks + mSlotCount, kEmptyLink);
        mUsed = 0;
        swap(fresh);
        return true;
    }

    // Exchanges the contents of two maps on the same allocator. Maps on
    // different allocators are left as they are.
    void swap(HashMap& o) {
        if (!VORN_ASSERT_TEXT(allocator() == o.allocator(), "&allocator() == &o.allocator()")) return;
        std::swap(mSlotCount, o.mSlotCount);
        std::swap(mLinks, o.mLinks);
        std::swap(mEntries, o.mEntries);
        std::swap(mUsed, o.mUsed);
        std::swap(mBuckets, o.mBuckets);
        std::swap(mSpillUnused, o.mSpillUnused);
        std::swap(mFreeList, o.mFreeList);
    }

    // --- access -------------------------------------------------------------

    Entry& entry_at(uint32_t slot) {
        VORN_ASSERT(slot < mSlotCount);
        return mEntries[slot];
    }
    const Entry& entry_at(uint32_t slot) const {
        VORN_ASSERT(slot < mSlotCount);
        return mEntries[slot];
    }
    V& value_at(uint32_t slot) { return entry_at(slot).value; }
    const V& value_at(uint32_t slot) const { return entry_at(slot).value; }
    const K& key_at(uint32_t slot) const { return entry_at(slot).key; }

    bool is_occupied(uint32_t slot) const { return int32_t(mLinks[slot]) >= 0; }

    uint32_t size() const { return mUsed; }
    bool empty() const { return mUsed == 0; }
    uint32_t bucket_count() const { return mBuckets; }
    uint32_t slot_count() const { return mSlotCount; }

    Iterator begin() { return Iterator(this, next_occupied(0)); }
    Iterator end() { return Iterator(this, mSlotCount); }
    ConstIterator begin() const { return ConstIterator(this, next_occupied(0)); }
    ConstIterator end() const { return ConstIterator(this, mSlotCount); }

    uint32_t mSlotCount = 0;  // mBuckets plus the spill area
    uint32_t* mLinks = nullptr;
    Entry* mEntries = nullptr;
    uint32_t mUsed = 0;
    uint32_t mBuckets = 0;
    uint32_t mSpillUnused = 0;
    int32_t mFreeList = kNoFreeSlot;  // slot | kFreeBit, or kNoFreeSlot

private:
    static constexpr uint32_t kEntryAlignment = alignof(Entry) > 8 ? uint32_t(alignof(Entry)) : 8u;

    uint32_t bucket_of(uint64_t hash) const { return uint32_t(hash % mBuckets); }
    uint32_t end_slot_of(uint32_t slot) const { return slot == kNotFound ? mSlotCount : slot; }

    uint32_t next_occupied(uint32_t slot) const {
        while (slot < mSlotCount && !is_occupied(slot)) ++slot;
        return slot;
    }

    // One block: the links rounded up to the entry alignment, then the entries.
    bool allocate_storage(uint32_t buckets, uint64_t spill) {
        uint64_t slotCount = uint64_t(buckets) + spill;
        // Slot indices must stay below the chain-end link and clear of the free bit.
        if (slotCount > kChainEnd) {
            VORN_LOG_ERROR("HashMap", "Cannot size a table of %u buckets: its slots would not fit 31-bit links.", buckets);
            return false;
        }
        uint64_t linkBytes = (slotCount * sizeof(uint32_t) + kEntryAlignment - 1) & ~uint64_t(kEntryAlignment - 1);
        uint64_t bytes = linkBytes + slotCount * sizeof(Entry);
        void* block = mAllocator->allocate(bytes, kEntryAlignment);
        if (block == nullptr) {
            VORN_LOG_ERROR("HashMap", "Out of memory: %llu bytes for %u buckets.", (unsigned long long)bytes, buckets);
            return false;
        }
        mLinks = static_cast<uint32_t*>(block);
        mEntries = reinterpret_cast<Entry*>(static_cast<char*>(block) + linkBytes);
        mSlotCount = uint32_t(slotCount);
        std::fill(mLinks, mLinks + mSlotCount, kEmptyLink);
        mUsed = 0;
        mBuckets = buckets;
        mSpillUnused = uint32_t(spill);
        mFreeList = kNoFreeSlot;
        return true;
    }

    // How many of source's entries would find their bucket slot taken in this
    // empty table, that is how many spill slots a rehash into it needs. The
    // bucket links serve as the marks and are emptied again.
    uint32_t count_crowded(const HashMap& source) {
        uint32_t crowded = 0;
        for (uint32_t slot = 0; slot < source.mSlotCount; ++slot) {
            if (!source.is_occupied(slot)) continue;
            uint32_t bucket = bucket_of(KeyTraits::hash_key(source.mEntries[slot].key));
            if (is_occupied(bucket))
                ++crowded;
            else
                mLinks[bucket] = kChainEnd;
        }
        std::fill(mLinks, mLinks + mBuckets, kEmptyLink);
        return crowded;
    }

    // Rehash placement in a table without a free list and with spill room
    // counted beforehand: the bucket slot when empty, else the next spill slot
    // behind the chain's last node.
    uint32_t place(uint64_t hash) {
        uint32_t slot = bucket_of(hash);
        if (is_occupied(slot)) {
            uint32_t last = slot;
            while (mLinks[last] != kChainEnd) last = mLinks[last];
            slot = mSlotCount - mSpillUnused;
            --mSpillUnused;
            mLinks[last] = slot;
        }
        mLinks[slot] = kChainEnd;
        ++mUsed;
        return slot;
    }

    void construct_entry(uint32_t slot, const Lookup& key) {
        Entry* entry = &mEntries[slot];
        KeyTraits::construct(static_cast<void*>(std::addressof(entry->key)), key, mAllocator);
        if constexpr (AllocatorAwareElement<V>)
            new (static_cast<void*>(std::addressof(entry->value))) V(mAllocator);
        else
            new (static_cast<void*>(std::addressof(entry->value))) V();
    }

    void destroy_entry(uint32_t slot) {
        std::destroy_at(std::addressof(mEntries[slot].value));
        std::destroy_at(std::addressof(mEntries[slot].key));
    }

    void free_slot(uint32_t slot) {
        mLinks[slot] = uint32_t(mFreeList);
        mFreeList = int32_t(slot | kFreeBit);
        --mUsed;
    }

    void steal(HashMap& other) {
        mSlotCount = std::exchange(other.mSlotCount, 0u);
        mLinks = std::exchange(other.mLinks, nullptr);
        mEntries = std::exchange(other.mEntries, nullptr);
        mUsed = std::exchange(other.mUsed, 0u);
        mBuckets = std::exchange(other.mBuckets, 0u);
        mSpillUnused = std::exchange(other.mSpillUnused, 0u);
        mFreeList = std::exchange(other.mFreeList, kNoFreeSlot);
    }
};

}  // namespace vorn
