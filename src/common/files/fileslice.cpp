#include "files/fileslice.h"

#include <cstring>

#include "diag/debug.h"
#include "util/sha1.h"

namespace {
constexpr uint32_t hash_block = 16384;
}  // namespace

fileslice::fileslice(const fileref& src, int64_t off, int64_t n, bool sized32)
    : source(src), start(off), length(n) {
    if (n < 0) debug::assert_fail("size >= 0", __FILE__, __LINE__);
    if (off < 0 || n < 0 || (sized32 && n > 2147483647))
        file_error::raise("slice offset=%I64d size=%I64d is not a valid range",
                          static_cast<long long>(off), static_cast<long long>(n));
    // Over a buffer a range past its end would read and write foreign memory: refuse it here.
    // Other sources check each access themselves.
    if (source.contiguous() && !fileoffset::in_range(off, n, source.size64()))
        file_error::raise("slice offset=%I64d size=%I64d outside %s", static_cast<long long>(off),
                          static_cast<long long>(n), source.image().c_str());
    if (sized32) len = static_cast<int32_t>(n);
}

fileslice::~fileslice() = default;

void fileslice::check(const char* op, int64_t off, int64_t n) const {
    if (!fileoffset::in_range(off, n, length))
        file_error::raise("%s %s offset=%I64d length=%I64d outside size %I64d", desc().c_str(), op,
                          static_cast<long long>(off), static_cast<long long>(n), static_cast<long long>(length));
}

uint32_t fileslice::offset32() const { return fileoffset(start).to32(); }

void fileslice::label(ustring& out) const {
    out = ustring::format("slice %d %s", static_cast<int>(size()), fileoffset(start).str().c_str());
}

void fileslice::color(ustring& out) const { out = "yellow"; }

void fileslice::edges(graphcontext& ctx) {
    if (!source.isnull()) writeedge(ctx, source.base(), "black", "");
}

unsigned char* fileslice::getbuf() { return const_cast<unsigned char*>(getconstbuf()); }

const unsigned char* fileslice::getconstbuf() const {
    const unsigned char* b = source.getconstbuf();
    return b != nullptr ? b + offset32() : nullptr;
}

fileoffset fileslice::absoffset() const { return source.isnull() ? start : source->absoffset() + start; }

void fileslice::getdata(void* dst) {
    if (source.isnull()) file_error::raise("%s getdata without source", desc().c_str());
    if (!fileoffset(length).fits32()) file_error::raise("%s getdata beyond 32 bits", desc().c_str());
    source->getslice64(start, size(), dst);
}

void fileslice::setdata(const void* src) {
    if (source.isnull()) file_error::raise("%s setdata without source", desc().c_str());
    if (!fileoffset(length).fits32()) file_error::raise("%s setdata beyond 32 bits", desc().c_str());
    source->setslice64(start, size(), src);
}

void fileslice::clear() {
    if (source.isnull()) file_error::raise("%s clear without source", desc().c_str());
    source->zeroslice(offset32(), size());
}

void fileslice::getslice(uint32_t off, uint32_t n, void* dst) { getslice64(off, n, dst); }

void fileslice::setslice(uint32_t off, uint32_t n, const void* src) { setslice64(off, n, src); }

void fileslice::zeroslice(uint32_t off, uint32_t n) {
    check("zeroslice", off, n);
    const fileoffset at = start + off;
    if (!at.fits32()) {
        at.to32();
        file_error::raise("%s zeroslice beyond 32 bits", desc().c_str());
    }
    source->zeroslice(at.to32(), n);
}

void fileslice::getslice64(fileoffset off, uint32_t n, void* dst) {
    check("getslice64", off, n);
    source->getslice64(start + off, n, dst);
}

void fileslice::setslice64(fileoffset off, const fileref& data) {
    check("setslice64", off, data.size64());
    source->setslice64(start + off, data);
}

void fileslice::setslice64(fileoffset off, const fileref& data, bool backupstream) {
    check("setslice64", off, data.size64());
    source->setslice64(start + off, data, backupstream);
}

void fileslice::setslice64(fileoffset off, uint32_t n, const void* src) {
    check("setslice64", off, n);
    source->setslice64(start + off, n, src);
}

void fileslice::signalNtfsSourceToNonNtfsTarget(bool on) {
    if (!source.isnull()) source->signalNtfsSourceToNonNtfsTarget(on);
}

void fileslice::signalMacOSXSourceToNonMacOSXTarget(bool on) {
    if (!source.isnull()) source->signalMacOSXSourceToNonMacOSXTarget(on);
}

unsigned char* fileslice::getptr(uint32_t off) {
    if (source.isnull()) {
        notsupported(__FILE__, __LINE__);
        return nullptr;
    }
    check("getptr", off, 0);
    const fileoffset at = start + off;
    if (!at.fits32()) file_error::raise("%s getptr beyond 32 bits", desc().c_str());
    return source->getptr(at.to32());
}

bool fileslice::iszero() {
    if (source.isnull()) return length == 0;
    if (!source.contiguous()) return source->iszero();
    const unsigned char* b = getconstbuf();
    return length == 0 || (b != nullptr && iszerobuf(b, static_cast<uint32_t>(length)));
}

void fileslice::hashdata(lowhash& h) {
    if (source.isnull()) {
        if (length != 0) file_error::raise("%s hashdata without source", desc().c_str());
        return;
    }
    if (source.contiguous()) {
        const unsigned char* b = getconstbuf();
        if (b == nullptr && length != 0) file_error::raise("%s hashdata: the source has no buffer", desc().c_str());
        h.update(b, static_cast<size_t>(length));
        return;
    }
    auto* buf = static_cast<unsigned char*>(safemalloc_or_throw(hash_block, "fileslicedata", 1));
    try {
        int64_t at = start;
        int64_t left = length;
        while (left > 0) {
            const uint32_t n = left > hash_block ? hash_block : static_cast<uint32_t>(left);
            source->getslice64(at, n, buf);
            h.update(buf, n);
            at += n;
            left -= n;
        }
    } catch (...) {
        safefree(buf, 1);
        throw;
    }
    safefree(buf, 1);
}

fileref fileslice::slice(uint32_t off, uint32_t n) {
    check("slice", off, n);
    if (source.isnull()) file_error::raise("%s slice without source", desc().c_str());
    const fileoffset at = start + off;
    if (!at.fits32()) return source->slice64(at, n);
    return source->slice(at.to32(), n);
}

fileref fileslice::slice64(fileoffset off, fileoffset n) {
    check("slice64", off, n);
    if (source.isnull()) file_error::raise("%s slice64 without source", desc().c_str());
    return source->slice64(start + off, n);
}

// ---- the sized kinds ----

fileslice32::fileslice32(const fileref& src, int32_t off, int32_t n) : fileslice(src, off, n, true) {}

ustring fileslice32::desc() const {
    return ustring::format("fileslice32[offset=%d,size=%d, data=%s]", static_cast<int>(start),
                           static_cast<int>(length), source_desc().c_str());
}

bool fileslice32::isslice32(fileref& src, int32_t& off) {
    src = source;
    off = static_cast<int32_t>(start);
    return true;
}

fileslice64::fileslice64(const fileref& src, int64_t off, int32_t n) : fileslice(src, off, n, true) {}

ustring fileslice64::desc() const {
    return ustring::format("fileslice64[%s,%0.0f,%d]", source_desc().c_str(), static_cast<double>(start),
                           static_cast<int>(length));
}

fileslice6464::fileslice6464(const fileref& src, int64_t off, int64_t n) : fileslice(src, off, n, false) {}

ustring fileslice6464::desc() const {
    return ustring::format("fileslice6464[%s,%0.0f,%0.0f]", source_desc().c_str(), static_cast<double>(start),
                           static_cast<double>(length));
}
