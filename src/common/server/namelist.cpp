#include "server/namelist.h"

#include <cctype>
#include <cstring>
#include <ostream>
#include <vector>

#include "diag/debug.h"
#include "server/xml_message.h"
#include "util/lebytes.h"

using lebytes::get32;
using lebytes::put32;

namespace {

debug* dbg() { return debug::current(); }

// A NUL-terminated text inside a field of n bytes: never read past the field.
ustring field_text(const unsigned char* p, size_t n) {
    const void* z = std::memchr(p, 0, n);
    const size_t len = z != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(z) - p) : n;
    return ustring(reinterpret_cast<const char*>(p), static_cast<int>(len));
}

ustring attr(const ustring& v) { return xml_message::convert_toentity(v, false); }

// Byte-wise (unsigned) or case-blind comparison of two NUL-terminated fields of 64 bytes.
int namecmp(const unsigned char* a, const unsigned char* b, bool nocase) {
    for (size_t i = 0; i < 64; ++i) {
        int x = a[i], y = b[i];
        if (nocase) {
            x = std::tolower(x);
            y = std::tolower(y);
        }
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
    return 0;
}

}  // namespace

// ---- range ----

void listrange::write(unsigned char* out) const noexcept {
    std::memcpy(out, start, 64);
    std::memcpy(out + 64, stop, 64);
    put32(out + 128, maxrec);
    put32(out + 132, flags);
}

listrange listrange::read(const unsigned char* in) noexcept {
    listrange r;
    std::memcpy(r.start, in, 64);
    std::memcpy(r.stop, in + 64, 64);
    r.maxrec = get32(in + 128);
    r.flags = get32(in + 132);
    return r;
}

// ---- name records ----

void namerec::write(unsigned char* out) const noexcept {
    put32(out, flags);
    std::memcpy(out + 4, name, 64);
    std::memcpy(out + 68, location.data(), 20);
    std::memcpy(out + 88, pswd.data(), 20);
}

namerec namerec::read(const unsigned char* in) noexcept {
    namerec r;
    r.flags = get32(in);
    std::memcpy(r.name, in + 4, 64);
    r.location = hashcode::from_bytes(in + 68);
    r.pswd = hashcode::from_bytes(in + 88);
    return r;
}

ustring namerec::nametext() const { return field_text(name, 63); }

bool namerec::setname(const char* text) {
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n >= 64) return false;
    std::memset(name, 0, 64);
    if (n) std::memcpy(name, text, n);
    return true;
}

namelist::namelist(uint32_t recmax) : listbase(recmax, rec_size, list_version) { settype(list_type); }
namelist::namelist(const void* image, size_t avail) : listbase(image, avail) {}

namerec namelist::rec(uint32_t index) const {
    if (!readable() || index >= recmax()) return namerec();
    return namerec::read(slot(index));
}

bool namelist::add(const namerec& r) {
    if (defined() && !readable()) return false;
    // A slot from outside may be larger than the record: the rest of it stays zero.
    std::vector<unsigned char> b(recsize() > rec_size ? recsize() : rec_size);
    r.write(b.data());
    return listbase::add(b.data());
}

int namelist::search(const char* name) const {
    if (name == nullptr || std::strlen(name) >= 64 || !readable()) {
        debug::error(dbg(), "namelist::search  invalid parameter or undefined list");
        return -1;
    }
    for (uint32_t i = 0; i < recmax(); ++i) {
        if ((slotflags(i) & used_bit) == 0) continue;
        if (std::strcmp(rec(i).nametext().c_str(), name) == 0) return static_cast<int>(i);
    }
    return -1;
}

int namelist::searchHash(const char* name, const hashcode& h) const {
    const int i = search(name);
    if (i < 0) return -1;
    return rec(static_cast<uint32_t>(i)).pswd == h ? i : -1;
}

namerec namelist::first() const {
    if (readable())
        for (uint32_t i = 0; i < recmax(); ++i)
            if ((slotflags(i) & used_bit) != 0) return rec(i);
    return namerec();
}

int namelist::getNth(int n, ustring& name, ustring& hashtext, int& kind, hashcode* location) const {
    if (!readable() || n < 0 || static_cast<uint32_t>(n) >= count()) return -1;
    int seen = 0;
    for (uint32_t i = 0; i < recmax(); ++i) {
        if ((slotflags(i) & used_bit) == 0) continue;
        if (seen++ != n) continue;
        const namerec r = rec(i);
        name = r.nametext();
        hashtext = r.pswd.image();
        kind = r.kind();
        if (location != nullptr) *location = r.location;
        return 0;
    }
    return -1;
}

bool namelist::select(const listrange& range) {
    if (!readable()) {
        debug::error(dbg(), "namelist::select  namelist is not defined!");
        return false;
    }
    const bool nocase = (range.flags & 1) != 0;
    const bool upto = range.stop[0] == 0 && (range.flags & 2) != 0;
    uint32_t cnt = 0;
    for (uint32_t i = 0; i < recmax(); ++i) {
        uint8_t* s = slot(i);
        const uint32_t f = get32(s);
        if ((f & used_bit) == 0) continue;
        // The record's name is compared inside its 63 bytes and the NUL after them.
        unsigned char nm[64] = {};
        std::memcpy(nm, s + 4, 63);
        bool keep;
        if (upto) {
            keep = namecmp(nm, range.start, nocase) <= 0;
        } else {
            keep = namecmp(nm, range.start, nocase) >= 0 && (range.stop[0] == 0 || namecmp(nm, range.stop, nocase) <= 0);
        }
        if (keep) {
            ++cnt;
        } else {
            put32(s, f & keep_mask);
        }
    }
    setfield32(off_reccnt, cnt);
    return true;
}

void namelist::filter(int kind) {
    if (!readable()) {
        debug::trace(dbg(), "namelist::filter  Namelist Empty");
        return;
    }
    const uint32_t want = kind == 1 ? 0x100u : kind == 2 ? 0x200u : 0u;
    for (uint32_t i = 0; i < recmax(); ++i) {
        const uint32_t f = slotflags(i);
        if ((f & used_bit) == 0) continue;
        if (want != 0 && (f & want) != 0) continue;
        put32(slot(i), f & keep_mask);
        setfield32(off_reccnt, count() - 1);
    }
}

bool namelist::hide() {
    if (!readable()) {
        debug::trace(dbg(), "namelist::hide  Namelist Empty");
        return false;
    }
    for (uint32_t i = 0; i < recmax(); ++i) std::memset(slot(i) + 88, 0, 20);
    return true;
}

bool namelist::addSorted(const namerec& r) {
    if (!add(r)) return false;
    sort();
    return true;
}

int namelist::compare(const uint8_t* a, const uint8_t* b) const {
    // Slots too small for a name record are ordered as plain records, never read as names.
    if (!readable()) return listbase::compare(a, b);
    const uint32_t fa = get32(a), fb = get32(b);
    const bool ua = (fa & used_bit) != 0, ub = (fb & used_bit) != 0;
    if (ua && ub) {
        unsigned char x[64] = {}, y[64] = {};
        std::memcpy(x, a + 4, 63);
        std::memcpy(y, b + 4, 63);
        return namecmp(x, y, true);
    }
    return ua == ub ? 0 : ua ? -1 : 1;
}

void namelist::print() const {
    if (!defined()) return;
    debug::trace(dbg(), "Namelist Header:");
    listbase::print();
    debug::trace(dbg(), "Namelist Records: (%d)", static_cast<int>(count()));
    if (!readable()) return;
    for (uint32_t i = 0; i < recmax(); ++i) {
        const namerec r = rec(i);
        if ((r.flags & 0x81) == 0) continue;
        debug::trace(dbg(), "    [%d] (%#x) name: %s  location: %s", static_cast<int>(i), r.flags, r.nametext().c_str(),
                     r.location.image().c_str());
    }
}

void namelist::dump(std::ostream& os, int format) const {
    dumpheader(os, format, "namelist", 2.0);
    if (readable()) {
        for (uint32_t i = 0; i < recmax(); ++i) {
            const namerec r = rec(i);
            if ((r.flags & 0x81) == 0) continue;
            const bool used = (r.flags & used_bit) != 0;
            ustring loc = r.location.image();
            if (format != 4 && format != 8 && r.location.is_null()) loc = "NO LOCATION - RECORD MAY BE CORRUPT";
            const int code = !used ? 0 : (r.flags & 0x100) ? 1 : (r.flags & 0x200) ? 2 : -1;
            const ustring name = r.nametext();
            switch (format) {
            case 0:
            case 5:
            case 7:
                os << ustring::format("%d  %s", code, name.c_str()).c_str();
                if (!r.pswd.is_null()) os << ustring::format("\tlocation: %s", loc.c_str()).c_str();
                os << "\n";
                break;
            case 1:
                os << ustring::format("%d  %s", code, name.c_str()).c_str();
                os << ustring::format("   location: %s", loc.c_str()).c_str() << "<BR>\n";
                break;
            case 2:
            case 3: {
                const char* el = !used ? "invalidrecord" : (r.flags & 0x200) ? "directory" : (r.flags & 0x100) ? "machine" : "invalidrecord";
                os << ustring::format("<%s  flags=\"%#x\" name=\"%s\" location=\"%s\" />\n", el, r.flags, attr(name).c_str(),
                                      attr(loc).c_str())
                          .c_str();
                break;
            }
            case 4:
                debug::trace(dbg(), "    [%d] (%#x) name: %s  location: %s", static_cast<int>(i), r.flags, name.c_str(), loc.c_str());
                break;
            case 8:
                os << ustring::format("    [%d] (%#x) name: %s  location: %s\n", static_cast<int>(i), r.flags, name.c_str(), loc.c_str())
                          .c_str();
                break;
            default:
                os << ustring::format("Unsupported Format (%d)\n", format).c_str();
                break;
            }
        }
    }
    dumpend(os, format, "namelist");
}

// ---- domain list ----

void domainrec::write(unsigned char* out) const noexcept {
    put32(out, flags);
    std::memcpy(out + 4, domainname, 32);
    put32(out + 36, domainid);
}

domainrec domainrec::read(const unsigned char* in) noexcept {
    domainrec r;
    r.flags = get32(in);
    std::memcpy(r.domainname, in + 4, 32);
    r.domainid = get32(in + 36);
    return r;
}

ustring domainrec::nametext() const { return field_text(domainname, 31); }

domainlist::domainlist(uint32_t recmax) : listbase(recmax, rec_size, list_version) { settype(list_type); }
domainlist::domainlist(const void* image, size_t avail) : listbase(image, avail) {}

bool domainlist::add(const domainrec& r) {
    if (defined() && !readable()) return false;
    // A slot from outside may be larger than the record: the rest of it stays zero.
    std::vector<unsigned char> b(recsize() > rec_size ? recsize() : rec_size);
    r.write(b.data());
    return listbase::add(b.data());
}

int domainlist::search(uint32_t id) const {
    if (!readable()) {
        debug::error(dbg(), "domainlist::search   List not defined");
        return -1;
    }
    for (uint32_t i = 0; i < recmax(); ++i)
        if ((slotflags(i) & used_bit) != 0 && get32(slot(i) + 36) == id) return static_cast<int>(i);
    return -1;
}

int domainlist::search(const char* name) const {
    unsigned char field[32] = {};
    const size_t n = name != nullptr ? std::strlen(name) : 0;
    if (n >= 32) {
        debug::error(dbg(), "BN_SEC_T::set  Invalid parameters");
    } else if (n != 0) {
        std::memcpy(field, name, n);
    }
    if (!readable()) {
        debug::error(dbg(), "domainlist::search   List not defined");
        return -1;
    }
    for (uint32_t i = 0; i < recmax(); ++i)
        if ((slotflags(i) & used_bit) != 0 && std::memcmp(slot(i) + 4, field, 32) == 0) return static_cast<int>(i);
    return -1;
}

domainrec domainlist::record(uint32_t id, bool& found) const {
    const int i = search(id);
    found = i >= 0;
    return found ? domainrec::read(slot(static_cast<uint32_t>(i))) : domainrec();
}

domainrec domainlist::record(const char* name, bool& found) const {
    const int i = search(name);
    found = i >= 0;
    return found ? domainrec::read(slot(static_cast<uint32_t>(i))) : domainrec();
}

ustring domainlist::nameOf(uint32_t id) const {
    bool found = false;
    const domainrec r = record(id, found);
    return found ? r.nametext() : ustring("unknown");
}

void domainlist::print() const {
    if (!defined()) {
        debug::error(dbg(), "Domainlist Empty");
        return;
    }
    debug::trace(dbg(), "Domainlist Header:");
    listbase::print();
    debug::trace(dbg(), "Domainlist Records:");
    if (!readable()) return;
    for (uint32_t i = 0; i < recmax(); ++i) {
        const domainrec r = domainrec::read(slot(i));
        if ((r.flags & used_bit) == 0) continue;
        debug::trace(dbg(), "    [%d] (%#x)  domainname: %s,  domainid: %d\n", static_cast<int>(i), r.flags, r.nametext().c_str(),
                     static_cast<int>(r.domainid));
    }
}

void domainlist::dumpAll(std::ostream& os, int format) const {
    dumpheader(os, format, "domainlist", 2.0);
    if (readable()) {
        for (uint32_t i = 0; i < recmax(); ++i) {
            const domainrec r = domainrec::read(slot(i));
            if ((r.flags & used_bit) == 0) continue;
            const ustring n = r.nametext();
            const int id = static_cast<int>(r.domainid);
            switch (format) {
            case 0:
            case 5:
                os << ustring::format("domainname: %s,  domainid: %d\n", n.c_str(), id).c_str();
                break;
            case 1:
                os << ustring::format("[%d] (%#x) domainname: %s  ", static_cast<int>(i), r.flags, n.c_str()).c_str();
                os << ustring::format("domainid: %d  <BR>\n", id).c_str();
                break;
            case 2:
            case 3:
                os << ustring::format("<domainlistrec  flags=\"%#x\" domainname=\"%s\" domainid=\"%d\" />\n", r.flags,
                                      attr(n).c_str(), id)
                          .c_str();
                break;
            case 4:
                debug::trace(dbg(), "    [%d] (%#x)  domainname: %s,  domainid: %d\n", static_cast<int>(i), r.flags, n.c_str(), id);
                break;
            case 6:
                os << ustring::format("--domainname=\"%s\" --domainid=\"%d\"\n", n.c_str(), id).c_str();
                break;
            case 7:
                os << ustring::format("%s %d\n", n.c_str(), id).c_str();
                break;
            case 8:
                os << ustring::format("    [%d] (%#x)  domainname: %s,  domainid: %d\n", static_cast<int>(i), r.flags, n.c_str(), id)
                          .c_str();
                break;
            default:
                os << ustring::format("Unsupported Format (%d)\n", format).c_str();
                break;
            }
        }
    }
    dumpend(os, format, "domainlist");
}
