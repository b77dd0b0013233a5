// RegExpr: a regular expression compiled once through PCRE's POSIX interface, matched against
// texts, keeping the sub-matches of the last successful match.
//
// The pattern is Perl-compatible (\d, lazy quantifiers, look-ahead, (?i) ...), always compiled as
// UTF-8 with Unicode character classes; a subject that is not valid UTF-8 does not match. The
// object never throws: a pattern that does not compile leaves it invalid with PCRE's error text
// in errmsg(), and every match against an invalid object fails.
//
// Compile flags are the PCRE POSIX bits (reg_icase ...); the object keeps the caller's value and
// adds reg_utf8 | reg_ucp when it compiles.
//
// Threads: one object is not safe for two threads at once (a match changes count() and the
// sub-matches); distinct objects are independent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/safemalloc.h"
#include "strings/stringlist.h"
#include "strings/ustring.h"

class RegExpr {
public:
    QV_TAGGED_NEW("RegExpr")

    enum : int32_t {
        reg_icase = 0x01,
        reg_newline = 0x02,
        reg_dotall = 0x10,
        reg_nosub = 0x20,  // report no sub-matches
        reg_utf8 = 0x40,
        reg_ungreedy = 0x200,
        reg_ucp = 0x400,
    };

    // Bytes held in place for PCRE's compiled-pattern record.
    static constexpr size_t compiled_size = 32;

    // Invalid, empty pattern, flags 0.
    RegExpr() noexcept;
    RegExpr(const ustring& pattern, int32_t flags, const ustring& comment = ustring());
    // Copies pattern, flags and comment (count 0, no sub-matches) and compiles its own form.
    RegExpr(const RegExpr& o);
    // Takes pattern, flags, comment and count of o and compiles.
    RegExpr& operator=(const RegExpr& o);
    ~RegExpr();

    // Replaces the pattern and flags and compiles them; the result is valid().
    bool compile(const ustring& pattern, int32_t flags);
    // True when text matches; then count() grows by one and the sub-matches are element 0 the
    // whole match, element i the i-th parenthesised group ("" for a group that took no part).
    // A failed match leaves no sub-matches.
    bool match(const ustring& text);
    // The whole last match ("" when there is none).
    ustring matched_text() const;
    // Sub-matches of the last match; 0 when invalid.
    int32_t submatch_count() const;
    const stringlist& submatches() const { return submatches_; }
    // "[pattern=[..] valid=.. flags=.. errmsg=".." count=.. comment=".."]"
    void dump(ustring& out) const;

    bool valid() const noexcept { return valid_; }
    const ustring& pattern() const noexcept { return pattern_; }
    int32_t flags() const noexcept { return flags_; }
    const ustring& errmsg() const noexcept { return errmsg_; }
    int32_t count() const noexcept { return count_; }
    const ustring& comment() const noexcept { return comment_; }

private:
    bool compile_current();
    void free_compiled() noexcept;

    bool valid_ = false;
    // PCRE's regex_t, held in place so that no PCRE or C-library regex header reaches callers
    // (the two declare the same names); meaningful only while valid_.
    alignas(8) unsigned char compiled_[compiled_size] = {};
    ustring pattern_;
    int32_t flags_ = 0;
    ustring errmsg_;
    int32_t count_ = 0;
    ustring comment_;
    stringlist submatches_;
};
