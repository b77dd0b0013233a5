#include "files/filecat.h"

#include "diag/debug.h"
#include "files/fileslice.h"

filecat::filecat(int32_t nparts) {
    if (nparts > 0) vect.reserve(static_cast<size_t>(nparts));
}

filecat::~filecat() = default;

void filecat::append(const fileref& data) {
    const uint32_t n = data.size();
    if (n == 0) return;
    if (data.numchildren() > 0) {
        const int32_t k = data.numchildren();
        for (int32_t i = 0; i < k; ++i) append(data.getchild(i));
        return;
    }
    if (static_cast<int64_t>(len) + n > 2147483647)
        file_error::raise("%s cannot take %u more bytes", desc().c_str(), n);
    vect.push_back(entry{data, len});
    len += static_cast<int32_t>(n);
}

void filecat::append(const void* p, uint32_t n) {
    if (n == 0) return;
    fileref m;
    m.newmem_copy(p, n);
    append(m);
}

int32_t filecat::numchildren() const {
    QV_ASSERT(vect.size() <= 2147483647u);
    return static_cast<int32_t>(vect.size());
}

fileref filecat::getchild(int32_t i) {
    if (i < 0 || static_cast<size_t>(i) >= vect.size()) return fileref();
    return vect[static_cast<size_t>(i)].child;
}

int32_t filecat::numpieces() const {
    int32_t n = 0;
    for (const entry& e : vect) n += e.child.numpieces();
    return n;
}

bool filecat::contigchildren() const {
    for (const entry& e : vect)
        if (!e.child.isnull() && !e.child->contigchildren()) return false;
    return true;
}

void filecat::addiovec(iovector& v) {
    for (entry& e : vect)
        if (!e.child.isnull()) e.child->addiovec(v);
}

unsigned char* filecat::getbuf() { return nopointer(__FILE__, __LINE__); }

const unsigned char* filecat::getconstbuf() const { return nopointer(__FILE__, __LINE__); }

void filecat::hashdata(lowhash& h) {
    for (entry& e : vect) e.child->hashdata(h);
}

void filecat::getdata(void* dst) {
    auto* d = static_cast<unsigned char*>(dst);
    for (entry& e : vect) e.child->getdata(d + e.start);
}

void filecat::setdata(const void* src) {
    const auto* s = static_cast<const unsigned char*>(src);
    for (entry& e : vect) e.child->setdata(s + e.start);
}

void filecat::clear() {
    for (entry& e : vect) e.child->clear();
}

int32_t filecat::locate(int64_t off) const {
    size_t low = 0, high = vect.size();
    while (low != high) {
        const size_t mid = (low + high) / 2;
        const entry& e = vect[mid];
        if (off < e.start)
            high = mid;
        else if (off < static_cast<int64_t>(e.start) + e.child.size())
            return static_cast<int32_t>(mid);
        else
            low = mid + 1;
    }
    return -1;
}

// Applies the operation to every piece the range covers: whole pieces directly, partly covered
// ones through a slice of the overlap. apply(piece, done) gets the bytes done before this piece.
template <class F>
void filecat::walk(const char* op, uint32_t off, uint32_t n, F&& apply) {
    if (!fileoffset::in_range(off, n, len))
        file_error::raise("%s %s offset=%u length=%u outside size %d", desc().c_str(), op, off, n,
                          static_cast<int>(len));
    if (n == 0) return;
    const int64_t end = static_cast<int64_t>(off) + n;
    uint32_t done = 0;
    for (size_t i = static_cast<size_t>(locate(off)); i < vect.size() && done < n; ++i) {
        entry& e = vect[i];
        const int64_t ps = e.start, pe = ps + e.child.size();
        if (pe <= off || ps >= end) continue;
        const int64_t from = off > ps ? off : ps;
        const int64_t to = end < pe ? end : pe;
        if (from == ps && to == pe) {
            apply(e.child, done);
        } else {
            e.child->noterange(from - ps, to - from);
            fileref part;
            part.attach(new fileslice32(e.child, static_cast<int32_t>(from - ps), static_cast<int32_t>(to - from)));
            apply(part, done);
        }
        done += static_cast<uint32_t>(to - from);
    }
}

void filecat::getslice(uint32_t off, uint32_t n, void* dst) {
    auto* d = static_cast<unsigned char*>(dst);
    walk("getslice", off, n, [d](fileref& p, uint32_t done) { p->getdata(d + done); });
}

void filecat::setslice(uint32_t off, uint32_t n, const void* src) {
    const auto* s = static_cast<const unsigned char*>(src);
    walk("setslice", off, n, [s](fileref& p, uint32_t done) { p->setdata(s + done); });
}

void filecat::zeroslice(uint32_t off, uint32_t n) {
    walk("zeroslice", off, n, [](fileref& p, uint32_t) { p->clear(); });
}

unsigned char* filecat::getptr(uint32_t off) {
    const int32_t i = locate(off);
    if (i < 0) file_error::raise("%s getptr offset=%u outside size %d", desc().c_str(), off, static_cast<int>(len));
    entry& e = vect[static_cast<size_t>(i)];
    if (e.child.isnull()) {
        notsupported(__FILE__, __LINE__);
        return nullptr;
    }
    return e.child->getptr(off - static_cast<uint32_t>(e.start));
}

uint32_t filecat::sizecontig(uint32_t off) {
    const int32_t i = locate(off);
    if (i < 0) return 0;
    entry& e = vect[static_cast<size_t>(i)];
    return e.child.isnull() ? 0 : e.child->sizecontig(off - static_cast<uint32_t>(e.start));
}

fileref filecat::slice(uint32_t off, uint32_t n) {
    if (n == 0) return fileref();
    if (!fileoffset::in_range(off, n, len))
        file_error::raise("%s slice offset=%u length=%u outside size %d", desc().c_str(), off, n,
                          static_cast<int>(len));
    if (off == 0 && static_cast<int64_t>(n) == len) return fileref(this);
    const int32_t c = locate(off);
    const int32_t d = locate(static_cast<int64_t>(off) + n - 1);
    const entry& ec = vect[static_cast<size_t>(c)];
    if (c == d) return ec.child->slice(off - static_cast<uint32_t>(ec.start), n);
    fileref r;
    r.newcat(d - c + 1);
    const uint32_t head = off - static_cast<uint32_t>(ec.start);
    r.append_file(ec.child->slice(head, ec.child.size() - head));
    for (int32_t i = c + 1; i < d; ++i) r.append_file(vect[static_cast<size_t>(i)].child);
    const entry& ed = vect[static_cast<size_t>(d)];
    r.append_file(ed.child->slice(0, static_cast<uint32_t>(static_cast<int64_t>(off) + n - ed.start)));
    return r;
}

ustring filecat::desc() const {
    ustring s = ustring::format("filecat(offset=%s, size=%d data=[", fileoffset(0).str().c_str(), static_cast<int>(len));
    for (size_t i = 0; i < vect.size(); ++i) {
        if (i != 0) s += ",";
        s += vect[i].child.image();
    }
    s += "]";
    return s;
}

void filecat::label(ustring& out) const {
    out = ustring::format("cat %d %d", static_cast<int>(len), static_cast<int>(vect.size()));
}

void filecat::color(ustring& out) const { out = "red"; }

void filecat::edges(graphcontext& ctx) {
    for (entry& e : vect)
        if (!e.child.isnull()) writeedge(ctx, e.child.base(), "black", "");
}
