// The memory manager: the allocator behind every object of the system.
//
// Every object is created through safemalloc (size, type tag, array flag) and released through
// safefree (pointer, array flag). The tag names the block's type for the statistics and the leak
// list (a class passes its own name, an array the name followed by "[]"); it must be a literal or
// otherwise live to the end of the process, since only the pointer is kept.
//
// The memory mode is chosen once at start-up by memman::init (the application frame takes it from
// the "MEMMAN" environment variable or "--memman=" through memman::mode_from_startup). With no
// mode, safemalloc and safefree are the C run-time heap plus one test of a flag, no lock and
// malloc's 16-byte alignment. A mode turns them into a debugging manager: per-type statistics
// ("STATS"), guarded heads and feet with a quarantine of released blocks and a leak list ("CHECK"),
// or one of the debug allocators of diag/debugalloc.h ("PAGE", "PROT", "FIXED"). Every mode keeps
// 16-byte alignment except "PAGE", which ends each block exactly at a page end so that the byte
// after it faults. The memory report ("alloc.out" unless memman::set_report_file names another
// file) is written at shutdown and when a file "dumpmemstats" asks for it. Switching modes
// after blocks exist is not supported: a process picks its mode before it allocates tagged blocks
// and keeps it (tests that switch modes run in their own process).
//
// Thread safety: any thread may call anything here. In a mode, one manager lock serialises the
// allocator and the report; without one nothing is locked.
//
// A class gets tagged allocation by naming its tag once in its body:
//     class stringbase { public: QV_TAGGED_NEW("stringbase") ... };
// Its operator new then throws std::bad_alloc when no memory is left (never returns null), and
// delete / delete[] release through safefree with the matching array flag. Classes derived from it
// inherit the tag unless they name their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace memman_detail {
// Any mode on. Written only by memman::init; read on every allocation and release.
extern bool active;
// Out-of-line parts of the allocator: the debugging manager and the failure report.
void* debug_alloc(uint64_t n, const char* tag, unsigned char isarray);
void debug_free(void* p, unsigned char isarray);
void* alloc_failed(uint64_t n);
void* retry_or_throw(uint64_t n, const char* tag, unsigned char isarray);
}  // namespace memman_detail

// Allocates n bytes under a type tag (null or empty: the calling thread's current tag, else
// "UNKNOWN"). Returns null when no memory is left, after the line
// "safemalloc malloc returns NULL n=... errno=..." on standard error (not while a quiet allocation
// of the same thread runs, and not for a zero-byte request). The contents are not initialised.
inline void* safemalloc(uint64_t n, const char* tag, unsigned char isarray) {
    if (__builtin_expect(!memman_detail::active, 1)) {
        void* p = std::malloc(n);
        if (__builtin_expect(p == nullptr, 0) && n != 0) return memman_detail::alloc_failed(n);
        return p;
    }
    return memman_detail::debug_alloc(n, tag, isarray);
}

// Releases a block from safemalloc; isarray must match the allocation (a mismatch is reported by
// the checking modes). Null is ignored. A block that came from the C run-time heap directly is
// released to it in every mode.
inline void safefree(void* p, unsigned char isarray) {
    if (__builtin_expect(!memman_detail::active, 1)) {
        std::free(p);
        return;
    }
    memman_detail::debug_free(p, isarray);
}

// Grows a block to newsize bytes, keeping its first oldsize bytes. When the new block cannot be
// had, the old block stays valid and the result is null.
void* saferealloc(void* oldptr, uint64_t oldsize, uint64_t newsize, const char* tag,
                  unsigned char isarray);

// safemalloc that tolerates failure: while it runs, an allocation failure of the calling thread
// gives null silently.
void* safemalloc_mayfail(uint64_t n, const char* tag, unsigned char isarray);

// Copies of a text in blocks tagged "strdup" (array flag 1); release with safefree(p, 1).
char* safe_strdup(const char* s);
char16_t* safe_wcsdup(const char16_t* s);

// safemalloc that never returns null: as the standard operator new, it calls the new-handler and
// retries, and throws std::bad_alloc when there is none (the class and global operators use it).
inline void* safemalloc_or_throw(uint64_t n, const char* tag, unsigned char isarray) {
    void* p = safemalloc(n, tag, isarray);
    if (__builtin_expect(p != nullptr, 1)) return p;
    return memman_detail::retry_or_throw(n, tag, isarray);
}

// The bracket of the memory manager. The application object holds one as a member: constructing it
// clears the report label; destroying it runs debug::shutdown (the debug context is deleted, then
// the final report is written and checking switched off).
// All other members are static: the manager's state is process-wide.
class memman {
public:
    // Mode bits of init.
    enum : unsigned {
        mode_lock = 0x01,    // create the manager lock (forced on by any other bit)
        mode_check = 0x02,   // statistics plus guards, quarantine and leak list
        mode_page = 0x04,    // page allocator for blocks under 100,000 bytes
        mode_stats = 0x08,   // statistics
        mode_prot = 0x10,    // protected-cell allocator
        mode_fixed = 0x20,   // fixed-size allocator
        mode_repeat = 0x40,  // report whenever memman::report_if_asked is called
    };

    memman();
    ~memman();
    memman(const memman&) = delete;
    memman& operator=(const memman&) = delete;

    // Chooses the memory mode (bits above) and the label of the report headings. Called once, at
    // start-up, before tagged blocks exist.
    static void init(unsigned flags, const char* label);
    // The mode bits for a mode name ("STATS", "CHECK", "PAGE", "PROT", "FIXED", "STATSREPEAT",
    // compared without regard to case); *known tells whether the name was one of them.
    static unsigned mode_bits(const char* name, bool* known);
    // The mode chosen for this run: the "MEMMAN" environment variable, overridden by the last
    // "--memman=" / "--MEMMAN=" argument; "Found MEMMAN=..." and, for an unknown name,
    // "Bad memory mode: ..." go to standard error. *trigger (when given) receives the text of the
    // last "--memmantrigger=" argument, or null. The application frame passes the bits to init.
    static unsigned mode_from_startup(int argc, char* const* argv, const char** trigger);
    // The memory manager's share of the process shutdown: deletes the manager lock, writes the
    // final report and switches checking and page mode off. Blocks handed out earlier can still be
    // released afterwards (a tagged one is reported as a late deallocation).
    static void shutdown();

    static bool active() { return memman_detail::active; }

    // The calling thread's allocation tag, used for untagged allocations while a mode is on.
    // set_current_tag returns the previous tag; with no mode it changes nothing and returns null.
    static const char* set_current_tag(const char* tag);
    static const char** current_tag_slot();
    class tag_scope {
    public:
        explicit tag_scope(const char* tag) : prev_(set_current_tag(tag)) {}
        ~tag_scope() { set_current_tag(prev_); }
        tag_scope(const tag_scope&) = delete;
        tag_scope& operator=(const tag_scope&) = delete;

    private:
        const char* prev_;
    };

    // Verifies the guards of a block (check mode, protected cells); reports damage; returns p.
    static void* check_pointer(void* p);
    // Arms an allocation trigger on the record (name, ispool): the next count times its in-use
    // bytes pass value, a line is written. name must live to the end of the process. Returns the
    // previous trigger value.
    static uint64_t set_trigger(const char* name, bool ispool, uint64_t count, uint64_t value);
    // Appends the statistics (and, in check mode, the corruption and leak list) to the report file.
    static void report(bool last);
    // report(false) when a mode is on and either the repeat switch is set or a file named
    // "dumpmemstats" exists in the current directory.
    static void report_if_asked();
    // Report file name (at most 260 characters; longer names are cut). Empty: "alloc.out".
    static void set_report_file(const char* name);

    // Bytes in use and their peak (0 unless stats or check mode is on).
    static uint64_t inuse_bytes();
    static uint64_t peak_bytes();
    // Stack accounting on the STACK and ALLAREAS records (only while a mode is on).
    static void stack_add(uint64_t n);
    static void stack_remove(uint64_t n);

    // A record of blocks that one owner allocated from safemalloc (single blocks, array flag 0),
    // with its own lock. Destroying the record frees every block and the block array.
    class block_record {
    public:
        block_record() = default;
        ~block_record() { free_block_array(*this); }
        block_record(const block_record&) = delete;
        block_record& operator=(const block_record&) = delete;
        // Takes the block over; false (the block stays the caller's) when the array cannot grow.
        bool add(void* block);
        size_t count();

    private:
        friend class memman;
        std::mutex lock_;
        void** blocks_ = nullptr;  // safemalloc array "memman_blocks[]"
        size_t count_ = 0;
        size_t capacity_ = 0;
    };
    // Frees every block of the record and then the array; the record is left empty.
    static void free_block_array(block_record& r);

    static void* operator new(std::size_t n) { return safemalloc_or_throw(n, "memman", 0); }
    static void* operator new[](std::size_t n) { return safemalloc_or_throw(n, "memman[]", 1); }
    static void operator delete(void* p) noexcept { safefree(p, 0); }
    static void operator delete[](void* p) noexcept { safefree(p, 1); }
};

// Class allocation operators under a type tag (a string literal): new / new[] allocate through
// safemalloc with the tag (arrays with the tag followed by "[]" and the array flag) and throw
// std::bad_alloc on failure; delete / delete[] release through safefree. The nothrow forms return
// null, and placement new keeps working inside the class. Place it in a public section.
#define QV_TAGGED_NEW(TAG)                                                                        \
    static void* operator new(std::size_t n_) { return ::safemalloc_or_throw(n_, TAG, 0); }       \
    static void* operator new[](std::size_t n_) {                                                 \
        return ::safemalloc_or_throw(n_, TAG "[]", 1);                                            \
    }                                                                                             \
    static void* operator new(std::size_t n_, const std::nothrow_t&) noexcept {                   \
        return ::safemalloc(n_, TAG, 0);                                                          \
    }                                                                                             \
    static void* operator new[](std::size_t n_, const std::nothrow_t&) noexcept {                 \
        return ::safemalloc(n_, TAG "[]", 1);                                                     \
    }                                                                                             \
    static void* operator new(std::size_t, void* p_) noexcept { return p_; }                      \
    static void* operator new[](std::size_t, void* p_) noexcept { return p_; }                    \
    static void operator delete(void* p_) noexcept { ::safefree(p_, 0); }                         \
    static void operator delete[](void* p_) noexcept { ::safefree(p_, 1); }                       \
    static void operator delete(void* p_, const std::nothrow_t&) noexcept { ::safefree(p_, 0); }  \
    static void operator delete[](void* p_, const std::nothrow_t&) noexcept { ::safefree(p_, 1); }\
    static void operator delete(void*, void*) noexcept {}                                         \
    static void operator delete[](void*, void*) noexcept {}
