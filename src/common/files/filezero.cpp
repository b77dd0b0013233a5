#include "files/filezero.h"

#include <cstring>

#include "diag/debug.h"
#include "files/fileref.h"
#include "util/sha1.h"

namespace {
constexpr int64_t max_size = 2147483647;
alignas(8) const unsigned char zero_pair[8] = {};
// Zero bytes hashed per update: one block of zeros stands for any run.
alignas(64) const unsigned char zero_block[4096] = {};
}  // namespace

// ---- filezero ----

filezero::filezero(uint32_t n) {
    if (n > max_size) file_error::raise("filezero of %u bytes is too large", n);
    len = static_cast<int32_t>(n);
}

ustring filezero::desc() const { return ustring::format("filezero(%d)", static_cast<int>(len)); }
void filezero::label(ustring& out) const { out = ustring::format("zero %d", static_cast<int>(len)); }
void filezero::color(ustring& out) const { out = "green"; }

unsigned char* filezero::getbuf() { return nopointer(__FILE__, __LINE__); }

const unsigned char* filezero::getconstbuf() const { return nopointer(__FILE__, __LINE__); }

unsigned char* filezero::getptr(uint32_t) { return const_cast<unsigned char*>(zero_pair); }

void filezero::hashdata(lowhash& h) {
    // The digest of n zero bytes does not depend on how they are split into updates.
    for (uint32_t left = size(); left != 0;) {
        const uint32_t n = left < sizeof zero_block ? left : static_cast<uint32_t>(sizeof zero_block);
        h.update(zero_block, n);
        left -= n;
    }
}

void filezero::getdata(void* dst) {
    if (len != 0) std::memset(dst, 0, static_cast<size_t>(len));
}

void filezero::setdata(const void*) { notsupported(__FILE__, __LINE__); }

void filezero::getslice(uint32_t off, uint32_t n, void* dst) {
    fileoffset::check_range("filezero::getslice", off, n, len);
    if (n != 0) std::memset(dst, 0, n);
}

void filezero::setslice(uint32_t, uint32_t, const void*) { notsupported(__FILE__, __LINE__); }

void filezero::zeroslice(uint32_t off, uint32_t n) { fileoffset::check_range("filezero::zeroslice", off, n, len); }

fileref filezero::slice(uint32_t off, uint32_t n) {
    fileoffset::check_range("filezero::slice", off, n, len);
    fileref r;
    r.newzero(n);
    return r;
}

// ---- filenull ----

filenull::filenull(uint32_t n) {
    if (n > max_size) file_error::raise("filenull of %u bytes is too large", n);
    len = static_cast<int32_t>(n);
}

unsigned char* filenull::getbuf() { return nopointer(__FILE__, __LINE__); }

const unsigned char* filenull::getconstbuf() const { return nopointer(__FILE__, __LINE__); }

unsigned char* filenull::getptr(uint32_t) { return nopointer(__FILE__, __LINE__); }

void filenull::hashdata(lowhash&) { notsupported(__FILE__, __LINE__); }
void filenull::getdata(void*) { notsupported(__FILE__, __LINE__); }
void filenull::clear() { notsupported(__FILE__, __LINE__); }
void filenull::getslice(uint32_t, uint32_t, void*) { notsupported(__FILE__, __LINE__); }
void filenull::setslice(uint32_t, uint32_t, const void*) {}
void filenull::zeroslice(uint32_t, uint32_t) { notsupported(__FILE__, __LINE__); }
void filenull::setslice64(fileoffset, uint32_t, const void*) {}
