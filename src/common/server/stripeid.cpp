#include "server/stripeid.h"

#include <cstring>

#include "diag/debug.h"

namespace {

bool hexdigits(const char* s, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

uint64_t hexvalue(const char* s, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        v = v << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

// The 16-digit form, or node image "-" at most 8 hex digits; the node part and number out.
bool split(const char* s, size_t n, uint64_t& value) {
    if (n == 16 && hexdigits(s, n)) {
        value = hexvalue(s, 8) << 32 | hexvalue(s + 8, 8);
        return true;
    }
    const char* dash = static_cast<const char*>(std::memchr(s, '-', n));
    if (dash == nullptr) return false;
    size_t left = static_cast<size_t>(dash - s);
    size_t right = n - left - 1;
    ustring node(s, static_cast<int>(left));
    if (!tnodeid::isnodeidimage(node) || !hexdigits(dash + 1, right) || right > 8) return false;
    // Digits that do not fit the node id (8, or 4 on each side of the point) are not cut off.
    const char* point = static_cast<const char*>(std::memchr(s, '.', left));
    if (point == nullptr ? left > 8 : (point - s > 4 || s + left - point - 1 > 4)) return false;
    value = uint64_t(tnodeid(node).value()) << 32 | hexvalue(dash + 1, right);
    return true;
}

}  // namespace

tstripeid::tstripeid(const ustring& image) {
    if (image.empty()) return;
    uint64_t v = 0;
    if (!split(image.c_str(), std::strlen(image.c_str()), v)) {
        debug::warning(debug::current(), "tstripeid::tstripeid bad image '%s'", image.c_str());
        return;
    }
    value_ = v;
}

bool tstripeid::isimage(const ustring& text) {
    uint64_t v = 0;
    return split(text.c_str(), std::strlen(text.c_str()), v);
}

ustring tstripeid::image() const {
    if (value_ == 0) return ustring("(none)");
    return ustring::format("%s-%X", nodeid().image().c_str(), static_cast<unsigned>(number()));
}

void tstripeid::raise(tstripeid id) { throw exception(id.value()); }

ustring tstripeid::exception::message() const {
    return ustring::format("Bad stripeid %s\n%s", tstripeid(value).image().c_str(), uexception::message().c_str());
}
