#include "strings/wchar_wrappers.h"

#include <locale.h>
#include <wctype.h>

#include "strings/utfhelp.h"

namespace wchar16 {
namespace {

// The process locale may be "C", where the wide functions know only ASCII; case and classes of
// Windows text must not depend on it, so one C.UTF-8 locale object serves every call.
locale_t unicode_locale() {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

// Position of a code point in UTF-16 code-unit order: U+E000-U+FFFF sort after the supplementary
// planes there (their first unit, a surrogate, is below 0xE000).
inline uint32_t unit_order(uint32_t cp) { return cp >= 0xE000 && cp <= 0xFFFF ? cp + 0x200000 : cp; }

template <bool Fold>
int compare_units(const char16_t* a, size_t na, const char16_t* b, size_t nb) {
    size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i) {
        uint32_t x = a[i], y = b[i];
        if (x == y) continue;
        if (Fold) {
            x = to_lower(x);
            y = to_lower(y);
            if (x == y) continue;
        }
        return x < y ? -1 : 1;
    }
    return na == nb ? 0 : na < nb ? -1 : 1;
}

template <bool Fold>
int compare_utf8(const char* a, size_t na, const char* b, size_t nb) {
    const char* ea = a + na;
    const char* eb = b + nb;
    bool bad = false;
    while (a < ea && b < eb) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        uint32_t x, y;
        if ((ca | cb) < 0x80) {
            x = ca;
            y = cb;
            ++a;
            ++b;
        } else {
            x = utfhelp::decode_utf8_step(a, static_cast<size_t>(ea - a), bad);
            y = utfhelp::decode_utf8_step(b, static_cast<size_t>(eb - b), bad);
        }
        if (x == y) continue;
        if (Fold) {  // per UTF-16 unit: supplementary characters do not fold
            if (x < 0x10000) x = to_lower(x);
            if (y < 0x10000) y = to_lower(y);
            if (x == y) continue;
        }
        return unit_order(x) < unit_order(y) ? -1 : 1;
    }
    return a < ea ? 1 : b < eb ? -1 : 0;
}

}  // namespace

uint32_t to_lower(uint32_t cp) {
    if (cp < 0x80) return cp - 'A' < 26u ? cp + 32 : cp;
    locale_t loc = unicode_locale();
    return loc ? static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
}

uint32_t to_upper(uint32_t cp) {
    if (cp < 0x80) return cp - 'a' < 26u ? cp - 32 : cp;
    locale_t loc = unicode_locale();
    return loc ? static_cast<uint32_t>(towupper_l(static_cast<wint_t>(cp), loc)) : cp;
}

bool is_class(wclass c, uint32_t cp) {
    locale_t loc = unicode_locale();
    if (!loc) loc = LC_GLOBAL_LOCALE;
    wint_t w = static_cast<wint_t>(cp);
    switch (c) {
    case wclass::alpha: return iswalpha_l(w, loc);
    case wclass::digit: return iswdigit_l(w, loc);
    case wclass::alnum: return iswalnum_l(w, loc);
    case wclass::space: return iswspace_l(w, loc);
    case wclass::upper: return iswupper_l(w, loc);
    case wclass::lower: return iswlower_l(w, loc);
    case wclass::punct: return iswpunct_l(w, loc);
    case wclass::print: return iswprint_l(w, loc);
    case wclass::graph: return iswgraph_l(w, loc);
    case wclass::cntrl: return iswcntrl_l(w, loc);
    case wclass::xdigit: return iswxdigit_l(w, loc);
    case wclass::blank: return iswblank_l(w, loc);
    }
    return false;
}

size_t length(const char16_t* w) {
    size_t n = 0;
    if (w)
        while (w[n]) ++n;
    return n;
}

int compare(const char16_t* a, const char16_t* b) { return compare_units<false>(a, length(a), b, length(b)); }
int compare_nocase(const char16_t* a, const char16_t* b) {
    return compare_units<true>(a, length(a), b, length(b));
}
int compare(const char16_t* a, size_t na, const char16_t* b, size_t nb) {
    return compare_units<false>(a, na, b, nb);
}
int compare_nocase(const char16_t* a, size_t na, const char16_t* b, size_t nb) {
    return compare_units<true>(a, na, b, nb);
}
int utf8_compare(const char* a, size_t na, const char* b, size_t nb) {
    return compare_utf8<false>(a, na, b, nb);
}
int utf8_compare_nocase(const char* a, size_t na, const char* b, size_t nb) {
    return compare_utf8<true>(a, na, b, nb);
}

}  // namespace wchar16
