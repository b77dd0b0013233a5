#include "server/persistent.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "diag/debug.h"

namespace {

uint32_t rd32(const uint8_t* p) noexcept {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void wr32(uint8_t* p, uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
template <class T>
void le_bytes(T v, uint8_t* out) noexcept {
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(v);
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}
template <class T>
T from_le(const uint8_t* p) noexcept {
    using U = std::make_unsigned_t<T>;
    U u = 0;
    for (size_t i = 0; i < sizeof(T); ++i) u |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
    return static_cast<T>(u);
}

fileref memcopy(const void* p, uint32_t n) {
    fileref f;
    if (n > 0) f.newmem_copy(p, n);
    return f;
}

const char* const kind_names[] = {"none", "string", "raw", "hash", "bool", "char", "uchar", "short", "ushort", "int",
                                  "uint", "long", "ulong", "longlong", "ulonglong", "float", "double", "nodeid",
                                  "stripeid", "datacenterid"};

// Leading blanks skipped; an optional sign; the longest number of the base. False when there is no
// number, or it overflows 64 bits.
bool scan_signed(const char* s, int64_t& out) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s, &end, 0);
    if (end == s || errno == ERANGE) return false;
    out = v;
    return true;
}

bool scan_unsigned(const char* s, int base, uint64_t& out) {
    const char* p = s;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    if (*p == '-' || *p == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, base);
    if (end == p || errno == ERANGE) return false;
    out = v;
    return true;
}

ustring trim_spaces(const ustring& t) {
    const char* s = t.c_str();
    size_t n = std::strlen(s);
    size_t a = 0;
    while (a < n && s[a] == ' ') ++a;
    while (n > a && s[n - 1] == ' ') --n;
    return ustring(s + a, static_cast<int>(n - a));
}

std::mutex stamp_lock;
int64_t stamp_last = 0;
uint16_t stamp_counter = 0;

}  // namespace

namespace datakind {

size_t width(uint8_t k) noexcept {
    static constexpr uint8_t widths[] = {0, 0, 0, 21, 1, 1, 1, 4, 2, 4, 4, 4, 4, 8, 8, 4, 8, 4, 8, 2};
    return k <= last ? widths[k] : 0;
}
bool issigned(uint8_t k) noexcept { return k == char8 || k == short16 || k == int32 || k == long32 || k == longlong; }
bool isunsigned(uint8_t k) noexcept { return k == uchar || k == ushort || k == uint32 || k == ulong32 || k == ulonglong; }

}  // namespace datakind

// ---- construction

tpersistentdata::tpersistentdata(uint8_t kind, const void* p, uint32_t n) : type_(kind), value_(memcopy(p, n)) {}

#define QV_PD_CTOR(T, KIND, STORED)                                         \
    tpersistentdata::tpersistentdata(T v) : type_(KIND) {                   \
        uint8_t b[sizeof(STORED)];                                          \
        le_bytes(static_cast<STORED>(v), b);                                \
        value_ = memcopy(b, sizeof b);                                      \
    }
QV_PD_CTOR(int8_t, datakind::char8, int8_t)
QV_PD_CTOR(uint8_t, datakind::uchar, uint8_t)
QV_PD_CTOR(int16_t, datakind::short16, int32_t)
QV_PD_CTOR(uint16_t, datakind::ushort, uint16_t)
QV_PD_CTOR(int32_t, datakind::int32, int32_t)
QV_PD_CTOR(uint32_t, datakind::uint32, uint32_t)
QV_PD_CTOR(int64_t, datakind::longlong, int64_t)
QV_PD_CTOR(uint64_t, datakind::ulonglong, uint64_t)
#undef QV_PD_CTOR

tpersistentdata::tpersistentdata(bool v) : type_(datakind::boolean) {
    uint8_t b = v ? 1 : 0;
    value_ = memcopy(&b, 1);
}
tpersistentdata::tpersistentdata(float v) : type_(datakind::float32) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    uint8_t b[4];
    le_bytes(bits, b);
    value_ = memcopy(b, 4);
}
tpersistentdata::tpersistentdata(double v) : type_(datakind::double64) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    uint8_t b[8];
    le_bytes(bits, b);
    value_ = memcopy(b, 8);
}
tpersistentdata::tpersistentdata(tnodeid v) : type_(datakind::nodeid) {
    uint8_t b[4];
    le_bytes(v.value(), b);
    value_ = memcopy(b, 4);
}
tpersistentdata::tpersistentdata(tstripeid v) : type_(datakind::stripeid) {
    uint8_t b[8];
    le_bytes(v.value(), b);
    value_ = memcopy(b, 8);
}
tpersistentdata::tpersistentdata(tdatacenter v) : type_(datakind::datacenterid) {
    uint8_t b[2];
    le_bytes(v.value(), b);
    value_ = memcopy(b, 2);
}
tpersistentdata::tpersistentdata(const thashreference& v) : type_(datakind::hash) {
    unsigned char b[21];
    v.encode(b);
    value_ = memcopy(b, 21);
}
tpersistentdata::tpersistentdata(const ustring& text)
    : tpersistentdata(datakind::string, text.c_str(), static_cast<uint32_t>(std::strlen(text.c_str()))) {}

tpersistentdata tpersistentdata::of_long(int32_t v) {
    tpersistentdata d(v);
    d.type_ = datakind::long32;
    return d;
}
tpersistentdata tpersistentdata::of_ulong(uint32_t v) {
    tpersistentdata d(v);
    d.type_ = datakind::ulong32;
    return d;
}
tpersistentdata tpersistentdata::of_raw(const void* p, uint32_t n) { return tpersistentdata(datakind::raw, p, n); }
tpersistentdata tpersistentdata::of_raw(const fileref& buf) {
    tpersistentdata d;
    d.type_ = datakind::raw;
    if (!buf.isnull() && buf.size() > 0) d.value_.newmem_copyof(buf);
    return d;
}

// ---- typed readers

bool tpersistentdata::fixed(void* out, size_t n) const {
    if (value_.isnull() || value_.size() < n) return false;
    value_->getslice(0, static_cast<uint32_t>(n), out);
    return true;
}

namespace {

// The value of an integer kind as signed / unsigned 64 bits (false for other kinds or short values).
bool signed_value(const tpersistentdata& d, int64_t& out);
bool unsigned_value(const tpersistentdata& d, uint64_t& out);

}  // namespace

bool tpersistentdata::get(bool& out) const {
    uint8_t b;
    if (type_ != datakind::boolean || !fixed(&b, 1)) return false;
    out = b != 0;
    return true;
}

bool tpersistentdata::get(int8_t& out) const {
    uint8_t b;
    if (type_ != datakind::char8 || !fixed(&b, 1)) return false;
    out = static_cast<int8_t>(b);
    return true;
}
bool tpersistentdata::get(uint8_t& out) const {
    uint8_t b;
    if (type_ != datakind::uchar || !fixed(&b, 1)) return false;
    out = b;
    return true;
}
bool tpersistentdata::get(tnodeid& out) const {
    uint8_t b[4];
    if (type_ != datakind::nodeid || !fixed(b, 4)) return false;
    out = tnodeid(from_le<uint32_t>(b));
    return true;
}
bool tpersistentdata::get(tstripeid& out) const {
    uint8_t b[8];
    if (type_ != datakind::stripeid || !fixed(b, 8)) return false;
    out = tstripeid(from_le<uint64_t>(b));
    return true;
}
bool tpersistentdata::get(tdatacenter& out) const {
    uint8_t b[2];
    if (type_ != datakind::datacenterid || !fixed(b, 2)) return false;
    out = tdatacenter(from_le<uint16_t>(b));
    return true;
}

bool tpersistentdata::get(int16_t& out) const {
    int64_t v;
    if ((type_ != datakind::short16 && type_ != datakind::char8) || !signed_value(*this, v)) return false;
    out = static_cast<int16_t>(v);
    return true;
}
bool tpersistentdata::get(uint16_t& out) const {
    uint64_t v;
    if ((type_ != datakind::ushort && type_ != datakind::uchar) || !unsigned_value(*this, v)) return false;
    out = static_cast<uint16_t>(v);
    return true;
}
bool tpersistentdata::get(int32_t& out) const {
    int64_t v;
    if ((type_ != datakind::int32 && type_ != datakind::short16 && type_ != datakind::char8) || !signed_value(*this, v))
        return false;
    out = static_cast<int32_t>(v);
    return true;
}
bool tpersistentdata::get_long(int32_t& out) const {
    int64_t v;
    if ((type_ != datakind::long32 && type_ != datakind::int32 && type_ != datakind::short16 && type_ != datakind::char8) ||
        !signed_value(*this, v))
        return false;
    out = static_cast<int32_t>(v);
    return true;
}
bool tpersistentdata::get(uint32_t& out) const {
    uint64_t v;
    if ((type_ != datakind::uint32 && type_ != datakind::ushort && type_ != datakind::uchar) || !unsigned_value(*this, v))
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}
bool tpersistentdata::get_ulong(uint32_t& out) const {
    uint64_t v;
    if ((type_ != datakind::ulong32 && type_ != datakind::uint32 && type_ != datakind::ushort && type_ != datakind::uchar) ||
        !unsigned_value(*this, v))
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}
bool tpersistentdata::get(int64_t& out) const {
    int64_t v;
    if (!datakind::issigned(type_) || !signed_value(*this, v)) return false;
    out = v;
    return true;
}
bool tpersistentdata::get(uint64_t& out) const {
    uint64_t v;
    if (!datakind::isunsigned(type_) || !unsigned_value(*this, v)) return false;
    out = v;
    return true;
}
bool tpersistentdata::get(float& out) const {
    uint8_t b[4];
    if (type_ != datakind::float32 || !fixed(b, 4)) return false;
    uint32_t bits = from_le<uint32_t>(b);
    std::memcpy(&out, &bits, 4);
    return true;
}
bool tpersistentdata::get(double& out) const {
    if (type_ == datakind::float32) {
        float f;
        if (!get(f)) return false;
        out = f;
        return true;
    }
    uint8_t b[8];
    if (type_ != datakind::double64 || !fixed(b, 8)) return false;
    uint64_t bits = from_le<uint64_t>(b);
    std::memcpy(&out, &bits, 8);
    return true;
}
bool tpersistentdata::get(thashreference& out) const {
    unsigned char b[21];
    if (type_ != datakind::hash || !fixed(b, 21)) return false;
    out = thashreference::decode(b);
    return true;
}
bool tpersistentdata::get(ustring& out) const {
    if (type_ != datakind::string) return false;
    uint32_t n = length();
    if (n == 0) {
        out = ustring();
        return true;
    }
    std::string s(n, '\0');
    value_->getslice(0, n, s.data());
    out = ustring(s.c_str(), static_cast<int>(std::strlen(s.c_str())));
    return true;
}

namespace {

bool signed_value(const tpersistentdata& d, int64_t& out) {
    uint8_t b[8] = {};
    size_t w = datakind::width(d.kind());
    if (!datakind::issigned(d.kind()) || d.value().size() < w) return false;
    d.value()->getslice(0, static_cast<uint32_t>(w), b);
    switch (w) {
    case 1: out = static_cast<int8_t>(b[0]); break;
    case 4: out = from_le<int32_t>(b); break;
    default: out = from_le<int64_t>(b); break;
    }
    return true;
}

bool unsigned_value(const tpersistentdata& d, uint64_t& out) {
    uint8_t b[8] = {};
    size_t w = datakind::width(d.kind());
    if (!datakind::isunsigned(d.kind()) || d.value().size() < w) return false;
    d.value()->getslice(0, static_cast<uint32_t>(w), b);
    switch (w) {
    case 1: out = b[0]; break;
    case 2: out = from_le<uint16_t>(b); break;
    case 4: out = from_le<uint32_t>(b); break;
    default: out = from_le<uint64_t>(b); break;
    }
    return true;
}

}  // namespace

// ---- equality

bool tpersistentdata::operator==(const tpersistentdata& o) const {
    if (type_ == o.type_) {
        if (length() != o.length()) return false;
        if (length() == 0) return true;
        return value_.isequal(o.value_);
    }
    if (isinteger() && o.isinteger()) {
        if (datakind::issigned(type_)) {
            int64_t a;
            if (!signed_value(*this, a)) return false;
            if (datakind::issigned(o.type_)) {
                int64_t b;
                return signed_value(o, b) && a == b;
            }
            uint64_t b;
            return a >= 0 && unsigned_value(o, b) && static_cast<uint64_t>(a) == b;
        }
        uint64_t u;
        if (!unsigned_value(*this, u)) return false;
        if (datakind::isunsigned(o.type_)) {
            uint64_t b;
            return unsigned_value(o, b) && u == b;
        }
        int64_t b;
        return signed_value(o, b) && b >= 0 && static_cast<uint64_t>(b) == u;
    }
    if (isfloat() && o.isfloat()) {
        double a, b;
        return get(a) && o.get(b) && a == b;
    }
    return false;
}

// ---- text

ustring tpersistentdata::kindname(uint8_t kind) {
    if (kind == datakind::none) return ustring("none");
    if (kind > datakind::last) {
        debug::assert_check(debug::current(), false, "false", "tpersistentinfo", __LINE__);
        return ustring("unknown(");
    }
    return ustring::format("%s(", kind_names[kind]);
}

ustring tpersistentdata::image() const {
    int64_t s;
    uint64_t u;
    double d;
    switch (type_) {
    case datakind::none: return ustring();
    case datakind::string: {
        ustring t;
        get(t);
        return t;
    }
    case datakind::raw: return ustring("...");
    case datakind::hash: {
        thashreference h;
        return get(h) ? h.image() : ustring("none");
    }
    case datakind::boolean: {
        bool b = false;
        get(b);
        return ustring(b ? "true" : "false");
    }
    case datakind::float32:
    case datakind::double64: return get(d) ? ustring::format("%f", d) : ustring();
    case datakind::nodeid: {
        tnodeid n;
        return get(n) ? n.image() : ustring();
    }
    case datakind::stripeid: {
        tstripeid n;
        return get(n) ? n.image() : ustring();
    }
    case datakind::datacenterid: {
        tdatacenter n;
        return get(n) ? n.image() : ustring();
    }
    default: break;
    }
    if (datakind::issigned(type_)) return signed_value(*this, s) ? ustring::format("%lld", static_cast<long long>(s)) : ustring();
    if (datakind::isunsigned(type_))
        return unsigned_value(*this, u) ? ustring::format("%llu", static_cast<unsigned long long>(u)) : ustring();
    return ustring("unknown data type");
}

ustring tpersistentdata::typedimage() const {
    ustring t = kindname(type_);
    t += image();
    t += ")";
    return t;
}

bool tpersistentdata::parse_value(uint8_t kind, const ustring& text) {
    const char* s = text.c_str();
    int64_t v = 0;
    uint64_t u = 0;
    switch (kind) {
    case datakind::string: *this = tpersistentdata(text); return true;
    case datakind::raw: return false;
    case datakind::hash: {
        thashreference h;
        h.fromtext(text);
        if (h.kind() == 0) return false;
        *this = tpersistentdata(h);
        return true;
    }
    case datakind::boolean: {
        std::string t = s;
        *this = tpersistentdata(t == "true" || t == "1" || t == "yes");
        return true;
    }
    case datakind::char8:
        if (!scan_signed(s, v) || v < -128 || v > 127) return false;
        *this = tpersistentdata(static_cast<int8_t>(v));
        return true;
    case datakind::uchar:
        if (!scan_unsigned(s, 0, u) || u > 255) return false;
        *this = tpersistentdata(static_cast<uint8_t>(u));
        return true;
    case datakind::short16:
        if (!scan_signed(s, v) || v < -32768 || v > 32767) return false;
        *this = tpersistentdata(static_cast<int16_t>(v));
        return true;
    case datakind::ushort:
        if (!scan_unsigned(s, 0, u) || u > 65535) return false;
        *this = tpersistentdata(static_cast<uint16_t>(u));
        return true;
    case datakind::int32:
    case datakind::long32:
        if (!scan_signed(s, v) || v < INT32_MIN || v > INT32_MAX) return false;
        *this = kind == datakind::int32 ? tpersistentdata(static_cast<int32_t>(v)) : of_long(static_cast<int32_t>(v));
        return true;
    case datakind::uint32:
    case datakind::ulong32:
        if (!scan_unsigned(s, kind == datakind::uint32 ? 0 : 10, u) || u > UINT32_MAX) return false;
        *this = kind == datakind::uint32 ? tpersistentdata(static_cast<uint32_t>(u)) : of_ulong(static_cast<uint32_t>(u));
        return true;
    case datakind::longlong:
        if (!scan_signed(s, v)) return false;
        *this = tpersistentdata(v);
        return true;
    case datakind::ulonglong:
        if (!scan_unsigned(s, 10, u)) return false;
        *this = tpersistentdata(u);
        return true;
    case datakind::float32:
    case datakind::double64: {
        char* end = nullptr;
        double d = std::strtod(s, &end);
        if (end == s) return false;
        *this = kind == datakind::float32 ? tpersistentdata(static_cast<float>(d)) : tpersistentdata(d);
        return true;
    }
    case datakind::nodeid: {
        tnodeid n(text);
        if (!n.isset()) return false;
        *this = tpersistentdata(n);
        return true;
    }
    case datakind::stripeid: {
        tstripeid n(text);
        if (!n.isset()) return false;
        *this = tpersistentdata(n);
        return true;
    }
    case datakind::datacenterid: {
        tdatacenter n(text);
        if (!n.isset()) return false;
        *this = tpersistentdata(n);
        return true;
    }
    default:
        debug::assert_check(debug::current(), false, "false", "tpersistentinfo", __LINE__);
        return false;
    }
}

bool tpersistentdata::parse(const ustring& text) {
    ustring t = trim_spaces(text);
    std::string s = t.c_str();
    if (s.empty() || s.back() != ')') return false;
    for (uint8_t k = 1; k <= datakind::last; ++k) {
        std::string prefix = kindname(k).c_str();
        if (s.size() < prefix.size() + 1 || s.compare(0, prefix.size(), prefix) != 0) continue;
        std::string inner = s.substr(prefix.size(), s.size() - prefix.size() - 1);
        ustring v = trim_spaces(ustring(inner.c_str(), static_cast<int>(inner.size())));
        tpersistentdata d;
        if (!d.parse_value(k, v)) return false;
        *this = d;
        return true;
    }
    return false;
}

// ---- packed form

size_t tpersistentdata::packto(uint8_t* out) const {
    uint32_t n = length();
    wr32(out, n);
    out[4] = type_;
    if (n > 0) value_->getslice(0, n, out + head_size);
    return head_size + n;
}

fileref tpersistentdata::pack() const {
    fileref f;
    f.newmem(static_cast<uint32_t>(packedlength()));
    packto(f->getbuf());
    return f;
}

size_t tpersistentdata::unpack(const uint8_t* p, size_t n) {
    if (p == nullptr || n < head_size) return 0;
    uint64_t len = rd32(p);
    if (len + head_size > n) return 0;
    type_ = p[4];
    value_ = memcopy(p + head_size, static_cast<uint32_t>(len));
    return static_cast<size_t>(len + head_size);
}

size_t tpersistentdata::unpack(const fileref& buf, uint64_t offset) {
    if (buf.isnull() || !buf.contiguous()) return 0;
    uint64_t size = buf.size();
    if (offset > size) return 0;
    return unpack(buf->getconstbuf() + offset, static_cast<size_t>(size - offset));
}

size_t tpersistentdata::unpack_stream(const fileref& data) {
    if (data.isnull() || !data.contiguous() || data.size() < head_size) {
        debug::error(debug::current(), "tpersistentdata::unpack_stream data of %u bytes is not one packed datum", data.size());
        return 0;
    }
    return unpack(data, 0);
}

// ---- record form

int32_t tpersistentdata::compare_record(const uint8_t* rec, size_t avail) const {
    uint64_t l = avail >= head_size ? rd32(rec) : 0;
    uint64_t s = length();
    uint64_t there = avail >= head_size ? avail - head_size : 0;
    uint64_t n = s < l ? s : l;
    if (n > there) n = there;
    if (n > 0) {
        std::vector<uint8_t> own(static_cast<size_t>(n));
        value_->getslice(0, static_cast<uint32_t>(n), own.data());
        int c = std::memcmp(own.data(), rec + head_size, static_cast<size_t>(n));
        if (c != 0) return c;
    }
    if (s == l) return 0;
    return s < l ? -1 : 1;
}

uint64_t tpersistentdata::write_record(uint8_t* buf, size_t room) const {
    if (packedlength() > room) return 0;
    return packto(buf);
}

uint16_t tpersistentdata::stamp_sequence(int64_t t) {
    std::lock_guard<std::mutex> g(stamp_lock);
    if (t == stamp_last) return stamp_counter++;
    stamp_last = t;
    stamp_counter = 1;
    return 0;
}

// ---- pairs and lists

size_t tpersistentpair::packto(uint8_t* out) const {
    size_t n = key.packto(out);
    return n + value.packto(out + n);
}

fileref tpersistentpair::pack() const {
    fileref f;
    f.newmem(static_cast<uint32_t>(packedlength()));
    packto(f->getbuf());
    return f;
}

size_t tpersistentpair::unpack(const uint8_t* p, size_t n) {
    tpersistentkey k;
    size_t a = k.unpack(p, n);
    if (a == 0) return 0;
    tpersistentvalue v;
    size_t b = v.unpack(p + a, n - a);
    if (b == 0) return 0;
    key = k;
    value = v;
    return a + b;
}

ustring tpersistentpair::image() const {
    return ustring::format("key=%s value=%s", key.typedimage().c_str(), value.typedimage().c_str());
}

namespace {

template <class T>
fileref pack_list(const std::vector<T>& v) {
    uint64_t total = 4;
    for (const T& e : v) total += e.packedlength();
    if (total > UINT32_MAX) {
        debug::error(debug::current(), "pack_list list of %llu bytes is too large", static_cast<unsigned long long>(total));
        return fileref();
    }
    fileref f;
    f.newmem(static_cast<uint32_t>(total));
    uint8_t* p = f->getbuf();
    wr32(p, static_cast<uint32_t>(v.size()));
    size_t at = 4;
    for (const T& e : v) at += e.packto(p + at);
    return f;
}

template <class T>
bool unpack_list(const fileref& data, std::vector<T>& out) {
    out.clear();
    if (data.isnull() || !data.contiguous() || data.size() < 4) return false;
    const uint8_t* p = data->getconstbuf();
    size_t n = data.size();
    uint64_t count = rd32(p);
    // Each item takes at least five bytes: a count larger than the data can hold is refused
    // before anything is reserved.
    if (count > (n - 4) / tpersistentdata::head_size) return false;
    std::vector<T> items;
    items.reserve(static_cast<size_t>(count));
    size_t at = 4;
    for (uint64_t i = 0; i < count; ++i) {
        T e;
        size_t used = e.unpack(p + at, n - at);
        if (used == 0) return false;
        at += used;
        items.push_back(e);
    }
    out.swap(items);
    return true;
}

}  // namespace

fileref pack_keylist(const std::vector<tpersistentkey>& v) { return pack_list(v); }
fileref pack_valuelist(const std::vector<tpersistentvalue>& v) { return pack_list(v); }
fileref pack_pairlist(const std::vector<tpersistentpair>& v) { return pack_list(v); }
bool unpack_keylist(const fileref& data, std::vector<tpersistentkey>& out) { return unpack_list(data, out); }
bool unpack_valuelist(const fileref& data, std::vector<tpersistentvalue>& out) { return unpack_list(data, out); }
bool unpack_pairlist(const fileref& data, std::vector<tpersistentpair>& out) { return unpack_list(data, out); }
