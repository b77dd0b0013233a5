#include "diag/blockarena.h"

#include <new>

#include "diag/safemalloc.h"

namespace {
constexpr size_t min_chunk = 4096;
constexpr size_t max_chunk = size_t{1} << 20;
constexpr size_t header = 32;  // a chunk's header, rounded up to keep blocks 16-byte aligned
}  // namespace

blockarena* blockarena::open(size_t size_hint) {
    if (memman::active()) return nullptr;
    size_t first = size_hint + header + sizeof(blockarena);
    if (first < min_chunk) first = min_chunk;
    if (first > max_chunk) first = max_chunk;
    void* mem = safemalloc_or_throw(first, "blockarena", 0);
    auto* c = static_cast<chunk*>(mem);
    c->next = nullptr;
    c->size = first - header;
    auto* a = new (static_cast<unsigned char*>(mem) + header) blockarena;
    a->chunks_ = c;
    a->next_ = static_cast<unsigned char*>(mem) + header + ((sizeof(blockarena) + 15) & ~size_t{15});
    a->end_ = static_cast<unsigned char*>(mem) + first;
    a->chunk_size_ = first * 2 > max_chunk ? max_chunk : first * 2;
    return a;
}

void blockarena::add_chunk(size_t bytes) {
    void* mem = safemalloc_or_throw(bytes + header, "blockarena", 0);
    auto* c = static_cast<chunk*>(mem);
    c->size = bytes;
    // The first chunk holds the arena itself and stays last in the list.
    c->next = chunks_->next;
    chunks_->next = c;
    next_ = static_cast<unsigned char*>(mem) + header;
    end_ = next_ + bytes;
}

void* blockarena::allocate_slow(size_t n) {
    if (n > chunk_size_ / 4) {
        // A large block gets a chunk of its own; the current chunk stays the one cut from.
        unsigned char* keep_next = next_;
        unsigned char* keep_end = end_;
        add_chunk(n);
        void* p = next_;
        next_ = keep_next;
        end_ = keep_end;
        ++handed_out_;
        return p;
    }
    add_chunk(chunk_size_ - header);
    if (chunk_size_ < max_chunk) chunk_size_ *= 2;
    void* p = next_;
    next_ += n;
    ++handed_out_;
    return p;
}

void blockarena::close() noexcept {
    open_ = false;
    if (refs_.fetch_sub(builder_hold - handed_out_, std::memory_order_acq_rel) ==
        builder_hold - handed_out_)
        destroy();
}

void blockarena::destroy() noexcept {
    chunk* first = chunks_;
    for (chunk* c = first->next; c != nullptr;) {
        chunk* next = c->next;
        safefree(c, 0);
        c = next;
    }
    this->~blockarena();
    safefree(first, 0);
}
