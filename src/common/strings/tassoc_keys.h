// Key types of tassoc that this library defines, and the rules every key type follows.
//
// tassoc<K,V> asks of K: a default value, copy and assignment, destruction, a 32-bit hash taken
// from the key alone (the bucket is hash % nbuckets, no further mixing) and an equality for
// keyequal (stored key on the left). tassoc_key<K> (strings/tassoc.h) supplies the last two:
// K::hash() and == for class types such as these, the text rules for ustring and its subclasses.
//
// One rule binds every key type: keys that the equality calls equal must hash alike, or a table
// could hold one key twice and miss it on lookup. Text keys whose equality ignores letter case
// (ustring, and the identifier types holding text: work and plug-in identifiers) therefore hash
// their text with tassoc_hash_nocase, never with the case-sensitive ustring::hash.
//
// scalar<T> wraps one integer or pointer: default 0 (null), copy by value, equality over the
// full width, hash the complement of the low 32 bits (so with 32 buckets key 0 lies in bucket
// 31, key 1 in 30, key -1 in 0; 64-bit keys that differ only above bit 31 share a bucket and
// stay two keys). univint is the 4-byte unsigned member of the same family.
//
// Since the hash keeps the low bits as they are, keys that step by a power of two (object
// addresses, aligned offsets) use one bucket in 8, 16 or 32 of a table whose bucket count shares
// that factor: size such tables with tassoc_spread_buckets.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "diag/safemalloc.h"
#include "strings/tassoc.h"

// Hash of an identifier made of a text and a number whose equality ignores the text's letter
// case and compares the number (work and plug-in identifiers): the text's tassoc_hash_nocase
// mixed with the number. Keys equal under that equality hash alike; nothing is allocated.
uint32_t tassoc_hash_text_number(const ustring& text, int32_t number);

// A bucket count of at least n that shares no factor with a power-of-two stride (the next odd
// number), for tables keyed by addresses or aligned offsets.
constexpr uint32_t tassoc_spread_buckets(uint32_t n) noexcept { return n | 1u; }

template <class T>
class scalar {
    static_assert(std::is_integral_v<T> || std::is_pointer_v<T>, "scalar<T> wraps an integer or a pointer");

public:
    constexpr scalar() noexcept : v_() {}
    constexpr scalar(T v) noexcept : v_(v) {}
    scalar& operator=(T v) noexcept {
        v_ = v;
        return *this;
    }
    constexpr operator T() const noexcept { return v_; }
    constexpr T value() const noexcept { return v_; }

    // Complement of the low-order 32 bits; the upper bits of a 64-bit value or pointer are left out.
    constexpr uint32_t hash() const noexcept {
        if constexpr (std::is_pointer_v<T>)
            return ~static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v_));
        else
            return ~static_cast<uint32_t>(v_);
    }

    friend constexpr bool operator==(scalar a, scalar b) noexcept { return a.v_ == b.v_; }
    friend constexpr bool operator==(scalar a, T b) noexcept { return a.v_ == b; }

    // n elements, all 0, from the memory manager as one array tagged "scalar<T>[]" (whatever T
    // is); throws std::bad_alloc when no memory is left. Release with delete_array.
    static scalar* new_array(uint32_t n) {
        void* mem = safemalloc_or_throw(uint64_t{sizeof(scalar)} * (n == 0 ? 1 : n), "scalar<T>[]", 1);
        scalar* a = static_cast<scalar*>(mem);
        for (uint32_t i = 0; i < n; ++i) new (&a[i]) scalar();
        return a;
    }
    static void delete_array(scalar* a) noexcept { safefree(a, 1); }

private:
    T v_;
};

static_assert(sizeof(scalar<int64_t>) == 8 && std::is_trivially_copyable_v<scalar<int>>);

// A 4-byte unsigned integer as a table key: default 0, 4-byte equality, hash its complement.
class univint {
public:
    constexpr univint() noexcept : v_(0) {}
    constexpr univint(uint32_t v) noexcept : v_(v) {}
    constexpr operator uint32_t() const noexcept { return v_; }
    constexpr uint32_t hash() const noexcept { return ~v_; }
    friend constexpr bool operator==(univint a, univint b) noexcept { return a.v_ == b.v_; }
    friend constexpr bool operator==(univint a, uint32_t b) noexcept { return a.v_ == b; }

private:
    uint32_t v_;
};

static_assert(sizeof(univint) == 4);
