// char_iterator: walks a ustring character by character.
//
// In a text with multi-byte UTF-8 characters (utfkind 1) it steps by whole sequences and hands
// out each character as a code point; in any other text it steps by bytes. It reads the text's
// bytes in place, allocates nothing and is copied by value; the text must outlive the iterator
// and must not change while it is walked.
//
// no_char (0xFFEF) is returned at the end and for a sequence that cannot be decoded; tell the two
// apart by comparing with the end iterator. Decoding is lenient by design: five- and six-byte
// forms are accepted, overlong forms and surrogates are not checked, lead bytes 0xFE and 0xFF and
// a missing continuation byte give no_char.
//
// Typical use:
//     for (char_iterator it = char_iterator::begin(s), e = char_iterator::end(s); it != e; it.advance())
//         use(it.current());
#pragma once

#include <cstdint>

#include "strings/ustring.h"

class char_iterator {
public:
    static constexpr uint32_t no_char = 0xFFEF;

    char_iterator() = default;
    static char_iterator begin(const ustring& text);
    static char_iterator end(const ustring& text);

    // The character at the position; the position does not move.
    uint32_t current() const;
    // The character at the position, then the position moves past it.
    uint32_t take();
    // Moves to the next character and returns it. The position must not be null.
    uint32_t advance();

    // Iterators over one text compare by position (their character counts must agree).
    bool operator==(const char_iterator& o) const;
    bool operator!=(const char_iterator& o) const { return !(*this == o); }

    const char* position() const { return pos_; }
    int kind() const { return kind_; }
    int64_t charlen() const { return charlen_; }
    bool bad() const { return bad_; }

private:
    char_iterator(const ustring& text, bool at_end);

    const ustring* text_ = nullptr;
    bool bad_ = false;
    int32_t kind_ = 0;
    int64_t charlen_ = 0;
    const char* pos_ = nullptr;
};
