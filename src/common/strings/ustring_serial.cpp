// Characters of ustring (counting, character-safe substrings, the code-point iterator), Base64,
// and the serial forms of text.
#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "diag/debug.h"
#include "diag/safemalloc.h"
#include "strings/base64.h"
#include "strings/serialio.h"
#include "strings/ustring.h"
#include "strings/utfhelp.h"
// The one SHA-1 of the program lives with the hash codes; text only hands it its bytes.
#include "util/sha1.h"

namespace {

// What a read gives where there is no character; the same as an undecodable sequence.
constexpr uint32_t kBadChar = utfhelp::bad_char;

}  // namespace

// ---- characters -----------------------------------------------------------------------------

int64_t ustring::charlength() const {
    if (utfkind() != 1) return bytelength();
    int64_t n = 0;
    for (const char* p = c_str(); *p != 0; p = utfhelp::next_char(p)) ++n;
    return n;
}

ustring ustring::substr_chars(int32_t offset, int32_t maxbytes) const {
    const int32_t n = bytelength();
    if (n == 0 || offset < 0 || offset >= n) return ustring();
    if (utfkind() != 1) return substr(static_cast<uint32_t>(offset), static_cast<uint32_t>(maxbytes));
    const char* base = c_str();
    // An offset inside a character moves to the start of the next one.
    const char* start = base;
    while (*start != 0 && start < base + offset) start = utfhelp::next_char(start);
    // Whole characters from there, as many as fit in maxbytes (all when it is 0).
    const char* end = start;
    while (*end != 0) {
        const char* next = utfhelp::next_char(end);
        if (maxbytes > 0 && next - start > maxbytes) break;
        end = next;
    }
    return substr_bytes(static_cast<int32_t>(start - base), static_cast<int32_t>(end - start));
}

ustring::codepoint_iterator::codepoint_iterator(const ustring& s, bool at_end)
    : text(&s), kind(s.utfkind()), charlen(s.charlength()), curp(nullptr) {
    if (s.bytelength() > 0) curp = at_end ? s.c_str() + s.bytelength() : s.c_str();
}

ustring::codepoint_iterator ustring::cpbegin() const { return codepoint_iterator(*this, false); }
ustring::codepoint_iterator ustring::cpend() const { return codepoint_iterator(*this, true); }

const char* ustring::codepoint_iterator::base() const { return text->c_str(); }

bool ustring::codepoint_iterator::at_end() const {
    return kind == 1 ? *curp == 0 : curp >= base() + text->bytelength();
}

bool ustring::codepoint_iterator::step_forward() {
    if (curp == nullptr || at_end()) return false;
    curp = kind == 1 ? utfhelp::next_char(curp) : curp + 1;
    return true;
}

bool ustring::codepoint_iterator::step_back() {
    if (curp == nullptr || curp <= base()) return false;
    curp = kind == 1 ? utfhelp::prev_char(base(), curp) : curp - 1;
    return true;
}

uint32_t ustring::codepoint_iterator::read() const {
    if (curp == nullptr || at_end()) return kBadChar;
    if (kind != 1) return static_cast<unsigned char>(*curp);
    bool bad = false;
    return utfhelp::decode_utf8_char(curp, bad);
}

bool ustring::codepoint_iterator::same_string(const codepoint_iterator& o) const {
    if (text->bytelength() == 0 || text->c_str() != o.text->c_str()) return false;
    if (charlen != o.charlen) debug::assert_fail("this->charlen == src.charlen", __FILE__, __LINE__);
    return true;
}

bool ustring::codepoint_iterator::operator==(const codepoint_iterator& o) const {
    return same_string(o) && curp == o.curp;
}
bool ustring::codepoint_iterator::operator!=(const codepoint_iterator& o) const {
    return same_string(o) && curp != o.curp;
}
bool ustring::codepoint_iterator::operator<(const codepoint_iterator& o) const {
    return same_string(o) && curp < o.curp;
}
bool ustring::codepoint_iterator::operator<=(const codepoint_iterator& o) const {
    return same_string(o) && curp <= o.curp;
}
bool ustring::codepoint_iterator::operator>(const codepoint_iterator& o) const {
    return same_string(o) && curp > o.curp;
}
bool ustring::codepoint_iterator::operator>=(const codepoint_iterator& o) const {
    return same_string(o) && curp >= o.curp;
}

int64_t ustring::codepoint_iterator::operator-(const codepoint_iterator& o) const {
    if (!same_string(o) || curp == nullptr || o.curp == nullptr) return 0;
    if (kind != 1) return curp - o.curp;
    const bool forward = o.curp <= curp;
    codepoint_iterator walk = forward ? o : *this;
    const char* target = forward ? curp : o.curp;
    int64_t n = 0;
    while (walk.curp < target && walk.step_forward()) ++n;
    return forward ? n : -n;
}

ustring::codepoint_iterator& ustring::codepoint_iterator::operator+=(int64_t n) {
    if (curp == nullptr || at_end()) return *this;
    for (; n > 0 && step_forward(); --n) {
    }
    for (; n < 0 && step_back(); ++n) {
    }
    return *this;
}

ustring::codepoint_iterator& ustring::codepoint_iterator::operator-=(int64_t n) {
    for (; n > 0 && step_back(); --n) {
    }
    for (; n < 0 && step_forward(); ++n) {
    }
    return *this;
}

ustring::codepoint_iterator ustring::codepoint_iterator::operator+(int64_t n) const {
    codepoint_iterator r = *this;
    r += n;
    return r;
}

ustring::codepoint_iterator ustring::codepoint_iterator::operator-(int64_t n) const {
    codepoint_iterator r = *this;
    r -= n;
    return r;
}

uint32_t ustring::codepoint_iterator::at(int64_t offset) const {
    codepoint_iterator r = *this;
    for (; offset > 0; --offset) {
        if (!r.step_forward()) return kBadChar;
    }
    for (; offset < 0; ++offset) {
        if (!r.step_back()) return kBadChar;
    }
    return r.read();
}

uint32_t ustring::codepoint_iterator::get_and_back() {
    if (curp == nullptr || curp <= base()) return kBadChar;
    const uint32_t c = read();
    step_back();
    return c;
}

uint32_t ustring::codepoint_iterator::back_and_get() {
    if (!step_back()) return kBadChar;
    return read();
}

ustring ustring::codepoint_iterator::substr(uint64_t n) const { return substr(0, n); }

ustring ustring::codepoint_iterator::substr(uint64_t a, uint64_t b) const {
    if (curp == nullptr || a >= b) return ustring();
    codepoint_iterator s = *this;
    for (uint64_t i = 0; i < a && s.step_forward(); ++i) {
    }
    codepoint_iterator e = s;
    for (uint64_t i = a; i < b && e.step_forward(); ++i) {
    }
    return ustring(s, e);
}

ustring ustring::codepoint_iterator::rest() const {
    if (curp == nullptr) return ustring();
    const char* end = base() + text->bytelength();
    return text->substr_bytes(static_cast<int32_t>(curp - base()), static_cast<int32_t>(end - curp));
}

ustring::ustring(const codepoint_iterator& s, const codepoint_iterator& e) : ustring() {
    if (s.charlen != e.charlen) {
        debug::assert_fail("s.charlen == e.charlen", __FILE__, __LINE__);
        return;
    }
    if (s.curp == nullptr || e.curp == nullptr || s.text->c_str() != e.text->c_str() ||
        s.curp >= e.curp) {
        return;
    }
    *this = s.text->substr_bytes(static_cast<int32_t>(s.curp - s.base()),
                                 static_cast<int32_t>(e.curp - s.curp));
}

// ---- Base64 ---------------------------------------------------------------------------------

bool ustring::is_base64() const {
    return base64::is_valid(c_str(), static_cast<size_t>(bytelength()));
}

ustring ustring::to_base64() const {
    const size_t n = base64::encoded_size(static_cast<size_t>(bytelength()));
    ustring r;
    if (n == 0) return r;
    if (n > static_cast<size_t>(stringbase::max_length)) {
        debug::assert_fail("len <= 2147483647", __FILE__, __LINE__);
        return r;
    }
    char* out = r.getbuffer(static_cast<int32_t>(n));
    if (out != nullptr) base64::encode(data(), static_cast<size_t>(bytelength()), out);
    return r;
}

ustring ustring::from_base64() const {
    const auto n = static_cast<size_t>(bytelength());
    ustring r;
    if (!base64::is_valid(c_str(), n)) return r;
    const size_t m = base64::decoded_size(c_str(), n);
    if (m == 0) return r;
    char* out = r.getbuffer(static_cast<int32_t>(m));
    if (out != nullptr) base64::decode(c_str(), n, reinterpret_cast<uint8_t*>(out));
    return r;
}

// ---- serial forms ---------------------------------------------------------------------------

bool serial_vector_writer::put(const void* src, size_t n) {
    const auto* p = static_cast<const uint8_t*>(src);
    out_.insert(out_.end(), p, p + n);
    return true;
}

bool serial_span_reader::get(void* dst, size_t n) {
    if (n > n_ - pos_) return false;
    if (n != 0) std::memcpy(dst, p_ + pos_, n);
    pos_ += n;
    return true;
}

bool ustring::serialize(serial_writer& w) const {
    const auto n = static_cast<uint32_t>(bytelength());
    const uint8_t count[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                              static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
    if (!w.put(count, 4)) return false;
    return n == 0 || w.put(c_str(), n);
}

bool ustring::deserialize(serial_reader& r) {
    uint8_t count[4];
    if (!r.get(count, 4)) {
        debug::error(debug::current(), "Serialized text is cut short: no length (%I64u bytes left)",
                     static_cast<unsigned long long>(r.remaining()));
        return false;
    }
    const uint32_t n = uint32_t{count[0]} | (uint32_t{count[1]} << 8) |
                       (uint32_t{count[2]} << 16) | (uint32_t{count[3]} << 24);
    // The count comes from the data: it must fit a string and the bytes that are really there,
    // before any room is made for it.
    if (n > static_cast<uint32_t>(stringbase::max_length) || n > r.remaining()) {
        debug::error(debug::current(),
                     "Serialized text length %u exceeds the %I64u bytes left in the data", n,
                     static_cast<unsigned long long>(r.remaining()));
        return false;
    }
    ustring s;
    if (n != 0) {
        char* out = s.getbuffer(static_cast<int32_t>(n));
        if (out == nullptr || !r.get(out, n)) return false;
    }
    *this = s;
    return true;
}

ustring::ustring(serial_reader& r) : ustring() { deserialize(r); }

void ustring::stream_out(std::ostream& os) const {
    os << bytelength() << '\n';
    os.flush();
    os.write(c_str(), bytelength());
    os.flush();
}

bool ustring::deserialize(std::istream& is) {
    long long len = -1;
    if (!(is >> len) || len < 0 || len >= 2147483647) {
        debug::error(debug::current(), "Serialized text has no valid length (%I64d)", len);
        return false;
    }
    if (is.get() == std::char_traits<char>::eof()) {  // the line feed after the count
        debug::error(debug::current(), "Serialized text of %I64d bytes is cut short", len);
        return false;
    }
    memman::tag_scope tag("ustringread");
    // A stream does not say how much it holds, so room grows with the bytes actually read: a
    // false count on a short stream costs at most one chunk.
    constexpr size_t kChunk = 1 << 16;
    std::string buf;
    const auto want = static_cast<size_t>(len);
    while (buf.size() < want) {
        const size_t old = buf.size();
        const size_t step = std::min(kChunk, want - old);
        buf.resize(old + step);
        is.read(buf.data() + old, static_cast<std::streamsize>(step));
        if (static_cast<size_t>(is.gcount()) != step) {
            debug::error(debug::current(),
                         "Serialized text of %I64d bytes is cut short after %I64u bytes", len,
                         static_cast<unsigned long long>(old + static_cast<size_t>(is.gcount())));
            return false;
        }
    }
    ustring s;
    if (want != 0) {
        char* out = s.getbuffer(static_cast<int32_t>(want));
        if (out == nullptr) return false;
        std::memcpy(out, buf.data(), want);
    }
    *this = s;
    return true;
}

hashcode ustring::sha1() const {
    hashcode h;
    lowhash::hash_buffer(h, c_str(), static_cast<size_t>(bytelength()));
    return h;
}
