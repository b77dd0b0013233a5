// The program's global allocation operators: every untagged new and delete of the process goes
// through the memory manager (safemalloc / safefree). Left out of the sanitizer build, whose
// run-time must own the global operators to see every block.
#ifndef QV_NO_GLOBAL_NEW

#include <new>

#include "diag/safemalloc.h"

void* operator new(std::size_t n) { return safemalloc_or_throw(n, nullptr, 0); }
void* operator new[](std::size_t n) { return safemalloc_or_throw(n, nullptr, 1); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return safemalloc(n, nullptr, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return safemalloc(n, nullptr, 1);
}
void operator delete(void* p) noexcept { safefree(p, 0); }
void operator delete[](void* p) noexcept { safefree(p, 1); }
void operator delete(void* p, std::size_t) noexcept { safefree(p, 0); }
void operator delete[](void* p, std::size_t) noexcept { safefree(p, 1); }
void operator delete(void* p, const std::nothrow_t&) noexcept { safefree(p, 0); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { safefree(p, 1); }

#endif  // QV_NO_GLOBAL_NEW
