#include "files/fileref.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>

#include "diag/debug.h"
#include "files/filecache.h"
#include "files/filecat.h"
#include "files/filemem.h"
#include "files/fileslice.h"
#include "files/filezero.h"
#include "strings/wchar_wrappers.h"
#include "util/sha1.h"

namespace {

// Internal error of an operation that needs a file, on an empty handle.
void no_file(const char* file, int line) { debug::assert_fail("false", file, line); }

// A temporary contiguous view of a file's bytes: the file's own buffer when it is contiguous,
// else a copy in an array tagged "filerefeq".
class contig_bytes {
public:
    explicit contig_bytes(const fileref& f) {
        if (f.isnull() || f.size() == 0) return;
        // A memory file without bytes (its may-fail allocation failed) goes the copying way,
        // where reading it is refused.
        if (f.contiguous() && (p_ = f.getconstbuf()) != nullptr) return;
        memman::tag_scope tag("filerefeq");
        copy_ = static_cast<unsigned char*>(safemalloc_or_throw(f.size(), "filerefeq", 1));
        try {
            f->getdata(copy_);
        } catch (...) {
            safefree(copy_, 1);
            throw;
        }
        p_ = copy_;
    }
    ~contig_bytes() { safefree(copy_, 1); }
    contig_bytes(const contig_bytes&) = delete;
    contig_bytes& operator=(const contig_bytes&) = delete;
    const unsigned char* data() const { return p_; }

private:
    const unsigned char* p_ = nullptr;
    unsigned char* copy_ = nullptr;
};

}  // namespace

fileref::fileref(filebase* src) : fbase(src) {
    QV_ASSERT(src != 0);
    if (fbase == nullptr) return;
    fbase->addref();
    if (fbase->refcount() <= 1) debug::assert_fail("refcount > 1", __FILE__, __LINE__);
}

void fileref::attach(filebase* p) {
    if (p == fbase) return;
    filebase* old = fbase;
    if (p != nullptr) {
        p->addref();
        if (p->refcount() != 1) debug::assert_fail("refcount == 1", __FILE__, __LINE__);
    }
    fbase = p;
    if (old) old->delref();
}

ustring fileref::image() const { return fbase ? fbase->desc() : ustring("<null>"); }

unsigned char* fileref::getptr(uint32_t off) const {
    static unsigned char dummy;
    if (!fbase) {
        no_file(__FILE__, __LINE__);
        return &dummy;
    }
    return fbase->getptr(off);
}

void fileref::append_file(const fileref& data) {
    if (!fbase) return no_file(__FILE__, __LINE__);
    fbase->append(data);
}

void fileref::append_buf(const void* p, uint32_t n) {
    if (!fbase) return no_file(__FILE__, __LINE__);
    fbase->append(p, n);
}

void fileref::append_string(const ustring& s) { append_buf(s.c_str(), static_cast<uint32_t>(s.bytelength())); }

void fileref::append_cstr(const char* s) { append_buf(s, static_cast<uint32_t>(std::strlen(s))); }

void fileref::append_int32(uint32_t v) {
    if (!fbase) return no_file(__FILE__, __LINE__);
    fbase->append_int32(v);
}

void fileref::append_byte(uint8_t b) {
    if (!fbase) return no_file(__FILE__, __LINE__);
    fbase->append_byte(b);
}

fileref fileref::getslice_ref(uint32_t off, uint32_t n) const {
    if (!fbase) {
        no_file(__FILE__, __LINE__);
        return fileref();
    }
    return fbase->slice(off, n);
}

fileref fileref::slice(fileoffset off, fileoffset n) const {
    if (!fbase) {
        no_file(__FILE__, __LINE__);
        return fileref();
    }
    return fbase->slice64(off, n);
}

fileref fileref::slice_noflag(fileoffset off, fileoffset n, uint32_t* hint) const {
    if (!fbase) {
        no_file(__FILE__, __LINE__);
        return fileref();
    }
    return fbase->slice(off, n, hint);
}

fileoffset fileref::tailoffset() const {
    if (fbase) return fbase->tailoffset();
    no_file(__FILE__, __LINE__);
    return 0;
}

hashcode fileref::hash() const {
    if (fbase) return fbase->hash();
    no_file(__FILE__, __LINE__);
    hashcode out;
    return lowhash::hash_buffer(out, nullptr, 0);
}

fileref fileref::getchild(int32_t i) const { return fbase ? fbase->getchild(i) : fileref(); }

void fileref::setslice(uint32_t off, const fileref& data) {
    const int64_t n = data.size();
    QV_ASSERT(off + n <= static_cast<int64_t>(size()));
    if (!fbase) return no_file(__FILE__, __LINE__);
    fileoffset::check_range("fileref::setslice", off, n, size());
    if (!data.isnull() && !data.contiguous()) {
        if (!contiguous()) {
            debug::error(debug::current(), "fileref::setslice: neither %s nor %s is contiguous",
                         image().c_str(), data.image().c_str());
            return no_file(__FILE__, __LINE__);
        }
        // A may-fail memory file whose allocation failed has a size but no bytes.
        unsigned char* b = fbase->getbuf();
        if (b == nullptr && n != 0) file_error::raise("fileref::setslice: %s has no buffer", image().c_str());
        if (n != 0) data->getdata(b + off);
        return;
    }
    fbase->setslice(off, static_cast<uint32_t>(n), data.getconstbuf());
}

bool fileref::isequal(const fileref& o) const {
    if (fbase == o.fbase) return true;
    const uint32_t n = size();
    if (n != o.size()) return false;
    if (n == 0) return true;
    contig_bytes a(*this), b(o);
    return std::memcmp(a.data(), b.data(), n) == 0;
}

bool fileref::isless(const fileref& o) const {
    const uint32_t on = o.size();
    if (on == 0) return false;
    const uint32_t n = size();
    if (n != on) return n < on;
    contig_bytes a(*this), b(o);
    return std::memcmp(a.data(), b.data(), n) < 0;
}

fileref& fileref::operator^=(const fileref& src) {
    if (size() != src.size()) {
        debug::error(debug::current(), "fileref::operator^=, fbase size %d, src size %d",
                     static_cast<int>(size()), static_cast<int>(src.size()));
        debug::assert_fail("fbase->size() == src.size()", __FILE__, __LINE__);
        return *this;
    }
    if (!fbase) return *this;
    fileref s = src;
    if (!s.contiguous()) s.newmem_copyof(src);
    tomemory();
    fbase->xorfile(s.base());
    return *this;
}

void fileref::tomemory() {
    if (!fbase || fbase->contiguous()) return;
    fileref m;
    m.newmem_copyof(*this);
    *this = std::move(m);
}

char* fileref::getslice_text(uint32_t off, uint32_t n, ustring& out) const {
    char* p = out.getbuffer(static_cast<int>(n));
    if (n != 0) {
        if (p == nullptr) file_error::raise("fileref::getslice_text: no text of %u bytes", n);
        if (!fbase) {
            no_file(__FILE__, __LINE__);
            std::memset(p, 0, n);
        } else {
            fbase->getslice(off, n, p);
        }
    }
    return p;
}

void fileref::gettext(ustring& out) const { getslice_text(0, size(), out); }

void fileref::append_counted(const fileref& data) {
    const uint32_t n = data.size64().to32();
    const unsigned char be[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                 static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    append_buf(be, 4);
    if (n != 0) append_file(data);
    for (uint32_t pad = (4 - n % 4) % 4; pad != 0; --pad) append_byte(0);
}

bool fileref::readnext_mem(const fileref& src, uint32_t n, int64_t& total) {
    newmem(n);
    const int32_t got = src.readfilenext(n, getbuf());
    total += got;
    return got >= 0 && static_cast<uint32_t>(got) == n;
}

bool fileref::canopen(const ustring& path) {
    const int fd = uopen(path, O_RDONLY, 0660);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// ---- factories ----

fileref& fileref::newmem(uint32_t n) {
    attach(new filemem(n));
    return *this;
}

fileref& fileref::newmem_mayfail(uint32_t n) {
    attach(new filemem(n, filemem::mayfail));
    return *this;
}

fileref& fileref::newmem_copy(const void* p, uint32_t n) {
    attach(new filemem(p, n));
    return *this;
}

fileref& fileref::newmem_cstr(const char* s) {
    attach(new filemem(s));
    return *this;
}

fileref& fileref::newmem_string(const ustring& s) { return newmem_copy(s.c_str(), static_cast<uint32_t>(s.bytelength())); }

fileref& fileref::newmem_copyof(const fileref& src) {
    attach(new filemem(src));
    return *this;
}

fileref& fileref::newmemview(const void* p, uint32_t n) {
    attach(new filememview(p, n));
    return *this;
}

fileref& fileref::newfilelist_sized(int32_t blocksize) {
    attach(new filelist(blocksize));
    return *this;
}

fileref& fileref::newcat(int32_t nparts) {
    attach(new filecat(nparts));
    return *this;
}

fileref& fileref::newzero(uint32_t n) {
    attach(new filezero(n));
    return *this;
}

fileref& fileref::newnull(uint32_t n) {
    attach(new filenull(n));
    return *this;
}

fileref& fileref::newcache(const fileref& under) {
    attach(new filecache(under));
    return *this;
}

namespace {
constexpr int64_t slice32_limit = 0x7FFFFFFE;
}  // namespace

fileref& fileref::newslice32(const fileref& src, uint32_t off, uint32_t n) {
    if (off > 0x7FFFFFFFu || n > 0x7FFFFFFFu)
        file_error::raise("fileslice32 offset=%u size=%u does not fit", off, n);
    if (!src.isnull()) src->noterange(off, n);
    attach(new fileslice32(src, static_cast<int32_t>(off), static_cast<int32_t>(n)));
    return *this;
}

fileref& fileref::newslice64(const fileref& src, fileoffset off, uint32_t n) {
    if (off > slice32_limit) {
        if (n > 0x7FFFFFFFu) file_error::raise("fileslice64 size=%u does not fit", n);
        if (!src.isnull()) src->noterange(off, n);
        attach(new fileslice64(src, off, static_cast<int32_t>(n)));
        return *this;
    }
    return newslice32(src, static_cast<uint32_t>(off.offset), n);
}

fileref& fileref::newslice(const fileref& src, fileoffset off, fileoffset n) {
    if (off > slice32_limit || n > slice32_limit) {
        if (!src.isnull()) src->noterange(off, n);
        attach(new fileslice6464(src, off, n));
        return *this;
    }
    if (off < 0 || n < 0)
        file_error::raise("slice offset=%I64d size=%I64d is not a valid range", static_cast<long long>(off.offset),
                          static_cast<long long>(n.offset));
    return newslice32(src, static_cast<uint32_t>(off.offset), static_cast<uint32_t>(n.offset));
}

void fileref::take_slice(fileref& out, uint32_t off, uint32_t n) const {
    fileref part;
    part.newslice32(*this, off, n);
    fileref list;
    list.newfilelist_sized(static_cast<int32_t>(n));
    list.append_file(part);
    out = std::move(list);
}

// ---- stream forms ----

std::ostream& operator<<(std::ostream& os, const fileref& f) {
    const uint32_t n = f.size();
    os << n;
    if (n != 0) {
        contig_bytes b(f);
        os.write(reinterpret_cast<const char*>(b.data()), n);
    }
    if (!os) file_error::raise("fileref stream output of %u bytes failed", n);
    return os;
}

std::istream& operator>>(std::istream& is, fileref& f) {
    long long n = 0;
    is >> n;
    if (!is) file_error::raise("fileref stream input: no size");
    if (n <= 0) {
        f.newmem(0);
        return is;
    }
    if (n > 2147483647) file_error::raise("fileref stream input: size %I64d too large", n);
    // The size comes from the stream: memory grows with the bytes that arrive, never ahead of
    // them, so a short stream announcing a large size costs no more than it holds.
    constexpr long long first_block = 1 << 20;
    fileref m;
    if (n <= first_block) {
        m.newmem(static_cast<uint32_t>(n));
        if (!is.read(reinterpret_cast<char*>(m.getbuf()), n) || is.gcount() != n)
            file_error::raise("fileref stream input: short read of %I64d bytes", n);
    } else {
        m.newfilelist_sized(static_cast<int32_t>(first_block));
        auto* list = static_cast<filelist*>(m.base());
        long long have = 0;
        while (have < n) {
            const long long step = std::min(n - have, std::max(first_block, have));
            list->append(nullptr, static_cast<uint32_t>(step));  // reserves the bytes
            const std::streamsize got =
                is.read(reinterpret_cast<char*>(list->getbuf()) + have, step) ? step : is.gcount();
            have += got;
            if (got != step)
                file_error::raise("fileref stream input: short read of %I64d bytes (%I64d there)", n, have);
        }
    }
    f = std::move(m);
    return is;
}

// ---- the text of a file ----

ustring::ustring(const fileref& f) : body_(nullptr) {
    const uint32_t n = f.size();
    if (n == 0) return;
    char* p = getbuffer(static_cast<int>(n));
    if (p == nullptr) return;
    f->getdata(p);
    // The bounded string copy: bytes after the first zero byte become zeros.
    if (void* z = std::memchr(p, 0, n)) std::memset(z, 0, n - static_cast<size_t>(static_cast<char*>(z) - p));
}
