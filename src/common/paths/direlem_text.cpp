// The text forms of a directory element: its XML element, the permission text, the listing line
// and the object record of the server listing, and the two comparisons the caches use.
#include <cinttypes>
#include <cstdio>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "files/fileoffs.h"
#include "paths/direlem.h"
#include "paths/dirrec_pack.h"
#include "strings/assoc_tables.h"
#include "strings/datetime.h"
#include "util/sha1.h"

namespace {

constexpr uint32_t x15_bname_off = 0x40;
constexpr uint32_t x15_atname_off = 0x800;
constexpr uint32_t x15_ext_columns = 0x400;
constexpr uint32_t x15_no_shortname = 0x200;
constexpr uint32_t x19_totals = 0x800000;
constexpr uint32_t x21_record_columns = 0x2000;
constexpr uint32_t x11_cache_trace = 0x2000000;

// Seconds since 1970 as the date text; local time for listings, UTC for the XML form.
ustring date_text(uint32_t seconds, bool as_signed, bool utc) {
    const int64_t s = as_signed ? int64_t(int32_t(seconds)) : int64_t(seconds);
    return datetime::from_time_t(s).to_string(utc);
}

ustring id_name(associd* table, uint32_t id) {
    if (table != nullptr) {
        ustring n = table->getname(int32_t(id));
        if (!n.empty()) return n;
    }
    return ustring::format("%d", int(id));
}

std::string hex_bytes(const ustring& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const unsigned char* p = s.data();
    for (int32_t i = 0; i < s.bytelength(); ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

bool same_bytes(const ustring& a, const ustring& b) {
    return a.bytelength() == b.bytelength() && std::memcmp(a.c_str(), b.c_str(), size_t(a.bytelength())) == 0;
}

bool insufficient_privilege(const DIRELEM& e) {
    return e.file_hash().is_null() && e.getlocation().get_media() == location::media::vexa;
}

}  // namespace

ustring DIRELEM::protection_text() const {
    char t[11];
    t[0] = is_directory() ? 'd' : '-';
    static const char letters[] = "rwxrwxrwx";
    const uint16_t mode = impl->unixreg.st_mode;
    for (int i = 0; i < 9; ++i) t[1 + i] = (mode & (0x100 >> i)) ? letters[i] : '-';
    t[10] = 0;
    return ustring(t);
}

xml_messagep& DIRELEM::toxml(xml_messagep& out, const ustring& prefix, bool full, associd* users, associd* groups) const {
    out = xml_messagep(new xml_message(ustring(is_directory() ? "dir" : "file")));
    xml_message* x = out.get();
    const std::string name(file_name.c_str(), size_t(file_name.bytelength()));
    if (is_virtual()) {
        const size_t lt = name.find('<'), gt = name.find('>');
        if (lt != std::string::npos && gt != std::string::npos) {
            x->set("name", prefix.path_concat(ustring(name.substr(0, lt))));
            x->set("recordid", prefix.path_concat(ustring(gt > lt ? name.substr(lt + 1, gt - lt - 1) : std::string())));
        } else {
            x->set("name", prefix.path_concat(file_name));
        }
    } else {
        const ustring joined = prefix.path_concat(file_name);
        x->set("name", joined);
        if (!joined.is_utf8() && !(xflag[15] & x15_bname_off)) {
            const std::string hex = hex_bytes(joined);
            x->set("bname", ustring(hex));
            if (!(xflag[15] & x15_atname_off)) x->set("name", ustring("@" + hex));
        }
    }
    if ((kind == 3 || kind == 4) && (impl->ntattrs & 0x4)) x->set("system", "true");
    x->set("internal", ustring::format("%d", is_internal() ? 1 : 0));
    if (!full) return out;
    if (is_virtual()) {
        x->set("fstype", "mapi");
    } else {
        x->set("protection", protection_text());
        x->set("user", id_name(users, impl->unixreg.st_uid));
        x->set("group", id_name(groups, impl->unixreg.st_gid));
    }
    x->set("size", ustring::from_uint64(nominalsize));
    x->set("date", date_text(base_mtime, false, true));
    if (impl->unixsp.st_ino != 0) x->set("inode", ustring::format("%d", int(impl->unixsp.st_ino)));
    x->set("links", ustring::format("%u", impl->unixsp.st_nlink));
    ustring fs;
    if (path.numelems() > 0 && fstype_name != nullptr) fs = fstype_name(path.getelement(0));
    x->set("fstype", fs);
    uint64_t l = 0, d = 0, n = 0;
    if ((xflag[19] & x19_totals) && get_dirtotals(l, d, n)) {
        x->set("layedoutsize", ustring::from_uint64(l));
        x->set("dircount", ustring::from_uint64(d));
        x->set("nondircount", ustring::from_uint64(n));
    }
    return out;
}

bool DIRELEM::ext_times_equal(const DIRELEM& o) const {
    uint32_t c1 = 0, a1 = 0, t1 = 0, c2 = 0, a2 = 0, t2 = 0;
    get_ext_times(c1, a1, t1);
    o.get_ext_times(c2, a2, t2);
    return c1 == c2 && t1 == t2;
}

bool DIRELEM::cache_compare(const DIRELEM& o, bool full, bool tolerant) const {
    const bool tr = full && (xflag[11] & x11_cache_trace) != 0;
    debug* d = debug::current();
    if (kind != o.kind || base_mtime != o.base_mtime || nominalsize != o.nominalsize || base_attr != o.base_attr ||
        filecache_extflags() != o.filecache_extflags()) {
        if (tr) {
            if (kind != o.kind)
                debug::log(d, "kind %c != %c", kind, o.kind);
            else if (base_mtime != o.base_mtime)
                debug::log(d, "base_mtime %08x != %08x", base_mtime, o.base_mtime);
            else if (nominalsize != o.nominalsize)
                debug::log(d, "nominalsize %16" PRIx64 " != %16" PRIx64, nominalsize, o.nominalsize);
            else if (base_attr != o.base_attr)
                debug::log(d, "base_attr %02x != %02x", base_attr, o.base_attr);
            else
                debug::log(d, "filecache_extflags() %08x != %08x", filecache_extflags(), o.filecache_extflags());
        }
        return false;
    }
    const auto& a = impl->unixreg;
    const auto& b = o.impl->unixreg;
    if (a.st_uid != b.st_uid || a.st_gid != b.st_gid || a.st_mode != b.st_mode) {
        if (tr) {
            if (a.st_uid != b.st_uid)
                debug::log(d, "impl->unixreg.st_uid %08x != %08x", a.st_uid, b.st_uid);
            else if (a.st_gid != b.st_gid)
                debug::log(d, "impl->unixreg.st_gid %08x != %08x", a.st_gid, b.st_gid);
            else
                debug::log(d, "impl->unixreg.st_mode %04x != %04x", a.st_mode, b.st_mode);
        }
        return false;
    }
    if (!same_bytes(file_name, o.file_name) || path.differs(o.path)) {
        if (tr) {
            if (!same_bytes(file_name, o.file_name))
                debug::log(d, "file_name %s != %s", file_name.c_str(), o.file_name.c_str());
            else
                debug::log(d, "full_file_path_name %s != %s", path.getstring().c_str(), o.path.getstring().c_str());
        }
        return false;
    }
    if (!full) return true;
    const int32_t n = impl->count();
    if (n != o.impl->count()) {
        if (tr) debug::log(d, "unequal dirrec list sizes %ld != %ld", long(n), long(o.impl->count()));
        return false;
    }
    auto data_equal = [](const dirrecref& x, const dirrecref& y) { return x->data.isequal(y->data); };
    auto accepted = [&](int32_t k) { return tolerant && (k == 26 || (k == 15 && ext_times_equal(o))); };
    for (int32_t i = 0; i < n; ++i) {
        const dirrecref r = impl->recat(i);
        const dirrecref s = o.impl->recat(i);
        if (r.get() == s.get()) continue;
        if (!s) {
            if (tolerant && r && r->kind == 26) continue;
            if (tr) debug::log(d, "dirrec[%ld] mismatch %p != %p", long(i), static_cast<void*>(r.get()), static_cast<void*>(s.get()));
            return false;
        }
        if (!r) return false;
        if (r->kind == s->kind) {
            if (data_equal(r, s) || accepted(r->kind)) continue;
            if (tr) debug::log(d, "dirrec[%ld] same kind %d, different data", long(i), int(r->kind));
            return false;
        }
        const dirrecref other = o.impl->getrec(r->kind);
        if (other) {
            if (data_equal(r, other) || accepted(r->kind)) continue;
            if (tr) debug::log(d, "dirrecs out of order and mismatch (kind %d)", int(r->kind));
            return false;
        }
        if (tolerant && r->kind == 26) continue;
        if (tr) debug::log(d, "dirrec[%ld] kind %d not in other", long(i), int(r->kind));
        return false;
    }
    return true;
}

int DIRELEM::filecache_extflags() const {
    int f = 0;
    if (xflags2 & 0x04) f |= 0x01;
    if (extbits & 0x01) f |= 0x02;
    if (is_directory()) f |= 0x04;
    if (kind == 4 && (impl->ntattrs & 0x4000)) f |= 0x20;
    if (is_reparse_point() && reparse_kind == 7) f |= 0x40;
    return f;
}

ustring& DIRELEM::format_listing(ustring& out, const upath& p, bool longform, associd* users, associd* groups,
                                 bool recordform, bool inode, int number) const {
    const ustring date = date_text(base_mtime, true, false);
    std::string ptext(p.getstring().c_str());
    if (!longform) {
        out = ustring(ptext);
        return out;
    }
    const ustring user = id_name(users, impl->unixreg.st_uid);
    const ustring group = id_name(groups, impl->unixreg.st_gid);
    if (is_virtual()) {
        const size_t lt = ptext.find('<');
        if (lt != std::string::npos && ptext.find('>') != std::string::npos) ptext.resize(lt);
    }
    const ustring size_text = fileoffset(int64_t(nominalsize)).str();
    if (recordform) {
        const ustring prot = insufficient_privilege(*this) ? ustring("Insufficient Privilege") : protection_text();
        out = ustring::format("record:\nprotection:%s\nuser:%s\ngroup:%s\nsize:%s\ndate:%s\npath:%s\n%s", prot.c_str(),
                              user.c_str(), group.c_str(), size_text.c_str(), date.c_str(), ptext.c_str(),
                              is_internal() ? "internal:\n" : "");
        return out;
    }
    const ustring inode_col = inode ? ustring::format("%10d ", int(impl->unixsp.st_ino)) : ustring();
    ustring pct;
    if (percent >= 0)
        pct = ustring::format(" %3d%%", int(percent));
    else if (percent == -1)
        pct = "  -- ";
    else
        pct = "     ";
    std::string extra;
    if (xflag[15] & x15_ext_columns) {
        uint32_t c = 0, a = 0, t = 0;
        get_ext_times(c, a, t);
        ustring sn;
        if (!(xflag[15] & x15_no_shortname)) get_short_name(sn);
        extra += ustring::format("%s %s %12s ", date_text(c, true, false).c_str(), date_text(a, true, false).c_str(),
                                 sn.c_str())
                     .c_str();
    }
    if (xflag[21] & x21_record_columns) {
        const int last = p.numelems() > 0 ? p.getelement(p.numelems() - 1).bytelength() : 0;
        std::string recs;
        for (int32_t i = 0; i < impl->count(); ++i) {
            const dirrecref r = impl->recat(i);
            if (r) recs += ustring::format(" D%02d:%d", int(r->kind), int(r->data.isnull() ? 0 : r->data.size())).c_str();
        }
        extra += ustring::format("%5d [%4d %5d%s] ", number, last, int(security_size()), recs.c_str()).c_str();
    }
    if (xflag[19] & x19_totals) {
        uint64_t l = 0, dc = 0, nd = 0;
        if (get_dirtotals(l, dc, nd))
            extra += ustring::format("[l:%5s d:%5s nd:%7s] ", ustring::from_uint64(l).c_str(),
                                     ustring::from_uint64(dc).c_str(), ustring::from_uint64(nd).c_str())
                         .c_str();
        else
            extra += "[       --                 ] ";
    }
    out = ustring::format("%s%s %8s/%-8s %10s%s %s%s %s", inode_col.c_str(), protection_text().c_str(), user.c_str(),
                          group.c_str(), size_text.c_str(), pct.c_str(), extra.c_str(), date.c_str(), ptext.c_str());
    return out;
}

ustring& DIRELEM::format_object_record(ustring& out, const upath& p, associd* users, associd* groups,
                                       const ustring& mhash, const ustring& omhash) const {
    const ustring date = date_text(base_mtime, true, false);
    const ustring user = id_name(users, impl->unixreg.st_uid);
    const ustring group = id_name(groups, impl->unixreg.st_gid);
    const ustring prot = insufficient_privilege(*this) ? ustring("Insufficient Privilege") : protection_text();
    ustring name = p.numelems() > 0 ? p.getelement(p.numelems() - 1) : ustring();
    if (is_directory()) name = name + "/";
    static const char* const marks[] = {"mark:none\n", "mark:deleted\n", "mark:new\n", "mark:modified\n"};
    std::string mark;
    if ((extflags & 3) == 3 && !same_bytes(mhash, omhash)) mark = std::string("omhash:") + omhash.c_str() + "\n";
    mark += marks[extflags & 3];
    const ustring image = hash.image();
    hashcode h;
    lowhash::hash_buffer(h, image.c_str(), size_t(image.bytelength()));
    out = ustring::format("record:\nprotection:%s\nuser:%s\ngroup:%s\nsize:%s\ndate:%s\npath:%s\nhash:%s\nmhash:%s\n%s%s",
                          prot.c_str(), user.c_str(), group.c_str(), fileoffset(int64_t(nominalsize)).str().c_str(),
                          date.c_str(), name.c_str(), h.image().c_str(), mhash.c_str(), mark.c_str(),
                          is_internal() ? "internal:\n" : "");
    return out;
}
