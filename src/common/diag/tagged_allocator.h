// Standard-container storage from the memory manager under a type tag.
//
// std::vector<T, tagged_allocator<T>> takes its element storage from safemalloc as an array block
// tagged with vector_tag<T>::name, by the system's habit the element type's name followed by "<>"
// ("ustring<>", "hashcode<>"). A type names its tag once, next to its own declaration:
//     template <> struct vector_tag<ustring> { static constexpr const char* name = "ustring<>"; };
// Types without a tag of their own are counted under "vector<>".
#pragma once

#include <cstddef>
#include <new>

#include "diag/safemalloc.h"

template <class T>
struct vector_tag {
    static constexpr const char* name = "vector<>";
};

template <class T>
class tagged_allocator {
public:
    using value_type = T;

    tagged_allocator() noexcept = default;
    template <class U>
    tagged_allocator(const tagged_allocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(safemalloc_or_throw(n * sizeof(T), vector_tag<T>::name, 1));
    }
    void deallocate(T* p, std::size_t) noexcept { safefree(p, 1); }

    template <class U>
    bool operator==(const tagged_allocator<U>&) const noexcept {
        return true;
    }
};
