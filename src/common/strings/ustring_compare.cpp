// Classification, comparison and hashing of ustring.
//
// Plain text (kind 0) compares byte-wise. Multi-byte UTF-8 (kind 1) compares through its UTF-16
// form so that case folding and order apply to whole characters. Text that is not UTF-8 (kind 2)
// compares byte-wise unless xflag[18] 0x10000 forces the UTF-16 path, which it cannot take: that
// is reported (unless xflag[18] 0x8000) and answered with false.
#include <cstring>

#include "diag/debug.h"
#include "diag/xflag.h"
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

// Byte-wise order of a against b (lengths from the bodies, zero bytes compared like any other).
template <bool Fold>
int bytecmp(const ustring& a, const ustring& b) {
    int32_t la = a.bytelength();
    int32_t lb = b.bytelength();
    if (la == 0) return lb == 0 ? 0 : -1;
    if (lb == 0) return 1;
    const unsigned char* pa = a.data();
    const unsigned char* pb = b.data();
    if (pa == pb) return 0;
    int32_t n = la < lb ? la : lb;
    for (int32_t i = 0; i < n; ++i) {
        int ca = Fold ? lower.t[pa[i]] : pa[i];
        int cb = Fold ? lower.t[pb[i]] : pb[i];
        if (ca != cb) return ca - cb;
    }
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

// Byte equality: equal lengths first, so texts of different length never touch their bytes.
template <bool Fold>
bool byteeq(const ustring& a, const ustring& b) {
    int32_t n = a.bytelength();
    if (n != b.bytelength()) return false;
    const unsigned char* pa = a.data();
    const unsigned char* pb = b.data();
    if (pa == pb || n == 0) return true;
    if (!Fold) return std::memcmp(pa, pb, static_cast<size_t>(n)) == 0;
    for (int32_t i = 0; i < n; ++i)
        if (lower.t[pa[i]] != lower.t[pb[i]]) return false;
    return true;
}

// Order of the UTF-16 forms of the texts up to their first zero bytes (kind 1 text is valid
// UTF-8, so the conversion cannot fail); compared without converting, so nothing is allocated.
template <bool Fold>
int widecmp(const ustring& a, const ustring& b) {
    size_t na = strnlen(a.c_str(), static_cast<size_t>(a.bytelength()));
    size_t nb = strnlen(b.c_str(), static_cast<size_t>(b.bytelength()));
    return Fold ? wchar16::utf8_compare_nocase(a.c_str(), na, b.c_str(), nb)
                : wchar16::utf8_compare(a.c_str(), na, b.c_str(), nb);
}

template <bool Fold>
bool equal_by_kind(const ustring& a, const ustring& b) {
    int k1 = a.utfkind();
    if (k1 != b.utfkind()) return false;
    if (k1 == 0 || (k1 == 2 && !forced())) return byteeq<Fold>(a, b);
    if (k1 == 1) return widecmp<Fold>(a, b) == 0;
    report_unhandled(__FILE__, __LINE__);
    return false;
}

template <bool Fold>
bool less_by_kind(const ustring& a, const ustring& b) {
    int k1 = a.utfkind();
    int k2 = b.utfkind();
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
    if (f & utfhelp::flags_utf8) return 1;
    if (f & utfhelp::flags_not_utf8) return 2;
    return 0;
}

int ustring::strcmp(const ustring& o) const { return bytecmp<false>(*this, o); }

int ustring::stricmp(const ustring& o) const { return bytecmp<true>(*this, o); }

bool ustring::operator==(const ustring& o) const { return equal_by_kind<false>(*this, o); }

bool ustring::equal_nocase(const ustring& o) const { return equal_by_kind<true>(*this, o); }

bool ustring::operator<(const ustring& o) const { return less_by_kind<false>(*this, o); }

bool ustring::less_nocase(const ustring& o) const { return less_by_kind<true>(*this, o); }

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
