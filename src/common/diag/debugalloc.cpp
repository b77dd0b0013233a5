// The debug allocators of the "PAGE", "PROT" and "FIXED" memory modes. They run under the memory
// manager's lock and keep plain process-wide state.
#include "diag/debugalloc.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "diag/debug.h"

using namespace memman_detail;

namespace {

void put_marker(unsigned char* block, uint32_t marker) { std::memcpy(block - 4, &marker, 4); }

}  // namespace

// --- page allocator ---------------------------------------------------------------------------

namespace pagealloc {
namespace {

unsigned char* area = nullptr;
uint32_t* states = nullptr;  // 0 free, 1 allocated, 2 last page of a run
size_t cursor = 0;

enum : uint32_t { page_free = 0, page_used = 1, page_last = 2 };

void protect(size_t first, size_t count, int prot) {
    if (mprotect(area + first * page_size, count * page_size, prot) != 0)
        std::fprintf(stderr, "VirtualProtect error %d\n", prot);
}

// The first page of d consecutive free pages in [from, to), or page_count.
size_t find_run(size_t from, size_t to, size_t d) {
    size_t run = 0;
    for (size_t i = from; i < to; ++i) {
        run = states[i] == page_free ? run + 1 : 0;
        if (run == d) return i + 1 - d;
    }
    return page_count;
}

}  // namespace

void setup() {
    if (area != nullptr) return;
    void* a = mmap(nullptr, page_count * page_size, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (a == MAP_FAILED) {
        std::fputs("cannot allocate pages\n", stderr);
        _exit(1);
    }
    area = static_cast<unsigned char*>(a);
    if (reinterpret_cast<uintptr_t>(area) % page_size != 0)
        std::fprintf(stderr, "bad pagestart %x\n",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(area)));
    std::fprintf(stderr, "pagestart=%p pageend=%p\n", static_cast<void*>(area),
                 static_cast<void*>(area + page_count * page_size));
    states = static_cast<uint32_t*>(std::calloc(page_count, sizeof(uint32_t)));
    if (states == nullptr) {
        std::fputs("cannot allocate pagestates\n", stderr);
        _exit(1);
    }
    cursor = 0;
}

bool exists() { return area != nullptr; }

void* allocate(uint64_t n, bool isarray) {
    const size_t c = n == 0 ? 1 : static_cast<size_t>((n + 4 + page_size - 1) / page_size);
    const size_t d = isarray ? c + 1 : c;
    size_t first = find_run(cursor, page_count, d);
    if (first == page_count) first = find_run(0, page_count, d);
    if (first == page_count) {
        size_t used = 0;
        for (size_t i = 0; i < page_count; ++i) used += states[i] != page_free;
        std::fprintf(stderr, "No more pages %d\n", static_cast<int>(d));
        std::fprintf(stderr, "%d/%d pages allocated\n", static_cast<int>(used),
                     static_cast<int>(page_count));
        _exit(1);
    }
    cursor = first + d;
    if (cursor >= page_count) cursor = 0;
    protect(first, c, PROT_READ | PROT_WRITE);
    for (size_t i = first; i < first + d; ++i) states[i] = page_used;
    states[first + d - 1] = page_last;
    unsigned char* end = area + (first + c) * page_size;
    unsigned char* block = end - (n == 0 ? 1 : n);
    put_marker(block, page_marker);
    return block;
}

void release(void* block) {
    auto* b = static_cast<unsigned char*>(block);
    *b = 0x25;
    const unsigned char* marker = b - 4;
    if (marker < area || marker >= area + page_count * page_size) {
        std::fprintf(stderr, "pagealloc: invalid page pointer %p\n", block);
        return;
    }
    for (size_t i = static_cast<size_t>(marker - area) / page_size; i < page_count; ++i) {
        const uint32_t s = states[i];
        if (s == page_free) break;
        states[i] = page_free;
        protect(i, 1, PROT_NONE);
        if (s == page_last) break;
    }
}

int page_state(const void* p) {
    auto* b = static_cast<const unsigned char*>(p);
    if (area == nullptr || b < area || b >= area + page_count * page_size) return -1;
    return static_cast<int>(states[static_cast<size_t>(b - area) / page_size]);
}

size_t free_run_at_cursor(size_t cap) {
    size_t n = 0;
    while (n < cap && cursor + n < page_count && states[cursor + n] == page_free) ++n;
    return n;
}

void setreadonly(const void* p, int protection, size_t minpages) {
    auto* b = static_cast<const unsigned char*>(p);
    if (page_state(p) < 0) return;
    const size_t first = static_cast<size_t>(b - area) / page_size;
    size_t count = 0;
    while (first + count < page_count) {
        const uint32_t s = states[first + count];
        ++count;
        if (s != page_used) break;
    }
    if (count < minpages) count = minpages;
    if (first + count > page_count) count = page_count - first;
    protect(first, count, protection);
}

}  // namespace pagealloc

// --- protected-cell allocator -----------------------------------------------------------------

namespace protalloc {
namespace {

constexpr unsigned classes = 32;
constexpr uint32_t fill_word = 0xdbdbdbdb;
constexpr unsigned char fill_byte = 0xdb;
const char* const stamp_text = "protalloc cell head";

struct cell_head {
    uint32_t size;  // the class size 2^i
    uint32_t unused;
    const char* tag;
    cell_head* self;  // the head itself while allocated; null once released
    unsigned char stamp[24];
};
static_assert(sizeof(cell_head) == 48);

struct cons {
    uint32_t size;
    cons* next;
    unsigned char* block;
    const char* tag;
};
static_assert(sizeof(cons) == 32);

unsigned char stamp[24];
cons** lists = nullptr;  // one head per class, in a page-aligned table
cons* spare = nullptr;
double total = 0;
unsigned calls = 0;
unsigned sweep_interval = 10000;

// Messages go to standard error at once. When a debug context exists they are also logged as
// errors, but only once the allocator's state is consistent again: logging allocates, and that
// allocation re-enters this allocator on the same thread.
constexpr int pending_max = 8;
char pending[pending_max][256];
int pending_count = 0;
bool flushing = false;

void message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void message(const char* fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::fputs(text, stderr);
    if (pending_count < pending_max) {
        size_t len = std::strlen(text);
        if (len > 0 && text[len - 1] == '\n') text[--len] = 0;
        std::memcpy(pending[pending_count++], text, len + 1);
    }
}

void flush_messages() {
    if (flushing) return;
    flushing = true;
    debug* d = debug::current();
    for (int i = 0; i < pending_count; ++i)
        if (d) debug::error(d, "%s", pending[i]);
    pending_count = 0;
    flushing = false;
}

cell_head* head_of(unsigned char* block) { return reinterpret_cast<cell_head*>(block) - 1; }

bool take_spare() {
    if (spare != nullptr) return true;
    auto* page = static_cast<cons*>(std::aligned_alloc(4096, 4096));
    if (page == nullptr) {
        message("alloc failed %d\n", 4096);
        return false;
    }
    for (int i = 0; i < 128; ++i) {
        page[i].next = spare;
        spare = &page[i];
    }
    return true;
}

// Verifies that a released cell still holds its fill; stops at the first differing word.
void verify(const cons* c) {
    if (c->size % 4 != 0) {
        message("bad chunksize %d\n", static_cast<int>(c->size));
        return;
    }
    for (uint32_t off = 0; off < c->size; off += 4) {
        uint32_t w;
        std::memcpy(&w, c->block + off, 4);
        if (w != fill_word) {
            message("corrupt free cell %p class=%s size=%d wp=%p\n",
                    static_cast<void*>(c->block), c->tag ? c->tag : "", static_cast<int>(c->size),
                    static_cast<void*>(c->block + off + 4));
            return;
        }
    }
}

void sweep_lists() {
    for (unsigned i = 0; i < classes; ++i)
        for (const cons* c = lists[i]; c; c = c->next) verify(c);
}

void* allocate_cell(uint64_t n, const char* tag) {
    if (++calls >= sweep_interval) {
        sweep_lists();
        calls = 0;
    }
    const unsigned i = size_class(n);
    if (i >= classes) {
        message("alloc failed %d\n", static_cast<int>(i));
        return nullptr;
    }
    const uint32_t size = uint32_t(1) << i;
    total += size;
    if (cons* c = lists[i]) {
        verify(c);
        cell_head* h = head_of(c->block);
        if (c->size != size)
            message("chunksize mismatch in alloc chunksize=%d n=%d\n", static_cast<int>(c->size),
                    static_cast<int>(n));
        if (h->self != nullptr)
            message("self mismatch in alloc ip=%p self=%p class=%s\n", static_cast<void*>(h),
                    static_cast<void*>(h->self), h->tag ? h->tag : "");
        h->self = h;
        h->tag = tag;
        lists[i] = c->next;
        unsigned char* block = c->block;
        c->next = spare;
        spare = c;
        return block;
    }
    auto* raw = static_cast<unsigned char*>(std::malloc(size + sizeof(cell_head)));
    if (raw == nullptr) {
        total -= size;
        message("alloc failed %d\n", static_cast<int>(size));
        return nullptr;
    }
    auto* h = reinterpret_cast<cell_head*>(raw);
    h->size = size;
    h->tag = tag;
    h->self = h;
    std::memcpy(h->stamp, stamp, sizeof stamp);
    return raw + sizeof(cell_head);
}

void release_cell(unsigned char* block) {
    cell_head* h = head_of(block);
    if (std::memcmp(h->stamp, stamp, sizeof stamp) != 0) {
        std::fputs("protmagic error\n", stderr);
        _exit(1);
    }
    total -= h->size;
    if (h->self != h) {
        message("self mismatch in free ip=%p self=%p class=%s\n", static_cast<void*>(h),
                static_cast<void*>(h->self), h->tag ? h->tag : "");
        return;
    }
    h->self = nullptr;
    std::memset(block, fill_byte, h->size);
    if (!take_spare()) return;  // the cell stays out of circulation
    cons* c = spare;
    spare = c->next;
    c->size = h->size;
    c->block = block;
    c->tag = h->tag;
    const unsigned i = size_class(h->size);
    c->next = lists[i];
    lists[i] = c;
}

}  // namespace

void setup() {
    if (lists != nullptr) return;
    sha1_stamp(stamp_text, stamp);
    std::memcpy(stamp + 20, &prot_marker, 4);
    lists = static_cast<cons**>(std::aligned_alloc(4096, 4096));
    if (lists == nullptr) {
        std::fputs("alloc failed 4096\n", stderr);
        std::exit(1);
    }
    std::memset(lists, 0, 4096);
}

void* allocate(uint64_t n, const char* tag) {
    void* p = allocate_cell(n, tag);
    flush_messages();
    return p;
}

void release(void* block) {
    release_cell(static_cast<unsigned char*>(block));
    flush_messages();
}

void check(void* block) {
    cell_head* h = head_of(static_cast<unsigned char*>(block));
    if (std::memcmp(h->stamp, stamp, sizeof stamp) == 0 && h->self != h)
        message("self mismatch in check ip=%p self=%p class=%s\n", static_cast<void*>(h),
                static_cast<void*>(h->self), h->tag ? h->tag : "");
    flush_messages();
}

void sweep() {
    sweep_lists();
    flush_messages();
}

void set_sweep_interval(unsigned count) { sweep_interval = count; }

}  // namespace protalloc

// --- fixed-size allocator ---------------------------------------------------------------------

namespace fixedalloc {
namespace {

constexpr size_t arena_size = 0x8000000;  // 128 MiB
constexpr unsigned classes = 32;

struct cell_head {
    uint32_t size;  // the requested size
    uint32_t unused;
    // The link word. Its upper half always holds the marker, so that a second release is routed
    // here too and refused instead of reaching the C run-time heap; its lower half is 0 while the
    // cell is allocated and, while it is free, the free-list link (arena offset of the next free
    // cell plus 1, or 1 for the end of the list).
    uint32_t link;
    uint32_t marker;
};
static_assert(sizeof(cell_head) == 16);

unsigned char* arena = nullptr;
unsigned char* bump = nullptr;
unsigned char* arena_end = nullptr;
cell_head* lists[classes] = {};
long live_cells = 0;
long long live_bytes = 0;

uint32_t link_to(const cell_head* next) {
    return next ? static_cast<uint32_t>(reinterpret_cast<const unsigned char*>(next) - arena) + 1
                : 1;
}

cell_head* link_from(uint32_t link) {
    return link > 1 ? reinterpret_cast<cell_head*>(arena + (link - 1)) : nullptr;
}

}  // namespace

void setup() {
    if (arena != nullptr) return;
    arena = static_cast<unsigned char*>(std::malloc(arena_size));
    if (arena == nullptr) {
        std::fputs("fixedalloc cannot create space\n", stderr);
        std::exit(1);
    }
    bump = arena;
    arena_end = arena + arena_size;
}

void* allocate(uint64_t n) {
    const unsigned i = size_class(n);
    cell_head* h = i < classes ? lists[i] : nullptr;
    if (h != nullptr) {
        lists[i] = link_from(h->link);
    } else {
        // Cells are kept on 16-byte boundaries, as malloc's blocks are.
        const uint64_t cell = i < classes ? ((sizeof(cell_head) + (uint64_t(1) << i) + 15) & ~15ull)
                                          : UINT64_MAX;
        if (cell > static_cast<uint64_t>(arena_end - bump)) {
            std::fputs("fixedalloc out of space\n", stderr);
            std::exit(1);
        }
        h = reinterpret_cast<cell_head*>(bump);
        bump += cell;
    }
    h->size = static_cast<uint32_t>(n);
    h->link = 0;
    h->marker = fixed_marker;
    ++live_cells;
    live_bytes += static_cast<long long>(n);
    return h + 1;
}

void release(void* block) {
    cell_head* h = static_cast<cell_head*>(block) - 1;
    if (h->marker != fixed_marker || h->link != 0) {
        // A damaged head or a second release: putting the cell on a list (again) would hand it
        // out twice, so it stays where it is.
        std::fputs("fixedalloc magic error\n", stderr);
        return;
    }
    --live_cells;
    live_bytes -= h->size;
    const unsigned i = size_class(h->size);
    h->link = link_to(lists[i]);
    lists[i] = h;
}

void print_stats(std::FILE* out) {
    std::fprintf(out, "fixedalloc calls=%d bytes=%d total=%d\n", static_cast<int>(live_cells),
                 static_cast<int>(live_bytes), static_cast<int>(bump - arena));
}

}  // namespace fixedalloc
