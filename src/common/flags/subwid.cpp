#include "flags/subwid.h"

#include <cstring>

ustring subwid::image(bool with_sequence) const {
    if (with_sequence && seqnum >= 0) return ustring::format("%s%s%d", wid.c_str(), "#", seqnum);
    return wid;
}

bool subwid::is_nah() const { return std::strncmp(wid.c_str(), "NAH-", 4) == 0; }

const subwid& subwid::nah() {
    static const subwid id(ustring("NAH"), -1);
    return id;
}

const subwid& subwid::unset() {
    static const subwid id(ustring("0"), -1);
    return id;
}

bool subwid::is_not_nah() const { return !(wid.equal_nocase(nah().wid) && seqnum == nah().seqnum); }

bool subwid::is_unset() const { return wid.empty() || wid.equal_nocase(unset().wid); }
