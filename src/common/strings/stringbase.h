// The counted body of a ustring.
//
// A stringbase holds `len` bytes followed by a zero byte. It is created with reference count 0
// and adopted by exactly one ustring, which raises the count to 1; further ustrings share it by
// raising the count. Once a second holder shares a body its bytes and length never change again
// (the only exceptions: ustring::wipe, and the in-place slash rewriting of the path code), so
// shared text is read without any lock. While a body has a single holder, that holder may append
// to it in place up to its capacity (ustring's +=, which keeps repeated appends linear). The last release frees the body on the releasing thread.
//
// Memory: from the memory manager. While a memory mode is on (statistics, checks) the object is
// tagged "stringbase" and the bytes are an array block tagged "stringbasedata"; without a mode
// both share one block (one allocation per text). A body made by create_in lives in one block of
// a blockarena (texts of one XML document) and gives the block back when it is deleted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "diag/graphable.h"
#include "diag/safemalloc.h"

class blockarena;

class stringbase : public countptr {
public:
    // The longest text a body can hold (lengths are signed 32-bit counts).
    static constexpr int32_t max_length = 2147483646;

    // A new body of n bytes (0 <= n <= max_length) whose byte n is zero and whose other bytes
    // are unset; count 0. Null when memory runs out (the memory manager has logged it) or when n
    // is out of range.
    static stringbase* create(int32_t n);

    // A new body holding a copy of the n bytes at s (n as for create).
    static stringbase* create(const char* s, int32_t n);

    // As create(n), with room for cap bytes (cap >= n; byte cap + 1 is the terminator's room), so
    // that the body's sole holder can append in place (ustring's +=).
    static stringbase* create_reserved(int32_t n, int32_t cap);

    // As create(s, n), in one block of the arena while it is open (create(s, n) without one).
    // Throws std::bad_alloc when the arena cannot grow.
    static stringbase* create_in(blockarena* arena, const char* s, int32_t n);

    int32_t len = 0;      // 0 .. max_length (first: it fills the room after the count)
    char* str = nullptr;  // len + 1 bytes, str[len] == 0; never null in a body made by create
    int32_t cap = 0;      // bytes str can hold before its terminator: len .. max_length
    // Cached UTF-8 check flags of the bytes (0 = not yet checked). Written at most once with the
    // same value by whichever reader gets there first, hence relaxed atomic, no lock.
    std::atomic<uint32_t> utfflags{0};
    bool in_arena = false;  // made by create_in: the arena is in the 16 bytes before the body
    // Cached case-folding hash of text keys (tassoc_hash_nocase), 0 = not cached; kept only for
    // text that is not multi-byte UTF-8, whose hash is the same whether or not texts are
    // classified. Written like utfflags; whoever changes the bytes in place clears both.
    mutable std::atomic<uint32_t> foldhash{0};

    QV_TAGGED_NEW("stringbase")
    // Deletion (the last release): a body of an arena gives its block back, others are freed.
    static void operator delete(stringbase* p, std::destroying_delete_t) noexcept;

protected:
    stringbase() = default;
    ~stringbase() override;
};
