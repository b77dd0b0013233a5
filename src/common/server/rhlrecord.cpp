#include "server/rhlrecord.h"

#include <cmath>
#include <cstring>
#include <ostream>

#include "diag/debug.h"
#include "server/xml_message.h"
#include "strings/datetime.h"
#include "util/lebytes.h"
#include "util/sha1.h"

using lebytes::get32;
using lebytes::get64;
using lebytes::put32;
using lebytes::put64;

namespace {

float as_float(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
uint32_t float_bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Seconds since 1970 as the text forms print them; 0 stays 0.
uint32_t seconds_of(uint64_t ft) {
    if (ft == 0) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(ft / 10000000u) - 11644473600LL);
}

ustring attr(const ustring& v) { return xml_message::convert_toentity(v, false); }

}  // namespace

rhlLabel::rhlLabel(const char* label, const ustring& tag, uint8_t aux1, uint8_t aux2) {
    b[50] = aux1;
    b[51] = aux2;
    if (label == nullptr) {
        debug::error(debug::current(), "rhlLabel::rhlLabel  Invalid (NULL) pointer.");
    } else {
        const size_t n = std::strlen(label);
        std::memcpy(b, label, n < text_size ? n : text_size);
    }
    if (!tag.empty()) {
        hashcode h;
        lowhash::hash_buffer(h, tag.c_str(), tag.bytelength());
        b[49] = h[0] != 0 ? h[0] : 1;
    }
}

ustring rhlLabel::text() const {
    const void* z = std::memchr(b, 0, text_size);
    const size_t n = z != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(z) - b) : text_size;
    return ustring(reinterpret_cast<const char*>(b), static_cast<int>(n));
}

void rhlrecord::write(unsigned char* out) const noexcept {
    put32(out, flags);
    put64(out + 4, created);
    std::memcpy(out + 12, roothash.data(), 20);
    put32(out + 32, float_bits(oldtotal));
    put32(out + 36, attributes);
    put32(out + 40, labelnum);
    put64(out + 44, expires);
    std::memcpy(out + 52, label.b, rhlLabel::size);
    put64(out + 104, static_cast<uint64_t>(totalbytes));
    put32(out + 112, typefield);
}

rhlrecord rhlrecord::read(const unsigned char* in) noexcept {
    rhlrecord r;
    r.flags = get32(in);
    r.created = get64(in + 4);
    r.roothash = hashcode::from_bytes(in + 12);
    r.oldtotal = as_float(get32(in + 32));
    r.attributes = get32(in + 36);
    r.labelnum = get32(in + 40);
    r.expires = get64(in + 44);
    std::memcpy(r.label.b, in + 52, rhlLabel::size);
    r.totalbytes = static_cast<int64_t>(get64(in + 104));
    r.typefield = get32(in + 112);
    return r;
}

retentiontype rhlrecord::get_retention_tags() const noexcept { return retentiontype(static_cast<int32_t>((flags >> 20) & 0xF)); }

double rhlrecord::total() const noexcept { return totalbytes >= 1 ? double(totalbytes) : double(oldtotal); }

rhlinfo rhlrecord::info() const {
    rhlinfo i;
    if ((attributes & 0x80000000u) != 0) {
        i.newformat = true;
        i.pidnum = attributes & 0xFFFF;
        i.percentnew = static_cast<uint8_t>((attributes >> 24) & 0x7F);
        i.isencrypted = static_cast<uint8_t>((attributes >> 19) & 1);
        i.nibble = static_cast<uint8_t>((attributes >> 20) & 0xF);
        i.nodirect = static_cast<uint8_t>((attributes >> 18) & 1);
        i.retention = get_retention_tags();
        i.retentiontext = i.retention.image();
        if ((flags & typevalid) != 0) {
            i.type = backuptype(typefield >> 8);
            i.vltindex = static_cast<uint8_t>(typefield & 0xFF);
        }
        i.typetext = i.type.name();
        return i;
    }
    i.ispresentbytes = as_float(attributes);
    if (oldtotal > 0) {
        // Sizes from the server may disagree: the share is kept within 0-100 (NaN gives 0).
        const double p = 100.0 - double(i.ispresentbytes) * 100.0 / double(oldtotal);
        i.percentnew = p >= 100.0 ? 100 : p > 0 ? static_cast<uint8_t>(p) : 0;
    }
    return i;
}

ustring rhlrecord::keyText(int kind, int timeform) const {
    switch (kind) {
    case 1:
        return ustring::format("%016I64x", created);
    case 2:
        return label.text();
    case 3:
        return ustring::format("%07u", labelnum);
    case 0:
    case 4:
    case 5: {
        const datetime t(created);
        if (timeform == 1) return t.to_string_with_zone(false);
        if (timeform == 2) return t.to_string(false);
        return t.to_string_with_zone(true);
    }
    default:
        return ustring();
    }
}

ustring rhlrecord::text() const {
    const rhlinfo i = info();
    return ustring::format(
        "flags: %#x  labelnum: %3d  label: %16s  created: %lu  root: %s  totalbytes: %.0f  ispresentbytes: %.0f  pidnum: %d  "
        "percentnew: %d  expires: %lu  partial: %d  retentiontype: %s  vltindex: %u  locked: %d  direct_restore: %d",
        flags, static_cast<int>(labelnum), label.text().c_str(), seconds_of(created), roothash.short_image().c_str(),
        double(static_cast<float>(total())), double(i.ispresentbytes), static_cast<int>(i.pidnum), int(i.percentnew),
        seconds_of(expires), int((flags & partial) != 0), i.retentiontext.c_str(), unsigned(i.vltindex),
        int((flags & locked) != 0), int(((attributes >> 18) & 1) == 0));
}

void rhlrecord::print(std::ostream& os, int format, int index, bool showall) const {
    if ((flags & used) == 0) return;
    const rhlinfo i = info();
    if ((format == 0 || format == 2 || format == 3) && !showall && i.type.type() == backuptype::metadata) return;
    const ustring lbl = label.text();
    const ustring root = roothash.image();
    const double tot = double(static_cast<float>(total()));
    const double pres = double(i.ispresentbytes);
    const int pid = static_cast<int>(i.pidnum), pn = i.percentnew;
    const uint32_t cs = seconds_of(created), es = seconds_of(expires);
    const int part = (flags & partial) != 0, lck = (flags & locked) != 0, direct = ((attributes >> 18) & 1) == 0;
    const unsigned vlt = i.vltindex;
    const char* rt = i.retentiontext.c_str();
    switch (format) {
    case 0:
        os << ustring::format("[%d]  labelnum: %3d  label: %16s  created: %I64d  totalbytes: %.0f ispresentbytes: %.0f  pidnum: %d  "
                              "percentnew: %d  expires: %lu  partial: %d  retentiontype: %s  backuptype: %s  vltindex: %u  locked: %d  "
                              "direct_restore: %d\n",
                              index, static_cast<int>(labelnum), lbl.c_str(), static_cast<int64_t>(created), tot, pres, pid, pn, es, part, rt,
                              i.typetext.c_str(), vlt, lck, direct)
                  .c_str();
        break;
    case 1:
        os << ustring::format("    [%d] (flags: %#x)   created: %lu  root: %s  totalbytes: %.0f  ispresentbytes: %.0f  pidnum: %d  "
                              "percentnew: %d  expires: %lu  partial: %d  retentiontype: %s  vltindex: %u  locked: %d  direct_restore:  %d",
                              index, flags, cs, root.c_str(), tot, pres, pid, pn, es, part, rt, vlt, lck, direct)
                  .c_str()
           << "<BR>\n";
        break;
    case 2:
    case 3:
        os << "<backuplistrec " << ustring::format("flags=\"%#x\" ", flags).c_str()
           << ustring::format("labelnum=\"%u\" ", labelnum).c_str() << ustring::format("label=\"%s\" ", attr(lbl).c_str()).c_str()
           << ustring::format("created=\"%lu\" ", cs).c_str() << ustring::format("roothash=\"%s\" ", root.c_str()).c_str()
           << ustring::format("totalbytes=\"%.0f\" ", tot).c_str() << ustring::format("ispresentbytes=\"%.0f\" ", pres).c_str()
           << ustring::format("pidnum=\"%d\" ", pid).c_str() << ustring::format("percentnew=\"%d\" ", pn).c_str()
           << ustring::format("expires=\"%lu\" ", es).c_str()
           << ustring::format("created_prectime=\"%s\" ", attr(datetime(created).to_string(true)).c_str()).c_str()
           << ustring::format("partial=\"%d\" ", part).c_str() << ustring::format("retentiontype=\"%s\" ", attr(rt).c_str()).c_str()
           << ustring::format("backuptype=\"%s\" ", attr(i.typetext).c_str()).c_str() << ustring::format("vltindex=\"%u\" ", vlt).c_str()
           << ustring::format("locked=\"%d\" ", lck).c_str() << ustring::format("direct_restore=\"%d\" ", direct).c_str() << "/>\n";
        break;
    case 4:
        debug::trace(debug::current(),
                     "    [%d] (flags: %#x)   labelnum: %3d  label: %16s  created: %lu (%I64d)  root: %s  totalbytes: %.0f  "
                     "ispresentbytes: %.0f  pidnum: %d  percentnew: %d  expires: %lu  partial: %d  retentiontype: %s  vltindex: %u  "
                     "locked: %d  direct_restore: %d",
                     index, flags, static_cast<int>(labelnum), lbl.c_str(), cs, static_cast<int64_t>(created), root.c_str(), tot, pres, pid,
                     pn, es, part, rt, vlt, lck, direct);
        break;
    case 5:
        os << ustring::format("%s %lu\n", root.c_str(), cs).c_str();
        break;
    case 6:
        os << ustring::format("--root=\"%s\" --time=\"%lu\" --size=\"%.0f\" --percentnew=\"%d\" --retentiontype=\"%s\" --vltindex=\"%u\"\n",
                              root.c_str(), cs, tot, pn, rt, vlt)
                  .c_str();
        break;
    case 7:
        os << ustring::format("%3d   %16s   %lu  %s  %.0f  %.0f  %d  %d  %lu  %d  %s  %u  %d  %d\n", static_cast<int>(labelnum), lbl.c_str(),
                              cs, root.c_str(), tot, pres, pid, pn, es, part, rt, vlt, lck, direct)
                  .c_str();
        break;
    case 8:
        os << ustring::format("    [%d] (flags: %#x)   id: %3d  label: %16s  created: %lu (%I64d)  root: %s  totalbytes: %.0f  "
                              "ispresentbytes: %.0f  pidnum: %d  percentnew: %d  expires: %lu  partial: %d  retentiontype: %s  "
                              "vltindex: %u  locked: %d  direct_restore: %d\n",
                              index, flags, static_cast<int>(labelnum), lbl.c_str(), cs, static_cast<int64_t>(created), root.c_str(), tot,
                              pres, pid, pn, es, part, rt, vlt, lck, direct)
                  .c_str();
        break;
    default:
        os << ustring::format("Unsupported Format (%d)\n", format).c_str();
        break;
    }
}
