#include "strings/ufmt.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "strings/utfhelp.h"

namespace ufmt {
namespace {

// What one conversion consumes, after the dialect is resolved.
enum class arg_kind : unsigned char {
    percent,      // "%%": nothing
    integer,      // int / long long / size_t / intmax_t / ptrdiff_t, by clen
    floating,     // double
    pointer,      // void*
    narrow_str,   // const char*
    wide_str,     // const char16_t*
    narrow_char,  // int
    wide_char,    // int holding one UTF-16 unit
    count,        // %n: a pointer, never written through
};

// Length prefixes of the dialect.
enum class len_mod : unsigned char { none, hh, h, l, ll, big_l, i64, i32, size, j, t, w };

// A width or precision: '*' or a run of digits (possibly empty).
struct field {
    bool star = false;
    const char* digits = nullptr;
    int n = 0;

    const char* parse(const char* q) {
        if (*q == '*') {
            star = true;
            return q + 1;
        }
        digits = q;
        while (*q >= '0' && *q <= '9') ++q;
        n = static_cast<int>(q - digits);
        return q;
    }
};

// One parsed conversion (from the percent sign to the conversion letter).
struct conv {
    const char* end = nullptr;  // one past the conversion character
    const char* flags = nullptr;
    int nflags = 0;
    field width;
    bool has_prec = false;
    field prec;
    const char* len_at = nullptr;  // where the length prefix starts (after the precision)
    len_mod len = len_mod::none;
    char c = 0;       // the conversion character as the C library must see it
    const char* clen = "";  // the C library's length prefix
    arg_kind kind = arg_kind::percent;
};

len_mod parse_length(const char*& q) {
    switch (*q) {
    case 'h':
        if (q[1] == 'h') { q += 2; return len_mod::hh; }
        ++q;
        return len_mod::h;
    case 'l':
        if (q[1] == 'l') { q += 2; return len_mod::ll; }
        ++q;
        return len_mod::l;
    case 'q': ++q; return len_mod::ll;
    case 'L': ++q; return len_mod::big_l;
    case 'j': ++q; return len_mod::j;
    case 't': ++q; return len_mod::t;
    case 'z':
    case 'Z': ++q; return len_mod::size;
    case 'w': ++q; return len_mod::w;
    case 'I':
        if (q[1] == '6' && q[2] == '4') { q += 3; return len_mod::i64; }
        if (q[1] == '3' && q[2] == '2') { q += 3; return len_mod::i32; }
        ++q;
        return len_mod::size;
    default: return len_mod::none;
    }
}

// Text and character conversions: which side (narrow or UTF-16) the argument is on. In a narrow
// format the lower-case letter is narrow and the upper-case one wide; a wide format swaps them;
// 'h' always means narrow, 'l' and 'w' always wide.
bool takes_wide(char c, len_mod len, format_mode mode) {
    if (len == len_mod::h || len == len_mod::hh) return false;
    if (len == len_mod::l || len == len_mod::w) return true;
    bool upper = c == 'S' || c == 'C';
    return (mode == format_mode::wide) != upper;
}

// Parses the conversion at p (p[0] == '%'). False when it is not one the dialect knows; the
// caller then writes the '%' as text and goes on after it.
bool parse(const char* p, conv& cv, format_mode mode) {
    const char* q = p + 1;
    if (*q == '%') {
        cv.kind = arg_kind::percent;
        cv.end = q + 1;
        return true;
    }
    cv.flags = q;
    while (*q == '-' || *q == '+' || *q == ' ' || *q == '#' || *q == '0') ++q;
    cv.nflags = static_cast<int>(q - cv.flags);
    q = cv.width.parse(q);
    if (*q == '.') {
        cv.has_prec = true;
        q = cv.prec.parse(q + 1);
    }
    cv.len_at = q;
    cv.len = parse_length(q);
    char c = *q;
    if (c == 0) return false;
    cv.end = q + 1;
    cv.c = c;
    cv.clen = "";
    switch (c) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
        cv.kind = arg_kind::integer;
        switch (cv.len) {
        case len_mod::hh: cv.clen = "hh"; break;
        case len_mod::h: cv.clen = "h"; break;
        case len_mod::ll: case len_mod::big_l: case len_mod::i64: cv.clen = "ll"; break;
        case len_mod::size: cv.clen = "z"; break;
        case len_mod::j: cv.clen = "j"; break;
        case len_mod::t: cv.clen = "t"; break;
        default: break;  // none, l, I32, w: 32 bits
        }
        return true;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        cv.kind = arg_kind::floating;
        return true;
    case 'p':
        cv.kind = arg_kind::pointer;
        return true;
    case 'n':
        cv.kind = arg_kind::count;
        return true;
    case 's': case 'S':
        cv.kind = takes_wide(c, cv.len, mode) ? arg_kind::wide_str : arg_kind::narrow_str;
        cv.c = 's';
        return true;
    case 'c': case 'C':
        cv.kind = takes_wide(c, cv.len, mode) ? arg_kind::wide_char : arg_kind::narrow_char;
        cv.c = 'c';
        return true;
    default:
        return false;
    }
}

// A bounded writer with vsnprintf's result: len counts the whole text, at most cap - 1 bytes are
// stored, and finish() writes the zero byte.
class sink {
public:
    sink(char* buf, size_t cap) : buf_(buf), cap_(cap) {}
    void put(const char* s, size_t n) {
        if (len_ + 1 < cap_) {
            size_t k = cap_ - 1 - len_;
            std::memcpy(buf_ + len_, s, n < k ? n : k);
        }
        len_ += n;
    }
    void put(char c) { put(&c, 1); }
    template <typename T>
    void print(const char* spec, T value) {
        char* dst = len_ < cap_ ? buf_ + len_ : nullptr;
        size_t room = len_ < cap_ ? cap_ - len_ : 0;
        int n = std::snprintf(dst, room, spec, value);
        if (n > 0) len_ += static_cast<size_t>(n);
    }
    int finish() {
        if (cap_ > 0) buf_[len_ < cap_ ? len_ : cap_ - 1] = 0;
        return len_ > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(len_);
    }

private:
    char* buf_;
    size_t cap_;
    size_t len_ = 0;
};

// Appends to a fixed buffer; remembers when it ran out of room.
struct fixed_out {
    char* p;
    size_t cap;
    size_t n = 0;
    bool full = false;
    void put(const char* s, size_t k) {
        if (n + k >= cap) {
            full = true;
            return;
        }
        std::memcpy(p + n, s, k);
        n += k;
    }
    void put(char c) { put(&c, 1); }
    void put(const char* s) { put(s, std::strlen(s)); }
};

// Writes the C-library form of a conversion: flags, width, precision, length, conversion.
// A star stays a star in the translated format; the walker passes explicit numbers instead.
template <typename Out>
void write_spec(Out& o, const conv& cv, const char* width, const char* prec, bool left = false) {
    o.put('%');
    if (left) o.put('-');
    o.put(cv.flags, static_cast<size_t>(cv.nflags));
    if (width != nullptr) o.put(width);
    if (prec != nullptr) {
        o.put('.');
        o.put(prec);
    }
    o.put(cv.clen);
    o.put(cv.c);
}

// Translates fmt into out (cap bytes). Returns false when the format takes UTF-16 arguments or
// %n, or the translation does not fit.
bool translate_into(const char* fmt, char* out, size_t cap, format_mode mode) {
    if (cap == 0) return false;
    char* o = out;
    char* const last = out + cap - 1;  // room for the zero byte
    const char* p = fmt;
    while (*p != 0) {
        if (*p != '%') {
            if (o == last) return false;
            *o++ = *p++;
            continue;
        }
        conv cv;
        bool known = parse(p, cv, mode);
        if (!known || cv.kind == arg_kind::percent) {  // "%%", or a '%' that is text
            if (last - o < 2) return false;
            *o++ = '%';
            *o++ = '%';
            p = known ? cv.end : p + 1;
            continue;
        }
        if (cv.kind == arg_kind::wide_str || cv.kind == arg_kind::wide_char || cv.kind == arg_kind::count)
            return false;  // the walker converts UTF-16 and consumes %n's pointer without storing
        // '%', flags, width and precision as written; then the C library's length and conversion.
        size_t head = static_cast<size_t>(cv.len_at - p);
        if (static_cast<size_t>(last - o) < head + 3) return false;
        std::memcpy(o, p, head);
        o += head;
        for (const char* l = cv.clen; *l != 0; ++l) *o++ = *l;
        *o++ = cv.c;
        p = cv.end;
    }
    *o = 0;
    return true;
}

// The decimal text of a non-negative v (a width or precision) into out (16 bytes); "-1" for
// a negative one, as "%ld" would write it (such a number is never used).
void decimal_text(char (&out)[16], long v) {
    if (v < 0) {
        std::memcpy(out, "-1", 3);
        return;
    }
    char rev[16];
    int n = 0;
    do {
        rev[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 15);
    for (int i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
    out[n] = 0;
}

int read_number(const char* s, int n) {
    long v = 0;
    for (int i = 0; i < n && v < INT_MAX / 10; ++i) v = v * 10 + (s[i] - '0');
    return static_cast<int>(v);
}

// UTF-16 text (at most maxunits units, never splitting a surrogate pair) as UTF-8.
class utf8_of {
public:
    utf8_of(const char16_t* w, long maxunits) {
        size_t units = 0;
        while (w[units] != 0 && (maxunits < 0 || units < static_cast<size_t>(maxunits))) ++units;
        if (maxunits >= 0 && units == static_cast<size_t>(maxunits) && units > 0 &&
            w[units - 1] >= 0xD800 && w[units - 1] <= 0xDBFF && w[units] >= 0xDC00 && w[units] <= 0xDFFF)
            --units;
        bool bad = false;
        size_t need = utfhelp::utf16_to_utf8(w, units, local_, sizeof local_ - 1, bad);
        if (need >= sizeof local_) {
            heap_.reset(new char[need + 1]);
            text_ = heap_.get();
            utfhelp::utf16_to_utf8(w, units, heap_.get(), need, bad);
        }
        text_[need] = 0;
    }
    const char* c_str() const { return text_; }

private:
    char local_[512];
    std::unique_ptr<char[]> heap_;
    char* text_ = local_;
};

// The conversion-by-conversion formatter, for formats with UTF-16 arguments (or too long to
// translate on the stack).
int walk(char* buf, size_t cap, const char* fmt, va_list ap, format_mode mode) {
    sink out(buf, cap);
    const char* p = fmt;
    while (*p != 0) {
        const char* pct = std::strchr(p, '%');
        if (pct == nullptr) {
            out.put(p, std::strlen(p));
            break;
        }
        out.put(p, static_cast<size_t>(pct - p));
        conv cv;
        if (!parse(pct, cv, mode)) {
            out.put('%');
            p = pct + 1;
            continue;
        }
        p = cv.end;
        if (cv.kind == arg_kind::percent) {
            out.put('%');
            continue;
        }
        // Width and precision as explicit numbers; a negative star width means left adjustment,
        // a negative star precision means none.
        long width = -1;
        long prec = -1;
        bool left = false;
        if (cv.width.star) {
            width = va_arg(ap, int);
            if (width < 0) {
                left = true;
                width = width == INT_MIN ? INT_MAX : -width;
            }
        } else if (cv.width.n > 0) {
            width = read_number(cv.width.digits, cv.width.n);
        }
        if (cv.has_prec) {
            prec = cv.prec.star ? va_arg(ap, int) : read_number(cv.prec.digits, cv.prec.n);
            if (prec < 0) prec = -1;
        }
        bool text = cv.kind == arg_kind::wide_str || cv.kind == arg_kind::wide_char;
        // Plain text conversions ("%s", "%ws", "%c" with no flags, width or precision) copy
        // their text straight out; the C library is asked only when there is layout to do.
        const bool plain = width < 0 && prec < 0 && cv.nflags == 0;
        if (plain && (cv.kind == arg_kind::wide_str || cv.kind == arg_kind::narrow_str)) {
            if (cv.kind == arg_kind::narrow_str) {
                const char* s = va_arg(ap, const char*);
                if (s == nullptr) s = "(null)";
                out.put(s, std::strlen(s));
            } else {
                const char16_t* w = va_arg(ap, const char16_t*);
                if (w == nullptr) {
                    out.put("(null)", 6);
                } else {
                    utf8_of u(w, -1);
                    out.put(u.c_str(), std::strlen(u.c_str()));
                }
            }
            continue;
        }
        char spec[64];
        fixed_out o{spec, sizeof spec};
        char wtxt[16];
        char ptxt[16];
        decimal_text(wtxt, width);
        decimal_text(ptxt, prec);
        conv sc = cv;
        if (sc.nflags > 8) sc.nflags = 8;  // repeated flags say nothing more
        if (text) {
            sc.clen = "";
            sc.c = 's';
        }
        write_spec(o, sc, width >= 0 ? wtxt : nullptr, prec >= 0 && !text ? ptxt : nullptr, left);
        spec[o.n] = 0;
        switch (cv.kind) {
        case arg_kind::integer:
            if (std::strcmp(cv.clen, "ll") == 0) out.print(spec, va_arg(ap, long long));
            else if (std::strcmp(cv.clen, "z") == 0) out.print(spec, va_arg(ap, size_t));
            else if (std::strcmp(cv.clen, "j") == 0) out.print(spec, va_arg(ap, intmax_t));
            else if (std::strcmp(cv.clen, "t") == 0) out.print(spec, va_arg(ap, ptrdiff_t));
            else out.print(spec, va_arg(ap, int));
            break;
        case arg_kind::floating: out.print(spec, va_arg(ap, double)); break;
        case arg_kind::pointer: out.print(spec, va_arg(ap, void*)); break;
        case arg_kind::narrow_str: out.print(spec, va_arg(ap, const char*)); break;
        case arg_kind::narrow_char: out.print(spec, va_arg(ap, int)); break;
        case arg_kind::count: (void)va_arg(ap, void*); break;
        case arg_kind::wide_str: {
            const char16_t* w = va_arg(ap, const char16_t*);
            if (w == nullptr) {
                out.print(spec, "(null)");
            } else {
                utf8_of u(w, prec);
                out.print(spec, u.c_str());
            }
            break;
        }
        case arg_kind::wide_char: {
            char16_t unit[2] = {static_cast<char16_t>(va_arg(ap, int)), 0};
            if (unit[0] == 0) {
                out.put('\0');
            } else {
                utf8_of u(unit, -1);
                out.print(spec, u.c_str());
            }
            break;
        }
        case arg_kind::percent: break;
        }
    }
    return out.finish();
}

}  // namespace

bool translate(const char* fmt, std::string& out, format_mode mode) {
    size_t cap = 2 * std::strlen(fmt) + 16;  // each conversion grows by at most a few bytes
    std::unique_ptr<char[]> buf(new char[cap]);
    if (!translate_into(fmt, buf.get(), cap, mode)) return false;
    out.assign(buf.get());
    return true;
}

namespace {

// The last translations of each thread, keyed by the format's address and mode and checked
// against a copy of the format's text, so a buffer that now holds another format never hits a
// stale entry. Formats are nearly always literals, so the same few addresses come back.
struct cached_format {
    const char* key = nullptr;
    format_mode mode = format_mode::narrow;
    bool walk = false;     // the format needs the walker
    char text[96];         // the format as it was
    char translated[160];  // its C-library form
};
constexpr unsigned cache_slots = 16;
thread_local cached_format cache[cache_slots];

// The C-library form of fmt (in cache or in scratch), or null when the walker must run.
const char* translation(const char* fmt, format_mode mode, char (&scratch)[1024]) {
    cached_format& e = cache[(reinterpret_cast<uintptr_t>(fmt) >> 3) % cache_slots];
    if (e.key == fmt && e.mode == mode && std::strcmp(e.text, fmt) == 0) return e.walk ? nullptr : e.translated;
    bool ok = translate_into(fmt, scratch, sizeof scratch, mode);
    size_t n = std::strlen(fmt);
    if (n < sizeof e.text && (!ok || std::strlen(scratch) < sizeof e.translated)) {
        e.key = fmt;
        e.mode = mode;
        e.walk = !ok;
        std::memcpy(e.text, fmt, n + 1);
        if (ok) std::strcpy(e.translated, scratch);
    }
    return ok ? scratch : nullptr;
}

}  // namespace

int vformat(char* buf, size_t cap, const char* fmt, va_list ap, format_mode mode) {
    if (fmt == nullptr) {
        if (cap > 0) buf[0] = 0;
        return -1;
    }
    char scratch[1024];
    if (const char* translated = translation(fmt, mode, scratch)) {
        int n = std::vsnprintf(buf, cap, translated, ap);
        if (n < 0 && cap > 0) buf[0] = 0;
        return n;
    }
    return walk(buf, cap, fmt, ap, mode);
}

int format(char* buf, size_t cap, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vformat(buf, cap, fmt, ap);
    va_end(ap);
    return n;
}

}  // namespace ufmt
