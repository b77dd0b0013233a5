// UTF-8 and UTF-16 (strings/utfhelp.h and code page 65001 of the platform's conversions).
// Input: the bytes, read once as UTF-8 text and once as UTF-16 little-endian units (an odd last
// byte is left out).
// Properties: no crash; the classification agrees with the decoder; a '/', '\' or '.' comes out
// exactly where the input held that ASCII byte or unit (an invalid sequence never turns into one,
// never swallows one); the size a conversion asks for is the size it then fills; legal UTF-8
// goes to UTF-16 and back unchanged, and so does any UTF-16 text, paired surrogates or not (two
// Windows names never become one); the platform's code page 65001 gives the same, except that it
// takes an unpaired surrogate, either way, as U+FFFD (as Windows does).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/wincodepage.h"
#include "strings/utfhelp.h"

namespace {

template <typename T>
size_t count_of(const T* p, size_t n, char c) {
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) k += p[i] == static_cast<T>(c) ? 1 : 0;
    return k;
}

template <typename A, typename B>
void same_separators(const A* a, size_t na, const B* b, size_t nb) {
    for (char c : {'/', '\\', '.'}) FUZZ_CHECK(count_of(a, na, c) == count_of(b, nb, c));
}

// The text with every unpaired surrogate as U+FFFD: what the platform's strict UTF-8 code page
// makes of it.
std::vector<char16_t> strict_form(const char16_t* w, size_t n) {
    std::vector<char16_t> out(w, w + n);
    for (size_t i = 0; i < n; ++i) {
        const char16_t u = w[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF) out[i] = static_cast<char16_t>(utfhelp::bad_char);
    }
    return out;
}

// True when the text holds the start of an encoded surrogate (ED A0..BF), which the platform's
// strict code page cuts into bad sequences differently from the converter.
bool surrogate_forms(const char* s, size_t n) {
    for (size_t i = 0; i + 1 < n; ++i)
        if (static_cast<unsigned char>(s[i]) == 0xED && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0)
            return true;
    return false;
}

bool has_unpaired_surrogate(const std::vector<char16_t>& w) {
    return strict_form(w.data(), w.size()) != w;
}

void utf8_side(const char* s, size_t n) {
    const bool legal = utfhelp::is_legal_utf8(s, static_cast<int64_t>(n));
    const unsigned flags = utfhelp::check_flags(s, static_cast<int64_t>(n));
    FUZZ_CHECK(legal == (flags != utfhelp::flags_not_utf8));
    FUZZ_CHECK((flags == utfhelp::flags_plain) == (legal && !utfhelp::has_high_bytes(s, static_cast<int64_t>(n))));

    bool bad = false;
    const size_t units = utfhelp::utf8_to_utf16(s, n, nullptr, 0, bad);
    FUZZ_CHECK(bad == !legal);
    FUZZ_CHECK(static_cast<int64_t>(units) == utfhelp::utf16_length_of_utf8(s, n, bad));
    std::vector<char16_t> w(units + 1);
    bad = false;
    FUZZ_CHECK(utfhelp::utf8_to_utf16(s, n, w.data(), w.size(), bad) == units);
    same_separators(s, n, w.data(), units);

    std::vector<char> back(static_cast<size_t>(utfhelp::utf8_length_of_utf16(w.data(), units)) + 1);
    bool bad16 = false;
    const size_t bytes = utfhelp::utf16_to_utf8(w.data(), units, back.data(), back.size(), bad16);
    FUZZ_CHECK(bytes + 1 == back.size());
    if (legal) FUZZ_CHECK(bytes == n && (n == 0 || std::memcmp(back.data(), s, n) == 0));

    // The platform's code page 65001 agrees with the converter, strict about surrogates.
    if (n != 0 && n < 0x7FFFFFFF) {
        const bool surrogates = surrogate_forms(s, n);
        const int need = MultiByteToWideChar(CP_UTF8, 0, s, static_cast<int>(n), nullptr, 0);
        std::vector<char16_t> w2(static_cast<size_t>(need));
        FUZZ_CHECK(MultiByteToWideChar(CP_UTF8, 0, s, static_cast<int>(n), w2.data(), need) == need);
        FUZZ_CHECK(!has_unpaired_surrogate(w2));
        if (!surrogates) {
            w.resize(units);
            FUZZ_CHECK(w2 == w);
        }
        FUZZ_CHECK((MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, static_cast<int>(n), nullptr, 0) != 0) ==
                   (legal && !surrogates));
    }

    // Stepping through the text: every character moves on, nothing reads past the end.
    const char* p = s;
    const char* end = s + n;
    bool sbad = false;
    while (p < end) {
        const char* before = p;
        utfhelp::decode_utf8_step(p, static_cast<size_t>(end - p), sbad);
        FUZZ_CHECK(p > before && p <= end);
    }
    // The step decoder sees one character at a time: an encoded surrogate pair (six bytes) is
    // two legal characters to it, and only the whole-text check refuses the pair.
    if (sbad) FUZZ_CHECK(!legal);
}

void utf16_side(const char16_t* w, size_t units) {
    bool bad = false;
    const size_t bytes = utfhelp::utf16_to_utf8(w, units, nullptr, 0, bad);
    FUZZ_CHECK(static_cast<int64_t>(bytes) == utfhelp::utf8_length_of_utf16(w, units));
    std::vector<char> s(bytes + 1);
    bad = false;
    FUZZ_CHECK(utfhelp::utf16_to_utf8(w, units, s.data(), s.size(), bad) == bytes);
    same_separators(w, units, s.data(), bytes);

    bool bad8 = false;
    std::vector<char16_t> back(units + 1);
    const size_t again = utfhelp::utf8_to_utf16(s.data(), bytes, back.data(), back.size(), bad8);
    FUZZ_CHECK(again == units);
    FUZZ_CHECK(units == 0 || std::memcmp(back.data(), w, units * sizeof(char16_t)) == 0);

    // The platform's code page 65001: an unpaired surrogate becomes U+FFFD (the same three bytes).
    if (units != 0 && units < 0x3FFFFFFF) {
        const std::vector<char16_t> strict = strict_form(w, units);
        std::vector<char> expect(bytes + 1);
        bool sbad = false;
        FUZZ_CHECK(utfhelp::utf16_to_utf8(strict.data(), units, expect.data(), expect.size(), sbad) == bytes);
        const int need = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
        FUZZ_CHECK(static_cast<size_t>(need) == bytes);
        std::vector<char> s2(bytes);
        FUZZ_CHECK(WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(units), s2.data(), need, nullptr, nullptr) ==
                   need);
        FUZZ_CHECK(std::memcmp(s2.data(), expect.data(), bytes) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    // Exact-size copies, so that a read past the end is seen.
    std::vector<char> s(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    utf8_side(s.data(), s.size());

    std::vector<char16_t> w(size / 2);
    if (!w.empty()) std::memcpy(w.data(), data, w.size() * 2);
    utf16_side(w.data(), w.size());

    // The zero-terminated forms stop at the first zero.
    std::string z(reinterpret_cast<const char*>(data), size);
    bool bad = false;
    const int64_t units = utfhelp::utf16_length_of_utf8(z.c_str(), bad);
    std::vector<char16_t> wz(static_cast<size_t>(units) + 1);
    bad = false;
    const int got = utfhelp::utf8_to_utf16(z.c_str(), wz.data(), static_cast<int>(wz.size()), bad);
    FUZZ_CHECK(got == -1 ? bad : got == units);
    for (const char* p = z.c_str(); *p != 0;) {
        const char* q = utfhelp::next_char(p);
        FUZZ_CHECK(q > p && q <= z.c_str() + std::strlen(z.c_str()));
        FUZZ_CHECK(utfhelp::prev_char(z.c_str(), q) >= z.c_str());
        p = q;
    }
    return 0;
}
