// data_regions: how a file's data inside a larger stream (a NAS tar or stream-slice backup) is
// cut into consecutive sections of different kinds, as a list of (kind, end offset) pairs, and
// its binary form, stored as the regions record of the file's directory element.
//
// Binary form, little-endian, no padding: a signed 32-bit count, then per entry its kind (1 byte)
// and its end offset (signed 64 bits, exclusive, from the start of the object's data): exactly
// 4 + 9 * count bytes. Entries keep the order they were added; nothing sorts or checks them.
// A one-line text of the list (" kind:end" per entry) goes into log lines.
#pragma once

#include <cstdint>
#include <vector>

#include "strings/ustring.h"

class fileref;

struct endoffset {
    uint8_t kind = 0;
    int64_t end = 0;
    friend bool operator==(const endoffset&, const endoffset&) = default;
};
using endoffsets_t = std::vector<endoffset>;

namespace data_regions {

// A new in-memory file holding the binary form of the list.
fileref flatten(const endoffsets_t& list);
// Replaces the list by the buffer's entries. A missing or short buffer, a negative count or a
// size other than 4 + 9 * count is reported on the user-message channel (class Error) and
// answered false with the list unchanged.
bool inflate(const fileref& buffer, endoffsets_t& list);
// " %d:%s" per entry, in order; the empty text for an empty list.
ustring image(const endoffsets_t& list);

}  // namespace data_regions
