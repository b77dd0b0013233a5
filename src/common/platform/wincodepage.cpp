#include "platform/wincodepage.h"

#include <iconv.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "strings/utfhelp.h"

// iconv writes UTF-16 as bytes; "UTF-16LE" is char16_t's layout only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "UTF-16LE is the native char16_t layout");

namespace {

constexpr char utf16_charset[] = "UTF-16LE";

// Code pages whose iconv name is not "CP<id>", or whose character size or description the
// queries report. Any other identifier is tried as "CP<id>" and is single-byte.
struct cpdef {
    UINT cp;
    const char* charset;
    UINT maxchar;
    const char* description;
    BYTE lead[MAX_LEADBYTES];
};

constexpr cpdef cptable[] = {
    {37, "IBM037", 1, "IBM EBCDIC - U.S./Canada", {}},
    {437, nullptr, 1, "OEM - United States", {}},
    {500, "IBM500", 1, "IBM EBCDIC - International", {}},
    {708, "ASMO-708", 1, "Arabic - ASMO", {}},
    {850, nullptr, 1, "OEM - Multilingual Latin I", {}},
    {852, nullptr, 1, "OEM - Latin II", {}},
    {866, nullptr, 1, "OEM - Russian", {}},
    {874, nullptr, 1, "ANSI/OEM - Thai", {}},
    {932, nullptr, 2, "ANSI/OEM - Japanese Shift-JIS", {0x81, 0x9F, 0xE0, 0xFC}},
    {936, nullptr, 2, "ANSI/OEM - Simplified Chinese GBK", {0x81, 0xFE}},
    {949, nullptr, 2, "ANSI/OEM - Korean", {0x81, 0xFE}},
    {950, nullptr, 2, "ANSI/OEM - Traditional Chinese Big5", {0x81, 0xFE}},
    {1200, "UTF-16LE", 2, "Unicode UTF-16, little endian", {}},
    {1201, "UTF-16BE", 2, "Unicode UTF-16, big endian", {}},
    {1250, nullptr, 1, "ANSI - Central European", {}},
    {1251, nullptr, 1, "ANSI - Cyrillic", {}},
    {1252, nullptr, 1, "ANSI - Latin I", {}},
    {1253, nullptr, 1, "ANSI - Greek", {}},
    {1254, nullptr, 1, "ANSI - Turkish", {}},
    {1255, nullptr, 1, "ANSI - Hebrew", {}},
    {1256, nullptr, 1, "ANSI - Arabic", {}},
    {1257, nullptr, 1, "ANSI - Baltic", {}},
    {1258, nullptr, 1, "ANSI/OEM - Vietnamese", {}},
    {1361, nullptr, 2, "Korean - Johab", {0x84, 0xD3, 0xD8, 0xDE, 0xE0, 0xF9}},
    {10000, "MACINTOSH", 1, "MAC - Roman", {}},
    {12000, "UTF-32LE", 4, "Unicode UTF-32, little endian", {}},
    {12001, "UTF-32BE", 4, "Unicode UTF-32, big endian", {}},
    {20127, "ASCII", 1, "US-ASCII", {}},
    {20866, "KOI8-R", 1, "Russian - KOI8-R", {}},
    {21866, "KOI8-U", 1, "Ukrainian - KOI8-U", {}},
    {28591, "ISO-8859-1", 1, "ISO 8859-1 Latin I", {}},
    {28592, "ISO-8859-2", 1, "ISO 8859-2 Central Europe", {}},
    {28593, "ISO-8859-3", 1, "ISO 8859-3 Latin 3", {}},
    {28594, "ISO-8859-4", 1, "ISO 8859-4 Baltic", {}},
    {28595, "ISO-8859-5", 1, "ISO 8859-5 Cyrillic", {}},
    {28596, "ISO-8859-6", 1, "ISO 8859-6 Arabic", {}},
    {28597, "ISO-8859-7", 1, "ISO 8859-7 Greek", {}},
    {28598, "ISO-8859-8", 1, "ISO 8859-8 Hebrew", {}},
    {28599, "ISO-8859-9", 1, "ISO 8859-9 Turkish", {}},
    {28603, "ISO-8859-13", 1, "ISO 8859-13 Estonian", {}},
    {28605, "ISO-8859-15", 1, "ISO 8859-15 Latin 9", {}},
    {50220, "ISO-2022-JP", 5, "ISO 2022 Japanese", {}},
    {51932, "EUC-JP", 3, "EUC - Japanese", {}},
    {51949, "EUC-KR", 2, "EUC - Korean", {}},
    {54936, "GB18030", 4, "GB18030 Simplified Chinese", {}},
    {65000, "UTF-7", 5, "UTF-7", {}},
    {65001, "UTF-8", 4, "UTF-8", {}},
};

const cpdef* find_cp(UINT cp) {
    for (const auto& d : cptable)
        if (d.cp == cp) return &d;
    return nullptr;
}

void charset_of(UINT cp, char (&name)[32]) {
    const cpdef* d = find_cp(cp);
    if (d && d->charset) std::snprintf(name, sizeof name, "%s", d->charset);
    else std::snprintf(name, sizeof name, "CP%u", cp);
}

std::atomic<UINT> host_ansi{1252}, host_oem{437}, host_mac{10000};

// The calling thread's open converters. An iconv descriptor carries shift state and may not be
// used by two threads at once; one small cache per thread keeps conversions lock-free.
class converter_cache {
public:
    ~converter_cache() {
        for (auto& e : slots_)
            if (e.cd != invalid()) iconv_close(e.cd);
    }

    // The descriptor for cp in one direction, reset to its initial state; invalid() when iconv
    // does not know the code page.
    iconv_t get(UINT cp, bool to_wide) {
        for (auto& e : slots_)
            if (e.cd != invalid() && e.cp == cp && e.to_wide == to_wide) {
                iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
                return e.cd;
            }
        char name[32];
        charset_of(cp, name);
        iconv_t cd = to_wide ? iconv_open(utf16_charset, name) : iconv_open(name, utf16_charset);
        if (cd == invalid()) return cd;
        slot& s = slots_[next_];
        next_ = (next_ + 1) % n_slots;
        if (s.cd != invalid()) iconv_close(s.cd);
        s = {cp, to_wide, cd};
        return cd;
    }

    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

private:
    static constexpr int n_slots = 8;
    struct slot {
        UINT cp = 0;
        bool to_wide = false;
        iconv_t cd = invalid();
    };
    slot slots_[n_slots];
    int next_ = 0;
};

thread_local converter_cache converters;

int fail(DWORD code) {
    SetLastError(code);
    return 0;
}

// The result of a conversion that needs `needed` units or bytes of an output of capacity cap (0:
// the caller asked for the size only).
int finish(size_t needed, size_t cap) {
    if (needed > 0x7FFFFFFF) return fail(ERROR_INVALID_PARAMETER);
    if (cap != 0 && needed > cap) return fail(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<int>(needed);
}

// Where converted output goes: into the caller's buffer (cap elements), or nowhere when only the
// size is asked (cap 0), counting either way.
template <typename T>
struct sink {
    sink(T* o, size_t c) : out(o), cap(c) {}
    T* out;
    size_t cap;  // 0: count only
    size_t total = 0;

    // Appends n elements; false when the caller's buffer is too small.
    bool put(const T* v, size_t n) {
        if (cap != 0) {
            if (cap - total < n) return false;
            std::memcpy(out + total, v, n * sizeof(T));
        }
        total += n;
        return true;
    }
};

// Runs an iconv conversion to completion. iconv always writes into a scratch area whose contents
// then go to the sink: a converter may answer "no room" for a character that would fit (EUC-JP
// asks for room for its longest form before it finds a character unmappable), so the caller's
// buffer is never handed to iconv, and a buffer of exactly the size the count gave always
// suffices. On an input sequence iconv rejects, on_bad(input, inleft, overflow) returns the input
// bytes to skip after it has put its replacement, or 0 to fail with ERROR_NO_UNICODE_TRANSLATION;
// it sets overflow when the replacement did not fit.
template <typename T, typename Bad>
DWORD run_iconv(iconv_t cd, const char* in, size_t inbytes, sink<T>& out, Bad on_bad) {
    char* ip = const_cast<char*>(in);
    bool flushing = false;
    alignas(T) char scratch[256];
    for (;;) {
        char* op = scratch;
        size_t left = sizeof scratch;
        size_t r = flushing ? iconv(cd, nullptr, nullptr, &op, &left) : iconv(cd, &ip, &inbytes, &op, &left);
        int err = errno;
        const size_t made = sizeof scratch - left;
        T units[sizeof scratch / sizeof(T)];
        std::memcpy(units, scratch, made);
        if (!out.put(units, made / sizeof(T))) return ERROR_INSUFFICIENT_BUFFER;
        if (r != static_cast<size_t>(-1)) {
            if (flushing) return ERROR_SUCCESS;
            flushing = true;  // input consumed: write any closing shift sequence
            continue;
        }
        if (err == E2BIG) {
            if (made == 0) return ERROR_INVALID_PARAMETER;  // no character is that long
            continue;
        }
        if (err == EILSEQ || err == EINVAL) {
            bool overflow = false;
            size_t skip = on_bad(static_cast<const char*>(ip), inbytes, overflow);
            if (overflow) return ERROR_INSUFFICIENT_BUFFER;
            if (skip == 0) return ERROR_NO_UNICODE_TRANSLATION;
            // glibc's UHC converter (949) steps over some bad pairs (A2 E8) and still answers
            // EILSEQ, at times with no input left: never skip past the end of the input.
            if (skip > inbytes) skip = inbytes;
            ip += skip;
            inbytes -= skip;
            continue;
        }
        return ERROR_INVALID_PARAMETER;
    }
}

// Code pages that carry a shift state (ISO-2022, HZ, UTF-7, the ISCII family and symbol): Windows
// takes no conversion flags for them, and a character converted by itself would lose its state.
bool stateful(UINT cp) {
    return (cp >= 50220 && cp <= 50229) || cp == 52936 || (cp >= 57002 && cp <= 57011) || cp == CP_UTF7 ||
           cp == 42;
}

// Code pages whose unit is wider than a byte: a default character there is a whole unit.
bool wide_units(UINT cp) { return cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001; }

// The bytes of UTF-16 text (units, a whole number of characters) in code page cp; false when
// iconv does not know the code page or rejects a character.
bool encode_exactly(UINT cp, const char16_t* w, size_t units, std::string& out) {
    iconv_t cd = converters.get(cp, false);
    if (cd == converter_cache::invalid()) return false;
    out.clear();
    sink<char> counter{nullptr, 0};
    std::string buf;
    // Count first, then convert into a buffer of that size (the sink either counts or stores).
    if (run_iconv(cd, reinterpret_cast<const char*>(w), units * 2, counter,
                  [](const char*, size_t, bool&) -> size_t { return 0; }) != ERROR_SUCCESS)
        return false;
    out.resize(counter.total);
    if (out.empty()) return true;
    cd = converters.get(cp, false);
    sink<char> into{out.data(), out.size()};
    return run_iconv(cd, reinterpret_cast<const char*>(w), units * 2, into,
                     [](const char*, size_t, bool&) -> size_t { return 0; }) == ERROR_SUCCESS &&
           into.total == out.size();
}

// The UTF-16 text of bytes in code page cp; false when iconv does not know the code page or
// rejects a byte.
bool decode_exactly(UINT cp, const std::string& bytes, std::u16string& out) {
    out.clear();
    if (bytes.empty()) return true;
    iconv_t cd = converters.get(cp, true);
    if (cd == converter_cache::invalid()) return false;
    out.resize(bytes.size() * 2 + 4);  // no code page spends less than half a byte per unit
    sink<char16_t> into{out.data(), out.size()};
    if (run_iconv(cd, bytes.data(), bytes.size(), into, [](const char*, size_t, bool&) -> size_t { return 0; }) !=
        ERROR_SUCCESS)
        return false;
    out.resize(into.total);
    return true;
}

// The default character of code page cp as bytes: the caller's (its first character), else the
// code page's own question mark ('?' is 0x6F in EBCDIC, and a whole unit in UTF-16 and UTF-32).
std::string default_char(UINT cp, const char* given) {
    std::string d;
    if (given != nullptr && *given != 0 && !wide_units(cp)) {
        d.assign(given, std::strlen(given) > 2 ? 2 : std::strlen(given));
        return d;
    }
    char16_t c = u'?';
    if (given != nullptr && *given != 0 && static_cast<unsigned char>(*given) < 0x80) c = static_cast<char16_t>(*given);
    if (!encode_exactly(cp, &c, 1, d) || d.empty()) d = "?";
    return d;
}

// Length in units of the UTF-16 character at w (n units available): 2 for a surrogate pair, else 1.
size_t char_units(const char16_t* w, size_t n) {
    return n >= 2 && w[0] >= 0xD800 && w[0] <= 0xDBFF && w[1] >= 0xDC00 && w[1] <= 0xDFFF ? 2 : 1;
}

}  // namespace

namespace wincodepage {

void set_host_codepages(UINT ansi, UINT oem, UINT mac) {
    host_ansi = ansi;
    host_oem = oem;
    host_mac = mac;
}

void reset_host_codepages() { set_host_codepages(1252, 437, 10000); }

bool has_shift_state(UINT codepage) { return stateful(resolve(codepage)); }

bool keeps_separators(UINT codepage) {
    const UINT cp = resolve(codepage);
    if (cp == CP_UTF8) return true;
    if (stateful(cp) || wide_units(cp)) return false;
    // Every byte alone and every pair of bytes: each '/', '\' or '.' decoded must stand in the
    // input as that byte (EBCDIC decodes 0x61 to '/', for one).
    char16_t w[8];
    for (unsigned a = 1; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            const char in[2] = {static_cast<char>(a), static_cast<char>(b)};
            const int len = b == 0 ? 1 : 2;
            const int n = MultiByteToWideChar(cp, 0, in, len, w, 8);
            for (char16_t sep : {u'/', u'\\', u'.'}) {
                int decoded = 0, held = 0;
                for (int i = 0; i < n; ++i) decoded += w[i] == sep;
                for (int i = 0; i < len; ++i) held += static_cast<unsigned char>(in[i]) == sep;
                if (decoded > held) return false;
            }
        }
    }
    return true;
}

UINT resolve(UINT codepage) {
    switch (codepage) {
    case CP_ACP:
    case CP_THREAD_ACP: return host_ansi;
    case CP_OEMCP: return host_oem;
    case CP_MACCP: return host_mac;
    default: return codepage;
    }
}

}  // namespace wincodepage

UINT GetACP() { return host_ansi; }
UINT GetOEMCP() { return host_oem; }

int MultiByteToWideChar(UINT codepage, DWORD flags, const char* mb, int mblen, char16_t* wide, int widelen) {
    if (!mb || mblen == 0 || mblen < -1 || widelen < 0 || (!wide && widelen != 0) ||
        static_cast<const void*>(mb) == static_cast<const void*>(wide))
        return fail(ERROR_INVALID_PARAMETER);
    UINT cp = wincodepage::resolve(codepage);
    size_t inbytes = mblen == -1 ? std::strlen(mb) + 1 : static_cast<size_t>(mblen);
    size_t cap = static_cast<size_t>(widelen);
    size_t needed;

    if (cp == CP_UTF8) {
        if (flags & ~MB_ERR_INVALID_CHARS) return fail(ERROR_INVALID_FLAGS);
        bool bad = false;
        needed = utfhelp::utf8_to_utf16(mb, inbytes, wide, cap, bad, true);
        if (bad && (flags & MB_ERR_INVALID_CHARS)) return fail(ERROR_NO_UNICODE_TRANSLATION);
    } else {
        if (flags & ~(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS))
            return fail(ERROR_INVALID_FLAGS);
        iconv_t cd = converters.get(cp, true);
        if (cd == converter_cache::invalid()) return fail(ERROR_INVALID_PARAMETER);
        sink<char16_t> out{wide, cap};
        // A byte the code page does not define becomes U+FFFD; the next byte starts afresh.
        DWORD rc = run_iconv(cd, mb, inbytes, out, [&](const char*, size_t, bool& overflow) -> size_t {
            if (flags & MB_ERR_INVALID_CHARS) return 0;
            const char16_t r = static_cast<char16_t>(utfhelp::bad_char);
            overflow = !out.put(&r, 1);
            return 1;
        });
        if (rc != ERROR_SUCCESS) return fail(rc);
        needed = out.total;
    }
    return finish(needed, cap);
}

int WideCharToMultiByte(UINT codepage, DWORD flags, const char16_t* wide, int widelen, char* mb, int mblen,
                        const char* defaultchar, BOOL* useddefault) {
    if (!wide || widelen == 0 || widelen < -1 || mblen < 0 || (!mb && mblen != 0) ||
        static_cast<const void*>(mb) == static_cast<const void*>(wide))
        return fail(ERROR_INVALID_PARAMETER);
    UINT cp = wincodepage::resolve(codepage);
    size_t units = static_cast<size_t>(widelen);
    if (widelen == -1) {
        units = 0;
        while (wide[units]) ++units;
        ++units;
    }
    size_t cap = static_cast<size_t>(mblen);
    if (useddefault) *useddefault = FALSE;

    if (cp == CP_UTF8 || cp == CP_UTF7) {
        if (defaultchar || useddefault) return fail(ERROR_INVALID_PARAMETER);
    }
    if (cp == CP_UTF8) {
        if (flags & ~WC_ERR_INVALID_CHARS) return fail(ERROR_INVALID_FLAGS);
        bool bad = false;
        size_t needed = utfhelp::utf16_to_utf8(wide, units, mb, cap, bad, true);
        if (bad && (flags & WC_ERR_INVALID_CHARS)) return fail(ERROR_NO_UNICODE_TRANSLATION);
        return finish(needed, cap);
    }
    if (flags & ~(WC_COMPOSITECHECK | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS | WC_ERR_INVALID_CHARS))
        return fail(ERROR_INVALID_FLAGS);
    if (flags != 0 && stateful(cp)) return fail(ERROR_INVALID_FLAGS);
    if (!IsValidCodePage(cp)) return fail(ERROR_INVALID_PARAMETER);
    const std::string dflt = default_char(cp, defaultchar);
    sink<char> out{mb, cap};

    if (flags & WC_NO_BEST_FIT_CHARS) {
        // Only characters that come back unchanged from the code page are written; any other
        // (a "best fit" such as U+00A5 to '\' in 932, or one the code page lacks) becomes the
        // default character. Most text comes back whole, so the whole text is tried first.
        std::string bytes;
        std::u16string back;
        if (encode_exactly(cp, wide, units, bytes) && decode_exactly(cp, bytes, back) &&
            back == std::u16string_view(wide, units)) {
            if (!out.put(bytes.data(), bytes.size())) return fail(ERROR_INSUFFICIENT_BUFFER);
            return finish(out.total, cap);
        }
        for (size_t i = 0; i < units;) {
            const size_t n = char_units(wide + i, units - i);
            const bool exact = encode_exactly(cp, wide + i, n, bytes) && decode_exactly(cp, bytes, back) &&
                               back == std::u16string_view(wide + i, n);
            if (!exact && useddefault) *useddefault = TRUE;
            const std::string& put = exact ? bytes : dflt;
            if (!out.put(put.data(), put.size())) return fail(ERROR_INSUFFICIENT_BUFFER);
            i += n;
        }
        return finish(out.total, cap);
    }

    // A character the code page can not represent (or an unpaired surrogate) becomes the default
    // character; a surrogate pair is skipped whole.
    iconv_t cd = converters.get(cp, false);
    if (cd == converter_cache::invalid()) return fail(ERROR_INVALID_PARAMETER);
    DWORD rc = run_iconv(cd, reinterpret_cast<const char*>(wide), units * 2, out,
                         [&](const char* at, size_t left, bool& overflow) -> size_t {
                             if (useddefault) *useddefault = TRUE;
                             overflow = !out.put(dflt.data(), dflt.size());
                             char16_t u[2] = {0, 0};
                             std::memcpy(u, at, left >= 4 ? 4 : 2);
                             if (left >= 4 && char_units(u, 2) == 2) return 4;
                             return left >= 2 ? 2 : left;
                         });
    if (rc != ERROR_SUCCESS) return fail(rc);
    return finish(out.total, cap);
}

BOOL IsValidCodePage(UINT codepage) {
    if (codepage <= CP_THREAD_ACP) return FALSE;
    if (codepage == CP_UTF8) return TRUE;
    return converters.get(codepage, true) != converter_cache::invalid() ? TRUE : FALSE;
}

BOOL GetCPInfo(UINT codepage, CPINFO* info) {
    UINT cp = wincodepage::resolve(codepage);
    if (!info || !IsValidCodePage(cp)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const cpdef* d = find_cp(cp);
    std::memset(info, 0, sizeof *info);
    info->MaxCharSize = d ? d->maxchar : 1;
    const std::string dflt = default_char(cp, nullptr);
    std::memcpy(info->DefaultChar, dflt.data(), dflt.size() < MAX_DEFAULTCHAR ? dflt.size() : MAX_DEFAULTCHAR);
    if (d) std::memcpy(info->LeadByte, d->lead, sizeof info->LeadByte);
    return TRUE;
}

BOOL GetCPInfoExW(UINT codepage, DWORD flags, CPINFOEXW* info) {
    UINT cp = wincodepage::resolve(codepage);
    CPINFO base;
    if (!info || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!GetCPInfo(cp, &base)) return FALSE;
    std::memset(info, 0, sizeof *info);
    info->MaxCharSize = base.MaxCharSize;
    std::memcpy(info->DefaultChar, base.DefaultChar, sizeof info->DefaultChar);
    std::memcpy(info->LeadByte, base.LeadByte, sizeof info->LeadByte);
    info->UnicodeDefaultChar = u'?';
    info->CodePage = cp;
    const cpdef* d = find_cp(cp);
    char charset[32];
    charset_of(cp, charset);
    char name[200];
    int n = std::snprintf(name, sizeof name, "%u (%s)", cp, d ? d->description : charset);
    if (n < 0) n = 0;
    // The name is ASCII by construction.
    for (int i = 0; i < n && i < 259; ++i) info->CodePageName[i] = static_cast<char16_t>(name[i]);
    return TRUE;
}
