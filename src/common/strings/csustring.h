// Text classes derived from ustring that change only how the text compares or how it is made.
//
// Each is exactly a ustring (a handle on a shared stringbase body) with another virtual table:
// none adds a field, and making one from a ustring shares the body (one reference count
// increment, no characters copied). Hash tables (tassoc) compare a stored text key through the
// key's own virtual equal_nocase, and standard ordered containers keyed by these classes order
// through text_key_less below, which calls the virtual less_nocase; so the class of the key decides
// how letter case is treated:
//
//   ustring, nonreplacable_ustring, xdrclass::xdrstring (and ustrerror of util/): letter case
//   is ignored;
//   csustring: exact, case-sensitive equality and order (Temp and TEMP are two keys, B sorts
//   before a).
//
// No class here has a lock; sharing a body across threads is as safe as for ustring.
#pragma once

#include <cstdint>

#include "strings/ustring.h"

// The case-sensitive text: the key of case-sensitive tables and ordered maps of exact names.
class csustring : public ustring {
public:
    csustring() noexcept = default;
    csustring(const ustring& s) noexcept : ustring(s) {}
    csustring(ustring&& s) noexcept : ustring(std::move(s)) {}
    csustring(const char* s) : ustring(s) {}
    csustring(const csustring&) noexcept = default;
    csustring(csustring&&) noexcept = default;
    csustring& operator=(const csustring&) noexcept = default;
    csustring& operator=(csustring&&) noexcept = default;
    csustring& operator=(const ustring& s) noexcept {
        ustring::operator=(s);
        return *this;
    }

    // Exact: ustring::operator== and ustring::operator<.
    bool equal_nocase(const ustring& o) const override;
    bool less_nocase(const ustring& o) const override;
};

// A distinct text type with the behaviour of ustring (the variable of one string flag whose
// value is never replaced by a flag file).
class nonreplacable_ustring : public ustring {
public:
    nonreplacable_ustring() noexcept = default;
    nonreplacable_ustring(const ustring& s) noexcept : ustring(s) {}
    nonreplacable_ustring(const char* s) : ustring(s) {}
    nonreplacable_ustring(const nonreplacable_ustring&) noexcept = default;
    nonreplacable_ustring& operator=(const nonreplacable_ustring&) noexcept = default;
    nonreplacable_ustring& operator=(const ustring& s) noexcept {
        ustring::operator=(s);
        return *this;
    }
};

// Appends count zero bytes to a file, one byte at a time (File: a counted file handle with
// append_byte). The padding of the XDR forms (RFC 4506).
template <class File>
void xdr_pad(File& f, int count) {
    for (int i = 0; i < count; ++i) f.append_byte(0);
}

namespace xdrclass {

// A text that writes itself in the XDR string form: a 4-byte unsigned length, most significant
// byte first, the bytes (all of them: the length is the text's own, not a terminator's), and
// zero bytes up to the next multiple of 4. "abc" gives 00 00 00 03 61 62 63 00; "" gives four
// zero bytes. File is a counted file handle (append_buf, append_string, append_byte); a handle
// without a file reports each write as an internal error and writes nothing. The caller owns the
// file for the call.
class xdrstring : public ustring {
public:
    xdrstring() noexcept = default;
    xdrstring(const ustring& s) noexcept : ustring(s) {}

    template <class File>
    void write(File& f) const {
        const uint32_t n = static_cast<uint32_t>(bytelength());
        const unsigned char len[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                      static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
        f.append_buf(len, 4);
        f.append_string(*this);
        if (n % 4 != 0) xdr_pad(f, static_cast<int>(4 - n % 4));
    }
};

}  // namespace xdrclass

// The order of a text key as ordered containers use it: the left key's own virtual ordering, so
// std::map<csustring, V, text_key_less> sorts by bytes (B before a) and std::map<ustring, V,
// text_key_less> ignores case (a before B). The operators == and < of the classes stay the
// case-sensitive ones of ustring.
struct text_key_less {
    bool operator()(const ustring& a, const ustring& b) const { return a.less_nocase(b); }
};
