// Classification, comparison and hashing of ustring.
//
// Plain text (kind 0) compares byte-wise. Multi-byte UTF-8 (kind 1) compares through its UTF-16
// form so that case folding and order apply to whole characters. Text that is not UTF-8 (kind 2)
// compares byte-wise unless xflag[18] 0x10000 forces the UTF-16 path, which it cannot take: that
// is reported (unless xflag[18] 0x8000) and answered with false.
#include <cstring>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "strings/asciifold.h"
#include "strings/ustring.h"
#include "strings/utfhelp.h"
#include "strings/wchar_wrappers.h"

namespace {

constexpr uint32_t force_utf16 = 0x10000;  // xflag[18]
constexpr uint32_t quiet_force = 0x8000;   // xflag[18]
constexpr uint32_t no_classify = 0x400;    // xflag[21]

bool forced() { return (xflag[18] & force_utf16) != 0; }

void report_unhandled(const char* file, int line) {
    debug::assert_check(debug::current(), (xflag[18] & quiet_force) != 0,
                        "(xflag[18] & 32768) != 0", file, line);
}

// Byte tables of the C run-time's lower-case conversion in the "C" locale; bytes above 0x7F
// stay as they are.
struct lower_table {
    unsigned char t[256];
    constexpr lower_table() : t() {
        for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    }
};
constexpr lower_table lower{};

// A text being compared: its bytes (zero bytes inside count like any other) and its kind.
struct text {
    const unsigned char* p;
    int32_t n;
};

text of(const ustring& s) { return {s.data(), s.bytelength()}; }

// Kind from the check flags of a text.
int kind_of_flags(uint32_t f) {
    if (f & utfhelp::flags_utf8) return 1;
    if (f & utfhelp::flags_not_utf8) return 2;
    return 0;
}

// Byte-wise order of a against b.
template <bool Fold>
int bytecmp(text a, text b) {
    if (a.n == 0) return b.n == 0 ? 0 : -1;
    if (b.n == 0) return 1;
    if (a.p == b.p) return 0;
    int32_t n = a.n < b.n ? a.n : b.n;
    for (int32_t i = 0; i < n; ++i) {
        int ca = Fold ? lower.t[a.p[i]] : a.p[i];
        int cb = Fold ? lower.t[b.p[i]] : b.p[i];
        if (ca != cb) return ca - cb;
    }
    return a.n == b.n ? 0 : (a.n < b.n ? -1 : 1);
}

// Byte equality: equal lengths first, so texts of different length never touch their bytes.
template <bool Fold>
bool byteeq(text a, text b) {
    if (a.n != b.n) return false;
    if (a.p == b.p || a.n == 0) return true;
    if (!Fold) return std::memcmp(a.p, b.p, static_cast<size_t>(a.n)) == 0;
    return asciifold::equal_folded(a.p, b.p, static_cast<size_t>(a.n));
}

// Order of the UTF-16 forms of the texts up to their first zero bytes (kind 1 text is valid
// UTF-8, so the conversion cannot fail); compared without converting, so nothing is allocated.
template <bool Fold>
int widecmp(text a, text b) {
    const char* pa = reinterpret_cast<const char*>(a.p);
    const char* pb = reinterpret_cast<const char*>(b.p);
    size_t na = strnlen(pa, static_cast<size_t>(a.n));
    size_t nb = strnlen(pb, static_cast<size_t>(b.n));
    return Fold ? wchar16::utf8_compare_nocase(pa, na, pb, nb) : wchar16::utf8_compare(pa, na, pb, nb);
}

template <bool Fold>
bool equal_by_kind(text a, int k1, text b, int k2) {
    if (k1 != k2) return false;
    if (k1 == 0 || (k1 == 2 && !forced())) return byteeq<Fold>(a, b);
    if (k1 == 1) return widecmp<Fold>(a, b) == 0;
    report_unhandled(__FILE__, __LINE__);
    return false;
}

template <bool Fold>
bool less_by_kind(text a, int k1, text b, int k2) {
    if (k1 == k2) {
        if (k1 == 1) return widecmp<Fold>(a, b) < 0;
        if (k1 == 2 && forced()) {
            report_unhandled(__FILE__, __LINE__);
            return false;
        }
    } else if (forced()) {
        report_unhandled(__FILE__, __LINE__);
        return false;
    }
    return bytecmp<Fold>(a, b) < 0;
}

inline int32_t sb(const unsigned char* p, int32_t i) { return static_cast<signed char>(p[i]); }

}  // namespace

int ustring::utfkind() const {
    if ((xflag[21] & no_classify) != 0 || body_ == nullptr || body_->len == 0) return 0;
    uint32_t f = body_->utfflags.load(std::memory_order_relaxed);
    if ((f & utfhelp::flags_check_performed_mask) == 0) {
        f = utfhelp::check_flags(body_->str, body_->len);
        body_->utfflags.store(f, std::memory_order_relaxed);
        QV_ASSERT((f & utfhelp::flags_check_performed_mask) != 0);
    }
    return kind_of_flags(f);
}

int ustring::strcmp(const ustring& o) const { return bytecmp<false>(of(*this), of(o)); }

int ustring::stricmp(const ustring& o) const { return bytecmp<true>(of(*this), of(o)); }

bool ustring::operator==(const ustring& o) const {
    return equal_by_kind<false>(of(*this), utfkind(), of(o), o.utfkind());
}

bool ustring::operator==(const char* s) const {
    // The same rule as against a ustring holding s, without making one.
    if (s == nullptr) s = "";
    size_t n = std::strlen(s);
    if (n > static_cast<size_t>(stringbase::max_length)) return false;
    text t{reinterpret_cast<const unsigned char*>(s), static_cast<int32_t>(n)};
    int k = (xflag[21] & no_classify) != 0 || n == 0 ? 0 : kind_of_flags(utfhelp::check_flags(s, t.n));
    return equal_by_kind<false>(of(*this), utfkind(), t, k);
}

bool ustring::equal_nocase(const ustring& o) const {
    return equal_by_kind<true>(of(*this), utfkind(), of(o), o.utfkind());
}

bool ustring::operator<(const ustring& o) const {
    return less_by_kind<false>(of(*this), utfkind(), of(o), o.utfkind());
}

bool ustring::less_nocase(const ustring& o) const {
    return less_by_kind<true>(of(*this), utfkind(), of(o), o.utfkind());
}

uint32_t ustring::hash() const {
    // Signed bytes, wrapping 32-bit arithmetic (done unsigned); b[n] is the terminating zero.
    int32_t n = bytelength();
    const unsigned char* b = data();
    uint32_t h;
    if (n <= 5) {
        int32_t j = n >= 2 ? n - 1 : 0;
        h = static_cast<uint32_t>(sb(b, j)) + 13u * static_cast<uint32_t>(sb(b, 0)) +
            111u * static_cast<uint32_t>(n);
    } else if (n <= 16) {
        h = static_cast<uint32_t>(sb(b, 0) + 2 * sb(b, 1) + 4 * sb(b, 2) + 8 * sb(b, 3) +
                                  16 * sb(b, 4) + 32 * sb(b, 5) + 64 * sb(b, n - 5) +
                                  128 * sb(b, n - 1)) +
            111u * static_cast<uint32_t>(n);
    } else {
        auto w = [&](int32_t p, int32_t step) {
            return static_cast<uint32_t>(32 * sb(b, p) + 16 * sb(b, p + step) + 8 * sb(b, p + 2 * step) +
                                         4 * sb(b, p + 3 * step) + 2 * sb(b, p + 4 * step) +
                                         sb(b, p + 5 * step));
        };
        h = static_cast<uint32_t>(n);
        h = 64u * h + w(n, -1) + 13u * w(0, 1);
        h = 64u * h + w(n - 6, -1) + 13u * w(6, 1);
    }
    return h;
}
