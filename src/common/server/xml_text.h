// Byte helpers shared by the sources of xml_message (element tree, XML text, line format).
#pragma once

#include <cstring>
#include <string_view>

#include "strings/ustring.h"

// A string holding exactly these bytes (zero bytes included); empty for none.
inline ustring xml_bytes(std::string_view v) {
    if (v.empty()) return ustring();
    ustring s;
    char* p = s.getbuffer(static_cast<int>(v.size()));
    if (p != nullptr) std::memcpy(p, v.data(), v.size());
    return s;
}

// The bytes of a string.
inline std::string_view xml_view(const ustring& s) {
    return std::string_view(s.c_str(), static_cast<size_t>(s.bytelength()));
}

// Deepest element nesting that rapidxml reaches on the zero-terminated text (the depth of the tree
// it builds, empty elements included; where rapidxml fails, the depth it reached before failing),
// measured without recursion and stopping as soon as it passes limit. The reader calls it before
// rapidxml, which recurses once per level without a bound.
int xml_nesting_depth(const char* text, int limit);
