#include "files/filecache.h"

#include <atomic>
#include <cstring>

#include "diag/debug.h"
#include "diag/ulock.h"

namespace {
// Orders evictions across every cache of the process; wrap-around only disturbs the order once.
std::atomic<uint32_t> use_counter{0};
}  // namespace

filecache::filecache(const fileref& src) : under(src) {
    InitializeCriticalSection(&section);
    const uint32_t fsize = under.size();
    QV_ASSERT((fsize & (bufsize - 1)) == 0);
    len = static_cast<int32_t>(fsize);
    for (block& b : blocks) b.data = static_cast<unsigned char*>(safemalloc_or_throw(bufsize, "filecachebuf", 1));
}

filecache::~filecache() {
    for (block& b : blocks) {
        if (b.dirty && b.offset >= 0) {
            try {
                under->setslice(static_cast<uint32_t>(b.offset), bufsize, b.data);
            } catch (const uexception& e) {
                debug::error(debug::current(), "filecache: write-back at %d failed: %s", b.offset, e.message().c_str());
            }
        }
        safefree(b.data, 1);
    }
    debug::log(debug::current(), "filecache hits=%d misses=%d", hits, misses);
    DeleteCriticalSection(&section);
}

filecache::block& filecache::find(uint32_t off, uint32_t n, bool writing) {
    const int32_t want = static_cast<int32_t>(off & ~(bufsize - 1));
    block* hit = nullptr;
    block* victim = &blocks[0];
    for (block& b : blocks) {
        if (b.offset == want) {
            hit = &b;
            break;
        }
        if (b.stamp < victim->stamp) victim = &b;
    }
    if (hit != nullptr) {
        ++hits;
    } else {
        ++misses;
        hit = victim;
        if (hit->dirty && hit->offset >= 0) under->setslice(static_cast<uint32_t>(hit->offset), bufsize, hit->data);
        hit->dirty = false;
        hit->offset = -1;  // holds nothing until the load succeeds
        under->getslice(static_cast<uint32_t>(want), bufsize, hit->data);
        hit->offset = want;
    }
    QV_ASSERT((off & (bufsize - 1)) + n <= bufsize);
    if (writing) hit->dirty = true;
    hit->stamp = use_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    return *hit;
}

template <class F>
void filecache::each_part(const char* op, uint32_t off, uint32_t n, F&& apply) {
    if (!fileoffset::in_range(off, n, len))
        file_error::raise("filecache %s offset=%u length=%u outside size %d", op, off, n, static_cast<int>(len));
    critsec_guard g(&section);
    uint32_t done = 0;
    while (done < n) {
        const uint32_t at = off + done;
        const uint32_t inblock = at & (bufsize - 1);
        const uint32_t part = bufsize - inblock < n - done ? bufsize - inblock : n - done;
        apply(at, inblock, part, done);
        done += part;
    }
}

void filecache::getslice(uint32_t off, uint32_t n, void* dst) {
    auto* d = static_cast<unsigned char*>(dst);
    each_part("getslice", off, n, [&](uint32_t at, uint32_t inblock, uint32_t part, uint32_t done) {
        std::memcpy(d + done, find(at, part, false).data + inblock, part);
    });
}

void filecache::setslice(uint32_t off, uint32_t n, const void* src) {
    const auto* s = static_cast<const unsigned char*>(src);
    each_part("setslice", off, n, [&](uint32_t at, uint32_t inblock, uint32_t part, uint32_t done) {
        std::memcpy(find(at, part, true).data + inblock, s + done, part);
    });
}

unsigned char* filecache::getbuf() { return nopointer(__FILE__, __LINE__); }

const unsigned char* filecache::getconstbuf() const { return nopointer(__FILE__, __LINE__); }

unsigned char* filecache::getptr(uint32_t) { return nopointer(__FILE__, __LINE__); }

void filecache::hashdata(lowhash&) { notsupported(__FILE__, __LINE__); }
void filecache::getdata(void*) { notsupported(__FILE__, __LINE__); }
void filecache::setdata(const void*) { notsupported(__FILE__, __LINE__); }
void filecache::clear() { notsupported(__FILE__, __LINE__); }
void filecache::zeroslice(uint32_t, uint32_t) { notsupported(__FILE__, __LINE__); }
