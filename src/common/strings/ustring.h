// ustring: the text string of the whole system.
//
// A ustring is a small handle on a shared, counted, immutable body of bytes (stringbase), as a
// rule UTF-8 text, at times text in a code page or arbitrary bytes. Copying, assigning and
// destroying a handle only moves the body's atomic reference count; the empty string has no body
// and allocates nothing. Every operation that produces different text builds a new body first and
// only then hands it on, so shared text is never changed (exceptions: wipe, and the in-place
// slash rewriting of the path code).
//
// Lengths and positions are signed 32-bit byte counts unless an operation says characters.
// c_str never returns null and never copies.
//
// Thread safety: handles that share a body may be copied, assigned and destroyed on different
// threads at once, and shared text is read without a lock. One handle object is not synchronised:
// two threads must not assign to, or assign from and destroy, the same handle at once.
//
// The equality and ordering that containers use are the virtual equal_nocase / less_nocase (case
// is ignored for ustring itself); a subclass (csustring) overrides them.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "diag/tagged_allocator.h"
#include "strings/stringbase.h"

class uwstring;

// ==== Searching ... serial forms: types their declarations name ====
#include <iosfwd>
class stringlist;
class serial_reader;
class serial_writer;
class hashcode;
// ==== end ====

// ==== The text of a file: defined with the file layer (files/fileref.cpp) ====
class fileref;
// ==== end ====

// Character-by-character walking of a text (strings/chariter.h).
class char_iterator;

class ustring {
public:
    // The iterator that walks a text by characters (defined in strings/chariter.h).
    using char_iterator = ::char_iterator;

    // ---- Construction, copy, byte access, concatenation (ustring.cpp) ----

    ustring() noexcept : body_(nullptr) {}
    // Null or "" gives the empty string; else the bytes of s up to its terminating zero.
    ustring(const char* s);
    // Exactly n bytes filled as strncpy does (bytes of s up to its first zero, then zeros).
    // Null or "" or n <= 0 gives the empty string.
    ustring(const char* s, int n);
    // n copies of the byte c; n <= 0 gives the empty string.
    ustring(char c, int n);
    // The characters of s up to its first zero byte.
    ustring(const std::string& s);
    // The contents of a file: size() bytes, every byte after the first zero byte made zero (the
    // bounded string copy); empty for an empty handle or an empty file.
    explicit ustring(const fileref& f);
    ustring(const ustring& o) noexcept : body_(o.body_) {
        if (body_ != nullptr) body_->addref();
    }
    ustring(ustring&& o) noexcept : body_(o.body_) { o.body_ = nullptr; }
    virtual ~ustring() { release(); }

    // Assignment from a handle that shares the same body changes nothing.
    ustring& operator=(const ustring& o) noexcept {
        if (body_ != o.body_) {
            if (o.body_ != nullptr) o.body_->addref();
            stringbase* old = body_;
            body_ = o.body_;
            if (old != nullptr) old->delref();
        }
        return *this;
    }
    ustring& operator=(ustring&& o) noexcept {
        if (this != &o) {
            stringbase* old = body_;
            body_ = o.body_;
            o.body_ = nullptr;
            if (old != nullptr) old->delref();
        }
        return *this;
    }
    ustring& operator=(const char* s);
    void clear() { release(); }

    int32_t bytelength() const noexcept { return body_ != nullptr ? body_->len : 0; }
    bool empty() const noexcept { return bytelength() == 0; }
    // Size of the length-prefixed serial form: byte length + 4.
    int32_t serialsize() const noexcept { return bytelength() + 4; }
    const char* c_str() const noexcept { return body_ != nullptr ? body_->str : ""; }
    const unsigned char* data() const noexcept {
        return reinterpret_cast<const unsigned char*>(c_str());
    }
    // Byte i (unsigned); an index outside the text is an internal error and gives 0.
    unsigned at(int i) const;
    unsigned first_char() const noexcept { return empty() ? 0u : data()[0]; }
    unsigned last_char() const noexcept { return empty() ? 0u : data()[bytelength() - 1]; }
    // Gives this string a new body of n bytes (only the terminating zero at index n set) and
    // returns the n writable bytes; fill them before the string is shared. Null (and the string
    // empty) when no memory is left or n is out of range.
    char* getbuffer(int n);
    // Overwrites the bytes of the current body with '*' in place (holders sharing the body see
    // them), then makes this string empty. For secrets that must not linger in memory.
    void wipe();
    // The bytes up to the first zero byte.
    std::string to_std_string() const { return std::string(c_str()); }
    // The body, for code of this library that must look at it (null for the empty string).
    const stringbase* body() const noexcept { return body_; }
    // A string holding exactly the n bytes at s (zero bytes included) in a body of the arena while
    // it is open (stringbase::create_in); empty for n <= 0.
    static ustring in_arena(blockarena* arena, const char* s, int32_t n);
    // As in_arena (n > 0), the body made with `extra` more references that the caller owns, to
    // hand out with adopt_reference and give back unused (body()->delrefs, through a holder).
    static ustring in_arena_prepaid(blockarena* arena, const char* s, int32_t n, int32_t extra);
    // A string holding b through one reference the caller owns and hands over (no count taken).
    static ustring adopt_reference(stringbase* b) noexcept {
        ustring r;
        r.body_ = b;
        return r;
    }

    // The process-wide empty string, for accessors that must return a reference.
    static const ustring& empty_string();

    // a and b joined; sep (when not 0) goes between them unless a ends or b starts with it.
    // An empty operand gives the other one (sharing its body) without separator.
    static ustring concat_sep(const ustring& a, const ustring& b, char sep);
    // This followed by c; c == 0 gives this unchanged.
    ustring plus_char(char c) const;
    ustring& operator+=(const ustring& o);
    ustring& operator+=(const char* s);
    ustring& operator+=(char c);
    // n bytes from pos; n == 0 or a count past the end means "to the end"; pos at or past the end
    // gives the empty string.
    ustring substr(unsigned pos, unsigned n = 0) const;

    // ---- Classification, comparison, hashing (ustring_compare.cpp) ----

    // 0: plain (empty, all bytes below 0x80, or classification switched off by xflag[21] 0x400);
    // 1: valid UTF-8 with multi-byte characters; 2: not valid UTF-8. Computed once per body.
    int utfkind() const;
    bool is_utf8() const { return utfkind() != 2; }
    // Byte-wise order: the first differing byte (unsigned) of this minus other's; -1 / 1 when one
    // text is a prefix of the other. stricmp lower-cases each byte first.
    int strcmp(const ustring& o) const;
    int stricmp(const ustring& o) const;
    // Case-sensitive equality and order. Plain text compares by bytes, multi-byte UTF-8 by its
    // UTF-16 form; texts of different kinds are never equal.
    bool operator==(const ustring& o) const;
    // The same as against ustring(s), without allocating (null reads as "").
    bool operator==(const char* s) const;
    bool operator<(const ustring& o) const;
    // The same, ignoring case; the virtual equality and ordering of containers.
    virtual bool equal_nocase(const ustring& o) const;
    virtual bool less_nocase(const ustring& o) const;
    bool differs_nocase(const ustring& o) const { return !equal_nocase(o); }
    // Case-sensitive hash of the bytes; reads at most the first and last twelve bytes.
    uint32_t hash() const;

    // ---- Formatting and number text (ustring_format.cpp) ----
    // Formats take the system's printf dialect (see strings/ufmt.h). Output longer than 524287
    // bytes is cut to that length and a warning is logged.

    static ustring sprintfva(const char* fmt, va_list ap);
    // A UTF-16 format (where %s and %c take UTF-16 text, %hs / %S narrow text); the result is
    // UTF-8, cut at 262143 UTF-16 units.
    static ustring sprintfva(const char16_t* fmt, va_list ap);
    static ustring format(const char* fmt, ...);
    static ustring format(const char16_t* fmt, ...);

    static ustring from_int(int32_t v, int base = 10);      // base 10 or 16
    static ustring from_uint(uint32_t v);
    static ustring from_ulong(uint32_t v);
    static ustring from_long(int32_t v);
    static ustring from_int64(int64_t v, int base = 10);    // base 10 or 16
    static ustring from_uint64(uint64_t v, int base = 10);  // base 10 or 16
    // Digits "0123456789ABCDEF" of v in base 2..16, left-padded with '0' to width (at most 32).
    static ustring from_int_padded(uint32_t v, int width, int base);
    static ustring from_double_fixed(double v, int decimals);
    // "%.*f" with thousands separators (none when xflag[10] has 0x4000).
    static ustring from_double(double v, int decimals);
    // "1.50 KB" etc.: bytes scaled by 1024 up to unit index maxunit (0 bytes .. 5 PB) with
    // digits significant digits.
    static ustring human_size(double bytes, int digits, int maxunit);
    // Each byte as two lower-case hexadecimal digits.
    ustring to_hex() const;

    // Text to number with the C run-time's scanf rules (leading blanks skipped, reading stops at
    // the first byte that does not fit, "%x" accepts "0x"); unread text and unsupported bases
    // (an internal error) give 0.
    int32_t to_int(int base = 10) const;        // 10, 16
    uint32_t to_uint(int base = 10) const;      // 10, 16
    int64_t to_int64(int base = 10) const;      // 10, 16
    uint64_t to_uint64(int base = 10) const;    // 10, 8, 16
    double to_double() const;

    // ==== Searching, splitting, replacing, case, character classes; characters, Base64 and
    // ==== serial forms (ustring_search.cpp, ustring_split.cpp, ustring_serial.cpp) ====================================
    // Positions and lengths are byte counts; -1 means "not found". Every operation leaves this
    // string unchanged and returns new strings or lists.

    // First index >= start whose byte is c; when c >= 0x80 the first byte that is not ~c (so
    // findchar(0, ~' ') skips blanks). start must not be negative.
    int32_t findchar(int32_t start, char c) const;
    int32_t rfindchar(char c) const;
    // First occurrence of other at or after start; -1 when other is empty or start is outside.
    int32_t find(const ustring& other, int32_t start = 0) const;
    bool contains(const ustring& other) const;
    bool contains_char(char c) const;
    // Some byte in [low, high] (unsigned); *found receives each byte examined.
    bool contains_char_range(unsigned char low, unsigned char high,
                             unsigned char* found = nullptr) const;
    bool has_path_separator() const;  // '/' or '\' before the first zero byte
    int32_t rfind_backslash_from(int32_t index) const;  // index < bytelength()

    // Splits the text up to its first zero byte at sep. collapse: runs of sep count as one;
    // lead: a leading sep becomes an element of its own; quotes: sep inside "..." or '...' does
    // not split. A trailing sep gives no empty last element. With sep '\', a UNC name keeps
    // "\\server" as its first element.
    stringlist split_ex(char sep, bool collapse, bool lead, bool quotes) const;
    stringlist split(char sep, bool collapse = false, bool lead = false) const;
    stringlist split_path(char sep, bool collapse = false) const;  // quotes honoured
    // Every byte of seps ends an element; empty elements stay (a trailing separator gives one).
    stringlist split_str(const ustring& seps) const;
    // Two elements: before and from the first sep (a leading sep is passed over); keep moves
    // the separator into the head. Without sep: the text and "".
    stringlist split_head(char sep, bool keep = false) const;
    // left/right of the first (last) sep, both without it; without sep: the text and "".
    void split_at_char(char sep, bool last, ustring& left, ustring& right) const;
    // As split_at_char, passing over a sep preceded by '\' (the backslashes stay).
    void split_at_unescaped(char sep, ustring& left, ustring& right) const;

    ustring replace(const ustring& pattern, const ustring& replacement) const;  // one pass
    // Replaces until no occurrence is left ("//" by "/"). A replacement that contains the
    // pattern is an internal error and gets one pass.
    ustring replace_repeated(const ustring& pattern, const ustring& replacement) const;
    ustring replace_char(char a, char b) const;
    ustring replace_char_str(char c, const ustring& s) const;
    // Without the run of c at the left (kind 0), right (1) or both ends (2); a text made only
    // of c gives "". Other kinds return the text.
    ustring trim(int kind, char c) const;
    // Without the trailing run of c; a text made only of c comes back unchanged ("/" stays).
    ustring rstrip(char c) const;
    ustring toupper() const;
    ustring tolower() const;

    // Character classes: false for "". Multi-byte UTF-8 text is tested per UTF-16 unit.
    bool isprint() const;
    bool isalpha() const;
    bool isdigit() const;
    bool isxdigit() const;
    bool is_decimal_number() const;  // [+-] digits with at most one '.'
    bool is_number() const;          // [+-] hex digits, "0x"/"0X" allowed after the sign

    // "/" <-> "root", "." <-> "curr", '/' <-> "((slash))", '\' <-> "((backslash))". True when
    // the text was changed.
    bool escape_path_chars(ustring& out) const;
    bool unescape_path_chars(ustring& out) const;
    ustring escape_nonprint() const;  // bytes that are not printable ASCII as %XX
    // Enclosed in "..." (or '...') when it holds a blank; unchanged when it cannot be.
    ustring quote_if_blank() const;

    // Characters: whole UTF-8 characters for kind 1 text, bytes otherwise.
    int64_t charlength() const;
    // From byte offset (moved to the next character start), whole characters of at most
    // maxbytes bytes (0 = no limit).
    ustring substr_chars(int32_t offset, int32_t maxbytes) const;

    // A position in one string, stepping by character (kind 1) or by byte. It must not outlive
    // the string, and the string must not be assigned while it is in use. Reads give 0xFFEF
    // where there is no character. Two iterators compare only when their strings share a body.
    class codepoint_iterator {
    public:
        const ustring* text;
        int32_t kind;
        int64_t charlen;
        const char* curp;  // null for an empty string

        bool operator==(const codepoint_iterator& o) const;
        bool operator!=(const codepoint_iterator& o) const;
        bool operator<(const codepoint_iterator& o) const;
        bool operator<=(const codepoint_iterator& o) const;
        bool operator>(const codepoint_iterator& o) const;
        bool operator>=(const codepoint_iterator& o) const;
        int64_t operator-(const codepoint_iterator& o) const;  // characters from o to this
        // Forward by n (back for n < 0); stays put at the end or without position.
        codepoint_iterator& operator+=(int64_t n);
        // Back by n, never before the first byte (forward for n < 0).
        codepoint_iterator& operator-=(int64_t n);
        codepoint_iterator operator+(int64_t n) const;
        codepoint_iterator operator-(int64_t n) const;
        uint32_t at(int64_t offset) const;
        uint32_t get_and_back();
        uint32_t back_and_get();
        ustring substr(uint64_t n) const;
        ustring substr(uint64_t a, uint64_t b) const;  // characters a .. b after the position
        ustring rest() const;

    private:
        friend class ustring;
        codepoint_iterator(const ustring& s, bool at_end);
        const char* base() const;
        bool at_end() const;
        bool step_forward();
        bool step_back();
        uint32_t read() const;
        bool same_string(const codepoint_iterator& o) const;
    };
    codepoint_iterator cpbegin() const;
    codepoint_iterator cpend() const;
    // The bytes from s up to e when both are set positions in one string and s lies before e.
    ustring(const codepoint_iterator& s, const codepoint_iterator& e);

    // Base64 (strict text form, see base64.h); from_base64 of invalid text is "".
    bool is_base64() const;
    ustring to_base64() const;
    ustring from_base64() const;

    // Length-prefixed form: 32-bit little-endian count, then the bytes. deserialize checks the
    // count against the bytes the reader holds before allocating; on failure it logs an error
    // and leaves this string unchanged (the reader may have consumed the count).
    bool serialize(serial_writer& w) const;
    bool deserialize(serial_reader& r);
    explicit ustring(serial_reader& r);  // "" when the data is bad
    // Stream text form: the count in decimal, a line feed, the bytes. deserialize fails (this
    // unchanged) on a bad count or a stream that ends early.
    void stream_out(std::ostream& os) const;
    bool deserialize(std::istream& is);
    // The SHA-1 of the bytes (lowhash; throws hash_error when no digest can be computed).
    hashcode sha1() const;

    // Bytes before the first zero byte (the text as C text sees it).
    int32_t text_length() const;

private:
    // Exactly n bytes from pos (n may be 0); both must lie within the text.
    ustring substr_bytes(int32_t pos, int32_t n) const;

public:
    // ==== end of searching ... serial forms ===========================================

    // ==== Readers of markers and numbers at the start of the text (strings/typedtext.cpp) ====
    // True when the first byte is ':' or ';' (the mark of a stream descriptor).
    bool has_colon_prefix() const;
    // When the first byte is '&': out receives the signed number after it in the base its prefix
    // gives ("0x" hexadecimal, a leading "0" octal, else decimal) and the result is true.
    // Otherwise false and out unchanged.
    bool reference_number(int32_t& out) const;
    // The 32-bit unsigned number at the start of the text in base 2..36 (0: by prefix as above),
    // with the scan rules of the C library's strtoul (blanks and a sign accepted, a value that
    // does not fit gives 0xFFFFFFFF). *end (when given) receives the byte position where reading
    // stopped (0 when nothing was read).
    uint32_t strtoul(int32_t* end, int base) const;
    // ==== end of readers ====

    // ==== Path text and server paths (strings/pathtext.cpp) ====
    // Windows path text has '\' separators; server paths have '/' separators and a leading '/'
    // (the root is the empty string). Fixed name fields are 64 zero-filled bytes holding at most
    // 63 bytes of text. All work on bytes; separators are ASCII.

    // After the last '\'; the whole text without one or when at most one byte long.
    ustring basename() const;
    ustring dirname() const;            // before the last '\'; empty without one
    ustring extension() const;          // from the last '.' when it lies after the last '\'
    ustring without_extension() const;  // before the last '.' (not when it is the first byte)
    // This and b joined with one '\' (none after a lone '\' or a trailing '/').
    ustring path_concat(const ustring& b) const;
    // Every '/' and '\' as '\'; with collapse each run becomes one (a leading pair stays two).
    ustring to_backslashes(bool collapse) const;
    // Every '\' as '/', then no two '/' adjacent.
    ustring to_forward_slashes() const;
    // Every '\' and ':' becomes '/' in this string's own body. A body that other handles share
    // is copied first, so only this handle sees the change.
    void slashify_in_place();
    bool is_lone_backslash() const;        // exactly one '\' (by byte length)
    bool is_lone_backslash_text() const;   // the text up to its first zero byte is one '\'
    bool is_dot_or_dotdot() const;
    int32_t count_slashes() const;         // '/' bytes before the first zero byte
    // Appends t as a server path: '\' and ':' become '/', a '/' is put first when t has none;
    // a result of exactly "/" becomes empty. Null or empty t changes nothing.
    void append_server_path(const char* t);
    static ustring from_server_path(const ustring& t);
    static ustring from_server_path(const char* t);
    // Only '-', '.', '/', digits, ASCII letters, '_' and bytes from 0x80, and valid UTF-8.
    bool is_valid_account_path() const;
    // Fixed name fields: the text after the last '/'; after the n-th '/' up to the next one.
    std::array<char, 64> last_component64() const;
    std::array<char, 64> component64(int32_t n) const;
    // ==== end of path text ====

    // ==== Small helpers (strings/strhelp.cpp) ====
    // 0 for an empty text, else the scan "%lu" / "%I64u" (0 when nothing converts; wraps).
    uint32_t parse_ulong() const;
    uint64_t parse_uint64() const;
    // True when the text is NOT a valid number: empty, not all decimal digits, or above the
    // limit (out untouched then). Otherwise out receives the value and the result is false.
    bool parse_u16_digits(uint16_t& out) const;
    bool parse_u32_digits(uint32_t& out) const;
    // The bytes up to the first zero byte or 32 bytes, zero-filled to 32 (no terminator when
    // the text fills the field).
    void copy_to_fixed32(char (&field)[32]) const;
    // ==== end of small helpers ====

    // ---- Conversion from and to UTF-16 (strings/uwstring.cpp) ----

    // UTF-16 text up to its first zero (null gives the empty string) converted to the code page
    // a selector picks (strings/codepage.h). The size is always measured; hint is not trusted.
    ustring(int32_t codepage, const char16_t* w, int32_t hint = -1);
    // The UTF-16 form of the text up to its first zero byte (code page 65001).
    uwstring to_wide() const;

private:
    void release() noexcept {
        if (body_ != nullptr) {
            stringbase* b = body_;
            body_ = nullptr;
            b->delref();
        }
    }
    // Holds b (count raised); the previous body is released.
    void adopt(stringbase* b) noexcept;
    // Appends n bytes (in place when this is the body's only holder and there is room).
    ustring& append_bytes(const char* s, int64_t n);

    stringbase* body_;  // null for the empty string; one reference owned
};

// a followed by b (no separator).
ustring operator+(const ustring& a, const ustring& b);

// ==== Searching ...: free function ====
// True when c is below 0x80 and printable.
bool is_ascii_print(unsigned char c);

// Vectors of ustring take their storage under this tag.
template <>
struct vector_tag<ustring> {
    static constexpr const char* name = "ustring<>";
};
