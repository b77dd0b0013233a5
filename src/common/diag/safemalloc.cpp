// The memory manager. The fast path lives inline in the header; this file holds what only a mode
// or a failure reaches.
#include "diag/safemalloc.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace memman_detail {
bool active = false;
}  // namespace memman_detail

namespace {
std::atomic<int> quiet_count{0};
thread_local const char* thread_tag = nullptr;
}  // namespace

namespace memman_detail {

void* alloc_failed(uint64_t n) {
    if (quiet_count.load(std::memory_order_relaxed) > 0) return nullptr;
    std::fprintf(stderr, "safemalloc malloc returns NULL n=%llu errno=%d\n",
                 static_cast<unsigned long long>(n), errno);
    return nullptr;
}

void* debug_alloc(uint64_t n, const char* tag, unsigned char isarray) {
    void* p = std::malloc(n);
    if (p == nullptr && n != 0) return alloc_failed(n);
    return p;
}

void debug_free(void* p, unsigned char isarray) { std::free(p); }

}  // namespace memman_detail

void* saferealloc(void* oldptr, uint64_t oldsize, uint64_t newsize, const char* tag,
                  unsigned char isarray) {
    return std::realloc(oldptr, newsize);
}

void* safemalloc_mayfail(uint64_t n, const char* tag, unsigned char isarray) {
    quiet_count.fetch_add(1, std::memory_order_relaxed);
    void* p = safemalloc(n, tag, isarray);
    quiet_count.fetch_sub(1, std::memory_order_relaxed);
    return p;
}

char* safe_strdup(const char* s) {
    size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(safemalloc(n, "strdup", 1));
    if (p) std::memcpy(p, s, n);
    return p;
}

char16_t* safe_wcsdup(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    ++n;
    char16_t* p = static_cast<char16_t*>(safemalloc(n * sizeof(char16_t), "strdup", 1));
    if (p) std::memcpy(p, s, n * sizeof(char16_t));
    return p;
}

void* safemalloc_or_throw(uint64_t n, const char* tag, unsigned char isarray) {
    void* p = safemalloc(n, tag, isarray);
    if (__builtin_expect(p == nullptr, 0)) throw std::bad_alloc();
    return p;
}

memman::memman() {}
memman::~memman() { shutdown(); }
void memman::init(unsigned flags, const char* label) {}
unsigned memman::mode_bits(const char* name, bool* known) {
    if (known) *known = false;
    return 0;
}
void memman::shutdown() {}
const char* memman::set_current_tag(const char* tag) { return nullptr; }
const char** memman::current_tag_slot() { return &thread_tag; }
void* memman::check_pointer(void* p) { return p; }
uint64_t memman::set_trigger(const char*, bool, uint64_t, uint64_t) { return 0; }
void memman::report(bool) {}
void memman::report_if_asked() {}
void memman::set_report_file(const char*) {}
uint64_t memman::inuse_bytes() { return 0; }
uint64_t memman::peak_bytes() { return 0; }
void memman::stack_add(uint64_t) {}
void memman::stack_remove(uint64_t) {}
