#include "files/filerefstream.h"

#include <cstring>

#include "diag/debug.h"

filerefstream::filerefstream(const fileref& target) {
    if (target.isnull()) return;
    target->noterange(0, target.size64());
    window.newslice32(target, 0, target.size());
}

filerefstream::filerefstream(int32_t blocksize) : growable(true) { window.newfilelist_sized(blocksize); }

bool filerefstream::fits(size_t n) const {
    if (cursor > 2147483647u) {
        debug::assert_fail("offset <= 2147483647", __FILE__, __LINE__);
        return false;
    }
    if (n > 2147483647u) {
        debug::assert_fail("size <= 2147483647", __FILE__, __LINE__);
        return false;
    }
    return true;
}

bool filerefstream::put(const void* src, size_t n) {
    if (!fits(n)) return false;
    if (!window.isnull() && n != 0) {
        if (!growable && n > remaining()) return false;
        window->setslice(static_cast<uint32_t>(cursor), static_cast<uint32_t>(n), src);
    }
    cursor += n;
    return true;
}

bool filerefstream::get(void* dst, size_t n) {
    if (!fits(n) || n > remaining()) return false;
    if (n != 0) window->getslice(static_cast<uint32_t>(cursor), static_cast<uint32_t>(n), dst);
    cursor += n;
    return true;
}

uint64_t filerefstream::remaining() const {
    const uint64_t size = window.size();
    return cursor < size ? size - cursor : 0;
}

fileref filerefstream::write_list(const std::vector<uint32_t>& values) {
    const uint64_t bytes = 4 + 4 * static_cast<uint64_t>(values.size());
    if (bytes > 2147483647u) file_error::raise("list of %I64u values is too long", static_cast<unsigned long long>(values.size()));
    fileref f;
    f.newmem(static_cast<uint32_t>(bytes));
    filerefstream s(f);
    s.put_int32(static_cast<uint32_t>(values.size()));
    for (uint32_t v : values) s.put_int32(v);
    return f;
}

namespace {

template <class T>
bool read_list_of(const fileref& f, std::vector<T>& out) {
    out.clear();
    filerefstream s(f);
    if (s.remaining() < 4) return false;
    uint32_t count = 0;
    s.get_int32(count);
    // The count comes from the data: never reserve or read beyond what the file holds.
    const uint64_t there = s.remaining() / 4;
    const uint64_t n = count < there ? count : there;
    out.reserve(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t v = 0;
        s.get_int32(v);
        out.push_back(static_cast<T>(v));
    }
    return n == count;
}

}  // namespace

bool filerefstream::read_list(const fileref& f, std::vector<uint32_t>& out) { return read_list_of(f, out); }
bool filerefstream::read_list(const fileref& f, std::vector<int32_t>& out) { return read_list_of(f, out); }

void put_be32(unsigned char* p, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

void put_be64(unsigned char* p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

uint32_t take_be32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint64_t take_be64(const unsigned char* p) {
    return (static_cast<uint64_t>(take_be32(p)) << 32) | take_be32(p + 4);
}

void append_be32(fileref& f, uint32_t v) {
    unsigned char b[4];
    put_be32(b, v);
    if (f.isnull()) return debug::assert_fail("false", __FILE__, __LINE__);
    f.append_buf(b, 4);
}

void append_be64(fileref& f, uint64_t v) {
    unsigned char b[8];
    put_be64(b, v);
    if (f.isnull()) return debug::assert_fail("false", __FILE__, __LINE__);
    f.append_buf(b, 8);
}

namespace {

bool read_be(const fileref& f, unsigned char* b, int32_t n, int64_t& count) {
    const int32_t got = f.readfilenext(static_cast<uint32_t>(n), b);
    count += got;
    return got == n;
}

}  // namespace

bool read_be32(const fileref& f, uint32_t& v, int64_t& count) {
    unsigned char b[4];
    if (!read_be(f, b, 4, count)) return false;
    v = take_be32(b);
    return true;
}

bool read_be64(const fileref& f, uint64_t& v, int64_t& count) {
    unsigned char b[8];
    if (!read_be(f, b, 8, count)) return false;
    v = take_be64(b);
    return true;
}

bool read_be_byte(const fileref& f, uint8_t& v, int64_t& count) {
    unsigned char b[4];
    if (!read_be(f, b, 4, count)) return false;
    v = low_byte_be32(b);
    return true;
}
