// Text classes derived from ustring that change only how the text compares or how it is made.
//
// Each is exactly a ustring (a handle on a shared stringbase body) with another virtual table:
// none adds a field, and making one from a ustring shares the body (one reference count
// increment, no characters copied). Hash tables (tassoc) compare a stored text key through the
// key's own virtual equal_nocase, and standard ordered containers keyed by these classes order
// through text_key_less below, which calls the virtual less_nocase; so the class of the key decides
// how letter case is treated:
//
//   ustring, nonreplacable_ustring, xdrclass::xdrstring: letter case is ignored;
//   csustring: exact, case-sensitive equality and order (Temp and TEMP are two keys, B sorts
//   before a).
//
// No class here has a lock; sharing a body across threads is as safe as for ustring.
#pragma once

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

// The order of a text key as ordered containers use it: the left key's own virtual ordering, so
// std::map<csustring, V, text_key_less> sorts by bytes (B before a) and std::map<ustring, V,
// text_key_less> ignores case (a before B). The operators == and < of the classes stay the
// case-sensitive ones of ustring.
struct text_key_less {
    bool operator()(const ustring& a, const ustring& b) const { return a.less_nocase(b); }
};
