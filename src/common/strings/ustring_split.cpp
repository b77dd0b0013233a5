// The split family of ustring: text into a stringlist, and text into two parts.
#include <cstring>
#include <string>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "strings/stringlist.h"
#include "strings/ustring.h"

namespace {

constexpr uint32_t kForceUtf16 = 0x10000;  // xflag[18]: characters through UTF-16

// The tokenizer shared by the split family. Quote flags persist between steps; a separator
// counts only outside both kinds of quotes, and quote characters stay in the token.
struct tokenizer {
    const char* p;  // current position; null once the end has been passed
    const char* end;
    char sep;
    bool quotes;
    bool in_double = false;
    bool in_single = false;

    // One step: false when there is no further token.
    bool next(const char*& tok, size_t& toklen) {
        if (p == nullptr || p == end) return false;
        const char* q = p;
        for (; q < end; ++q) {
            const char c = *q;
            if (quotes) {
                if (c == '"' && !in_single) {
                    in_double = !in_double;
                    continue;
                }
                if (c == '\'' && !in_double) {
                    in_single = !in_single;
                    continue;
                }
            }
            if (c == sep && !in_double && !in_single) break;
        }
        tok = p;
        toklen = static_cast<size_t>(q - p);
        p = q < end ? q + 1 : nullptr;
        return true;
    }

    void skip_run() {
        while (p != nullptr && p < end && *p == sep) ++p;
    }
};

}  // namespace

// ---- split ----------------------------------------------------------------------------------

stringlist ustring::split_ex(char sep, bool collapse, bool lead, bool quotes) const {
    stringlist out;
    if (bytelength() == 0) return out;
    const char* base = c_str();
    tokenizer t{base, base + static_cast<size_t>(text_length()), sep, quotes};
    const char* tok = nullptr;
    size_t toklen = 0;

    // A UNC name keeps its two leading backslashes with the server name as its first element.
    if (sep == '\\' && bytelength() > 2 && base[0] == '\\' && base[1] == '\\' && base[2] != '?' &&
        base[2] != '.') {
        t.p = base + 2;
        if (!t.next(tok, toklen)) return out;
        std::string server("\\\\");
        server.append(tok, toklen);
        out.append(ustring(server));
        if (t.p == nullptr) return out;
        if (*t.p == '\\' && t.p + 1 >= t.end) t.p = nullptr;
    }

    if (t.p != nullptr && t.p < t.end && *t.p == sep) {
        if (lead) out.append(ustring(sep, 1));
        t.skip_run();
    }
    while (t.next(tok, toklen)) {
        if (collapse) t.skip_run();
        out.append(substr_bytes(static_cast<int32_t>(tok - base), static_cast<int32_t>(toklen)));
    }
    return out;
}

stringlist ustring::split(char sep, bool collapse, bool lead) const {
    return split_ex(sep, collapse, lead, false);
}

stringlist ustring::split_path(char sep, bool collapse) const {
    return split_ex(sep, collapse, false, true);
}

stringlist ustring::split_str(const ustring& seps) const {
    stringlist out;
    const int32_t n = bytelength();
    if (n == 0) return out;
    bool is_sep[256] = {};
    for (int32_t i = 0; i < seps.bytelength(); ++i) is_sep[seps.data()[i]] = true;
    const unsigned char* p = data();
    int32_t from = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (is_sep[p[i]]) {
            out.append(substr_bytes(from, i - from));
            from = i + 1;
        }
    }
    // The last byte ends the last element; when it was a separator an empty one follows.
    out.append(substr_bytes(from, n - from));
    return out;
}

stringlist ustring::split_head(char sep, bool keep) const {
    stringlist out;
    const int32_t n = bytelength();
    const char* p = c_str();
    const int32_t from = (n > 0 && p[0] == sep) ? 1 : 0;
    const void* q = n > from ? std::memchr(p + from, sep, static_cast<size_t>(n - from)) : nullptr;
    if (q == nullptr) {
        out.append(*this);
        out.append(ustring());
        return out;
    }
    const auto i = static_cast<int32_t>(static_cast<const char*>(q) - p);
    const int32_t cut = keep ? i + 1 : i;
    out.append(substr_bytes(0, cut));
    out.append(substr_bytes(cut, n - cut));
    return out;
}

void ustring::split_at_char(char sep, bool last, ustring& left, ustring& right) const {
    if ((xflag[18] & kForceUtf16) && static_cast<unsigned char>(sep) >= 0x80) {
        debug::assert_fail("((unsigned)sep) < 128", __FILE__, __LINE__);
    }
    const char* p = c_str();
    const size_t n = static_cast<size_t>(text_length());
    const void* q = last ? memrchr(p, sep, n) : std::memchr(p, sep, n);
    if (q == nullptr) {
        const ustring whole = *this;  // left may alias this
        right = ustring();
        left = whole;
        return;
    }
    const auto i = static_cast<int32_t>(static_cast<const char*>(q) - p);
    ustring l = substr_bytes(0, i);
    ustring r = substr_bytes(i + 1, static_cast<int32_t>(n) - i - 1);
    left = l;
    right = r;
}

void ustring::split_at_unescaped(char sep, ustring& left, ustring& right) const {
    if (static_cast<unsigned char>(sep) >= 0x80 || sep == '\\') {
        debug::assert_fail("((unsigned)sep < 128) && (sep != '\\\\')", __FILE__, __LINE__);
    }
    const char* p = c_str();
    const size_t n = static_cast<size_t>(text_length());
    size_t from = 0;  // start of the current search
    while (from < n) {
        const void* q = std::memchr(p + from, sep, n - from);
        if (q == nullptr) break;
        const auto i = static_cast<size_t>(static_cast<const char*>(q) - p);
        if (i > from && p[i - 1] == '\\') {  // escaped: pass it over
            from = i + 1;
            continue;
        }
        ustring l = substr_bytes(0, static_cast<int32_t>(i));
        ustring r = substr_bytes(static_cast<int32_t>(i) + 1, static_cast<int32_t>(n - i - 1));
        left = l;
        right = r;
        return;
    }
    const ustring whole = *this;
    right = ustring();
    left = whole;
}

