#include "flags/subwid.h"

#include <cstring>

ustring subwid::image(bool with_sequence) const {
    if (with_sequence && seqnum >= 0) return ustring::format("%s%s%d", wid.c_str(), "#", seqnum);
    return wid;
}

bool subwid::is_nah() const { return std::strncmp(wid.c_str(), "NAH-", 4) == 0; }
