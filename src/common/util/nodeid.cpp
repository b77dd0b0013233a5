#include "util/nodeid.h"

#include "diag/debug.h"

namespace {

bool hexdigits(const char* s, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!ok) return false;
    }
    return true;
}

// The value of hex digits (already checked), modulo 2^32: a longer text keeps its low bits.
uint32_t hexvalue(const char* s, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        uint32_t d = c <= '9' ? static_cast<uint32_t>(c - '0')
                              : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
        v = (v << 4) | d;
    }
    return v;
}

size_t len(const ustring& t) { return static_cast<size_t>(t.bytelength()); }

}  // namespace

// ---- tdatacenter ------------------------------------------------------------------------------

bool tdatacenter::isdatacenterimage(const ustring& text) { return hexdigits(text.c_str(), len(text)); }

tdatacenter::tdatacenter(const ustring& image) {
    if (!isdatacenterimage(image)) {
        debug::error(debug::current(), "tdatacenter::tdatacenter bad image '%s'", image.c_str());
        value_ = none_value;
        return;
    }
    value_ = static_cast<uint16_t>(hexvalue(image.c_str(), len(image)) & 0xFFFFu);
}

ustring tdatacenter::image() const {
    if (value_ == none_value) return ustring("(none)");
    return ustring::format("%X", static_cast<unsigned>(value_));
}

void tdatacenter::raise(uint16_t value) { throw exception(value); }

ustring tdatacenter::exception::message() const {
    return ustring::format("Bad datacenterid %s\n%s", tdatacenter(value).image().c_str(),
                           uexception::message().c_str());
}

// ---- tnodeid ----------------------------------------------------------------------------------

bool tnodeid::isnodeidimage(const ustring& text) {
    const char* s = text.c_str();
    size_t n = len(text);
    if (hexdigits(s, n)) return true;
    for (size_t i = 0; i < n; ++i)
        if (s[i] == '.') return hexdigits(s, i) && hexdigits(s + i + 1, n - i - 1);
    return false;
}

tnodeid::tnodeid(const ustring& image) {
    if (image.empty()) return;
    if (!isnodeidimage(image)) {
        debug::error(debug::current(), "tnodeid::tnodeid bad image '%s'", image.c_str());
        return;
    }
    const char* s = image.c_str();
    size_t n = len(image);
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '.') {
            uint32_t dc = hexvalue(s, i) & 0xFFFFu;
            uint32_t node = hexvalue(s + i + 1, n - i - 1) & 0xFFFFu;
            value_ = (dc << 16) | node;
            return;
        }
    }
    value_ = hexvalue(s, n);
}

ustring tnodeid::image() const {
    if (value_ == none_value) return ustring("(none)");
    return ustring::format("%X.%X", static_cast<unsigned>(value_ >> 16), static_cast<unsigned>(value_ & 0xFFFFu));
}

void tnodeid::raise(uint32_t value) { throw exception(value); }

ustring tnodeid::exception::message() const {
    return ustring::format("Bad nodeid %s\n%s", tnodeid(value).image().c_str(), uexception::message().c_str());
}

// ---- tkmoid -----------------------------------------------------------------------------------

ustring tkmoid::image() const { return ustring::format("%u%c%s", createtime, '@', mac.tostring().c_str()); }

tkmoid tkmoid::fromimage(const ustring& text) {
    tkmoid id;
    ustring left, right;
    text.split_at_char('@', true, left, right);
    if (left.empty()) return id;
    for (int32_t i = 0; i < left.bytelength(); ++i)
        if (left.data()[i] < '0' || left.data()[i] > '9') return id;
    uint32_t t = 0;
    for (int32_t i = 0; i < left.bytelength(); ++i) t = t * 10 + static_cast<uint32_t>(left.data()[i] - '0');
    try {
        tmacaddr m = tmacaddr::zero();
        m.parse(right);
        id.createtime = t;
        id.mac = m;
    } catch (const server_exception&) {
        // A MAC text that does not parse: the zero identity, as for any other bad image.
    }
    return id;
}

bool tkmoid::operator==(const tkmoid& o) const {
    if (createtime != o.createtime) return false;
    if (mac == o.mac) return true;
    if (mac.isnull() || o.mac.isnull()) {
        debug::log(debug::current(), "tkmoid::operator== using createtime only");
        return true;
    }
    return false;
}
