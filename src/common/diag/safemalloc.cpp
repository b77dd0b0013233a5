// The memory manager. The fast path (no mode) lives inline in the header; this file holds what
// only a mode or a failure reaches: the statistics, the guarded blocks of check mode, the report
// and the routing of releases to the debug allocators.
#include "diag/safemalloc.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "diag/debug.h"
#include "diag/debugalloc.h"
#include "platform/winsync.h"
#include "strings/ufmt.h"

namespace memman_detail {
bool active = false;
}  // namespace memman_detail

using namespace memman_detail;

namespace {

// Block tag: the last word of every head, right before the user block.
constexpr uint32_t tag_base = 0xb37ec000;
constexpr uint32_t tag_mask = 0xfffff800;
constexpr uint32_t tag_array = 0x400;
constexpr uint32_t tag_index = 0x3ff;
constexpr uintptr_t released_check = 0x87654321;

// Check head. Fields in order; the tag is the last word. The head is preceded by 8 bytes that
// hold the full 64-bit size, so that the user block keeps malloc's 16-byte alignment (and the
// 32-bit size field of the layout is not the only record of a block of 4 GiB or more).
struct check_head {
    uint32_t size;
    uint32_t unused0;
    uintptr_t headcheck;
    check_head* next;
    uint32_t checksum;
    unsigned char stamp[20];
    uint32_t unused1;
    uint32_t tag;
};
static_assert(sizeof(check_head) == 56);

// Stats head: the size and the tag, again behind an 8-byte word with the full size.
struct stats_head {
    uint32_t size;
    uint32_t tag;
};

constexpr size_t front = 8;  // the full-size word before either head
constexpr size_t check_alloc_head = front + sizeof(check_head);  // 64
constexpr size_t stats_alloc_head = front + sizeof(stats_head);  // 16
constexpr size_t check_foot = 8;

struct allocstats {
    const char* name;
    unsigned char ispool;
    double newbyte;
    double frebyte;
    uint64_t maxbyte;
    uint64_t curbyte;
    double newcall;
    double frecall;
    double maxcall;
    uint64_t maxsize;
    uint64_t remtriggers;
    uint64_t triggervalue;
};

enum named_record { rec_heap, rec_pool, rec_mappool, rec_map, rec_stack, rec_allareas, rec_total,
                    rec_count };
const char* const named_labels[rec_count] = {"HEAP",  "POOL",     "MAPPOOL", "MAP",
                                             "STACK", "ALLAREAS", "TOTAL"};
constexpr unsigned type_slots = 1024;

// The manager lock: a critical section (recursive, since a report line or a reallocation
// re-enters the allocator on the same thread). Its storage comes from safemalloc (tag "mtex").
using manager_lock = CRITICAL_SECTION;

// Process-wide state. Written by init and shutdown (start-up and exit, one thread) and otherwise
// only under the manager lock.
struct state {
    bool check = false;
    bool stats = false;
    bool page = false;
    bool prot = false;
    bool fixed = false;
    bool repeat = false;
    bool initialised = false;
    size_t headsize = 0;  // bytes before the user block (check 64, stats 16)
    size_t footsize = 0;
    char label[261] = {};
    char reportfile[261] = {};
    manager_lock* lock = nullptr;
    check_head* blocks = nullptr;  // newest first
    unsigned char stamp[20] = {};
    unsigned check_count = 0;
    allocstats named[rec_count] = {};
    allocstats types[type_slots] = {};
};
state S;

// Quiet allocations running on this thread: a failure of another thread is still reported, and
// no counter is shared by every thread that allocates.
thread_local int quiet_count = 0;
std::atomic<int> diag_lines{0};
thread_local const char* thread_tag = nullptr;

// A debugger may set this: every allocation result is compared with it.
void* volatile checkptr = nullptr;

const char* const check_stamp_text = "memman check head";

// Holds the manager lock when there is one.
class guard {
public:
    guard() : l_(S.lock) {
        if (l_) EnterCriticalSection(l_);
    }
    ~guard() {
        if (l_) LeaveCriticalSection(l_);
    }
    guard(const guard&) = delete;
    guard& operator=(const guard&) = delete;

private:
    manager_lock* l_;
};

bool is_tag(uint32_t w) { return (w & tag_mask) == tag_base; }

uint32_t word_before(const void* p) {
#if defined(__SANITIZE_ADDRESS__)
    // Before a block of the run-time heap the sanitizer keeps a guard zone: none of our markers
    // stands there, and reading it would be reported as an overflow.
    void* before = static_cast<unsigned char*>(const_cast<void*>(p)) - 4;
    if (__asan_region_is_poisoned(before, 4)) return 0;
#endif
    uint32_t w;
    std::memcpy(&w, static_cast<const unsigned char*>(p) - 4, 4);
    return w;
}

void time_stamp(char* out, size_t len) {
    struct timespec ts {};
    struct tm tmv {};
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    if (gmtime_r(&secs, &tmv) == nullptr) {
        secs = 0;
        ts.tv_nsec = 0;
        gmtime_r(&secs, &tmv);
    }
    std::snprintf(out, len, "%04d/%02d/%02d-%02d:%02d:%02d.%05d", tmv.tm_year + 1900,
                  tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
                  static_cast<int>(ts.tv_nsec / 10000));
}

// The manager's texts are in the system's printf dialect; the formatter works on the stack, so
// printing never re-enters the allocator.
void vprint(std::FILE* f, const char* fmt, va_list ap) {
    char text[1024];
    ufmt::vformat(text, sizeof text, fmt, ap);
    std::fputs(text, f);
}

void print(std::FILE* f, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint(f, fmt, ap);
    va_end(ap);
}

void vdiag(const char* fmt, va_list ap) {
    char stamp[64];
    time_stamp(stamp, sizeof stamp);
    std::fprintf(stderr, "%s [%d] ", stamp, static_cast<int>(getpid()));
    vprint(stderr, fmt, ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// --- statistics ---------------------------------------------------------------------------

void account_alloc(allocstats& r, uint64_t n) {
    r.curbyte += n;
    r.newbyte += static_cast<double>(n);
    if (r.curbyte > r.maxbyte) r.maxbyte = r.curbyte;
    if (n > r.maxsize) r.maxsize = n;
    r.newcall += 1;
    if (r.newcall - r.frecall > r.maxcall) r.maxcall = r.newcall - r.frecall;
    if (r.remtriggers != 0 && r.curbyte > r.triggervalue) {
        r.remtriggers -= 1;
        // A place to stop a debugger: the record has just passed its trigger value.
        diag_line_unlimited(
            "allocstats::alloc DB:%p allocated %Zu, remainingtriggers:%Zu inusebytes:%Zu > "
            "triggervalue:%Zu",
            static_cast<void*>(debug::current()), static_cast<size_t>(n),
            static_cast<size_t>(r.remtriggers), static_cast<size_t>(r.curbyte),
            static_cast<size_t>(r.triggervalue));
    }
}

void account_free(allocstats& r, uint64_t n) {
    r.frebyte += static_cast<double>(n);
    r.curbyte -= n;
    r.frecall += 1;
}

// Finds or enters the type record of (name, ispool). Keys are literals, hashed by their text.
unsigned type_index(const char* name, unsigned char ispool) {
    unsigned h = static_cast<unsigned>(std::strlen(name));
    for (const signed char* c = reinterpret_cast<const signed char*>(name); *c; ++c)
        h = (h << 1) ^ static_cast<unsigned>(static_cast<int>(*c));
    unsigned i = h & tag_index;
    for (unsigned probe = 0; probe < type_slots; ++probe, i = (i + 1) & tag_index) {
        allocstats& r = S.types[i];
        if (r.name == nullptr) {
            r.name = name;
            r.ispool = ispool;
            return i;
        }
        if (r.ispool == ispool && (r.name == name || std::strcmp(r.name, name) == 0)) return i;
    }
    std::fputs("Cannot enter allocstats!\n", stderr);
    return 0;
}

void account_block_alloc(unsigned index, uint64_t n) {
    account_alloc(S.named[rec_total], n);
    account_alloc(S.types[index], n);
    account_alloc(S.named[rec_heap], n);
    account_alloc(S.named[rec_allareas], n);
}

void account_block_free(unsigned index, uint64_t n) {
    account_free(S.named[rec_total], n);
    account_free(S.types[index], n);
    account_free(S.named[rec_heap], n);
    account_free(S.named[rec_allareas], n);
}

const char* type_name(uint32_t tag) {
    const char* name = S.types[tag & tag_index].name;
    return name ? name : "UNKNOWN";
}

uint64_t full_size(void* p) {
    uint64_t n;
    std::memcpy(&n, static_cast<unsigned char*>(p) - S.headsize, sizeof n);
    return n;
}

check_head* check_head_of(void* p) {
    return reinterpret_cast<check_head*>(static_cast<unsigned char*>(p) - sizeof(check_head));
}

uintptr_t* foot_of(void* p, uint64_t n) {
    return reinterpret_cast<uintptr_t*>(static_cast<unsigned char*>(p) + n);
}

// --- allocation in stats and check mode ---------------------------------------------------

void* tracked_alloc(uint64_t n, const char* tag, unsigned char isarray) {
    if (tag == nullptr || tag[0] == 0 || std::strcmp(tag, "[]") == 0)
        tag = thread_tag ? thread_tag : "UNKNOWN";
    const uint64_t rounded = (n + 7) & ~uint64_t(7);
    if (rounded < n || rounded > SIZE_MAX - S.headsize - S.footsize) {
        errno = ENOMEM;
        return nullptr;
    }
    auto* base = static_cast<unsigned char*>(std::malloc(rounded + S.headsize + S.footsize));
    if (base == nullptr) return nullptr;
    const unsigned index = type_index(tag, 0);
    account_block_alloc(index, rounded);
    unsigned char* user = base + S.headsize;
    std::memcpy(base, &rounded, sizeof rounded);
    const uint32_t tagword = tag_base | (isarray ? tag_array : 0) | index;
    if (S.check) {
        check_head* h = check_head_of(user);
        h->size = static_cast<uint32_t>(rounded);
        h->tag = tagword;
        h->next = S.blocks;
        S.blocks = h;
        std::memcpy(h->stamp, S.stamp, sizeof h->stamp);
        h->headcheck = reinterpret_cast<uintptr_t>(user);
        *foot_of(user, rounded) = reinterpret_cast<uintptr_t>(user);
    } else {
        auto* h = reinterpret_cast<stats_head*>(user - sizeof(stats_head));
        h->size = static_cast<uint32_t>(rounded);
        h->tag = tagword;
    }
    return user;
}

// Release of a tagged block (stats, check, or either after shutdown).
void tracked_free(void* p, uint32_t tagword, unsigned char isarray) {
    const unsigned index = tagword & tag_index;
    if (S.check) {
        check_head* h = check_head_of(p);
        if (std::memcmp(h->stamp, S.stamp, sizeof h->stamp) != 0) return;  // not one of ours
        const uint64_t n = full_size(p);
        uintptr_t* foot = foot_of(p, n);
        if (h->headcheck != reinterpret_cast<uintptr_t>(p) ||
            *foot != reinterpret_cast<uintptr_t>(p)) {
            std::fprintf(stderr,
                         "MEMMAN ERROR corrupt memory %p head=%p foot=%p n=%d headcheck=%p "
                         "footcheck=%p %s\n",
                         p, static_cast<void*>(h), static_cast<void*>(foot),
                         static_cast<int>(h->size), reinterpret_cast<void*>(h->headcheck),
                         reinterpret_cast<void*>(*foot), type_name(tagword));
            return;
        }
        // Quarantine: the block stays allocated and listed; its CRC shows later writes.
        h->headcheck = released_check;
        *foot = released_check;
        h->checksum = static_cast<uint32_t>(crc32_z(0, static_cast<const Bytef*>(p), n));
        account_block_free(index, n);
    } else {
        const uint64_t n = full_size(p);
        if (!S.stats) diag_line("late deallocation %p", p);
        account_block_free(index, n);
        std::free(static_cast<unsigned char*>(p) - S.headsize);
    }
    const unsigned blockarray = (tagword & tag_array) ? 1 : 0;
    if (blockarray != (isarray ? 1u : 0u))
        diag_line("delete has different arrayness %d %d", blockarray, isarray ? 1 : 0);
}

void print_row(std::FILE* f, const allocstats& r, const char* label) {
    const char* name = label ? label : (r.name ? r.name : "ERROR");
    std::fprintf(f, "%-30s", name);
    if (std::strlen(name) >= 30) std::fprintf(f, "...\n%-30s", "^");
    const double curcall = r.newcall - r.frecall;
    const double avgsize = r.newcall != 0 ? r.newbyte / r.newcall : 0;
    print(f, "%s %13.0f %13.0f %11I64u %11I64u %11.0f %11.0f %11.0f %11.0f %11.2f %11I64u\n",
          r.ispool ? "P" : "-", r.newbyte, r.frebyte, r.maxbyte, r.curbyte, r.newcall, r.frecall,
          r.maxcall, curcall, avgsize, r.maxsize);
}

void write_report(std::FILE* f, bool last) {
    char stamp[64];
    time_stamp(stamp, sizeof stamp);
    std::fprintf(f, last ? "LAST ======== %s ======== %s\n" : "======== %s ======== %s\n",
                 S.label, stamp);
    std::fprintf(f, "%-30sP%14s%14s%12s%12s%12s%12s%12s%12s%12s%12s\n", "CLASS", "newbyte",
                 "frebyte", "maxbyte", "curbyte", "newcall", "frecall", "maxcall", "curcall",
                 "avgsize", "maxsize");
    for (unsigned i = 0; i < rec_count; ++i) print_row(f, S.named[i], named_labels[i]);
    for (const allocstats& r : S.types)
        if (r.name && r.newbyte > r.frebyte) print_row(f, r, nullptr);
    for (const allocstats& r : S.types)
        if (r.name && r.newbyte <= r.frebyte) print_row(f, r, nullptr);
    if (!S.check) return;
    for (check_head* h = S.blocks; h; h = h->next) {
        auto* user = reinterpret_cast<unsigned char*>(h) + sizeof(check_head);
        const uint64_t n = full_size(user);
        if (h->headcheck == released_check) {
            if (crc32_z(0, user, n) != h->checksum)
                std::fprintf(f, "MEMMAN ERROR corrupted %p %s %d\n", static_cast<void*>(h),
                             type_name(h->tag), static_cast<int>(h->size));
        } else {
            std::fprintf(f, "MEMMAN ERROR leak %p, %d bytes, class %s\n",
                         static_cast<void*>(user), static_cast<int>(h->size), type_name(h->tag));
            // The contents as text; the foot check after the block always holds a zero byte.
            std::fprintf(f, "%s\n", reinterpret_cast<const char*>(user));
        }
    }
}

}  // namespace

// --- shared diagnostics -----------------------------------------------------------------------

namespace memman_detail {

void diag_line(const char* fmt, ...) {
    // Not locked: an occasional extra line is acceptable.
    if (diag_lines.fetch_add(1, std::memory_order_relaxed) >= 101) return;
    va_list ap;
    va_start(ap, fmt);
    vdiag(fmt, ap);
    va_end(ap);
}

void diag_line_unlimited(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vdiag(fmt, ap);
    va_end(ap);
}

void reset_diag_lines() { diag_lines.store(0); }

void sha1_stamp(const char* text, unsigned char out[20]) {
    unsigned char md[EVP_MAX_MD_SIZE];
    size_t len = 0;
    if (EVP_Q_digest(nullptr, "SHA1", nullptr, text, std::strlen(text), md, &len) != 1 ||
        len < 20) {
        // Without a digest the stamp is still a fixed value; only its spread suffers.
        std::memset(md, 0x5c, 20);
    }
    std::memcpy(out, md, 20);
}

unsigned size_class(uint64_t n) {
    if (n < 4) return 2;
    return 64 - static_cast<unsigned>(__builtin_clzll(n - 1));
}

void* alloc_failed(uint64_t n) {
    if (quiet_count > 0) return nullptr;
    diag_line("safemalloc malloc returns NULL n=%I64u errno=%d", n, errno);
    return nullptr;
}

void* debug_alloc(uint64_t n, const char* tag, unsigned char isarray) {
    void* p;
    int err = 0;
    {
        guard g;
        if (S.stats || S.check) {
            p = tracked_alloc(n, tag, isarray);
        } else if (S.page && n < 100000) {
            p = pagealloc::allocate(n, isarray != 0);
        } else if (S.prot) {
            p = protalloc::allocate(n, tag);
        } else if (S.fixed) {
            p = fixedalloc::allocate(n);
        } else {
            p = std::malloc(n);
        }
        err = errno;
        if (checkptr != nullptr && p == checkptr) std::fputs("checkptr allocated\n", stderr);
    }
    if (p == nullptr && n != 0) {
        errno = err;
        return alloc_failed(n);
    }
    return p;
}

void debug_free(void* p, unsigned char isarray) {
    if (p == nullptr) return;
    guard g;
    const uint32_t w = word_before(p);
    if (!is_tag(w)) {
        switch (w) {
            case page_marker: pagealloc::release(p); break;
            case prot_marker: protalloc::release(p); break;
            case fixed_marker: fixedalloc::release(p); break;
            default: std::free(p); break;
        }
        return;
    }
    tracked_free(p, w, isarray);
}

}  // namespace memman_detail

// --- public entry points ----------------------------------------------------------------------

// The moved-block check compares the old address only; GCC takes that for a use after realloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
void* saferealloc(void* oldptr, uint64_t oldsize, uint64_t newsize, const char* tag,
                  unsigned char isarray) {
    if (!memman_detail::active) {
        // realloc with 0 would release the block; keep it valid and give a minimal one instead.
        const uintptr_t old = reinterpret_cast<uintptr_t>(oldptr);
        void* p = std::realloc(oldptr, newsize != 0 ? newsize : 1);
        if (p == nullptr) return alloc_failed(newsize);
        const bool moved = reinterpret_cast<uintptr_t>(p) != old;
        if (newsize > 32 && oldsize >= newsize && old != 0 && moved)
            diag_line("bad saferealloc assumption oldsize=%I64u newsize=%I64u oldptr=%p newptr=%p",
                      oldsize, newsize, reinterpret_cast<void*>(old), p);
        return p;
    }
    if (oldsize >= newsize && oldptr != nullptr) return oldptr;
    guard g;
    void* p = safemalloc(newsize, tag, isarray);
    if (p == nullptr) return nullptr;  // the old block stays valid
    if (oldptr != nullptr) {
        std::memcpy(p, oldptr, oldsize);
        safefree(oldptr, isarray);
    }
    return p;
}

#pragma GCC diagnostic pop

void* safemalloc_mayfail(uint64_t n, const char* tag, unsigned char isarray) {
    ++quiet_count;
    void* p = safemalloc(n, tag, isarray);
    --quiet_count;
    return p;
}

char* safe_strdup(const char* s) {
    const size_t n = std::strlen(s) + 1;
    auto* p = static_cast<char*>(safemalloc(n, "strdup", 1));
    if (p) std::memcpy(p, s, n);
    return p;
}

char16_t* safe_wcsdup(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    ++n;
    auto* p = static_cast<char16_t*>(safemalloc(n * sizeof(char16_t), "strdup", 1));
    if (p) std::memcpy(p, s, n * sizeof(char16_t));
    return p;
}

void* memman_detail::retry_or_throw(uint64_t n, const char* tag, unsigned char isarray) {
    void* p = nullptr;
    while (p == nullptr) {
        // As the standard operator new: the new-handler may free memory; without one, throw.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
        p = safemalloc(n, tag, isarray);
    }
    return p;
}

memman::memman() { S.label[0] = 0; }

memman::~memman() { debug::shutdown(); }

void debug::shutdown() {
    delete debug::set_current(nullptr);
    memman::shutdown();
}

void memman::init(unsigned flags, const char* label) {
    std::snprintf(S.label, sizeof S.label, "%s", label ? label : "");
    if (flags != 0) flags |= mode_lock;
    if (flags & mode_check) {
        S.check = true;
        S.headsize = check_alloc_head;
        S.footsize = check_foot;
        sha1_stamp(check_stamp_text, S.stamp);
    }
    if (flags & mode_stats) {
        S.stats = true;
        if (!S.check) {
            S.headsize = stats_alloc_head;
            S.footsize = 0;
        }
    }
    if (flags & mode_page) {
        S.page = true;
        pagealloc::setup();
    }
    if (flags & mode_prot) {
        S.prot = true;
        protalloc::setup();
    }
    if (flags & mode_fixed) {
        S.fixed = true;
        fixedalloc::setup();
    }
    if (flags & ~unsigned(mode_lock)) memman_detail::active = true;
    if ((flags & mode_lock) && S.lock == nullptr) {
        auto* l = static_cast<manager_lock*>(safemalloc(sizeof(manager_lock), "mtex", 0));
        if (l) {
            InitializeCriticalSection(l);
            S.lock = l;
        }
    }
    if (flags & mode_repeat) S.repeat = true;
    S.initialised = true;
}

unsigned memman::mode_bits(const char* name, bool* known) {
    static const struct {
        const char* name;
        unsigned bits;
    } modes[] = {{"STATS", mode_stats}, {"CHECK", mode_check},
                 {"PAGE", mode_page},   {"PROT", mode_prot},
                 {"FIXED", mode_fixed}, {"STATSREPEAT", mode_stats | mode_repeat}};
    for (const auto& m : modes)
        if (name && strcasecmp(name, m.name) == 0) {
            if (known) *known = true;
            return m.bits;
        }
    if (known) *known = false;
    return 0;
}

unsigned memman::mode_from_startup(int argc, char* const* argv, const char** trigger) {
    const char* mode = std::getenv("MEMMAN");
    if (trigger) *trigger = nullptr;
    for (int i = 0; i < argc && argv && argv[i]; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--MEMMAN=", 9) == 0 || std::strncmp(a, "--memman=", 9) == 0)
            mode = a + 9;
        else if (std::strncmp(a, "--memmantrigger=", 16) == 0 && trigger)
            *trigger = a + 16;
    }
    if (mode == nullptr || mode[0] == 0) return 0;
    std::fprintf(stderr, "Found MEMMAN=%s\n", mode);
    bool known = false;
    const unsigned bits = mode_bits(mode, &known);
    if (!known) std::fprintf(stderr, "Bad memory mode: %s\n", mode);
    return bits;
}

void memman::shutdown() {
    report(true);
    manager_lock* l = S.lock;
    if (l) EnterCriticalSection(l);
    S.check = false;
    S.stats = false;
    S.page = false;
    S.lock = nullptr;
    if (l) {
        LeaveCriticalSection(l);
        DeleteCriticalSection(l);
        safefree(l, 0);
    }
}

const char* memman::set_current_tag(const char* tag) {
    if (!memman_detail::active) return nullptr;
    const char* prev = thread_tag;
    thread_tag = tag;
    return prev;
}

const char** memman::current_tag_slot() { return &thread_tag; }

void* memman::check_pointer(void* p) {
    if (p == nullptr || !memman_detail::active) return p;
    const uint32_t w = word_before(p);
    if (w == prot_marker) {
        protalloc::check(p);
        return p;
    }
    if (!is_tag(w) || !S.check) return p;
    guard g;
    check_head* h = check_head_of(p);
    if (std::memcmp(h->stamp, S.stamp, sizeof h->stamp) != 0) return p;
    const unsigned count = ++S.check_count;
    if (h->headcheck != reinterpret_cast<uintptr_t>(p))
        diag_line("bad pointer header %p magic=%x count=%d", p, w, static_cast<int>(count));
    if (*foot_of(p, full_size(p)) != reinterpret_cast<uintptr_t>(p))
        diag_line("bad pointer header %p", p);
    return p;
}

uint64_t memman::set_trigger(const char* name, bool ispool, uint64_t count, uint64_t value) {
    guard g;
    allocstats& r = S.types[type_index(name, ispool ? 1 : 0)];
    const uint64_t prev = r.triggervalue;
    r.remtriggers = count;
    r.triggervalue = value;
    print(stderr, "allocstats::set_trigger %p %s ispool:%d inusebytes:%Zu count:%Zu val:%Zu\n",
                 static_cast<void*>(&r), name, ispool ? 1 : 0, static_cast<size_t>(r.curbyte),
                 static_cast<size_t>(count), static_cast<size_t>(value));
    return prev;
}

void memman::report(bool last) {
    if (!S.stats && !S.check) return;
    guard g;
    std::FILE* f = nullptr;
    if (S.reportfile[0] != 0 && (f = std::fopen(S.reportfile, "ae")) != nullptr) {
        std::fprintf(stderr, "sending allocreport to \"%s\"\n", S.reportfile);
    } else if ((f = std::fopen("alloc.out", "ae")) != nullptr) {
        std::fputs("sending allocreport to \"alloc.out\"\n", stderr);
    } else {
        std::fputs("cannot create allocreport\n", stderr);
        return;
    }
    write_report(f, last);
    std::fclose(f);
}

void memman::report_if_asked() {
    if (!memman_detail::active) return;
    struct stat st {};
    if (S.repeat || ::stat("dumpmemstats", &st) == 0) report(false);
}

void memman::set_report_file(const char* name) {
    std::snprintf(S.reportfile, sizeof S.reportfile, "%s", name ? name : "");
}

uint64_t memman::inuse_bytes() { return S.named[rec_total].curbyte; }

uint64_t memman::peak_bytes() { return S.named[rec_total].maxbyte; }

void memman::stack_add(uint64_t n) {
    if (!memman_detail::active) return;
    guard g;
    account_alloc(S.named[rec_stack], n);
    account_alloc(S.named[rec_allareas], n);
}

void memman::stack_remove(uint64_t n) {
    if (!memman_detail::active) return;
    guard g;
    account_free(S.named[rec_stack], n);
    account_free(S.named[rec_allareas], n);
}

// ---- block records

bool memman::block_record::add(void* block) {
    std::lock_guard<std::mutex> g(lock_);
    if (count_ == capacity_) {
        const size_t cap = capacity_ == 0 ? 8 : capacity_ * 2;
        void* grown = saferealloc(blocks_, capacity_ * sizeof(void*), cap * sizeof(void*), "memman_blocks[]", 1);
        if (grown == nullptr) return false;
        blocks_ = static_cast<void**>(grown);
        capacity_ = cap;
    }
    blocks_[count_++] = block;
    return true;
}

size_t memman::block_record::count() {
    std::lock_guard<std::mutex> g(lock_);
    return count_;
}

void memman::free_block_array(block_record& r) {
    std::lock_guard<std::mutex> g(r.lock_);
    for (size_t i = 0; i < r.count_; ++i) safefree(r.blocks_[i], 0);
    safefree(r.blocks_, 1);
    r.blocks_ = nullptr;
    r.count_ = 0;
    r.capacity_ = 0;
}
