#include "server/statlist.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <ostream>
#include <vector>

#include "diag/debug.h"
#include "server/timeutil.h"
#include "server/xml_message.h"
#include "strings/datetime.h"
#include "util/lebytes.h"

using lebytes::get32;
using lebytes::put32;

namespace {

debug* dbg() { return debug::current(); }

constexpr double two32 = 4294967296.0;

void empty_search_error(const void* self) {
    debug::error(dbg(), "statlist::search  empty statlist (hdr %p, table %p, record %p)", self, nullptr, nullptr);
}

struct desc_entry {
    const char* id;
    const char* text;
};
const desc_entry descriptions[] = {
    {"atb1", "Bytes backed up"},
    {"acb1", "Bytes from files in local cache"},
    {"abp1", "Bytes already present on server"},
    {"aqh1", "Bytes hit in quickhash"},
    {"abe1", "Bytes excluded by exclusion list"},
    {"abs1", "Bytes skipped due to constraints"},
    {"aab1", "Atom bytes transmitted"},
    {"acp1", "Composite bytes transmitted"},
    {"asb1", "Slice bytes transmitted"},
    {"adr1", "Directory bytes transmitted"},
    {"afd1", "Total files backed up"},
    {"atd1", "Total duration of all backups"},
    {"atr1", "Bytes removed (subtract from \"Bytes backed up\""},
    {"aac1", "Number of accounts created"},
    {"ada1", "Number of accounts deleted"},
    {"ama1", "Number of machines created"},
    {"adm1", "Number of machines deleted"},
    {"asp1", "Number of blocks created by split operation"},
    {"ahs1", "Number of hashes created"},
    {"ahd1", "Number of hashes deleted"},
    {"ltr1", "Local- Default time between updates (sec)"},
    {"lcr1", "Local- Counter reset value = #of child updates before update parent"},
    {"lcu1", "Local- Number of statlist updates performed"},
    {"mtx1", "Monthly- Bytes backed up"},
    {"mpx1", "Monthly- Bytes already on server"},
};

const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

char month_letter_of(int64_t unix_seconds) {
    std::tm t{};
    if (!timeutil::utc_time(unix_seconds, t)) return 'a';
    return static_cast<char>('a' + (t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0));
}

}  // namespace

statrec::statrec(uint32_t f, const char* ident, uint32_t v) : flags(f), value(v) {
    for (int i = 0; i < 4 && ident != nullptr && ident[i] != 0; ++i) id[i] = ident[i];
}

void statrec::write(unsigned char* out) const noexcept {
    put32(out, flags);
    std::memcpy(out + 4, id, 4);
    put32(out + 8, value);
}

statrec statrec::read(const unsigned char* in) noexcept {
    statrec r;
    r.flags = get32(in);
    std::memcpy(r.id, in + 4, 4);
    r.value = get32(in + 8);
    return r;
}

statlist::statlist(uint32_t recmax) : listbase(recmax, rec_size, list_version) { settype(list_type); }
statlist::statlist(uint32_t recmax, const statrec& first) : statlist(recmax) {
    if (recmax != 0) addrec(first);
}
statlist::statlist(const void* image, size_t avail) : listbase(image, avail) {}

statrec statlist::rec(uint32_t index) const {
    if (!readable() || index >= recmax()) return statrec();
    return statrec::read(slot(index));
}

void statlist::setrec(uint32_t index, const statrec& r) {
    if (readable() && index < recmax()) r.write(slot(index));
}

void statlist::setfield64(uint32_t off, uint64_t v) {
    setfield32(off, static_cast<uint32_t>(v));
    setfield32(off + 4, static_cast<uint32_t>(v >> 32));
}

bool statlist::addrec(const statrec& r) {
    if (defined() && !readable()) return false;
    // A slot from outside may be larger than the record: the rest of it stays zero.
    std::vector<unsigned char> b(recsize() > rec_size ? recsize() : rec_size);
    r.write(b.data());
    return listbase::add(b.data());
}

int statlist::search(const char* id, statrec* out) const {
    if (!readable()) {
        empty_search_error(this);
        return -1;
    }
    for (uint32_t i = 0; i < recmax(); ++i) {
        const statrec r = rec(i);
        if ((r.flags & used_bit) != 0 && std::memcmp(r.id, id, 4) == 0) {
            if (out != nullptr) *out = r;
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool statlist::getDouble(const char* id, double& out) const {
    out = 0.0;
    if (!readable()) {
        empty_search_error(this);
        return false;
    }
    char part[4];
    std::memcpy(part, id, 4);
    bool first = false;
    double scale = 1.0;
    for (char digit = '1';; ++digit) {
        part[3] = digit;
        statrec r;
        if (search(part, &r) < 0) break;
        if (digit == '1') first = true;
        out += double(r.value) * scale;
        scale *= two32;
        if (digit == '9') break;
    }
    return first;
}

bool statlist::addStat(const statrec& r) {
    statrec x = r;
    switch (r.id[0]) {
    case 'l':
        if (!addrec(x)) {
            debug::error(dbg(), "statlist::addStat  unable to create new local statistic");
            return false;
        }
        return true;
    case 'm':
    case 'n':
        for (char m = 'a'; m <= 'l'; ++m) {
            x.id[2] = m;
            x.value = 0;
            x.id[0] = 'm';
            bool ok = addrec(x);
            x.id[0] = 'n';
            ok = ok && addrec(x);
            if (!ok) {
                debug::error(dbg(), "statlist::addStat  unable to create new monthly statistic");
                return false;
            }
        }
        return true;
    default:
        x.id[0] = 'a';
        x.value = 0;
        bool ok = addrec(x);
        x.id[0] = 'c';
        x.value = r.value;
        if (!ok || !addrec(x)) {
            debug::error(dbg(), "statlist::addStat  unable to create new accumulative or change statistic");
            return false;
        }
        return true;
    }
}

bool statlist::addDouble(const char* id, double x, uint32_t flags) {
    // A negative or non-finite value has no 32-bit parts: the loop below would never end on it.
    if (!std::isfinite(x) || x < 0) {
        debug::error(dbg(), "statlist::addDouble  invalid value for %c%c%c%c", id[0], id[1], id[2], id[3]);
        return false;
    }
    statrec r(flags | used_bit, id, 0);
    int last = -1;
    for (;;) {
        double w = x;
        int n = 0;
        while (w >= two32) {
            w /= two32;
            ++n;
        }
        if (last >= 0 && n >= last) break;  // no progress: rounding left nothing smaller
        r.id[3] = static_cast<char>('1' + n);
        r.value = static_cast<uint32_t>(w);
        if (!addrec(r)) return false;
        if (n == 0) return true;
        x -= double(r.value) * std::ldexp(1.0, 32 * n);
        last = n;
        if (!(x > 0)) break;
    }
    if (x == 0 && last > 0) {
        for (int d = last - 1; d >= 0; --d) {
            r.id[3] = static_cast<char>('1' + d);
            r.value = 0;
            if (!addrec(r)) return false;
        }
    }
    return true;
}

bool statlist::addDefaults(int ownerkind) {
    static const char* const first[] = {"ctb1", "ccb1", "cbp1", "cqh1", "cbe1", "cbs1", "cab1", "ccp1",
                                        "csb1", "cdr1", "cfd1", "ctd1", "csp1", "chs1", "cac1", "cma1"};
    for (const char* id : first) {
        uint32_t v = 0;
        if (std::strcmp(id, "cac1") == 0) v = ownerkind == 2 ? 1 : 0;
        if (std::strcmp(id, "cma1") == 0) v = ownerkind == 1 ? 1 : 0;
        if (!addStat(statrec(1, id, v))) {
            debug::error(dbg(), "statlist::addDefaults  error adding default stat");
            return false;
        }
    }
    for (const char* id : {"ltr1", "lcr1", "lcu1", "ntx1", "npx1"})
        if (!addStat(statrec(1, id, 0))) {
            debug::error(dbg(), "statlist::addDefaults  error adding default local stat");
            return false;
        }
    return true;
}

bool statlist::modify(uint32_t index, uint32_t delta) {
    for (;;) {
        if (!readable() || index >= recmax()) {
            debug::error(dbg(), "statlist::modify  empty statlist or invalid parameter");
            return false;
        }
        statrec r = rec(index);
        const uint32_t old = r.value;
        if (delta != 0) {
            r.value += delta;
            setrec(index, r);
        } else {
            if (r.id[0] != 'a' && r.id[0] != 'm') {
                debug::error(dbg(), "statlist::modify  was not designed for this operation");
                return false;
            }
            char chg[4];
            std::memcpy(chg, r.id, 4);
            chg[0] = r.id[0] == 'a' ? 'c' : 'n';
            statrec c;
            const int ci = search(chg, &c);
            if (ci < 0) {
                debug::error(dbg(), "statlist::modify   unable to find -chg- stat");
                return false;
            }
            r.value += c.value;
            setrec(index, r);
            c.value = 0;
            setrec(static_cast<uint32_t>(ci), c);
        }
        if (r.value >= old) return true;
        char next[4];
        std::memcpy(next, r.id, 4);
        ++next[3];
        const int ni = search(next);
        if (ni >= 0) {
            index = static_cast<uint32_t>(ni);
            delta = 1;
            continue;
        }
        if (!addStat(statrec(1, next, 1))) {
            debug::error(dbg(), "statlist::modify   failed to expand statistic");
            return false;
        }
        return true;
    }
}

bool statlist::increment(const char* id, uint32_t delta) {
    if (delta == 0) return true;
    const int i = search(id);
    if (i >= 0) return modify(static_cast<uint32_t>(i), delta);
    return addrec(statrec(1, id, delta));
}

bool statlist::incrementIfPresent(const char* id, uint32_t delta) {
    if (delta == 0) return true;
    const int i = search(id);
    return i >= 0 && modify(static_cast<uint32_t>(i), delta);
}

bool statlist::addZero(const char* id) { return addrec(statrec(1, id, 0)); }

bool statlist::update() {
    if (!readable()) {
        debug::error(dbg(), "statlist::update  empty statlist");
        return false;
    }
    for (uint32_t i = 0; i < recmax(); ++i) {
        const statrec r = rec(i);
        if ((r.flags & used_bit) == 0 || (r.id[0] != 'a' && r.id[0] != 'm')) continue;
        if (!modify(i, 0)) {
            debug::error(dbg(), "statlist::update  unable to modify stat");
            return false;
        }
    }
    const int cu = search("lcu1");
    if (cu >= 0) modify(static_cast<uint32_t>(cu), 1);
    // A list without its local settings reads them as 0.
    double ltr = 0, lcr = 0;
    if (!getDouble("ltr1", ltr)) ltr = 0;
    if (!getDouble("lcr1", lcr)) lcr = 0;
    setfield64(off_timestart, static_cast<uint64_t>(timeutil::now64() + static_cast<int64_t>(ltr)));
    setfield64(off_timeend, static_cast<uint64_t>(lcr));
    return true;
}

bool statlist::update(const statlist& child, uint64_t filetime) {
    if (!readable() || !child.readable()) {
        debug::error(dbg(), "statlist::update  empty statlist");
        return false;
    }
    int64_t secs = timeutil::now64();
    if (filetime != 0) secs = static_cast<int64_t>((filetime - datetime::unix_epoch) / datetime::units_per_second);
    for (uint32_t i = 0; i < child.recmax(); ++i) {
        statrec r = child.rec(i);
        if ((r.flags & used_bit) == 0) continue;
        if (r.id[0] == 'n' && r.id[2] == 'x') {
            r.id[2] = month_letter_of(secs);
            setMonth();
        }
        if (r.id[0] != 'c' && r.id[0] != 'n') continue;
        const int at = search(r.id);
        if (at >= 0) {
            if (r.value != 0 && !modify(static_cast<uint32_t>(at), r.value)) return false;
        } else if (!addStat(r)) {
            debug::error(dbg(), "statlist::update  unable to create new statistic");
            return false;
        }
    }
    setfield64(off_timeend, field64(off_timeend) - 1);
    return true;
}

void statlist::setMonth() {
    if (!readable()) {
        debug::error(dbg(), "statlist::setMonth  empty statlist");
        return;
    }
    const int64_t now = timeutil::now64();
    const char cur = month_letter_of(now);
    const bool stale = static_cast<int64_t>(field64(off_timestart)) <= now - 31536000;
    for (uint32_t i = 0; i < recmax(); ++i) {
        statrec r = rec(i);
        if ((r.flags & used_bit) == 0 || (r.id[0] != 'm' && r.id[0] != 'n')) continue;
        if (r.id[2] == cur) {
            if ((r.flags & month_mark) == 0 || stale) r.value = 0;
            r.flags |= month_mark;
        } else {
            r.flags &= ~month_mark;
        }
        setrec(i, r);
    }
}

bool statlist::hasChanges() const {
    if (!readable()) return false;
    for (uint32_t i = 0; i < recmax(); ++i) {
        const statrec r = rec(i);
        if ((r.flags & used_bit) != 0 && (r.id[0] == 'c' || r.id[0] == 'n') && r.value != 0) return true;
    }
    return false;
}

void statlist::rename(const char* const (*pairs)[2], int n) {
    for (uint32_t i = 0; i < recmax(); ++i) {
        statrec r = rec(i);
        for (int k = 0; k < n; ++k) {
            const char* to = nullptr;
            if (std::memcmp(r.id, pairs[k][0], 3) == 0) to = pairs[k][1];
            else if (std::memcmp(r.id, pairs[k][1], 3) == 0) to = pairs[k][0];
            if (to != nullptr) {
                std::memcpy(r.id, to, 3);
                setrec(i, r);
                break;
            }
        }
    }
}

bool statlist::creationsToChanges() {
    if (!update()) return false;
    static const char* const pairs[][2] = {{"aac", "cac"}, {"ama", "cma"}, {"asp", "csp"}, {"ahs", "chs"}};
    rename(pairs, 4);
    return true;
}

bool statlist::creationsToDeletions() {
    if (!update()) return false;
    static const char* const pairs[][2] = {{"aac", "cda"}, {"ama", "cdm"}, {"asp", "csd"}, {"ahs", "chd"}};
    rename(pairs, 4);
    return true;
}

ustring statlist::description(const char* id) {
    char k[4];
    std::memcpy(k, id, 4);
    const char orig_month = id[2];
    bool month = false, pending = false;
    if (k[0] == 'n') {
        k[0] = 'm';
        k[2] = 'x';
        month = true;
    } else if (k[0] == 'c') {
        k[0] = 'a';
        pending = true;
    } else if (k[0] == 'm') {
        k[2] = 'x';
        month = true;
    }
    int d = 0;
    if (k[3] != '1') {
        d = k[3] - '1';
        k[3] = '1';
    }
    ustring out;
    for (const auto& e : descriptions)
        if (std::memcmp(e.id, k, 4) == 0) {
            out = e.text;
            break;
        }
    if (d > 0) out += ustring::format(" x(2^32)^%d", d);
    if (month) {
        out += "  - ";
        const int m = orig_month - 'a';
        out += m >= 0 && m < 12 ? month_names[m] : "";
    }
    if (pending) out += "  (pending changes)";
    return out;
}

void statlist::print() const {
    if (!defined()) {
        debug::trace(dbg(), "Statlist Empty");
        return;
    }
    debug::trace(dbg(), "Statlist Header:");
    listbase::print();
    debug::trace(dbg(), "Statlist Records:");
    if (!readable()) return;
    for (uint32_t i = 0; i < recmax(); ++i) {
        const statrec r = rec(i);
        if ((r.flags & used_bit) == 0) continue;
        debug::trace(dbg(), "    [%d] (0x%x) id: %c%c%c%c  value: 0x%x   desc: %s\n", static_cast<int>(i), r.flags, r.id[0], r.id[1],
                     r.id[2], r.id[3], r.value, description(r.id).c_str());
    }
}

void statlist::dump(std::ostream& os, int format) const {
    dumpheader(os, format, "statlist", 2.0);
    if (readable()) {
        for (uint32_t i = 0; i < recmax(); ++i) {
            const statrec r = rec(i);
            if ((r.flags & used_bit) == 0) continue;
            const int ix = static_cast<int>(i);
            const char *id = r.id;
            const ustring d = description(id);
            switch (format) {
            case 0: {
                if (id[3] != '1' || id[0] == 'c' || id[0] == 'n') break;
                if (std::memcmp(id, "lcr1", 4) == 0 || std::memcmp(id, "ltr1", 4) == 0 || std::memcmp(id, "lcu1", 4) == 0) break;
                double v = 0;
                getDouble(id, v);
                os << ustring::format("  %c%c%c   %.0f   %s\n", id[0], id[1], id[2], v, d.c_str()).c_str();
                break;
            }
            case 1:
                os << ustring::format("    [%d] (0x%x) id: %c%c%c%c value: 0x%x   desc: %s  <BR>", ix, r.flags, id[0], id[1], id[2], id[3],
                                      r.value, d.c_str())
                          .c_str();
                break;
            case 2:
            case 3: {
                char idtext[5] = {id[0], id[1], id[2], id[3], 0};
                os << "<statlistrec  "
                   << ustring::format("flags=\"%#x\" ", r.flags).c_str()
                   << ustring::format("id=\"%s\" ", xml_message::convert_toentity(ustring(idtext, 4), false).c_str()).c_str()
                   << ustring::format("value=\"%#x\" ", r.value).c_str()
                   << ustring::format("description=\"%s\" ", xml_message::convert_toentity(d, false).c_str()).c_str() << "/>\n";
                break;
            }
            case 4:
                debug::trace(dbg(), "    [%d] (0x%x) id: %c%c%c%c  value: 0x%x   desc: %s\n", ix, r.flags, id[0], id[1], id[2], id[3],
                             r.value, d.c_str());
                break;
            case 5:
                os << ustring::format("    [%d] (0x%x) id: %c%c%c%c value: 0x%x   desc: %s\n", ix, r.flags, id[0], id[1], id[2], id[3],
                                      r.value, d.c_str())
                          .c_str();
                break;
            case 6:
                os << ustring::format("--index=\"%d\" --flags=\"0x%x\" --id=\"%c%c%c%c\" --value=\"0x%x\"  --desc=\"%s\"\n", ix, r.flags,
                                      id[0], id[1], id[2], id[3], r.value, d.c_str())
                          .c_str();
                break;
            case 7:
                os << ustring::format("%c%c%c%c  %#x\n", id[0], id[1], id[2], id[3], r.value).c_str();
                break;
            case 8:
                os << ustring::format("    [%d] (0x%x) id: %c%c%c%c  value: 0x%x   desc: %s\n", ix, r.flags, id[0], id[1], id[2], id[3],
                                      r.value, d.c_str())
                          .c_str();
                break;
            default:
                os << ustring::format("Unsupported Format (%d)\n", format).c_str();
                break;
            }
        }
    }
    dumpend(os, format, "statlist");
}

bool statlist::statlistModuleTest() {
    debug* d = dbg();
    statlist l(20);
    if (!l.addStat(statrec(1, "cba1", 0)) || l.search("cba1") < 0) {
        debug::fatal(d, "statlistModuleTest   unable to add and find cba1");
        return false;
    }
    double v = 0;
    if (!l.addDouble("abcd", 2.5, 1) || !l.getDouble("abcd", v) || v != 2) {
        debug::fatal(d, "statlistModuleTest   addDouble(2.5) read back %f", v);
        return false;
    }
    if (!l.addDouble("xyz1", 4294967298.0, 1) || !l.getDouble("xyz1", v) || v != 4294967298.0) {
        debug::fatal(d, "statlistModuleTest   addDouble(4294967298) read back %f", v);
        return false;
    }
    const struct {
        const char* id;
        double x;
    } big[] = {{"lll1", 1.29e20}, {"kkk1", 7.92e29}, {"jjj1", 3.40e39}};
    for (const auto& b : big) {
        if (!l.addDouble(b.id, b.x, 1) || !l.getDouble(b.id, v)) {
            debug::error(d, "statlistModuleTest   unable to store %s", b.id);
            return false;
        }
        debug::trace(d, "statlistModuleTest   %s: %g read back %g", b.id, b.x, v);
    }
    l.print();
    debug::trace(d, "statlistModuleTest   Note the mathematical errors with using double format!");
    debug::trace(d, "statlistModuleTest   end");
    return true;
}
