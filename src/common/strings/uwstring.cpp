#include "strings/uwstring.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "platform/wincodepage.h"
#include "strings/codepage.h"
#include "strings/utfhelp.h"
#include "strings/wchar_wrappers.h"

// ---- wstringbase ----

wstringbase* wstringbase::create(int32_t n) {
    if (n < 0 || n > max_length) return nullptr;
    auto* units = static_cast<char16_t*>(safemalloc((static_cast<uint64_t>(n) + 1) * 2, "wstringbasedata", 1));
    if (!units) return nullptr;
    wstringbase* b = new (std::nothrow) wstringbase;
    if (!b) {
        safefree(units, 1);
        return nullptr;
    }
    units[n] = 0;
    b->str = units;
    b->len = n;
    return b;
}

wstringbase* wstringbase::create(const char16_t* w, int32_t n) {
    wstringbase* b = create(n);
    if (b && n > 0) std::memcpy(b->str, w, static_cast<size_t>(n) * 2);
    return b;
}

wstringbase::~wstringbase() { safefree(str, 1); }

// ---- conversions ----

namespace {

// The text of a Windows error code for the conversion failure lines.
const char* conversion_error_text(DWORD code) {
    switch (code) {
    case ERROR_INVALID_PARAMETER: return "the code page is not known or an argument is invalid";
    case ERROR_INVALID_FLAGS: return "the flags are not valid for the code page";
    case ERROR_INSUFFICIENT_BUFFER: return "the buffer is too small";
    case ERROR_NO_UNICODE_TRANSLATION: return "the text has no mapping in the code page";
    default: return "the conversion failed";
    }
}

// Bytes of s up to its first zero (bodies may hold zero bytes; text ends at the first).
int32_t text_bytes(const ustring& s) {
    const stringbase* b = s.body();
    if (!b) return 0;
    const void* z = std::memchr(b->str, 0, static_cast<size_t>(b->len));
    return z ? static_cast<int32_t>(static_cast<const char*>(z) - b->str) : b->len;
}

// The UTF-16 body of s (null for empty text or a failed conversion). bad, when given, is set when
// a sequence of s had no mapping and was replaced.
wstringbase* to_utf16_body(int32_t selector, const ustring& s, bool* bad) {
    int32_t nbytes = text_bytes(s);
    if (nbytes == 0) return nullptr;
    const char* text = s.c_str();
    int32_t cp = resolve_codepage(selector);
    bool builtin = UseQuendelConverter(cp, text);
    bool replaced = false;
    int64_t len = 0;
    if (builtin) {
        len = utfhelp::utf16_length_of_utf8(text, static_cast<size_t>(nbytes), replaced);
        if (replaced) {
            // The platform's converter decides what bad sequences become (U+FFFD for UTF-8).
            debug::log(debug::current(), "uwstring::uwstring switching to built-in converter");
            builtin = false;
        }
    }
    if (!builtin) len = MultiByteToWideChar(static_cast<UINT>(cp), 0, text, nbytes, nullptr, 0);
    wstringbase* body =
        len > 0 && len <= wstringbase::max_length ? wstringbase::create(static_cast<int32_t>(len)) : nullptr;
    if (!body) {
        debug::error(debug::current(), "Unable to allocate wide string of length %d.", static_cast<int>(len));
        return nullptr;
    }
    int64_t produced;
    if (builtin) {
        bool b = false;
        produced = static_cast<int64_t>(
            utfhelp::utf8_to_utf16(text, static_cast<size_t>(nbytes), body->str, static_cast<size_t>(len), b));
    } else {
        produced = MultiByteToWideChar(static_cast<UINT>(cp), 0, text, nbytes, body->str, static_cast<int>(len));
        // Whether anything was replaced, only when the caller asks: a strict pass tells.
        if (produced > 0 && bad && !replaced)
            replaced = MultiByteToWideChar(static_cast<UINT>(cp), MB_ERR_INVALID_CHARS, text, nbytes, nullptr, 0) == 0;
    }
    if (produced <= 0) {
        DWORD err = GetLastError();
        body->addref();  // the release below frees it
        body->delref();
        debug::error(debug::current(), "An encoding (%d) translation returned %s.", cp, conversion_error_text(err));
        return nullptr;
    }
    QV_ASSERT(produced == len);
    if (replaced && bad) *bad = true;
    return body;
}

}  // namespace

bool UseQuendelConverter(int32_t codepage, const char* text) {
    (void)text;
    if (codepage != codepage_utf8) return false;
    bool force = (xflag[22] & 0x2000000u) != 0;
    bool forbid = (xflag[29] & 0x40000u) != 0;
    if (force && forbid) {
        debug::log(debug::current(), "UseQuendelConverter() - conflicting flags. Using 'Enabled'");
        return true;
    }
    if (force) return true;
    if (forbid) return false;
    return true;
}

ustring utf16_to_ustring(int32_t selector, const char16_t* w, bool* bad) {
    if (!w || !*w) return ustring();
    int32_t cp = resolve_codepage(selector);
    size_t units = wchar16::length(w);
    if (units > static_cast<size_t>(wstringbase::max_length)) {
        debug::error(debug::current(), "Failure to construct encoded (%d) ustring.", cp);
        return ustring();
    }
    ustring out;
    bool b = false;
    if (UseQuendelConverter(cp, nullptr)) {
        // Always measured exactly, so the body never holds unset bytes or a cut character.
        size_t need = utfhelp::utf16_to_utf8(w, units, nullptr, 0, b);
        char* buf = need <= static_cast<size_t>(stringbase::max_length) ? out.getbuffer(static_cast<int>(need)) : nullptr;
        if (!buf) {
            debug::error(debug::current(), "Failure to construct encoded (%d) ustring.", cp);
            return ustring();
        }
        utfhelp::utf16_to_utf8(w, units, buf, need, b);
    } else {
        // Code pages other than UTF-8 report unmappable characters through "used default";
        // UTF-8 (and UTF-7) take no such argument and report through a strict pass.
        bool unicode = cp == CP_UTF8 || cp == CP_UTF7;
        BOOL used = FALSE;
        BOOL* usedp = unicode ? nullptr : &used;
        // No "best fit": a character without an exact counterpart becomes the default character
        // (U+00A5 would otherwise turn into '\\' in 932, a path separator the name did not hold).
        const DWORD flags = unicode || wincodepage::has_shift_state(static_cast<UINT>(cp)) ? 0 : WC_NO_BEST_FIT_CHARS;
        int nunits = static_cast<int>(units);
        int need = WideCharToMultiByte(static_cast<UINT>(cp), flags, w, nunits, nullptr, 0, nullptr, usedp);
        char* buf = need > 0 ? out.getbuffer(need) : nullptr;
        if (!buf || WideCharToMultiByte(static_cast<UINT>(cp), flags, w, nunits, buf, need, nullptr, usedp) != need) {
            const char* why = conversion_error_text(GetLastError());
            debug::error(debug::current(), "Failure to construct encoded (%d) ustring - %s.", cp, why);
            return ustring();
        }
        b = used != FALSE;
        if (bad && cp == CP_UTF8 &&
            WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, nunits, nullptr, 0, nullptr, nullptr) == 0)
            b = true;
    }
    if (b && bad) *bad = true;
    return out;
}

// ---- uwstring ----

void uwstring::adopt(wstringbase* b) noexcept {
    if (b) b->addref();
    wstringbase* old = body_;
    body_ = b;
    if (old) old->delref();
}

uwstring& uwstring::operator=(const uwstring& o) noexcept {
    if (body_ != o.body_) adopt(o.body_);
    return *this;
}

uwstring& uwstring::operator=(uwstring&& o) noexcept {
    if (this != &o) {
        wstringbase* old = body_;
        body_ = o.body_;
        o.body_ = nullptr;
        if (old) old->delref();
    }
    return *this;
}

uwstring::uwstring(const char16_t* w) : body_(nullptr) {
    size_t n = wchar16::length(w);
    if (n == 0) return;
    if (n > static_cast<size_t>(wstringbase::max_length)) {
        debug::error(debug::current(), "Unable to allocate wide string of length %d.", -1);
        return;
    }
    adopt(wstringbase::create(w, static_cast<int32_t>(n)));
}

uwstring::uwstring(int32_t codepage, const ustring& s) : body_(nullptr) {
    adopt(to_utf16_body(codepage, s, nullptr));
}

uwstring::uwstring(int32_t codepage, const ustring& s, bool& bad) : body_(nullptr) {
    adopt(to_utf16_body(codepage, s, &bad));
}

char16_t* uwstring::allocate(int32_t n) {
    release();
    wstringbase* b = wstringbase::create(n);
    adopt(b);
    return b ? b->str : nullptr;
}

namespace {

template <bool Upper>
uwstring mapped(const uwstring& s) {
    uwstring out;
    int32_t n = s.length();
    if (n == 0) return out;
    const char16_t* in = s.c_str();
    char16_t* o = out.allocate(n);
    if (!o) return out;
    for (int32_t i = 0; i < n; ++i) o[i] = Upper ? wchar16::to_upper(in[i]) : wchar16::to_lower(in[i]);
    return out;
}

}  // namespace

uwstring uwstring::toupper() const { return mapped<true>(*this); }
uwstring uwstring::tolower() const { return mapped<false>(*this); }

void uwstring::split_at_char(bool last, char16_t c, uwstring& before, uwstring& after) const {
    const char16_t* s = c_str();
    int32_t n = length();
    int32_t at = -1;
    for (int32_t i = 0; i < n; ++i)
        if (s[i] == c) {
            at = i;
            if (!last) break;
        }
    if (at < 0) {
        before = *this;  // may alias: copy first
        after = uwstring();
        return;
    }
    // Built before assigning: before or after may be this very string.
    uwstring b, a;
    if (at > 0) b.adopt(wstringbase::create(s, at));
    if (at + 1 < n) a.adopt(wstringbase::create(s + at + 1, n - at - 1));
    before = std::move(b);
    after = std::move(a);
}

ustring uwstring::to_ustring(int32_t codepage) const { return utf16_to_ustring(codepage, c_str()); }

// ---- wstringlist ----

struct wstringlist::impl {
    QV_TAGGED_NEW("wstringlistimpl")
    std::vector<uwstring> items;
};

wstringlist::wstringlist(const wstringlist& o) { *this = o; }

wstringlist& wstringlist::operator=(const wstringlist& o) {
    if (this == &o) return *this;
    impl* copy = new impl;
    if (o.impl_) copy->items = o.impl_->items;
    delete impl_;
    impl_ = copy;
    return *this;
}

wstringlist::~wstringlist() { delete impl_; }

void wstringlist::append(const uwstring& s) {
    if (!impl_) {
        impl_ = new impl;
        impl_->items.reserve(1);
    }
    impl_->items.push_back(s);
}

void wstringlist::clear() {
    if (impl_) impl_->items.clear();
}

int32_t wstringlist::size() const { return impl_ ? static_cast<int32_t>(impl_->items.size()) : 0; }

const uwstring& wstringlist::operator[](int32_t i) const {
    static const uwstring none;
    if (i < 0 || i >= size()) {
        QV_ASSERT(i >= 0 && i < size());
        return none;
    }
    return impl_->items[static_cast<size_t>(i)];
}

ustring wstringlist::join(char sep) const {
    std::string out;
    int32_t n = size();
    for (int32_t i = 0; i < n; ++i) {
        ustring item = impl_->items[static_cast<size_t>(i)].to_ustring(codepage_utf8);
        out.append(item.c_str(), static_cast<size_t>(item.bytelength()));
        if (i + 1 < n) out.push_back(sep);
    }
    return ustring(out);
}

// ---- the ustring members ----

ustring::ustring(int32_t codepage, const char16_t* w, int32_t hint) : ustring(utf16_to_ustring(codepage, w)) {
    (void)hint;
}

uwstring ustring::to_wide() const { return uwstring(codepage_utf8, *this); }
