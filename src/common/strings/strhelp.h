// Small text helpers that other subsystems call directly. The ustring members among them
// (parse_ulong, parse_uint64, parse_u16_digits, parse_u32_digits, copy_to_fixed32) are declared in
// strings/ustring.h under "Small helpers", the attribute readers assoc::getdatetime and
// assoc::getduration in strings/strassoc.h; all are defined in strhelp.cpp. Reentrant; nothing
// here logs or throws on bad input.
#pragma once

#include <cstdint>

#include "strings/ustring.h"

// The value in base 16 with upper-case digits, no leading zeros and no prefix ("0" for 0).
ustring u64_hex_image(const uint64_t* value);
// The text of a C string; null or "" give the empty text.
ustring ustring_from_text(const char* text);
