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

    // The reserved identifier "NAH" and the unset identifier "0", both without sequence number.
    static const subwid& nah();
    static const subwid& unset();

    // Texts equal without regard to case and equal sequence numbers.
    friend bool operator==(const subwid& a, const subwid& b) {
        return a.seqnum == b.seqnum && a.wid.equal_nocase(b.wid);
    }
    // False only for the reserved "NAH" (any case) without sequence number.
    bool is_not_nah() const;
    // The text is empty or "0" (without regard to case); the sequence number takes no part.
    bool is_unset() const;
    bool is_empty() const { return wid.empty(); }

    ustring wid;
    int32_t seqnum = -1;
};
