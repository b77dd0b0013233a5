// subwid: the identifier of a work order or of one of its parts: the work-order identifier text
// and an optional sub-sequence number (-1 when there is none), written "wid#seqnum".
#pragma once

#include <cstdint>

#include "strings/ustring.h"

class subwid {
public:
    subwid() = default;
    subwid(const ustring& wid_, int32_t seqnum_) : wid(wid_), seqnum(seqnum_) {}

    // "wid#seqnum" when with_sequence and seqnum >= 0; otherwise wid (sharing its text).
    ustring image(bool with_sequence) const;
    // wid begins with "NAH-" (with case).
    bool is_nah() const;

    ustring wid;
    int32_t seqnum = -1;
};
