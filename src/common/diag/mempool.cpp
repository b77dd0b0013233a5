#include "diag/mempool.h"

#include "diag/debug.h"

mempool::mempool(const char* tag, mempoolowner* owner, uint32_t elemsize, uint32_t allocsize)
    : tag_(tag), owner_(owner), elemsize_(elemsize), allocsize_(allocsize) {
    if (allocsize_ < elemsize_) allocsize_ = elemsize_;
    if (allocsize_ < sizeof(void*)) allocsize_ = sizeof(void*);
}

mempool::~mempool() {
    if (count_.value() != 0) debug::assert_fail("+count == 0", "mempool", __LINE__);
}

void* mempool::allocate(uint32_t chksize) {
    uint32_t n = allocsize_;
    if (chksize != 0 && chksize > elemsize_) {
        debug::assert_fail("chksize == 0 || chksize <= elemsize", "mempool", __LINE__);
        if (chksize > n) n = chksize;
    }
    void* p = safemalloc_or_throw(n, tag_, 0);
    *static_cast<mempoolowner**>(p) = owner_;
    count_.increment();
    return p;
}

void mempool::release(void* element) noexcept {
    if (element == nullptr) return;
    count_.decrement();
    safefree(element, 0);
}
