// uwstring: the UTF-16 string, the form handed to wide-character interfaces, and the conversions
// between text in a code page and UTF-16.
//
// A uwstring is a handle on a shared, counted, immutable body (wstringbase) of char16_t units
// ended by a zero unit; the empty string has no body. Copying shares the body (atomic count);
// the last release frees it on the releasing thread. Bodies made by the conversions never hold a
// zero unit before their end. A handle belongs to one thread at a time; bodies are read-only once
// shared, so they are read without a lock.
//
// Conversions take a code page selector (strings/codepage.h). For UTF-8 the built-in converter
// (strings/utfhelp.h) serves unless the debug switches say otherwise (UseQuendelConverter); every
// other code page goes through the platform's code page converter. Malformed input never fails a
// conversion into UTF-16: each bad sequence becomes U+FFFD, and the forms with a `bad` argument
// report that it happened. A conversion that fails (unknown code page, no memory) logs one error
// line and gives the empty string.
#pragma once

#include <cstdint>

#include "diag/graphable.h"
#include "diag/safemalloc.h"
#include "strings/ustring.h"

class wstringbase : public countptr {
public:
    // The longest body in units (its bytes must fit a signed 32-bit count).
    static constexpr int32_t max_length = 0x3FFFFFFE;

    // A body of n units (0 <= n <= max_length) whose unit n is zero and whose other units are for
    // the caller to fill; count 0. Null when n is out of range or memory runs out.
    static wstringbase* create(int32_t n);
    // A body holding a copy of the n units at w.
    static wstringbase* create(const char16_t* w, int32_t n);

    char16_t* str = nullptr;  // len + 1 units, str[len] == 0
    int64_t len = 0;

    QV_TAGGED_NEW("wstringbase")

protected:
    wstringbase() = default;
    ~wstringbase() override;
};

class uwstring {
public:
    uwstring() noexcept : body_(nullptr) {}
    // A copy of the units of w up to its first zero; null or empty gives the empty string.
    uwstring(const char16_t* w);
    // The text of s converted from the code page that `codepage` selects.
    uwstring(int32_t codepage, const ustring& s);
    // The same; sets bad (never clears it) when s held sequences the code page does not define.
    uwstring(int32_t codepage, const ustring& s, bool& bad);
    uwstring(const uwstring& o) noexcept : body_(o.body_) {
        if (body_) body_->addref();
    }
    uwstring(uwstring&& o) noexcept : body_(o.body_) { o.body_ = nullptr; }
    ~uwstring() { release(); }
    uwstring& operator=(const uwstring& o) noexcept;
    uwstring& operator=(uwstring&& o) noexcept;

    // Never null; the empty string reads as u"".
    const char16_t* c_str() const noexcept { return body_ ? body_->str : u""; }
    int32_t length() const noexcept { return body_ ? static_cast<int32_t>(body_->len) : 0; }
    bool empty() const noexcept { return length() == 0; }
    const wstringbase* body() const noexcept { return body_; }

    // Drops the current body and makes a new one of n units (terminator set) for the caller to
    // fill before the string is shared; null (and the string empty) when it can not be made.
    char16_t* allocate(int32_t n);

    // Copies with each unit mapped to upper / lower case (simple Unicode mapping).
    uwstring toupper() const;
    uwstring tolower() const;

    // Splits at the first (or, with last, the last) occurrence of c: before gets the units before
    // it, after the units behind it. Without c: before is the whole text, after empty.
    void split_at_char(bool last, char16_t c, uwstring& before, uwstring& after) const;

    // The text converted to the code page a selector picks (65001 by default).
    ustring to_ustring(int32_t codepage = 65001) const;

private:
    void release() noexcept {
        if (wstringbase* b = body_) {
            body_ = nullptr;
            b->delref();
        }
    }
    void adopt(wstringbase* b) noexcept;

    wstringbase* body_;  // null for the empty string; one reference owned
};

// A list of wide strings.
class wstringlist {
public:
    wstringlist() noexcept = default;
    wstringlist(const wstringlist& o);
    wstringlist& operator=(const wstringlist& o);
    ~wstringlist();

    void append(const uwstring& s);
    void clear();  // releases every element; the list stays usable
    int32_t size() const;
    const uwstring& operator[](int32_t i) const;  // i in 0 .. size()-1

    // Every element as UTF-8, separated by sep; an empty list gives the empty string.
    ustring join(char sep) const;

private:
    struct impl;
    impl* impl_ = nullptr;
};

// UTF-16 text (up to its first zero; null gives the empty string) converted to the code page a
// selector picks. Unpaired surrogates become U+FFFD (or the code page's default character) and set
// bad when it is given. This is the ustring constructor from UTF-16.
ustring utf16_to_ustring(int32_t codepage, const char16_t* w, bool* bad = nullptr);

// True when the built-in UTF-8 converter serves the (resolved) code page: only for 65001, then as
// the debug switches say (xflag[22] 0x2000000 forces it, xflag[29] 0x40000 forbids it; both set is
// traced as a conflict and forces it), else always (the host is a Windows release from Vista on).
// text only goes into the conflict trace.
bool UseQuendelConverter(int32_t codepage, const char* text);
