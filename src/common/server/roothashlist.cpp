#include "server/roothashlist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>
#include <vector>

#include "diag/debug.h"
#include "platform/uclock.h"

namespace {
debug* dbg() { return debug::current(); }

uint64_t parse_hex(const ustring& t) {
    uint64_t v = 0;
    const char* p = t.c_str();
    while (*p == ' ') ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    for (; *p; ++p) {
        const char c = *p;
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        v = v << 4 | uint64_t(d);
    }
    return v;
}
}  // namespace

roothashlist::roothashlist(uint32_t recmax) : listbase(recmax, rec_size, list_version) { settype(list_type); }
roothashlist::roothashlist(const void* image, size_t avail) : listbase(image, avail) {}

int32_t roothashlist::seconds(uint64_t ft) {
    if (ft == 0) return 0;
    if (ft == ~uint64_t{0}) return -1;
    return static_cast<int32_t>(static_cast<int64_t>(ft / 10000000u) - 11644473600LL);
}

uint64_t roothashlist::nowfiletime() {
    const int64_t ms = uclock::wall_ms();
    return static_cast<uint64_t>((ms / 1000 + 11644473600LL) * 10000000LL + (ms % 1000) * 10000LL);
}

rhlrecord roothashlist::rec(uint32_t index) const {
    if (!readable() || index >= recmax()) return rhlrecord();
    return rhlrecord::read(slot(index));
}

bool roothashlist::add(const rhlrecord& r) {
    if (!readable()) {
        debug::error(dbg(), "roothashlist::add  empty list");
        return false;
    }
    if (r.labelnum == 0) {
        debug::fatal(dbg(), "roothashlist::add undefined labelnum");
        return false;
    }
    std::vector<unsigned char> b(recsize());
    r.write(b.data());
    if (!listbase::add(b.data())) return false;
    sort(0, true);
    return true;
}

bool roothashlist::set(const rhlrecord& r, uint32_t index) {
    if (!readable() || index >= recmax()) return false;
    rhlrecord x = r;
    if (x.labelnum == 0) x.labelnum = rec(index).labelnum;
    std::vector<unsigned char> b(recsize());
    x.write(b.data());
    return listbase::set(b.data(), index);
}

bool roothashlist::hide() {
    if (!readable()) {
        debug::error(dbg(), "roothashlist::hide  empty list");
        return false;
    }
    for (uint32_t i = 0; i < recmax(); ++i) std::memset(slot(i) + 12, 0, hashcode::size);
    return true;
}

uint64_t roothashlist::mostRecentTime() const {
    if (!readable()) {
        debug::error(dbg(), "roothashlist::mostRecentTime  empty list");
        return 0;
    }
    const uint64_t now = nowfiletime();
    uint64_t best = 0;
    for (uint32_t i = 0; i < recmax(); ++i) {
        const rhlrecord r = rec(i);
        if (valid(r) && unexpired(r, now) && r.created > best) best = r.created;
    }
    return best;
}

uint64_t roothashlist::nextOldestAfterTime(uint64_t t) const {
    if (!readable()) {
        debug::error(dbg(), "roothashlist::nextOldestAfterTime  empty list");
        return 0;
    }
    uint64_t best = 0;
    for (uint32_t i = 0; i < recmax(); ++i) {
        const rhlrecord r = rec(i);
        if ((r.flags & rhlrecord::used) != 0 && r.created > t && (best == 0 || r.created < best)) best = r.created;
    }
    return best;
}

template <class P>
int roothashlist::find(uint64_t t, P pred) const {
    if (!readable() || t == 0) return -1;
    for (uint32_t i = 0; i < recmax(); ++i) {
        const rhlrecord r = rec(i);
        if (r.created == t && pred(r)) return static_cast<int>(i);
    }
    if (t % 10000000u != 0) return -1;
    const int32_t s = seconds(t);
    for (uint32_t i = 0; i < recmax(); ++i) {
        const rhlrecord r = rec(i);
        if (seconds(r.created) == s && pred(r)) return static_cast<int>(i);
    }
    return -1;
}

int roothashlist::findbytime(uint64_t t, bool unexpired_only) const {
    const uint64_t now = nowfiletime();
    return find(t, [&](const rhlrecord& r) { return valid(r) && (!unexpired_only || unexpired(r, now)); });
}

int roothashlist::findbyexacttime(uint64_t t) const {
    if (!readable() || t == 0) return -1;
    const uint64_t now = nowfiletime();
    for (uint32_t i = 0; i < recmax(); ++i) {
        const rhlrecord r = rec(i);
        if (valid(r) && unexpired(r, now) && r.created == t) return static_cast<int>(i);
    }
    return -1;
}

int roothashlist::findbyhashtime(const hashcode& root, uint64_t t) const {
    const uint64_t now = nowfiletime();
    return find(t, [&](const rhlrecord& r) { return valid(r) && unexpired(r, now) && r.roothash == root; });
}

int roothashlist::nthroot(int n, int32_t* secs, char* text41) const {
    if (secs == nullptr || text41 == nullptr || n < 0 || !readable() || static_cast<uint32_t>(n) >= count()) return -1;
    const uint64_t now = nowfiletime();
    int seen = 0;
    for (uint32_t i = 0; i < recmax(); ++i) {
        const rhlrecord r = rec(i);
        if (!valid(r) || !unexpired(r, now)) continue;
        if (seen++ != n) continue;
        r.roothash.image(text41);
        *secs = seconds(r.created);
        return 0;
    }
    return -1;
}

void roothashlist::sort(int order, bool count_expiry) {
    if (!readable() || recmax() < 2) return;
    const uint64_t now = nowfiletime();
    const uint32_t rs = recsize();
    std::vector<uint32_t> idx(recmax());
    for (uint32_t i = 0; i < recmax(); ++i) idx[i] = i;
    auto rank = [&](const rhlrecord& r) {
        if ((r.flags & rhlrecord::used) == 0) return 2;
        const bool gone = (r.flags & deleted) != 0 || (count_expiry && r.expires != 0 && r.expires < now);
        return gone ? 1 : 0;
    };
    std::stable_sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
        const rhlrecord x = rec(a), y = rec(b);
        const int rx = rank(x), ry = rank(y);
        if (rx != ry) return rx < ry;
        if (rx != 0 || x.created == y.created) return false;
        return order == 1 ? x.created > y.created : x.created < y.created;
    });
    std::vector<uint8_t> sorted(static_cast<size_t>(uint64_t(rs) * recmax()));
    for (uint32_t i = 0; i < recmax(); ++i) std::memcpy(sorted.data() + uint64_t(i) * rs, slot(idx[i]), rs);
    std::memcpy(slot(0), sorted.data(), sorted.size());
}

bool roothashlist::select(const rhlCriteria& c) {
    if (!readable()) {
        debug::error(dbg(), "roothashlist::select  empty list");
        return false;
    }
    const uint32_t start = static_cast<uint32_t>(seconds(parse_hex(c.start)));
    const uint64_t endft = parse_hex(c.end);
    const uint32_t end = static_cast<uint32_t>(seconds(endft));
    const uint64_t now = nowfiletime();
    uint32_t cnt = 0;
    for (uint32_t i = 0; i < recmax(); ++i) {
        const rhlrecord r = rec(i);
        if ((r.flags & rhlrecord::used) == 0) continue;
        const uint32_t s = static_cast<uint32_t>(seconds(r.created));
        bool drop = (r.flags & deleted) != 0 || s < start || (endft != 0 && s > end);
        if (!drop && !unexpired(r, now))
            drop = !((c.flags & 0x20) != 0 || ((c.flags & 0x40) != 0 && (r.flags & rhlrecord::locked) != 0));
        if (drop) {
            setflags(i, r.flags & 0xFFF00000u);
        } else {
            ++cnt;
        }
    }
    setfield32(off_reccnt, cnt);
    return true;
}

bool roothashlist::acceptRecord(uint32_t index, const rhlCriteria& c) const {
    rhlrecord r;
    if (index >= recmax() || !readable()) {
        debug::trace(dbg(), "Unable to get index:%d", static_cast<int>(index));
    } else {
        r = rec(index);
    }
    const rhlinfo i = r.info();
    if (c.plugins != nullptr && c.plugins->excludes(static_cast<int32_t>(i.pidnum))) return false;
    if ((r.flags & rhlrecord::partial) != 0 && (c.flags & 0x10) == 0) return false;
    const uint32_t f = (c.flags >> 16) & 0x1F;
    if (f != 31) {
        const uint32_t tags = static_cast<uint32_t>(r.get_retention_tags().mask());
        if (!(((f & 0x10) != 0 && tags == 0) || f == tags || (f & tags) != 0)) return false;
    }
    const uint32_t bt = (c.flags >> 21) & 0xF;
    if (bt != 0 && bt != static_cast<uint32_t>(i.type.type())) return false;
    return true;
}

void roothashlist::unlockall() {
    if (!readable()) return;
    for (uint32_t i = 0; i < recmax(); ++i) {
        rhlrecord r = rec(i);
        if ((r.flags & rhlrecord::used) != 0) setflags(i, r.flags & ~rhlrecord::locked);
    }
}

void roothashlist::terminatelabels() {
    if (!readable()) return;
    for (uint32_t i = 0; i < recmax(); ++i)
        if ((slotflags(i) & used_bit) != 0) slot(i)[100] = 0;
}

void roothashlist::print() const {
    if (!defined()) {
        debug::trace(dbg(), "BackupList Empty");
        return;
    }
    debug::trace(dbg(), "BackupList Header:");
    listbase::print();
    debug::trace(dbg(), "BackupList Records: (%d)", static_cast<int>(count()));
    if (!readable()) return;
    std::ostringstream unused;
    for (uint32_t i = 0; i < recmax(); ++i) rec(i).print(unused, 4, static_cast<int>(i), true);
}

void roothashlist::write(std::ostream& os, int form, const ustring& prefix, bool option) const {
    dumpheader(os, form, "backuplist", 3.0);
    if (readable())
        for (uint32_t i = 0; i < recmax(); ++i) {
            const rhlrecord r = rec(i);
            if ((r.flags & rhlrecord::used) == 0) continue;
            if (!prefix.empty()) os << prefix.c_str();
            r.print(os, form, static_cast<int>(i), option);
        }
    dumpend(os, form, "backuplist");
}
