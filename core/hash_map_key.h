#pragma once
// How a HashMap hashes, compares and builds its keys. A key traits type has:
//   using Lookup = ...;                        what find / insert / erase take
//   static uint64_t hash(const Lookup& probe);  the bucket is hash % bucket count
//   static uint64_t hash_key(const K& stored);  the same value for a stored key
//   static bool equal(const K& stored, const Lookup& probe);
//   static void construct(void* slot, const Lookup& probe, Allocator* allocator);
// HashMapKey<K> picks the engine's rule for the built-in key kinds; other key
// types specialise HashMapKey or hand their own traits to the map.

#include <cstring>
#include <new>
#include <type_traits>

#include "core/allocator.h"
#include "core/hash.h"
#include "core/string.h"

namespace vorn {

namespace detail {
template <class K>
constexpr uint64_t key_bits(const K& key) {
    if constexpr (std::is_pointer_v<K>)
        return uint64_t(reinterpret_cast<uintptr_t>(key));
    else
        return uint64_t(key);
}
}  // namespace detail

// Plain keys copied into the slot and compared with ==.
template <class K>
struct HashMapPlainKey {
    using Lookup = K;
    static bool equal(const K& stored, const K& probe) { return stored == probe; }
    static void construct(void* slot, const K& probe, Allocator*) { new (slot) K(probe); }
};

// 64-bit integers: string identifiers, asset references, hash keys.
template <class K>
struct HashMapU64Key : HashMapPlainKey<K> {
    static uint64_t hash(const K& key) { return bucket_hash_u64(detail::key_bits(key)); }
    static uint64_t hash_key(const K& key) { return hash(key); }
};

// 32-bit (and narrower) integers and enumerations.
template <class K>
struct HashMapU32Key : HashMapPlainKey<K> {
    static uint64_t hash(const K& key) { return bucket_hash_u32(uint32_t(detail::key_bits(key))); }
    static uint64_t hash_key(const K& key) { return hash(key); }
};

// Pointers and 64-bit handles: the 32-bit rule on the low half. Equality still
// compares all 64 bits. A handle kept in a uint64_t opts in by naming these
// traits explicitly.
template <class K>
struct HashMapHandleKey : HashMapU32Key<K> {};

// String keys, looked up (and inserted) with a C string; a null probe counts
// as the empty text.
struct HashMapStringKey {
    using Lookup = const char*;
    static uint64_t hash(const char* probe) {
        const char* text = probe ? probe : "";
        return bucket_hash_chars(text, std::strlen(text));
    }
    static uint64_t hash_key(const String& stored) { return bucket_hash_chars(stored.c_str(), stored.length()); }
    static bool equal(const String& stored, const char* probe) { return std::strcmp(stored.c_str(), probe ? probe : "") == 0; }
    static void construct(void* slot, const char* probe, Allocator* allocator) { new (slot) String(allocator, probe); }
};

template <class K>
struct HashMapKey;  // no rule for this key type: specialise, or pass traits to HashMap

template <class K>
    requires((std::is_integral_v<K> || std::is_enum_v<K>) && sizeof(K) <= 4)
struct HashMapKey<K> : HashMapU32Key<K> {};

template <class K>
    requires((std::is_integral_v<K> || std::is_enum_v<K>) && sizeof(K) == 8)
struct HashMapKey<K> : HashMapU64Key<K> {};

template <class K>
    requires std::is_pointer_v<K>
struct HashMapKey<K> : HashMapHandleKey<K> {};

template <>
struct HashMapKey<String> : HashMapStringKey {};

}  // namespace vorn
