#include "strings/strhelp.h"

#include <cstring>

#include "strings/entities.h"
#include "strings/strassoc.h"

ustring u64_hex_image(const uint64_t* value) {
    return ustring::from_uint64(value != nullptr ? *value : 0, 16).toupper();
}

ustring ustring_from_text(const char* text) { return ustring(text); }

uint32_t ustring::parse_ulong() const { return empty() ? 0u : to_uint(10); }
uint64_t ustring::parse_uint64() const { return empty() ? 0u : to_uint64(10); }

namespace {

// The digit-only, range-checked reading shared by the 16- and 32-bit forms: true marks the text
// as invalid and leaves out untouched.
template <class T>
bool parse_digits(const ustring& text, T& out, uint64_t limit) {
    if (text.empty() || !text.isdigit()) return true;
    uint64_t v = text.to_uint64(10);
    if (v > limit) return true;
    out = static_cast<T>(v);
    return false;
}

}  // namespace

bool ustring::parse_u16_digits(uint16_t& out) const { return parse_digits(*this, out, 65535u); }
bool ustring::parse_u32_digits(uint32_t& out) const { return parse_digits(*this, out, 4294967295u); }

void ustring::copy_to_fixed32(char (&field)[32]) const { std::strncpy(field, c_str(), sizeof field); }

datetime assoc::getdatetime(const ustring& name) { return datetime(unentify_text(tassoc::get(name))); }

datetime_interval assoc::getduration(const ustring& name) {
    return datetime_interval::from_string(unentify_text(tassoc::get(name)));
}
