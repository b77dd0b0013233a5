#include "server/listbase.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

#include "diag/debug.h"

#include <cstdio>

namespace {

uint32_t rd32(const uint8_t* p) noexcept {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void wr32(uint8_t* p, uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

debug* dbg() { return debug::current(); }

}  // namespace

bool listbase::header_sound(const uint8_t* p, uint64_t avail, uint64_t limit) {
    if (p == nullptr || avail < header_size) return false;
    uint64_t hdr = rd32(p + off_hdrsize), rs = rd32(p + off_recsize), rm = rd32(p + off_recmax);
    // A slot holds at least its flags word.
    if (rd32(p) != sol_mark || hdr == 0 || rs < 4 || rm == 0) return false;
    if (rd32(p + off_type) >= 10 || rd32(p + off_reccnt) > rm) return false;
    if (hdr < header_size || hdr >= limit || rs * rm > limit) return false;
    return hdr + rs * rm <= avail;
}

listbase::listbase(uint32_t recmax, uint32_t recsize, uint32_t version) {
    if (recmax == 0 || recsize < 4) return;
    uint64_t total = header_size + uint64_t(recmax) * recsize;
    if (total > UINT32_MAX) {
        debug::error(dbg(), "listbase::listbase list of %llu bytes is too large", static_cast<unsigned long long>(total));
        return;
    }
    buf_.newmem(static_cast<uint32_t>(total));
    std::memset(buf_->getbuf(), 0, static_cast<size_t>(total));
    uint8_t* p = buf_->getbuf();
    wr32(p + off_sol, sol_mark);
    wr32(p + off_version, version);
    wr32(p + off_hdrsize, header_size);
    wr32(p + off_recsize, recsize);
    wr32(p + off_recmax, recmax);
}

listbase::listbase(const void* image, size_t avail) { cpyfrom(image, avail); }

listbase::listbase(const listbase& o) {
    if (o.defined()) buf_.newmem_copyof(o.buf_);
}

listbase& listbase::operator=(const listbase& o) {
    if (this != &o) {
        buf_.clear();
        if (o.defined()) buf_.newmem_copyof(o.buf_);
    }
    return *this;
}

uint32_t listbase::field32(uint32_t off) const { return defined() ? rd32(buf_->getconstbuf() + off) : 0; }

uint64_t listbase::field64(uint32_t off) const {
    return defined() ? uint64_t(field32(off)) | uint64_t(field32(off + 4)) << 32 : 0;
}

void listbase::setfield32(uint32_t off, uint32_t v) {
    if (defined()) wr32(buf_->getbuf() + off, v);
}

uint64_t listbase::bufsize() const { return defined() ? hdrsize() + uint64_t(recsize()) * recmax() : 0; }
uint64_t listbase::usedsize() const { return defined() ? hdrsize() + uint64_t(recsize()) * count() : 0; }

uint8_t* listbase::slot(uint32_t index) const { return buf_->getbuf() + hdrsize() + uint64_t(index) * recsize(); }
uint32_t listbase::slotflags(uint32_t index) const { return rd32(slot(index)); }

void listbase::countchange(uint32_t oldflags, uint32_t newflags) {
    bool was = (oldflags & used_bit) != 0, is = (newflags & used_bit) != 0;
    uint32_t n = count();
    if (!was && is) setfield32(off_reccnt, n + 1);
    if (was && !is && n > 0) setfield32(off_reccnt, n - 1);
}

bool listbase::get(void* out, uint32_t index) const {
    if (!defined() || index >= recmax()) return false;
    std::memcpy(out, slot(index), recsize());
    return true;
}

bool listbase::copyto(void* out, size_t room) const {
    if (!defined() || bufsize() > room) return false;
    std::memcpy(out, buf_->getconstbuf(), static_cast<size_t>(bufsize()));
    return true;
}

bool listbase::tofile(fileref& f) const {
    if (!defined()) return false;
    f.clear();
    f.newmem_copyof(buf_);
    return true;
}

bool listbase::valid(const void* image, size_t avail) {
    return header_sound(static_cast<const uint8_t*>(image), avail, size_limit);
}

bool listbase::valid(uint64_t size) const {
    return defined() && header_sound(buf_->getconstbuf(), std::min<uint64_t>(size, buf_.size()), size);
}

bool listbase::add(const void* rec) {
    if (!defined()) {
        debug::error(dbg(), "listbase::add  List is not defined (no space allocated)");
        return false;
    }
    uint32_t flags = rd32(static_cast<const uint8_t*>(rec));
    for (uint32_t i = 0; i < recmax(); ++i) {
        if ((slotflags(i) & used_bit) != 0) continue;
        if ((flags & used_bit) == 0) return true;
        std::memcpy(slot(i), rec, recsize());
        countchange(0, flags);
        return true;
    }
    debug::trace(dbg(), "listbase::add  list full");
    return false;
}

bool listbase::append(const void* rec) {
    if (!defined()) {
        debug::error(dbg(), "listbase::append  List is not defined (no space allocated)");
        return false;
    }
    uint32_t idx = count();
    if (idx >= recmax()) {
        debug::trace(dbg(), "listbase::append  list full");
        return false;
    }
    if ((slotflags(idx) & used_bit) != 0) {
        debug::error(dbg(), "listbase::append  record used idx=%d", static_cast<int>(idx));
        return false;
    }
    uint32_t flags = rd32(static_cast<const uint8_t*>(rec));
    if ((flags & used_bit) == 0) return true;
    std::memcpy(slot(idx), rec, recsize());
    countchange(0, flags);
    return true;
}

bool listbase::append(const listbase& other, uint32_t maxrec, const void* range) {
    if (!other.defined()) return false;
    uint64_t limit = maxrec == 0 ? UINT64_MAX : maxrec;
    uint64_t slots = uint64_t(other.recmax()) + (defined() ? recmax() : 0);
    if (slots > UINT32_MAX) return false;
    listbase merged(static_cast<uint32_t>(slots), other.recsize(), other.version());
    if (!merged.defined()) return false;
    if (defined()) {
        std::vector<uint8_t> rec(recsize());
        for (uint32_t i = 0; i < recmax() && merged.count() < limit; ++i) {
            if ((slotflags(i) & used_bit) == 0) continue;
            std::memcpy(rec.data(), slot(i), recsize());
            if (recsize() != merged.recsize()) rec.resize(merged.recsize(), 0);
            merged.append(rec.data());
            rec.resize(recsize());
        }
    }
    buf_ = merged.buf_;
    for (uint32_t i = 0; i < other.recmax() && count() < limit; ++i) {
        const uint8_t* src = other.slot(i);
        if ((rd32(src) & used_bit) != 0) append(src);
        if (count() == 0) continue;
        if (!accept(count() - 1, range)) {
            std::vector<uint8_t> off(src, src + recsize());
            wr32(off.data(), rd32(src) & keep_mask);
            set(off.data(), count() - 1);
        }
    }
    return true;
}

bool listbase::set(const void* rec, uint32_t index) {
    if (!defined() || index >= recmax()) {
        debug::error(dbg(), "listbase:set  empty table or invalid parameter  %d", static_cast<int>(index));
        return false;
    }
    uint32_t old = slotflags(index);
    std::memcpy(slot(index), rec, recsize());
    countchange(old, slotflags(index));
    return true;
}

bool listbase::flagop(uint32_t mask, uint32_t index) {
    if (!defined() || index >= recmax()) {
        debug::error(dbg(), "listbase::flagOp  invalid parameters (idx = %d) or invalid list (%p, %p)", static_cast<int>(index),
                     static_cast<const void*>(buf_.base()), static_cast<const void*>(buf_.base()));
        return false;
    }
    uint32_t old = slotflags(index);
    wr32(slot(index), old & mask);
    countchange(old, old & mask);
    return true;
}

bool listbase::setflags(uint32_t index, uint32_t flags) {
    if (!defined() || index >= recmax()) return false;
    uint32_t old = slotflags(index);
    wr32(slot(index), flags);
    countchange(old, flags);
    return true;
}

bool listbase::clearrec(uint32_t index) {
    if (!defined() || index >= recmax()) return false;
    uint32_t old = slotflags(index);
    std::memset(slot(index), 0, recsize());
    countchange(old, 0);
    return true;
}

void listbase::clearall() {
    if (!defined()) return;
    std::memset(slot(0), 0, static_cast<size_t>(uint64_t(recsize()) * recmax()));
    setfield32(off_reccnt, 0);
}

uint32_t listbase::trimrecs(uint32_t keep) {
    if (!defined()) return 0;
    uint32_t counted = 0;
    std::vector<uint8_t> rec(recsize());
    for (uint32_t i = 0; i < recmax(); ++i) {
        uint32_t f = slotflags(i);
        if ((f & used_bit) == 0) continue;
        if ((f & 0x10) != 0 || (keep > 0 && counted >= keep)) {
            std::memcpy(rec.data(), slot(i), recsize());
            wr32(rec.data(), f & keep_mask);
            set(rec.data(), i);
            continue;
        }
        ++counted;
    }
    return counted;
}

bool listbase::compact(void* dest, size_t room, uint32_t limit, bool stop_when_full) const {
    if (!defined() || dest == nullptr) return false;
    uint32_t eff = (limit == 0 || limit > count()) ? count() : limit;
    uint64_t need = hdrsize() + uint64_t(eff) * recsize();
    if (need > room) return false;
    uint8_t* d = static_cast<uint8_t*>(dest);
    std::memcpy(d, buf_->getconstbuf(), hdrsize());
    wr32(d + off_recmax, eff);
    wr32(d + off_reccnt, 0);
    if (eff == 0) return true;
    uint32_t pos = 0, cnt = 0;
    for (uint32_t i = 0; i < recmax(); ++i) {
        if ((slotflags(i) & used_bit) == 0) continue;
        std::memcpy(d + hdrsize() + uint64_t(pos) * recsize(), slot(i), recsize());
        cnt = std::max(cnt, pos + 1);
        pos = (pos + 1) % eff;
        if (pos == 0 && stop_when_full) break;
    }
    wr32(d + off_reccnt, cnt);
    return true;
}

int listbase::compare(const uint8_t* a, const uint8_t* b) const {
    uint32_t fa = rd32(a), fb = rd32(b);
    if ((fa & used_bit) != 0 && (fb & used_bit) != 0) {
        int c = recsize() >= 8 ? std::memcmp(a + 4, b + 4, 4) : 0;
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    // The larger flags word first, compared without a subtraction that could overflow.
    return fa == fb ? 0 : (static_cast<int32_t>(fa) > static_cast<int32_t>(fb) ? -1 : 1);
}

void listbase::sort() {
    if (!defined() || recmax() < 2) return;
    uint32_t rs = recsize();
    std::vector<uint32_t> order(recmax());
    for (uint32_t i = 0; i < recmax(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return compare(slot(a), slot(b)) < 0; });
    std::vector<uint8_t> sorted(static_cast<size_t>(uint64_t(rs) * recmax()));
    for (uint32_t i = 0; i < recmax(); ++i) std::memcpy(sorted.data() + uint64_t(i) * rs, slot(order[i]), rs);
    std::memcpy(slot(0), sorted.data(), sorted.size());
}

bool listbase::cpyfrom(const void* image, size_t avail) {
    const uint8_t* p = static_cast<const uint8_t*>(image);
    if (p == nullptr || avail < header_size) {
        debug::error(dbg(), "listbase::cpyfrom  failed");
        buf_.clear();
        return false;
    }
    uint64_t total = rd32(p + off_hdrsize) + uint64_t(rd32(p + off_recsize)) * rd32(p + off_recmax);
    if (total >= size_limit) {
        debug::error(dbg(), "listbase::cpyfrom  Exceeded maximum list size  (recMax %u  recSize %u)", rd32(p + off_recmax),
                     rd32(p + off_recsize));
        buf_.clear();
        return false;
    }
    if (!header_sound(p, avail, size_limit)) {
        buf_.clear();
        return false;
    }
    buf_.clear();
    buf_.newmem_copy(p, static_cast<uint32_t>(total));
    return true;
}

bool listbase::cpyfrom(const fileref& f) {
    if (f.isnull() || !f.contiguous()) {
        debug::error(dbg(), "listbase::cpyfrom  failed");
        buf_.clear();
        return false;
    }
    return cpyfrom(f->getconstbuf(), f.size());
}

bool listbase::map(void* image, size_t avail) {
    const uint8_t* p = static_cast<const uint8_t*>(image);
    if (!header_sound(p, avail, size_limit)) {
        debug::error(dbg(), "listbase::map  failed");
        return false;
    }
    uint64_t total = rd32(p + off_hdrsize) + uint64_t(rd32(p + off_recsize)) * rd32(p + off_recmax);
    buf_.clear();
    buf_.newmemview(image, static_cast<uint32_t>(total));
    return true;
}

void listbase::resize() { debug::error(dbg(), "listbase::resize  Not implemented yet"); }

void listbase::print() const {
    debug* d = dbg();
    if (!defined()) {
        debug::trace(d, "List Empty");
        return;
    }
    debug::trace(d, "List Header:");
    debug::trace(d, "    sol       %#x", field32(off_sol));
    debug::trace(d, "    version   %d", static_cast<int>(version()));
    debug::trace(d, "    hdrSize   %d", static_cast<int>(hdrsize()));
    debug::trace(d, "    recSize   %d", static_cast<int>(recsize()));
    debug::trace(d, "    recMax    %d", static_cast<int>(recmax()));
    debug::trace(d, "    recCnt    %d", static_cast<int>(count()));
    debug::trace(d, "    type      %d", static_cast<int>(type()));
    debug::trace(d, "    depth     %d", static_cast<int>(field32(off_depth)));
    debug::trace(d, "    timeStart %llu", static_cast<unsigned long long>(field64(off_timestart)));
    debug::trace(d, "    timeEnd   %llu", static_cast<unsigned long long>(field64(off_timeend)));
    debug::trace(d, "    masterLabelnum   %u", field32(off_masterlabel));
    for (int i = 0; i < 3; ++i)
        if (uint32_t r = field32(off_rsrv + 4 * i); r != 0) debug::trace(d, "    rsrv[%d]   %d", i, static_cast<int>(r));
}

void listbase::dumpheader(std::ostream& os, int format, const char* element, double xmlversion) const {
    char line[160];
    if (format == 1 || format == 8) {
        if (format == 1) os << "<PRE>\n";
        if (!defined()) {
            os << element << " Empty\n";
        } else {
            os << element << " Header:\n";
            std::snprintf(line, sizeof line, "    sol       %#x\n", field32(off_sol));
            os << line;
            const struct {
                const char* label;
                uint32_t v;
            } rows[] = {{"    version   %d\n", version()}, {"    hdrSize   %d\n", hdrsize()}, {"    recSize   %d\n", recsize()},
                        {"    recMax    %d\n", recmax()},  {"    recCnt    %d\n", count()},   {"    type      %d\n", type()},
                        {"    depth     %d\n", field32(off_depth)}};
            for (const auto& r : rows) {
                std::snprintf(line, sizeof line, r.label, static_cast<int>(r.v));
                os << line;
            }
            os << "    timeStart " << field64(off_timestart) << "\n";
            os << "    timeEnd   " << field64(off_timeend) << "\n";
            std::snprintf(line, sizeof line, "    masterLabelnum   %u\n", field32(off_masterlabel));
            os << line;
            for (int i = 0; i < 3; ++i)
                if (uint32_t r = field32(off_rsrv + 4 * i); r != 0) {
                    std::snprintf(line, sizeof line, "    rsrv[%d]   %d\n", i, static_cast<int>(r));
                    os << line;
                }
            os << element << " Records:\n";
        }
        if (format == 1) os << "</PRE>\n";
        return;
    }
    if (format == 3) os << "<?xml version=\"1.0\" ?>\n\n";
    if (format == 2 || format == 3) {
        std::snprintf(line, sizeof line, "<%s  version=\"%.1f\">\n", element, xmlversion);
        os << line;
    }
}

void listbase::dumpend(std::ostream& os, int format, const char* element) {
    if (format == 2 || format == 3) os << "</" << element << ">\n";
}
