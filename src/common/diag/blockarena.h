// blockarena: blocks cut one after another from a few large chunks, for a family of objects that
// is built at once by one thread and released piece by piece, possibly on other threads (the
// elements, attribute tables and texts of one XML document).
//
// One builder thread opens the arena, allocates from it and closes it; nothing else allocates.
// Every block handed out holds one reference on the arena, given back with release_block when the
// object in it is destroyed (on any thread). The chunks are freed together when the builder has
// closed the arena and the last block has been released; a block's memory is never reused before.
// Blocks are aligned to 16 bytes, as the memory manager's.
//
// While a memory mode is on (statistics, checks) open answers null and callers allocate each
// object from the memory manager as usual, so the statistics and the leak list keep naming them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class blockarena {
public:
    // A new arena held by the builder, its first chunk sized for about size_hint bytes of blocks;
    // null while a memory mode is on. Throws std::bad_alloc when no memory is left.
    static blockarena* open(size_t size_hint);

    // n bytes (16-byte aligned) holding one reference; the builder's thread only, before close.
    // Throws std::bad_alloc when no memory is left.
    void* allocate(size_t n) {
        n = (n + 15) & ~size_t{15};
        if (n > static_cast<size_t>(end_ - next_)) return allocate_slow(n);
        void* p = next_;
        next_ += n;
        ++handed_out_;
        return p;
    }
    // Gives back the reference of one block (any thread); the last one frees the arena.
    void release_block() noexcept {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
    }
    // The builder is done: from now on only the blocks hold the arena.
    void close() noexcept;
    // True until close.
    bool is_open() const noexcept { return open_; }

    blockarena(const blockarena&) = delete;
    blockarena& operator=(const blockarena&) = delete;

private:
    struct chunk {
        chunk* next;
        size_t size;  // bytes of the block area after the header
    };
    // The builder's hold, larger than any number of blocks: close turns it into exactly the blocks
    // handed out, so the count cannot reach zero while the builder still allocates.
    static constexpr int64_t builder_hold = int64_t{1} << 48;

    blockarena() = default;
    ~blockarena() = default;
    void* allocate_slow(size_t n);
    void add_chunk(size_t bytes);
    void destroy() noexcept;

    std::atomic<int64_t> refs_{builder_hold};
    int64_t handed_out_ = 0;
    unsigned char* next_ = nullptr;
    unsigned char* end_ = nullptr;
    chunk* chunks_ = nullptr;
    size_t chunk_size_ = 0;  // size of the next ordinary chunk
    bool open_ = true;
};
