#include "strings/stringbase.h"

#include <cstring>
#include <new>

#include "diag/blockarena.h"

// Without a memory mode the manager keeps no per-tag accounts, so a body and its bytes come from
// one block: one allocation per new text instead of two. With a mode on, the bytes get their own
// block under "stringbasedata" so that the statistics and the leak list name them.
stringbase* stringbase::create(int32_t n) { return create_reserved(n, n); }

stringbase* stringbase::create_reserved(int32_t n, int32_t cap) {
    if (n < 0 || n > max_length || cap < n || cap > max_length) return nullptr;
    size_t bytes = static_cast<size_t>(cap) + 1;
    stringbase* b;
    if (!memman::active()) {
        void* block = safemalloc(sizeof(stringbase) + bytes, "stringbase", 0);
        if (block == nullptr) return nullptr;
        b = new (block) stringbase;
        b->str = reinterpret_cast<char*>(b + 1);
    } else {
        char* data = static_cast<char*>(safemalloc(bytes, "stringbasedata", 1));
        if (data == nullptr) return nullptr;
        b = new (std::nothrow) stringbase;
        if (b == nullptr) {
            safefree(data, 1);
            return nullptr;
        }
        b->str = data;
    }
    b->str[n] = 0;
    b->len = n;
    b->cap = cap;
    return b;
}

stringbase* stringbase::create(const char* s, int32_t n) {
    stringbase* b = create(n);
    if (b != nullptr && n > 0) std::memcpy(b->str, s, static_cast<size_t>(n));
    return b;
}

stringbase::~stringbase() {
    if (str != reinterpret_cast<char*>(this + 1)) safefree(str, 1);
}

namespace {
constexpr size_t arena_prefix = 16;  // the arena pointer, keeping the body 16-byte aligned
}

stringbase* stringbase::create_in(blockarena* arena, const char* s, int32_t n) {
    if (arena == nullptr || !arena->is_open()) return create(s, n);
    if (n < 0 || n > max_length) return nullptr;
    auto* block = static_cast<unsigned char*>(
        arena->allocate(arena_prefix + sizeof(stringbase) + static_cast<size_t>(n) + 1));
    *reinterpret_cast<blockarena**>(block) = arena;
    stringbase* b = new (block + arena_prefix) stringbase;
    b->str = reinterpret_cast<char*>(b + 1);
    if (n > 0) std::memcpy(b->str, s, static_cast<size_t>(n));
    b->str[n] = 0;
    b->len = n;
    b->cap = n;
    b->in_arena = true;
    return b;
}

void stringbase::operator delete(stringbase* p, std::destroying_delete_t) noexcept {
    if (p->in_arena) {
        blockarena* arena = *reinterpret_cast<blockarena**>(reinterpret_cast<unsigned char*>(p) - arena_prefix);
        p->~stringbase();
        arena->release_block();
        return;
    }
    p->~stringbase();
    ::safefree(p, 0);
}
