#include "strings/chariter.h"

#include "diag/debug.h"

namespace {

// Sequence length and payload mask of a lead byte.
struct lead_info {
    uint8_t len;
    uint8_t mask;
};
constexpr lead_info lead_of(unsigned char b) {
    return b < 0xC0 ? lead_info{1, 0x7F}
         : b < 0xE0 ? lead_info{2, 0x1F}
         : b < 0xF0 ? lead_info{3, 0x0F}
         : b < 0xF8 ? lead_info{4, 0x07}
         : b < 0xFC ? lead_info{5, 0x03}
                    : lead_info{6, 0x01};
}

uint32_t decode(const char* p) {
    unsigned char b = static_cast<unsigned char>(*p);
    if (b == 0 || b == 0xFE || b == 0xFF) return char_iterator::no_char;
    lead_info li = lead_of(b);
    uint32_t v = b & li.mask;
    for (int i = 1; i < li.len; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if ((c & 0xC0) != 0x80) return char_iterator::no_char;  // also stops at the terminator
        v = (v << 6) | (c & 0x3F);
    }
    return v;
}

// The next sequence start after p. A lead byte is trusted for its length only when the bytes it
// claims are there: the text's terminator is never passed.
const char* skip(const char* p) {
    if (p == nullptr || *p == 0) return p;
    unsigned char b = static_cast<unsigned char>(*p);
    if (b < 0x80) return p + 1;
    if (b >= 0xC0) {
        int n = lead_of(b).len;
        for (int i = 1; i < n; ++i)
            if (p[i] == 0) return p + i;
        return p + n;
    }
    ++p;
    while (*p != 0 && (static_cast<unsigned char>(*p) & 0xC0) != 0xC0) ++p;
    return p;
}

}  // namespace

char_iterator::char_iterator(const ustring& text, bool at_end)
    : text_(&text), kind_(text.utfkind()) {
    charlen_ = kind_ == 2 ? text.bytelength() : text.charlength();
    pos_ = text.c_str() + (at_end ? text.bytelength() : 0);
}

char_iterator char_iterator::begin(const ustring& text) { return char_iterator(text, false); }
char_iterator char_iterator::end(const ustring& text) { return char_iterator(text, true); }

uint32_t char_iterator::current() const {
    if (pos_ == nullptr || *pos_ == 0) return no_char;
    unsigned char b = static_cast<unsigned char>(*pos_);
    if (kind_ != 1 || b < 0x80) return b;
    return decode(pos_);
}

uint32_t char_iterator::take() {
    if (pos_ == nullptr || *pos_ == 0) return no_char;
    if (kind_ != 1) return static_cast<unsigned char>(*pos_++);
    uint32_t v = decode(pos_);
    pos_ = skip(pos_);
    return v;
}

uint32_t char_iterator::advance() {
    if (*pos_ == 0) return no_char;
    if (kind_ != 1) {
        ++pos_;
        return *pos_ == 0 ? no_char : static_cast<unsigned char>(*pos_);
    }
    pos_ = skip(pos_);
    if (pos_ == nullptr || *pos_ == 0) return no_char;
    return decode(pos_);
}

bool char_iterator::operator==(const char_iterator& o) const {
    if (text_ == o.text_) QV_ASSERT(this->charlen_ == o.charlen_);
    return pos_ == o.pos_;
}
