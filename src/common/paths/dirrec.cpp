#include "paths/dirrec.h"

#include <new>

#include "diag/debug.h"
#include "paths/dirrec_bytes.h"

using dirrec_bytes::get16;
using dirrec_bytes::put16;

dirrec::~dirrec() = default;

void dirrec::setdata(fileref f) { data = std::move(f); }

fileref dirrec::getdata() const { return data; }

bool dirrec::write(fileref& out) const {
    if (kind == kind_end) {
        unsigned char b[2];
        put16(b, kind_end);
        out.append_buf(b, 2);
        return true;
    }
    QV_ASSERT(kind >= 0 && kind < kind_end);
    if (kind < 0 || kind >= kind_end) return false;
    const fileref payload = getdata();
    const uint64_t datalen = payload.isnull() ? 0 : uint64_t(payload.size64());
    // A cut payload would lose bytes and a stored length that disagrees with the bytes would
    // break every reader after this record: refuse instead.
    QV_ASSERT(datalen <= dirrec_max_datasize);
    if (datalen > dirrec_max_datasize) return false;
    unsigned char head[4];
    put16(head, static_cast<uint32_t>(kind));
    put16(head + 2, static_cast<uint32_t>(datalen));
    out.append_buf(head, 4);
    if (datalen != 0) out.append_file(payload);
    return true;
}

bool dirrec::storageonly_kind(int32_t k) noexcept {
    return k == 1 || k == 2 || k == 3 || k == 4 || k == 25 || k == 39;
}

// ---- the factory and the reader ----

namespace {

// The preset payload of a freshly made record: n zero bytes.
fileref zeros(uint32_t n) {
    fileref f;
    f.newmem(n);
    f->clear();
    return f;
}

}  // namespace

unix_dirrec::unix_dirrec(int32_t kind_) : dirrec(kind_) { data = zeros(12); }
unixsp_dirrec::unixsp_dirrec(int32_t kind_) : dirrec(kind_) { data = zeros(16); }
fat32_dirrec::fat32_dirrec(int32_t kind_) : dirrec(kind_) { data = zeros(9); }
winnt_dirrec::winnt_dirrec(int32_t kind_) : dirrec(kind_) { data = zeros(5); }
mapi_dirrec::mapi_dirrec(int32_t kind_) : dirrec(kind_) { data = zeros(5); }

dirrecref::dirrecref(int32_t kind) : refcounter<dirrec>(make(kind)) {}

dirrecref dirrecref::make(int32_t kind) {
    switch (kind) {
    case 1:
    case 11: return new (std::nothrow) unix_dirrec(kind);
    case 2: return new (std::nothrow) unixsp_dirrec(kind);
    case 3: return new (std::nothrow) fat32_dirrec(kind);
    case 4: return new (std::nothrow) winnt_dirrec(kind);
    case 5: return new (std::nothrow) dephash_dirrec;
    case 9: return new (std::nothrow) mapi_dirrec(kind);
    default: return new (std::nothrow) dirrec(kind);
    }
}

dirrecref dirrecref::read(const fileref& src, uint32_t& cursor) {
    const uint64_t total = src.isnull() ? 0 : uint64_t(src.size64());
    const uint64_t at = cursor;
    if (at + 2 > total) return dirrecref();
    unsigned char head[4];
    src->getslice(cursor, 2, head);
    const int32_t kind = static_cast<int32_t>(get16(head));
    if (kind == dirrec::kind_end) {
        dirrecref r = make(kind);
        cursor += 2;
        return r;
    }
    if (at + 4 > total) return dirrecref();
    src->getslice(cursor + 2, 2, head + 2);
    const uint64_t length = get16(head + 2);
    if (at + 4 + length > total) return dirrecref();
    dirrecref r = make(kind);
    if (!r) return r;
    fileref payload;
    if (length != 0) payload.newslice32(src, cursor + 4, static_cast<uint32_t>(length));
    r->setdata(std::move(payload));
    cursor = static_cast<uint32_t>(at + 4 + length);
    return r;
}

// ---- dependent hashes ----

// Room for three hashes at first (a block size of 0 would reserve 32 KiB per element).
dephash_dirrec::dephash_dirrec() : dirrec(5) { data.newfilelist_sized(3 * hashcode::size); }

void dephash_dirrec::setdata(fileref f) {
    dirrec::setdata(std::move(f));
    owned_list = false;
}

int32_t dephash_dirrec::add(const hashcode& h) {
    const int32_t index = size();
    if (index >= max_entries) return -1;
    if (!owned_list || data.isnull()) {
        // The payload may be a slice of a listing, which cannot grow: continue in a list of our own.
        fileref list;
        list.newfilelist_sized(static_cast<int32_t>((index + 1) * hashcode::size));
        const uint32_t whole = static_cast<uint32_t>(index) * hashcode::size;  // a torn tail is dropped
        if (whole != 0) list.append_file(data.getslice_ref(0, whole));
        data = std::move(list);
        owned_list = true;
    }
    data.append_buf(h.data(), hashcode::size);
    ++added;
    return index;
}

int32_t dephash_dirrec::size() const {
    const uint32_t n = data.isnull() ? 0 : data.size();
    QV_ASSERT(n % hashcode::size == 0);
    return static_cast<int32_t>(n / hashcode::size);
}

hashcode dephash_dirrec::elem(int32_t i) const {
    const int32_t n = size();
    QV_ASSERT(i >= 0 && i < n);
    if (i < 0 || i >= n) return hashcode::null;
    const uint32_t bytes = data.size();
    if (bytes > 0x20000000u)
        debug::warning(debug::current(), "dephash_dirrec::elem called with underlying data size %s bytes > %s",
                       ustring::from_uint(bytes).c_str(), ustring::from_uint(0x20000000u).c_str());
    unsigned char b[hashcode::size];
    data->getslice(static_cast<uint32_t>(i) * hashcode::size, hashcode::size, b);
    return hashcode::from_bytes(b);
}

// ---- storage-only records ----

bool dirrec_packbase_storageonly::read(const fileref& src, uint32_t& cursor) {
    uint32_t at = cursor;
    dirrecref r = dirrecref::read(src, at);
    if (!r || r->kind != kind) return false;
    const fileref payload = r->getdata();
    if (payload.isnull() || payload.size() < static_cast<uint32_t>(size)) return false;
    data = payload;
    cursor = at;
    return true;
}
