// subwid: the identifier of a work order or of one of its parts: the work-order identifier text
// and an optional sub-sequence number (-1 when there is none), written "wid#seqnum".
#pragma once

#include <cstdint>

#include "strings/ustring.h"

class pluginid;
class cidset;

class subwid {
public:
    subwid() = default;
    subwid(const ustring& wid_, int32_t seqnum_) : wid(wid_), seqnum(seqnum_) {}
    // Reads "wid#seqnum": split at the last "#"; when what follows is one or more decimal digits
    // that fit a signed 32-bit number, they are the sequence number; otherwise the whole text is
    // the wid and there is none (-1).
    explicit subwid(const ustring& text);
    // The text read as above, then the sequence number replaced (assertion "seqnum >= 0").
    static subwid with_seqnum(const ustring& text, int32_t seqnum);
    // "NAH-%llu" / "COD-%llu" with the wall time of the process clock in milliseconds.
    static subwid new_nah();
    static subwid new_cod();

    // The string hash of the text form.
    uint32_t hash() const { return image(true).hash(); }
    // A name for files and queues: the text form, then "-" and the plug-in's "%d-%s" unless it is
    // the null plug-in id, then "#n" when n >= 0; backslashes and blanks become "_".
    ustring plugin_name(const pluginid& pid, int32_t n) const;
    // The same with the target client id spliced in after the text form when it is set (not
    // empty, not "0").
    ustring client_plugin_name(const pluginid& pid, const cidset& cids, int32_t n) const;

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
