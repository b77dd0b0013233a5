// Shared pieces of the fuzz targets (fuzz/<target>/*.cpp).
//
//   setup()        a quiet debug context for the whole run: log lines are dropped (QV_FUZZ_LOG=1
//                  shows them on standard error) and internal errors never end the process, so
//                  only a real fault (a sanitizer report, a failed check below) stops the fuzzer.
//   alloc_bound    while one lives, any single allocation larger than its bound is a fault: the
//                  readers must size what they allocate by the bytes really there, never by a
//                  count read from the data.
//   show(label, t) with QV_FUZZ_LOG set, a text on standard error (to look at a reproducer).
//   FUZZ_CHECK(c)  a property of the target that does not hold: reported and aborted, so that
//                  libFuzzer keeps the input as a crash.
#pragma once

#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "diag/debug.h"

namespace fuzz {

inline size_t& alloc_limit() {
    static size_t limit = 0;  // 0: no bound in force
    return limit;
}

inline void on_malloc(const volatile void*, size_t size) {
    const size_t limit = alloc_limit();
    if (limit != 0 && size > limit) {
        alloc_limit() = 0;  // the report itself may allocate
        std::fprintf(stderr, "==fuzz== allocation of %zu bytes is beyond the bound of %zu bytes for this input\n",
                     size, limit);
        __sanitizer_print_stack_trace();
        std::abort();
    }
}

inline void on_free(const volatile void*) {}

inline void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    // Lives to the end of the process: the library may log from static destructors.
    static debug* quiet = [] {
        auto* d = new debug("fuzz", false, false, false);
        d->stop_on_fatal = false;
        d->stop_on_internal = false;
        if (std::getenv("QV_FUZZ_LOG") == nullptr) {
            d->no_console_echo = true;
            d->set_line_callback([](void*, unsigned, const char*, size_t) {}, nullptr);
        }
        debug::set_current(d);
        return d;
    }();
    (void)quiet;
}

class alloc_bound {
public:
    explicit alloc_bound(uint64_t bytes) : old_(alloc_limit()) {
        alloc_limit() = bytes > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(bytes);
    }
    ~alloc_bound() { alloc_limit() = old_; }
    alloc_bound(const alloc_bound&) = delete;
    alloc_bound& operator=(const alloc_bound&) = delete;

private:
    size_t old_;
};

inline void show(const char* label, const char* text, size_t len) {
    if (std::getenv("QV_FUZZ_LOG") == nullptr) return;
    std::fprintf(stderr, "==fuzz== %s (%zu bytes):\n", label, len);
    std::fwrite(text, 1, len, stderr);
    std::fprintf(stderr, "\n==fuzz== end of %s\n", label);
}

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    alloc_limit() = 0;
    std::fprintf(stderr, "==fuzz== property failed at %s:%d: %s\n", file, line, what);
    std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::fuzz::fail(#cond, __FILE__, __LINE__))
