#include "files/filefile.h"

#include "diag/debug.h"
#include "diag/uexception.h"
#include "files/file.h"
#include "files/filemap.h"

filefile::filefile(file* f) : fd(f) {}

filefile::~filefile() { delete mem; }

void filefile::label(ustring& out) const { out = ustring::format("file %d", static_cast<int>(size())); }

uint32_t filefile::size() const {
    std::lock_guard<std::recursive_mutex> g(section);
    if (mem) return mem->size();
    const uint64_t n = fd->length();
    QV_ASSERT(n <= 2147483647);
    return static_cast<uint32_t>(n);
}

bool filefile::contiguous() const {
    std::lock_guard<std::recursive_mutex> g(section);
    return mem != nullptr && (mem->isnull() || mem->contiguous());
}

unsigned char* filefile::getbuf() {
    std::lock_guard<std::recursive_mutex> g(section);
    if (mem) return const_cast<unsigned char*>(mem->getconstbuf());
    return nopointer(__FILE__, __LINE__);
}

const unsigned char* filefile::getconstbuf() const {
    std::lock_guard<std::recursive_mutex> g(section);
    if (mem) return mem->getconstbuf();
    notsupported(__FILE__, __LINE__);
    return nullptr;
}

unsigned char* filefile::getptr(uint32_t off) {
    std::lock_guard<std::recursive_mutex> g(section);
    if (mem) return mem->getptr(off);
    return nopointer(__FILE__, __LINE__);
}

void filefile::getdata(void* dst) {
    std::lock_guard<std::recursive_mutex> g(section);
    if (mem) {
        (*mem)->getdata(dst);
        return;
    }
    const uint64_t n = fd->length();
    QV_ASSERT(n < 0xffffffff);
    const int32_t got = fd->pread(static_cast<uint32_t>(n), 0, dst);
    if (static_cast<uint64_t>(got) != n) {
        QV_ASSERT(static_cast<uint64_t>(got) == n);
        file_error::raise("filefile::getdata size=%llu n=%d fd=%s", static_cast<unsigned long long>(n), got,
                          fd->str().c_str());
    }
}

void filefile::getslice(uint32_t off, uint32_t n, void* dst) {
    std::lock_guard<std::recursive_mutex> g(section);
    if (mem) {
        if (static_cast<uint64_t>(off) + n > mem->size()) {
            debug::error(debug::current(), "offset(%d) + size(%d) > memsize(%d)", static_cast<int>(off),
                         static_cast<int>(n), static_cast<int>(mem->size()));
            QV_ASSERT(static_cast<uint64_t>(off) + n <= mem->size());
        }
        (*mem)->getslice(off, n, dst);  // refuses a range outside the copy
        return;
    }
    const int32_t got = fd->pread(n, off, dst);
    if (static_cast<uint32_t>(got) != n) {
        debug::error(debug::current(), "filefile::getslice offset=%d size=%d n=%d fd=%s", static_cast<int>(off),
                     static_cast<int>(n), got, fd->str().c_str());
        QV_ASSERT(static_cast<uint32_t>(got) == n);
        file_error::raise("filefile::getslice: %d of %u bytes at %u", got, n, off);
    }
}

void filefile::setdata(const void*) { notsupported(__FILE__, __LINE__); }
void filefile::clear() { notsupported(__FILE__, __LINE__); }
void filefile::setslice(uint32_t, uint32_t, const void*) { notsupported(__FILE__, __LINE__); }
void filefile::zeroslice(uint32_t, uint32_t) { notsupported(__FILE__, __LINE__); }
void filefile::hashdata(lowhash&) { notsupported(__FILE__, __LINE__); }

bool filefile::inmemory(bool load, bool memmap, bool, uint32_t maxlen) {
    std::lock_guard<std::recursive_mutex> g(section);
    if (!load) {
        delete mem;
        mem = nullptr;
        return true;
    }
    QV_ASSERT(mem == nullptr);
    delete mem;
    mem = nullptr;
    try {
        uint64_t flen = fd->length();
        QV_ASSERT(flen < 0xffffffff);
        if (flen > 2147483647) return false;  // no memory file holds it
        uint32_t len = static_cast<uint32_t>(flen);
        if (maxlen != 0 && maxlen < len) len = maxlen;
        fileref copy;
        if (memmap) {
            copy.attach(new filefilemap(fd));
            if (!copy.has_error(0)) {
                mem = new fileref(copy);
                return true;
            }
        }
        copy.newmem_mayfail(len);
        if (len != 0 && copy.getbuf() == nullptr) return false;
        unsigned char* cursor = copy.getbuf();
        uint32_t offset = 0;
        while (offset < len) {
            const int32_t n = fd->pread(len - offset, offset, cursor);
            if (static_cast<uint32_t>(n) == len - offset) break;
            debug::error(debug::current(), "filefile::inmemory failed n=%u len=%u offset=%u memmap=%d",
                         static_cast<unsigned>(n), len - offset, offset, memmap ? 1 : 0);
            // pread gives fewer bytes only at the end of the file: it shrank, and what is missing
            // will never come. The copy is not made.
            return false;
        }
        mem = new fileref(copy);
        return true;
    } catch (...) {
        delete mem;
        mem = nullptr;
        throw;
    }
}
