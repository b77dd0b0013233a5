// Code-page conversions of the platform (MultiByteToWideChar, WideCharToMultiByte over iconv).
// Input: two control bytes, then the text.
//   byte 0: the code page (an index into the table below);
//   byte 1: bit 0 MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS, bit 1 a default character of
//           our own ('_'); the wide direction always asks for WC_NO_BEST_FIT_CHARS (but into
//           65001 and the shift-state code pages, which take no such flag);
//   the text: code-page bytes for the one direction, UTF-16 little-endian units for the other.
// Properties: no crash; the size a conversion asks for is the size it then fills; in a code page
// that may carry names and paths (wincodepage::keeps_separators), no '/', '\' or '.' comes out
// that the input did not hold as that character (read back, for multi-byte code pages); UTF-16
// and UTF-32 code pages get whole units only.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "fuzz_support.h"
#include "platform/wincodepage.h"

namespace {

constexpr UINT pages[] = {
    CP_ACP, CP_OEMCP, CP_MACCP, CP_THREAD_ACP, 37,    437,   500,   708,   850,   852,   866,
    874,    932,      936,      949,           950,   1200,  1201,  1250,  1251,  1252,  1253,
    1254,   1255,     1256,     1257,          1258,  1361,  10000, 12000, 12001, 20127, 20866,
    21866,  28591,    28592,    28595,         28597, 28599, 28605, 50220, 51932, 51949, 54936,
    65000,  65001,    1,        99999,
};

// Code pages the platform accepts for names and paths: no other bytes decode to '/', '\' or '.'
// (EBCDIC, UTF-7, the shift-state and the UTF-16/UTF-32 code pages are refused there).
bool names_page(UINT cp) {
    static std::map<UINT, bool> known;  // the check decodes every byte pair: once per code page
    auto it = known.find(cp);
    if (it == known.end()) it = known.emplace(cp, wincodepage::keeps_separators(cp)).first;
    return it->second;
}

// Bytes per unit of the UTF-16 and UTF-32 code pages, 0 for the others.
size_t unit_of(UINT cp) {
    switch (cp) {
    case 1200:
    case 1201: return 2;
    case 12000:
    case 12001: return 4;
    default: return 0;
    }
}

template <typename T>
size_t count_of(const T* p, size_t n, char c) {
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) k += p[i] == static_cast<T>(c) ? 1 : 0;
    return k;
}

// The separators of wide text, each no more often than in the source.
template <typename T>
void no_new_separators(const T* src, size_t nsrc, const char16_t* w, size_t nw) {
    for (char c : {'/', '\\', '.'}) FUZZ_CHECK(count_of(w, nw, c) <= count_of(src, nsrc, c));
}

void to_wide(UINT cp, DWORD flags, const char* mb, int n) {
    const int need = MultiByteToWideChar(cp, flags, mb, n, nullptr, 0);
    if (need == 0) return;
    std::vector<char16_t> w(static_cast<size_t>(need));
    FUZZ_CHECK(MultiByteToWideChar(cp, flags, mb, n, w.data(), need) == need);
    if (names_page(wincodepage::resolve(cp))) no_new_separators(mb, static_cast<size_t>(n), w.data(), w.size());
}

void to_bytes(UINT cp, DWORD flags, const char* dflt, const char16_t* w, int n) {
    const UINT real = wincodepage::resolve(cp);
    if (real == CP_UTF8 || real == CP_UTF7) dflt = nullptr;  // refused there
    BOOL used = FALSE;
    const int need = WideCharToMultiByte(cp, flags, w, n, nullptr, 0, dflt, dflt ? &used : nullptr);
    if (need == 0) return;
    std::vector<char> mb(static_cast<size_t>(need));
    const int got = WideCharToMultiByte(cp, flags, w, n, mb.data(), need, dflt, dflt ? &used : nullptr);
    FUZZ_CHECK(got == need);
    if (const size_t unit = unit_of(real)) FUZZ_CHECK(static_cast<size_t>(got) % unit == 0);
    if (!names_page(real) || unit_of(real) != 0) return;
    // What the bytes say, read back in the same code page.
    const int back = MultiByteToWideChar(cp, 0, mb.data(), got, nullptr, 0);
    if (back == 0) return;
    std::vector<char16_t> again(static_cast<size_t>(back));
    FUZZ_CHECK(MultiByteToWideChar(cp, 0, mb.data(), got, again.data(), back) == back);
    no_new_separators(w, static_cast<size_t>(n), again.data(), again.size());
    // In single-byte code pages the bytes themselves.
    CPINFO info;
    if (GetCPInfo(cp, &info) && info.MaxCharSize == 1)
        for (char c : {'/', '\\', '.'}) FUZZ_CHECK(count_of(mb.data(), mb.size(), c) <= count_of(w, n, c));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > (1u << 20)) return 0;
    const UINT cp = pages[data[0] % (sizeof pages / sizeof pages[0])];
    const bool strict = (data[1] & 1) != 0;
    const char* dflt = (data[1] & 2) != 0 ? "_" : nullptr;
    const size_t n = size - 2;

    std::vector<char> mb(reinterpret_cast<const char*>(data) + 2, reinterpret_cast<const char*>(data) + size);
    to_wide(cp, strict ? MB_ERR_INVALID_CHARS : 0, mb.data(), static_cast<int>(n));

    std::vector<char16_t> w(n / 2);
    if (!w.empty()) {
        std::memcpy(w.data(), data + 2, w.size() * 2);
        DWORD flags = WC_NO_BEST_FIT_CHARS | (strict ? WC_ERR_INVALID_CHARS : 0);
        const UINT real = wincodepage::resolve(cp);
        if (real == CP_UTF8) flags &= WC_ERR_INVALID_CHARS;  // the only flag 65001 takes
        if (wincodepage::has_shift_state(real)) flags = 0;  // these take no flags
        to_bytes(cp, flags, dflt, w.data(), static_cast<int>(w.size()));
    }
    return 0;
}
