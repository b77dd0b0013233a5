// The debug allocators behind the "PAGE", "PROT" and "FIXED" memory modes, and the diagnostic
// printer the memory manager shares with them.
//
// Each allocator marks its blocks with a 32-bit marker in the word right before the user block, by
// which safefree routes a release back to it. None takes a lock of its own: the memory manager
// calls them under its lock. Each is set up once by memman::init and lives to the end of the
// process; nothing is returned to the system.
//
//  pagealloc:  every block ends exactly at the end of its own read-write pages inside a 64 MiB
//              area; the page after an array block (and after any block whose next page is free)
//              is no-access, and released pages become no-access, so an overrun or a use after
//              release faults at once.
//  protalloc:  power-of-two cells from the C run-time heap that are never returned; a released
//              cell is filled with 0xdb and the fill is verified before reuse and by periodic
//              sweeps, so a write after release is reported.
//  fixedalloc: power-of-two cells carved from one 128 MiB arena with a free list per size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace memman_detail {

// Markers in the word before a block.
constexpr uint32_t page_marker = 0xeeeeeeee;
constexpr uint32_t prot_marker = 0xbbbbbbbb;
constexpr uint32_t fixed_marker = 0xcccccccc;

// A line on standard error, "<UTC time stamp> [<pid>] <text>\n", flushed; the format is in the
// system's printf dialect. The limited form stops after 101 lines per process; the unlimited form
// never stops.
void diag_line(const char* fmt, ...);
void diag_line_unlimited(const char* fmt, ...);
// Resets the limit of diag_line (tests).
void reset_diag_lines();

// The 20-byte SHA-1 digest of a text: the stamps that mark the manager's own heads.
void sha1_stamp(const char* text, unsigned char out[20]);

// Size class of a request: class i holds 2^i bytes; 2 for n < 4, else the smallest i with
// 2^i >= n.
unsigned size_class(uint64_t n);

}  // namespace memman_detail

namespace pagealloc {
constexpr size_t page_size = 4096;
constexpr size_t page_count = 16384;

void setup();
bool exists();
// A block of n bytes that ends at the end of its last read-write page; arrays always get a
// no-access page behind them.
void* allocate(uint64_t n, bool isarray);
void release(void* block);
// 0 free, 1 allocated, 2 last page of a run; -1 outside the area.
int page_state(const void* p);
// Length of the run of free pages at the cursor, at most cap.
size_t free_run_at_cursor(size_t cap);
// Sets the protection (PROT_* bits) of the run holding p, at least minpages pages.
void setreadonly(const void* p, int protection, size_t minpages);
}  // namespace pagealloc

namespace protalloc {
void setup();
void* allocate(uint64_t n, const char* tag);
void release(void* block);
void check(void* block);
void sweep();
void set_sweep_interval(unsigned count);
}  // namespace protalloc

namespace fixedalloc {
void setup();
void* allocate(uint64_t n);
void release(void* block);
// "fixedalloc calls=%d bytes=%d total=%d\n": live cells, live bytes, arena bytes used.
void print_stats(std::FILE* out);
}  // namespace fixedalloc
