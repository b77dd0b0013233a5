#include "strings/wchar_wrappers.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <wctype.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "strings/ustring.h"
#include "strings/utfhelp.h"
#include "strings/uwstring.h"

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

// ---- UTF-8 wrappers of the wide-character file functions ----

namespace {

std::string default_name(const uwstring& name) {
    ustring u = name.to_ustring(65001);
    return std::string(u.c_str(), static_cast<size_t>(u.bytelength()));
}

std::atomic<wchar16::name_mapper> mapper{&default_name};

// The name a system call receives, through the UTF-16 form; false (errno set) when the name could
// not be converted.
bool system_name(const ustring& name, std::string& out) {
    uwstring w = name.to_wide();
    if (w.empty() && name.c_str()[0] != 0) {
        errno = ENOMEM;
        return false;
    }
    out = mapper.load(std::memory_order_acquire)(w);
    return true;
}

// Runs call(name) on the converted name, or returns -1 when it could not be converted.
template <typename Call>
int with_name(const ustring& name, Call call) {
    std::string n;
    if (!system_name(name, n)) return -1;
    return call(n.c_str());
}

}  // namespace

namespace wchar16 {

name_mapper set_name_mapper(name_mapper m) {
    return mapper.exchange(m ? m : &default_name, std::memory_order_acq_rel);
}

}  // namespace wchar16

int uchdir(const ustring& dir) {
    return with_name(dir, [](const char* n) { return ::chdir(n); });
}

int umkdir(const ustring& dir) {
    return with_name(dir, [](const char* n) { return ::mkdir(n, 0777); });
}

int urmdir(const ustring& dir) {
    return with_name(dir, [](const char* n) { return ::rmdir(n); });
}

int uunlink(const ustring& file) {
    return with_name(file, [](const char* n) { return ::unlink(n); });
}

int urename(const ustring& oldname, const ustring& newname) {
    std::string from, to;
    if (!system_name(oldname, from) || !system_name(newname, to)) return -1;
    int r = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (r == 0 || (errno != EINVAL && errno != ENOSYS)) return r;
    // File systems without the no-replace form: check, then rename.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

int uchmod(const ustring& file, int mode) {
    return with_name(file, [mode](const char* n) {
        struct stat st;
        if (::stat(n, &st) != 0) return -1;
        mode_t m = st.st_mode & 07777;
        m = (mode & 0x80) ? (m | S_IWUSR) : (m & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
        return ::chmod(n, m);
    });
}

int uaccess(const ustring& file, int mode) {
    if (mode & ~6) {
        errno = EINVAL;
        return -1;
    }
    return with_name(file, [mode](const char* n) { return ::access(n, mode); });
}

int uutime(const ustring& file, const utimbuf* times) {
    return with_name(file, [times](const char* n) { return ::utime(n, times); });
}

int uopen(const ustring& file, int flags, int mode) {
    // A descriptor of the library never leaks into a program it starts.
    flags |= O_CLOEXEC;
    return with_name(file, [flags, mode](const char* n) { return ::open(n, flags, mode); });
}

int uopen(const ustring& file, int flags) { return uopen(file, flags, 432); }

int ucreat(const ustring& file, int mode) { return uopen(file, O_CREAT | O_TRUNC | O_RDWR, mode); }

int ustat(const ustring& file, struct stat* st) {
    struct stat scratch;
    return with_name(file, [&](const char* n) { return ::stat(n, st ? st : &scratch); });
}

int ufputs(const ustring& text, std::FILE* f) {
    if (utfhelp::check_flags(text.c_str(), -1) != utfhelp::flags_not_utf8) return std::fputs(text.c_str(), f);
    return std::fputs(text.to_wide().to_ustring(65001).c_str(), f);
}

int uputs(const ustring& text) {
    int r = ufputs(text, stdout);
    if (r < 0) return r;
    return std::fputc('\n', stdout) == EOF ? EOF : r;
}

int uvfprintf(std::FILE* f, const char* fmt, std::va_list ap) {
    if (f != stdout && f != stderr) return -1;
    ustring text = ustring::sprintfva(fmt, ap);
    size_t n = static_cast<size_t>(text.bytelength());
    if (n != 0 && std::fwrite(text.c_str(), 1, n, f) != n) return -1;
    return static_cast<int>(n);
}
