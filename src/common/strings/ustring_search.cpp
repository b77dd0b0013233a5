// Searching, splitting, replacing, trimming, case conversion, character classes and escaping
// of ustring. Every operation reads its operands and builds new strings or lists.
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "strings/ustring.h"
#include "strings/utfhelp.h"
#include "strings/wchar_wrappers.h"

namespace {

constexpr uint32_t kForceUtf16 = 0x10000;  // xflag[18]: characters through UTF-16
constexpr uint32_t kQuietForce = 0x8000;   // xflag[18]: do not report text that path cannot take

// How case conversion and the character classes treat a string of the given kind.
enum class charpath { bytes, utf16, refused };

charpath choose_path(int kind) {
    if (kind == 1) return charpath::utf16;
    if (kind == 0 || (xflag[18] & kForceUtf16) == 0) return charpath::bytes;
    // Kind 2 under the forcing bit: not UTF-8, so the UTF-16 path cannot take it.
    if ((xflag[18] & kQuietForce) == 0) {
        debug::assert_fail("(xflag[18] & 32768) != 0", __FILE__, __LINE__);
    }
    return charpath::refused;
}

// A ustring of exactly the n bytes at s (n may be 0).
ustring from_bytes(const char* s, size_t n) {
    ustring r;
    if (n == 0) return r;
    char* out = r.getbuffer(static_cast<int32_t>(n));
    if (out != nullptr) std::memcpy(out, s, n);
    return r;
}


// Builds the result of replacing every occurrence of pat (found left to right, not overlapping)
// in [s, s + n) with rep, in one body.
ustring replace_all(const char* s, size_t n, const char* pat, size_t plen, const char* rep,
                    size_t rlen) {
    size_t count = 0;
    for (const char* q = s; (q = static_cast<const char*>(memmem(q, n - (q - s), pat, plen)));
         q += plen) {
        ++count;
    }
    if (count == 0) return from_bytes(s, n);
    const size_t total = n - count * plen + count * rlen;
    if (total > static_cast<size_t>(stringbase::max_length)) {
        debug::assert_fail("len <= 2147483647", __FILE__, __LINE__);
        return from_bytes(s, n);
    }
    ustring r;
    if (total == 0) return r;
    char* out = r.getbuffer(static_cast<int32_t>(total));
    if (out == nullptr) return r;
    const char* from = s;
    for (const char* q = s; (q = static_cast<const char*>(memmem(q, n - (q - s), pat, plen)));
         q += plen) {
        std::memcpy(out, from, static_cast<size_t>(q - from));
        out += q - from;
        std::memcpy(out, rep, rlen);
        out += rlen;
        from = q + plen;
    }
    std::memcpy(out, from, static_cast<size_t>(s + n - from));
    return r;
}

ustring replace_all(const ustring& s, const char* pat, const char* rep) {
    return replace_all(s.c_str(), static_cast<size_t>(s.bytelength()), pat, std::strlen(pat),
                       rep, std::strlen(rep));
}

// Calls f with each code point of the text up to its first zero byte (kind 1 text is valid
// UTF-8, so every character decodes); stops early when f returns false.
template <class F>
bool for_each_codepoint(const ustring& s, F f) {
    const char* p = s.c_str();
    const char* end = p + s.text_length();
    bool bad = false;
    while (p < end) {
        if (!f(utfhelp::decode_utf8_step(p, static_cast<size_t>(end - p), bad))) return false;
    }
    return true;
}

// The same over the 16-bit units of the text's UTF-16 form, without building that form.
template <class F>
bool for_each_unit(const ustring& s, F f) {
    return for_each_codepoint(s, [&f](uint32_t cp) {
        if (cp < 0x10000) return f(static_cast<char16_t>(cp));
        cp -= 0x10000;
        return f(static_cast<char16_t>(0xD800 | (cp >> 10))) &&
               f(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    });
}

// Case mapping works unit by unit, as on the UTF-16 form: characters beyond the basic plane
// (two units) stay as they are.
uint32_t map_case(uint32_t cp, bool upper) {
    if (cp >= 0x10000) return cp;
    const auto u = static_cast<char16_t>(cp);
    return upper ? wchar16::to_upper(u) : wchar16::to_lower(u);
}

ustring change_case(const ustring& s, bool upper) {
    switch (choose_path(s.utfkind())) {
    case charpath::refused:
        return s;
    case charpath::bytes: {
        const int32_t n = s.bytelength();
        ustring r;
        if (n == 0) return r;
        const char* in = s.c_str();
        char* out = r.getbuffer(n);
        if (out == nullptr) return r;
        for (int32_t i = 0; i < n; ++i) {
            const int c = static_cast<unsigned char>(in[i]);
            out[i] = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
        }
        return r;
    }
    case charpath::utf16:
        break;
    }
    // Two passes, the first for the length (a mapped character may need fewer or more bytes),
    // the second into the new body: no intermediate copy.
    int64_t total = 0;
    char tmp[4];
    int len = 0;
    for_each_codepoint(s, [&](uint32_t cp) {
        utfhelp::encode_utf8_char(map_case(cp, upper), len, tmp);
        total += len;
        return true;
    });
    ustring r;
    if (total == 0 || total > stringbase::max_length) return r;
    char* out = r.getbuffer(static_cast<int32_t>(total));
    if (out == nullptr) return r;
    for_each_codepoint(s, [&](uint32_t cp) {
        utfhelp::encode_utf8_char(map_case(cp, upper), len, tmp);
        std::memcpy(out, tmp, static_cast<size_t>(len));
        out += len;
        return true;
    });
    return r;
}

// Applies a byte test, or on the UTF-16 path a wide class test, to every character; false for
// empty text.
bool all_chars(const ustring& s, int (*bt)(int), wchar16::wclass wc) {
    if (s.bytelength() == 0) return false;
    switch (choose_path(s.utfkind())) {
    case charpath::refused:
        return false;
    case charpath::bytes: {
        const unsigned char* p = s.data();
        for (int32_t i = 0, n = s.bytelength(); i < n; ++i) {
            if (!bt(p[i])) return false;
        }
        return true;
    }
    case charpath::utf16:
        break;
    }
    return for_each_unit(s, [wc](char16_t u) { return wchar16::is_class(wc, u); });
}

// The number rules, fed one character (byte or UTF-16 unit) at a time: an optional leading sign
// that is not alone, then digits; decimal numbers allow one '.', hexadecimal ones an 'x' or 'X'
// right after a leading '0'.
class number_rule {
public:
    explicit number_rule(bool hex) : hex_(hex) {}

    template <class IsDigit>
    bool take(uint32_t c, IsDigit is_digit) {
        const size_t i = count_++;
        if (i == 0 && (c == '+' || c == '-')) {
            start_ = 1;
            return true;
        }
        if (i == start_) first_ = c;
        if (hex_) {
            if (i == start_ + 1 && first_ == '0' && (c == 'x' || c == 'X')) return true;
        } else if (c == '.') {
            if (seen_dot_) return false;
            seen_dot_ = true;
            return true;
        }
        return is_digit(c);
    }

    bool complete() const { return count_ > start_; }

private:
    bool hex_;
    size_t count_ = 0;
    size_t start_ = 0;  // index of the first character after the sign
    uint32_t first_ = 0;
    bool seen_dot_ = false;
};

bool number_text(const ustring& s, bool hex) {
    if (s.bytelength() == 0) return false;
    number_rule rule(hex);
    switch (choose_path(s.utfkind())) {
    case charpath::refused:
        return false;
    case charpath::bytes: {
        const auto bt = [hex](uint32_t c) {
            return (hex ? std::isxdigit(static_cast<int>(c)) : std::isdigit(static_cast<int>(c))) != 0;
        };
        const unsigned char* p = s.data();
        for (int32_t i = 0, n = s.bytelength(); i < n; ++i) {
            if (!rule.take(p[i], bt)) return false;
        }
        return rule.complete();
    }
    case charpath::utf16:
        break;
    }
    const auto wc = hex ? wchar16::wclass::xdigit : wchar16::wclass::digit;
    const auto wt = [wc](uint32_t c) { return wchar16::is_class(wc, c); };
    return for_each_unit(s, [&](char16_t u) { return rule.take(u, wt); }) && rule.complete();
}

}  // namespace

bool is_ascii_print(unsigned char c) { return c < 0x80 && std::isprint(c); }

// ---- search ---------------------------------------------------------------------------------

int32_t ustring::findchar(int32_t start, char c) const {
    if (start < 0) {
        debug::assert_fail("start >= 0", __FILE__, __LINE__);
        return -1;
    }
    const int32_t n = bytelength();
    const unsigned char* p = data();
    const auto uc = static_cast<unsigned char>(c);
    if (uc < 0x80) {
        if (start >= n) return -1;
        const void* q = std::memchr(p + start, uc, static_cast<size_t>(n - start));
        return q ? static_cast<int32_t>(static_cast<const unsigned char*>(q) - p) : -1;
    }
    // A byte with the high bit set asks for the first byte that is not its complement.
    const auto other = static_cast<unsigned char>(~uc);
    for (int32_t i = start; i < n; ++i) {
        if (p[i] != other) return i;
    }
    return -1;
}

int32_t ustring::rfindchar(char c) const {
    const void* q = memrchr(c_str(), c, static_cast<size_t>(bytelength()));
    return q ? static_cast<int32_t>(static_cast<const char*>(q) - c_str()) : -1;
}

int32_t ustring::find(const ustring& other, int32_t start) const {
    const int32_t n = bytelength();
    if (other.bytelength() == 0 || start < 0 || start >= n) return -1;
    const void* q = memmem(c_str() + start, static_cast<size_t>(n - start), other.c_str(),
                           static_cast<size_t>(other.bytelength()));
    return q ? static_cast<int32_t>(static_cast<const char*>(q) - c_str()) : -1;
}

bool ustring::contains(const ustring& other) const { return find(other, 0) != -1; }

bool ustring::contains_char(char c) const {
    return std::memchr(c_str(), c, static_cast<size_t>(bytelength())) != nullptr;
}

bool ustring::contains_char_range(unsigned char low, unsigned char high,
                                  unsigned char* found) const {
    const unsigned char* p = data();
    for (int32_t i = 0, n = bytelength(); i < n; ++i) {
        if (found != nullptr) *found = p[i];
        if (p[i] >= low && p[i] <= high) return true;
    }
    return false;
}

bool ustring::has_path_separator() const { return std::strpbrk(c_str(), "/\\") != nullptr; }

int32_t ustring::rfind_backslash_from(int32_t index) const {
    if (index < 0 || index >= bytelength()) {
        if (index >= bytelength()) debug::assert_fail("index < bytelength()", __FILE__, __LINE__);
        return -1;
    }
    const void* q = memrchr(c_str(), '\\', static_cast<size_t>(index) + 1);
    return q ? static_cast<int32_t>(static_cast<const char*>(q) - c_str()) : -1;
}

// ---- replace, trim, case --------------------------------------------------------------------

ustring ustring::replace(const ustring& pat, const ustring& rep) const {
    if (bytelength() == 0) return ustring();
    if (pat.bytelength() == 0) return *this;
    return replace_all(c_str(), static_cast<size_t>(bytelength()), pat.c_str(),
                       static_cast<size_t>(pat.bytelength()), rep.c_str(),
                       static_cast<size_t>(rep.bytelength()));
}

ustring ustring::replace_repeated(const ustring& pat, const ustring& rep) const {
    if (bytelength() == 0) return ustring();
    if (pat.bytelength() == 0 || pat == rep) return *this;
    if (rep.contains(pat)) {
        // Replacing until none is left would never end; one pass is all that can be done.
        debug::assert_fail("!rep.contains(pat)", __FILE__, __LINE__);
        return replace(pat, rep);
    }
    const std::string_view p(pat.c_str(), static_cast<size_t>(pat.bytelength()));
    const std::string_view r(rep.c_str(), static_cast<size_t>(rep.bytelength()));
    std::string cur(c_str(), static_cast<size_t>(bytelength()));
    // Before the first occurrence there is none, so after a replacement a new one can only
    // begin where it overlaps the inserted text: searching again from there is enough.
    size_t from = 0;
    for (;;) {
        const size_t i = cur.find(p, from);
        if (i == std::string::npos) break;
        cur.replace(i, p.size(), r);
        if (cur.empty()) break;
        from = i >= p.size() - 1 ? i - (p.size() - 1) : 0;
    }
    if (cur.size() > static_cast<size_t>(stringbase::max_length)) {
        debug::assert_fail("len <= 2147483647", __FILE__, __LINE__);
        return *this;
    }
    return from_bytes(cur.data(), cur.size());
}

ustring ustring::replace_char(char a, char b) const {
    const int32_t n = bytelength();
    if (n == 0 || std::memchr(c_str(), a, static_cast<size_t>(n)) == nullptr) return *this;
    ustring r;
    const char* in = c_str();
    char* out = r.getbuffer(n);
    if (out == nullptr) return r;
    for (int32_t i = 0; i < n; ++i) out[i] = in[i] == a ? b : in[i];
    return r;
}

ustring ustring::replace_char_str(char c, const ustring& s) const {
    const char pat[2] = {c, 0};
    return replace_all(c_str(), static_cast<size_t>(bytelength()), pat, 1, s.c_str(),
                       static_cast<size_t>(s.bytelength()));
}

ustring ustring::trim(int kind, char c) const {
    const int32_t n = bytelength();
    if (n == 0) return ustring();
    if (kind < 0 || kind > 2) return *this;
    const char* p = c_str();
    int32_t d = 0;
    int32_t e = n - 1;
    if (kind == 0 || kind == 2) {
        while (d < n && p[d] == c) ++d;
    }
    if (kind == 1 || kind == 2) {
        while (e >= 0 && p[e] == c) --e;
    }
    // Nothing left (the text was only c) is the empty text for every kind; a count of 0 must
    // not reach substr, where it would mean "to the end".
    if (e - d + 1 <= 0) return ustring();
    if (d == 0 && e == n - 1) return *this;
    return substr_bytes(d, e - d + 1);
}

ustring ustring::rstrip(char c) const {
    const int32_t n = bytelength();
    if (n == 0 || c_str()[n - 1] != c) return *this;
    int32_t e = n - 1;
    while (e >= 0 && c_str()[e] == c) --e;
    // Only c: comes back unchanged, so "/" stays the root.
    if (e < 0) return *this;
    return substr_bytes(0, e + 1);
}

ustring ustring::toupper() const { return change_case(*this, true); }
ustring ustring::tolower() const { return change_case(*this, false); }

// ---- character classes ----------------------------------------------------------------------

bool ustring::isprint() const { return all_chars(*this, ::isprint, wchar16::wclass::print); }
bool ustring::isalpha() const { return all_chars(*this, ::isalpha, wchar16::wclass::alpha); }
bool ustring::isdigit() const { return all_chars(*this, ::isdigit, wchar16::wclass::digit); }
bool ustring::isxdigit() const { return all_chars(*this, ::isxdigit, wchar16::wclass::xdigit); }
bool ustring::is_decimal_number() const { return number_text(*this, false); }
bool ustring::is_number() const { return number_text(*this, true); }

// ---- escaping -------------------------------------------------------------------------------

bool ustring::escape_path_chars(ustring& out) const {
    if (equal_nocase(ustring("/"))) {
        out = "root";
        return true;
    }
    if (*this == ustring(".")) {
        out = "curr";
        return true;
    }
    if (!has_path_separator()) {
        out = *this;
        return false;
    }
    out = replace_all(replace_all(*this, "/", "((slash))"), "\\", "((backslash))");
    return true;
}

bool ustring::unescape_path_chars(ustring& out) const {
    if (equal_nocase(ustring("root"))) {
        out = "/";
        return true;
    }
    if (equal_nocase(ustring("curr"))) {
        out = ".";
        return true;
    }
    if (memmem(c_str(), static_cast<size_t>(bytelength()), "((", 2) == nullptr) {
        out = *this;
        return false;
    }
    out = replace_all(replace_all(*this, "((slash))", "/"), "((backslash))", "\\");
    return true;
}

ustring ustring::escape_nonprint() const {
    const int32_t n = bytelength();
    const unsigned char* p = data();
    int64_t newlen = 0;
    for (int32_t i = 0; i < n; ++i) newlen += is_ascii_print(p[i]) ? 1 : 3;
    if (newlen == n) return *this;
    if (newlen > stringbase::max_length) {
        debug::assert_fail("len <= 2147483647", __FILE__, __LINE__);
        return *this;
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    ustring r;
    char* out = r.getbuffer(static_cast<int32_t>(newlen));
    if (out == nullptr) return r;
    int64_t j = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (is_ascii_print(p[i])) {
            out[j++] = static_cast<char>(p[i]);
        } else {
            out[j++] = '%';
            out[j++] = hex[p[i] >> 4];
            out[j++] = hex[p[i] & 15];
        }
    }
    QV_ASSERT(j == newlen);
    return r;
}

ustring ustring::quote_if_blank() const {
    if (!contains_char(' ')) return *this;
    if (!contains_char('"')) return ustring("\"") + *this + ustring("\"");
    if (!contains_char('\'')) return ustring("'") + *this + ustring("'");
    return *this;
}

int32_t ustring::text_length() const {
    const void* z = std::memchr(c_str(), 0, static_cast<size_t>(bytelength()));
    return z ? static_cast<int32_t>(static_cast<const char*>(z) - c_str()) : bytelength();
}

ustring ustring::substr_bytes(int32_t pos, int32_t n) const {
    if (pos == 0 && n == bytelength()) return *this;
    return from_bytes(c_str() + pos, static_cast<size_t>(n));
}
