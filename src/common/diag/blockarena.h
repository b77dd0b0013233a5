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
    // Gives back the reference of one block (any thread); the last one frees the arena. Inside a
    // release_batch of this arena on the calling thread the reference is only counted, and given
    // back with the others when the batch ends.
    void release_block() noexcept {
        if (batch_arena_ == this) {
            ++batch_count_;
            return;
        }
        release_blocks(1);
    }
    // Gives back n references at once.
    void release_blocks(int64_t n) noexcept {
        if (refs_.fetch_sub(n, std::memory_order_acq_rel) == n) destroy();
    }

    // While one lives on a thread, the blocks of its arena released there are counted and given
    // back in one step at its end: a tree of many blocks torn down at once pays one atomic
    // operation instead of one per block. Scopes nest; only the outermost one (on this thread)
    // counts, and one for another arena inside it changes nothing. Deferring only delays the
    // arena's end: the deferred references keep it alive until the batch gives them back.
    class release_batch {
    public:
        explicit release_batch(blockarena* a) noexcept {
            if (batch_arena_ == nullptr && a != nullptr) {
                batch_arena_ = a;
                batch_count_ = 0;
                arena_ = a;
            }
        }
        ~release_batch() {
            if (arena_ == nullptr) return;
            const int64_t n = batch_count_;
            batch_arena_ = nullptr;
            batch_count_ = 0;
            if (n != 0) arena_->release_blocks(n);
        }
        release_batch(const release_batch&) = delete;
        release_batch& operator=(const release_batch&) = delete;

    private:
        blockarena* arena_ = nullptr;  // set when this scope began the thread's batch
    };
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

    // The thread's batch in progress (see release_batch): its arena and the blocks released.
    static inline thread_local blockarena* batch_arena_ = nullptr;
    static inline thread_local int64_t batch_count_ = 0;

    std::atomic<int64_t> refs_{builder_hold};
    int64_t handed_out_ = 0;
    unsigned char* next_ = nullptr;
    unsigned char* end_ = nullptr;
    chunk* chunks_ = nullptr;
    size_t chunk_size_ = 0;  // size of the next ordinary chunk
    bool open_ = true;
};
