// mempool: a counting source of fixed-size elements for one owner.
//
// Every element is a tagged block of the memory manager (safemalloc of the allocation size under
// the pool's tag, released with safefree); the pool keeps no free list of its own, it only counts
// the elements out. The first word of every element handed out holds the owner, so an element
// leads back to the object it belongs to (a tree finds itself from any of its nodes).
//
// Any thread may allocate and release; the count is atomic. Destroying a pool with elements
// still out is an internal error ("+count == 0").
#pragma once

#include <cstdint>

#include "diag/graphable.h"

// The base of every pool owner; the pool writes a pointer to it into each element.
class mempoolowner {
public:
    virtual ~mempoolowner() = default;
};

class mempool {
public:
    // tag must live to the end of the process (a literal). allocsize is at least elemsize and at
    // least one pointer.
    mempool(const char* tag, mempoolowner* owner, uint32_t elemsize, uint32_t allocsize);
    ~mempool();
    mempool(const mempool&) = delete;
    mempool& operator=(const mempool&) = delete;

    // One element with the owner in its first word; throws std::bad_alloc when no memory is
    // left. chksize (when not 0) is what the caller will store: more than the element size is an
    // internal error, and the allocation then grows to hold it rather than be overrun.
    void* allocate(uint32_t chksize = 0);
    // Returns an element of this pool (null is ignored).
    void release(void* element) noexcept;

    int32_t count() const noexcept { return count_.value(); }
    uint32_t elemsize() const noexcept { return elemsize_; }
    const char* tag() const noexcept { return tag_; }
    // The owner written into an element.
    static mempoolowner* owner_of(const void* element) noexcept {
        return *static_cast<mempoolowner* const*>(element);
    }

private:
    const char* tag_;
    mempoolowner* owner_;
    uint32_t elemsize_;
    uint32_t allocsize_;
    lockedint count_;  // elements out
};
