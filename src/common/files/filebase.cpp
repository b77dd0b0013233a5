#include "files/filebase.h"

#include <cctype>
#include <cstring>
#include <memory>

#include "diag/debug.h"
#include "files/fileref.h"
#include "util/sha1.h"

namespace {

constexpr uint32_t stream_block = 16384;

struct tagged_buffer {
    explicit tagged_buffer(uint32_t n, const char* tag)
        : p(static_cast<unsigned char*>(safemalloc_or_throw(n, tag, 1))) {}
    ~tagged_buffer() { safefree(p, 1); }
    tagged_buffer(const tagged_buffer&) = delete;
    tagged_buffer& operator=(const tagged_buffer&) = delete;
    unsigned char* p;
};

}  // namespace

filebase::~filebase() = default;

void filebase::unsupported(const char* fmt) const {
    debug::error(debug::current(), fmt, desc().c_str(), static_cast<int>(size()));
    debug::assert_fail("false", __FILE__, __LINE__);
}

void filebase::unsupported(const char* fmt, uint32_t extra) const {
    debug::error(debug::current(), fmt, desc().c_str(), static_cast<int>(size()), extra);
    debug::assert_fail("false", __FILE__, __LINE__);
}

void filebase::notsupported(const char* file, int line) { debug::assert_fail("false", file, line); }

hashcode filebase::hash() {
    hashcode out;
    // A buffer is hashed in one call on the thread's own digest context.
    if (contiguous()) {
        const unsigned char* b = getconstbuf();
        if (b != nullptr || size() == 0) return lowhash::hash_buffer(out, b, size());
    }
    lowhash h;
    hashdata(h);
    h.final(out);
    return out;
}

void filebase::checkhash(const hashcode& expected) {
    hashcode cur = hash();
    if (!(cur == expected))
        debug::assert_fail("memcmp(&cur, &res, sizeof(hashcode))==0", __FILE__, __LINE__);
}

void filebase::getslice64(fileoffset off, uint32_t n, void* dst) {
    // A cut-down offset would read the wrong bytes: refuse it once it is reported.
    if (!off.fits32()) {
        off.to32();
        file_error::raise("%s getslice64 offset=%I64d beyond 32 bits", desc().c_str(),
                          static_cast<long long>(off.offset));
    }
    getslice(off.to32(), n, dst);
}

void filebase::setslice64(fileoffset off, const fileref& data) {
    if (!data.isnull() && data.base()->isfilenull()) return;
    // Data without a buffer of its own (a concatenation, a run of zeros) is written from a copy.
    if (data.size() != 0 && !data.contiguous()) {
        fileref copy;
        copy.newmem_copyof(data);
        setslice64(off, copy.size(), copy.getconstbuf());
        return;
    }
    setslice64(off, data.size(), data.getconstbuf());
}

void filebase::setslice64(fileoffset off, const fileref& data, bool backupstream) {
    (void)backupstream;
    setslice64(off, data);
}

void filebase::setslice64(fileoffset off, uint32_t n, const void* src) {
    if (!off.fits32()) {
        off.to32();
        file_error::raise("%s setslice64 offset=%I64d beyond 32 bits", desc().c_str(),
                          static_cast<long long>(off.offset));
    }
    setslice(off.to32(), n, src);
}

void filebase::signalNtfsSourceToNonNtfsTarget(bool on) {
    if (!on) return;
    debug::error(debug::current(), "filebase::signalNtfsSourceToNonNtfsTarget=%d", 1);
    debug::assert_fail("false", __FILE__, __LINE__);
}

void filebase::signalMacOSXSourceToNonMacOSXTarget(bool on) {
    if (!on) return;
    debug::error(debug::current(), "filebase::signalMacOSXSourceToNonMacOSXTarget=%d", 1);
    debug::assert_fail("false", __FILE__, __LINE__);
}

uint32_t filebase::sizecontig(uint32_t off) {
    if (contiguous() && static_cast<int64_t>(off) < len) return static_cast<uint32_t>(len) - off;
    return 0;
}

bool filebase::isslice32(fileref&, int32_t&) { return false; }

fileref filebase::slice(uint32_t off, uint32_t n) {
    if (off == 0 && static_cast<int64_t>(n) == len) return fileref(this);
    fileref r;
    r.newslice32(fileref(this), off, n);  // notes the range on this file first
    return r;
}

fileref filebase::slice(fileoffset off, fileoffset n, uint32_t*) { return slice64(off, n); }

fileref filebase::slice64(fileoffset off, fileoffset n) {
    if (off == 0 && n == size64()) return fileref(this);
    fileref r;
    r.newslice(fileref(this), off, n);
    return r;
}

void filebase::append(const fileref&) { unsupported("filebase::append fil error desc=%s size=%d"); }

void filebase::append_int32(uint32_t v) {
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    append(b, 4);
}

void filebase::append(const void*, uint32_t n) {
    unsupported("filebase::append buf error desc=%s size=%d length=%d", n);
}

void filebase::append_byte(uint8_t b) { append(&b, 1); }

int32_t filebase::readfile(uint32_t, fileoffset, void*) {
    unsupported("filebase::readfile error desc=%s size=%d");
    return -1;
}

int32_t filebase::readfilenext(uint32_t, void*) { return 0; }

int32_t filebase::writefile(uint32_t, fileoffset, const void*) {
    unsupported("filebase::writefile error desc=%s size=%d");
    return -1;
}

int32_t filebase::writefilenext(const fileref&) {
    unsupported("filebase::writefilenext error desc=%s size=%d");
    return -1;
}

bool filebase::getdatarange(filerange&) {
    unsupported("filebase::getdatarange error desc=%s size=%d");
    return false;
}

fileref filebase::getchild(int32_t) {
    unsupported("filebase::getchild error desc=%s size=%d");
    return fileref();
}

bool filebase::inmemory(bool, bool, bool, uint32_t maxlen) {
    unsupported("filebase::inmemory error desc=%s size=%d len=%u", maxlen);
    return false;
}

void filebase::addiovec(iovector& v) { v.add(nullptr, 0); }

void filebase::writestream(FILE* f) {
    tagged_buffer buf(stream_block, "filebasedata");
    const uint32_t total = size();
    uint32_t done = 0;
    // Every block goes out as one item, so a short write shows as an item count of 0.
    do {
        const uint32_t n = total - done > stream_block ? stream_block : total - done;
        if (n != 0) getslice(done, n, buf.p);
        if (n != 0 && std::fwrite(buf.p, n, 1, f) != 1)
            file_error::raise("%s writestream failed at offset %u of %u", desc().c_str(), done, total);
        done += n;
    } while (done < total);
}

void filebase::readstream(FILE* f) {
    tagged_buffer buf(stream_block, "filebasedata");
    const uint32_t total = size();
    uint32_t done = 0;
    while (done < total) {
        const uint32_t n = total - done > stream_block ? stream_block : total - done;
        if (std::fread(buf.p, n, 1, f) != 1)
            file_error::raise("%s readstream short read at offset %u of %u", desc().c_str(), done, total);
        setslice(done, n, buf.p);
        done += n;
    }
}

void filebase::hexdump(bool brief, const char* title) {
    debug* d = debug::current();
    const uint32_t total = size();
    debug::log(d, "filebase::hexdump (%s) %d bytes", title, static_cast<int>(total));
    if (isfilezero()) {
        debug::log(d, "  filezero instance with %d zeros", static_cast<int>(total));
        return;
    }
    const int maxlines = brief ? 5 : -1;
    int lines = 0;
    int pending = 0;
    uint32_t off = 0;
    unsigned char b[16];
    while (off < total && (maxlines < 0 || lines < maxlines)) {
        const uint32_t n = total - off < 16 ? total - off : 16;
        getslice(off, n, b);
        ++lines;
        bool blank = n == 16;
        for (uint32_t i = 0; blank && i < 16; ++i) blank = b[i] == b[0] && (b[0] == 0 || b[0] == ' ');
        if (brief && blank) {
            pending += 16;
        } else {
            if (pending != 0) debug::log(d, "{%d zeros}", pending);
            pending = 0;
            char text[256];
            int p = std::snprintf(text, sizeof text, "{%5d}: ", static_cast<int>(off));
            for (uint32_t i = 0; i < 16; ++i)
                p += i < n ? std::snprintf(text + p, sizeof text - p, "%02x ", b[i])
                           : std::snprintf(text + p, sizeof text - p, "   ");
            p += std::snprintf(text + p, sizeof text - p, "  ");
            for (uint32_t i = 0; i < n; ++i)
                text[p++] = b[i] >= 1 && b[i] <= 127 && std::isprint(b[i]) ? static_cast<char>(b[i]) : '.';
            text[p] = '\0';
            debug::log(d, "%s", text);
        }
        off += n;
    }
    if (pending != 0) debug::log(d, "{%d zeros}", pending);
    if (off < total) debug::log(d, "hexdump truncated with %d bytes remaining", static_cast<int>(total - off));
}

namespace {

ustring hex_of(filebase& f, uint32_t start, uint32_t count, ustring text) {
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char b;
        f.getslice(start + i, 1, &b);
        char two[4];
        std::snprintf(two, sizeof two, i == 0 ? "%02x" : ".%02x", b);
        text += two;
    }
    return text;
}

}  // namespace

ustring filebase::hexbytes(int32_t count) {
    const int64_t n = count < static_cast<int64_t>(size()) ? count : static_cast<int64_t>(size());
    if (n < 1) return ustring();
    return hex_of(*this, 0, static_cast<uint32_t>(n), ustring());
}

ustring filebase::hexrange(int32_t count, int32_t start) {
    const int64_t total = size();
    int64_t s = start < 0 ? 0 : (start > total ? total : start);
    int64_t c = count < 0 ? 0 : count;
    if (c > total - s) c = total - s;
    char head[48];
    std::snprintf(head, sizeof head, "(%d from %d)", static_cast<int>(c), static_cast<int>(s));
    return hex_of(*this, static_cast<uint32_t>(s), static_cast<uint32_t>(c), ustring(head));
}

void filebase::xorslice(uint32_t off, const void* src, uint32_t n) {
    QV_ASSERT(static_cast<int64_t>(size()) >= static_cast<int64_t>(off) + n);
    fileoffset::check_range("filebase::xorslice", off, n, size());
    unsigned char* dst = const_cast<unsigned char*>(getconstbuf());
    if (n == 0) return;
    if (dst == nullptr) file_error::raise("%s xorslice: no buffer", desc().c_str());
    const unsigned char* s = static_cast<const unsigned char*>(src);
    dst += off;
    for (uint32_t i = 0; i < n; ++i) dst[i] ^= s[i];
}

void filebase::xorfile(filebase* src) {
    QV_ASSERT(src->size() == this->size());
    const uint32_t n = src->size() < size() ? src->size() : size();
    if (src->contiguous()) return xorslice(0, src->getconstbuf(), n);
    if (src->iszero()) return;
    if (n == 0) return;
    // A source without one buffer (a concatenation, a disk file) has no pointer to read through:
    // XOR in a contiguous copy of it.
    tagged_buffer copy(src->size(), "filebasedata");
    src->getdata(copy.p);
    xorslice(0, copy.p, n);
}

bool filebase::commit() {
    unsupported("filebase::commit error desc=%s size=%d");
    return false;
}

bool filebase::trace_log(int32_t, int32_t, const fileref&) { return false; }

uint32_t zerorun(const void* buf, uint32_t n, bool front) {
    const unsigned char* p = static_cast<const unsigned char*>(buf);
    uint32_t zeros = 0;
    if (front) {
        uint32_t i = 0;
        if (n > 16) {
            for (; i < n && (reinterpret_cast<uintptr_t>(p + i) & 7) != 0; ++i)
                if (p[i] != 0) return i;
            for (; n - i >= 8; i += 8) {
                uint64_t w;
                std::memcpy(&w, p + i, 8);
                if (w != 0) break;
            }
        }
        while (i < n && p[i] == 0) ++i;
        zeros = i;
    } else {
        uint32_t e = n;  // bytes [e, n) are known zero
        if (n > 16) {
            for (; e > 0 && (reinterpret_cast<uintptr_t>(p + e) & 7) != 0; --e)
                if (p[e - 1] != 0) return n - e;
            for (; e >= 8; e -= 8) {
                uint64_t w;
                std::memcpy(&w, p + e - 8, 8);
                if (w != 0) break;
            }
        }
        while (e > 0 && p[e - 1] == 0) --e;
        zeros = n - e;
    }
    QV_ASSERT(zeros <= n);
    return zeros;
}

bool iszerobuf(const void* buf, uint32_t n) { return zerorun(buf, n, true) == n; }
