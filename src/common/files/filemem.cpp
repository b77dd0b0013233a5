#include "files/filemem.h"

#include <cstring>

#include "diag/debug.h"
#include "files/fileref.h"
#include "util/sha1.h"

namespace {

constexpr int64_t max_memsize = 2147483647;

// Holds a memory file's lock for a scope, released also when the work throws.
class mlock {
public:
    explicit mlock(filembase* f) : f_(f) { f_->lock(); }
    ~mlock() { f_->unlock(); }
    mlock(const mlock&) = delete;
    mlock& operator=(const mlock&) = delete;

private:
    filembase* f_;
};

}  // namespace

// ---- filembase ----

void filembase::check(const char* op, int64_t off, int64_t n) const {
    if (!fileoffset::in_range(off, n, len))
        file_error::raise("%s %s offset=%I64d length=%I64d outside size %d", desc().c_str(), op,
                          static_cast<long long>(off), static_cast<long long>(n), static_cast<int>(len));
    // A may-fail file whose allocation failed keeps its size but has no bytes.
    if (buffer == nullptr && len != 0) file_error::raise("%s %s: the file has no buffer", desc().c_str(), op);
}

unsigned char* filembase::getptr(uint32_t off) {
    check("getptr", off, 0);
    return buffer + off;
}

bool filembase::iszero() {
    mlock g(this);
    check("iszero", 0, len);
    return iszerobuf(buffer, static_cast<uint32_t>(len));
}

void filembase::zeroslice(uint32_t off, uint32_t n) {
    mlock g(this);
    check("zeroslice", off, n);
    if (n != 0) std::memset(buffer + off, 0, n);
}

void filembase::setslice(uint32_t off, uint32_t n, const void* src) {
    mlock g(this);
    check("setslice", off, n);
    if (n != 0 && src == nullptr) file_error::raise("%s setslice of %u bytes from no data", desc().c_str(), n);
    if (n != 0) std::memmove(buffer + off, src, n);
}

void filembase::getslice(uint32_t off, uint32_t n, void* dst) {
    mlock g(this);
    check("getslice", off, n);
    if (n != 0) std::memmove(dst, buffer + off, n);
}

void filembase::clear() {
    mlock g(this);
    check("clear", 0, len);
    if (len != 0) std::memset(buffer, 0, static_cast<size_t>(len));
}

void filembase::setdata(const void* src) {
    mlock g(this);
    check("setdata", 0, len);
    if (len != 0) std::memmove(buffer, src, static_cast<size_t>(len));
}

void filembase::getdata(void* dst) {
    mlock g(this);
    check("getdata", 0, len);
    if (len != 0) std::memmove(dst, buffer, static_cast<size_t>(len));
}

void filembase::hashdata(lowhash& h) {
    mlock g(this);
    check("hashdata", 0, len);
    h.update(buffer, static_cast<size_t>(len));
}

// ---- filemem ----

void filemem::allocate(uint64_t n) {
    if (n > static_cast<uint64_t>(max_memsize)) {
        debug::assert_fail("size <= 2147483647", __FILE__, __LINE__);
        file_error::raise("filemem of %I64u bytes is too large", static_cast<unsigned long long>(n));
    }
    buffer = n <= sizeof small_ ? small_ : static_cast<unsigned char*>(safemalloc_or_throw(n, "filememdata", 1));
    len = static_cast<int32_t>(n);
}

filemem::filemem(uint32_t n) { allocate(n); }

filemem::filemem(const void* p, uint32_t n) {
    allocate(n);
    if (n != 0) std::memcpy(buffer, p, n);
}

filemem::filemem(const char* s) {
    const size_t n = std::strlen(s);
    allocate(n);
    if (n != 0) std::memcpy(buffer, s, n);
}

filemem::filemem(const fileref& src) {
    allocate(src.size());
    if (len != 0) src->getdata(buffer);
}

filemem::filemem(uint32_t n, mayfail_t) {
    if (n > static_cast<uint64_t>(max_memsize)) {
        debug::assert_fail("size <= 2147483647", __FILE__, __LINE__);
        file_error::raise("filemem of %u bytes is too large", n);
    }
    buffer = n <= sizeof small_ ? small_ : static_cast<unsigned char*>(safemalloc_mayfail(n, "filememdata", 1));
    len = static_cast<int32_t>(n);
}

filemem::~filemem() {
    if (buffer != small_) safefree(buffer, 1);
}

ustring filemem::desc() const { return ustring::format("filemem(%d)", static_cast<int>(len)); }
void filemem::label(ustring& out) const { out = ustring::format("mem %d", static_cast<int>(len)); }
void filemem::color(ustring& out) const { out = "cyan"; }

// ---- filememview ----

filememview::filememview(const void* p, uint32_t n) {
    if (n > static_cast<uint64_t>(max_memsize)) {
        debug::assert_fail("len <= 2147483647", __FILE__, __LINE__);
        file_error::raise("filememview of %u bytes is too large", n);
    }
    buffer = static_cast<unsigned char*>(const_cast<void*>(p));
    len = static_cast<int32_t>(n);
}

filememview::filememview(const char* s) : filememview(s, static_cast<uint32_t>(std::strlen(s))) {}

ustring filememview::desc() const { return ustring("filememview"); }
void filememview::label(ustring& out) const { out = ustring::format("memview %d", static_cast<int>(len)); }
void filememview::color(ustring& out) const { out = "cyan"; }

// ---- filelist ----

filelist::filelist(int32_t blocksize) {
    if (blocksize <= 0) blocksize = 0x8000;
    step = blocksize;
    capacity = blocksize;
    buffer = static_cast<unsigned char*>(safemalloc_or_throw(static_cast<uint64_t>(capacity), "filelistdata", 1));
    InitializeCriticalSection(&section);
}

filelist::~filelist() {
    safefree(buffer, 1);
    DeleteCriticalSection(&section);
}

void filelist::grow(uint32_t n) {
    mlock g(this);
    const int64_t need = static_cast<int64_t>(len) + n;
    if (need > max_memsize)
        file_error::raise("%s cannot grow by %u bytes", desc().c_str(), n);
    if (need > capacity) {
        int64_t cap;
        if (grow_by_half) {
            cap = need + need / 2;
        } else {
            cap = capacity;
            while (cap < need) cap += step;
        }
        if (cap > max_memsize) cap = max_memsize;
        auto* nb = static_cast<unsigned char*>(safemalloc_or_throw(static_cast<uint64_t>(cap), "filelistdata", 1));
        // Only the bytes in use carry contents; the rest of the old capacity is unspecified.
        if (len != 0) std::memcpy(nb, buffer, static_cast<size_t>(len));
        safefree(buffer, 1);
        buffer = nb;
        capacity = static_cast<int32_t>(cap);
    }
    len = static_cast<int32_t>(need);
}

void filelist::setslice(uint32_t off, uint32_t n, const void* src) {
    mlock g(this);
    const int64_t end = static_cast<int64_t>(off) + n;
    if (end > max_memsize)
        file_error::raise("%s setslice offset=%u length=%u beyond the largest memory file", desc().c_str(), off, n);
    if (n != 0 && src == nullptr) file_error::raise("%s setslice of %u bytes from no data", desc().c_str(), n);
    if (end > len) grow(static_cast<uint32_t>(end - len));
    if (n != 0) std::memmove(buffer + off, src, n);
}

void filelist::append(const fileref& data) {
    mlock g(this);
    const uint32_t n = data.size();
    if (n == 0) return;
    const int32_t at = len;
    grow(n);
    try {
        data->getdata(buffer + at);
    } catch (...) {
        len = at;  // the source refused: the list keeps its old contents
        throw;
    }
}

void filelist::append_int32(uint32_t v) { append(&v, 4); }

void filelist::append_byte(uint8_t b) { append(&b, 1); }

void filelist::append(const void* p, uint32_t n) {
    mlock g(this);
    const int32_t at = len;
    grow(n);
    if (p != nullptr && n != 0) std::memcpy(buffer + at, p, n);
}

ustring filelist::desc() const {
    return ustring::format("filelist(%d of %d)", static_cast<int>(len), static_cast<int>(capacity));
}
