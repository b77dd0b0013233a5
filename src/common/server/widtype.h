// widtype: the identifier of a work order, carried by every message of a piece of work.
//
// An identifier text and a sub-sequence number (-1 when there is none). Copying shares the
// text's body. Two identifiers are equal when the texts are equal without regard to letter case
// (ustring::equal_nocase) and the numbers are equal; as a tassoc key the hash ignores case the
// same way, so equal identifiers always meet in one bucket.
#pragma once

#include <cstdint>

#include "strings/tassoc_keys.h"
#include "strings/ustring.h"

class widtype {
public:
    widtype() noexcept = default;
    widtype(const ustring& id, int32_t seqnum) : id_(id), seqnum_(seqnum) {}
    // Reads "id#n" the one way work-order texts are read (subwid's reader): split at the last
    // "#"; when decimal digits that fit a signed 32-bit number follow, they are the sequence
    // number, otherwise the whole text is the identifier and there is none (-1).
    explicit widtype(const ustring& text);

    // The identifier of every browse message ("Browse") and the unset one ("0").
    static const widtype& browse();
    static const widtype& zero();

    const ustring& id() const noexcept { return id_; }
    int32_t seqnum() const noexcept { return seqnum_; }

    // With the flag set and a sequence number of 0 or more: the text, "#" and the number in
    // decimal; otherwise the text.
    ustring image(bool with_seqnum = true) const;

    // Key hash: the bare text's when the sequence number is negative (so such an identifier hashes
    // like its text), else the text's mixed with the number; letter case ignored in both.
    uint32_t hash() const {
        return seqnum_ < 0 ? tassoc_hash_nocase(id_) : tassoc_hash_text_number(id_, seqnum_);
    }

    friend bool operator==(const widtype& a, const widtype& b) {
        return a.seqnum_ == b.seqnum_ && a.id_.equal_nocase(b.id_);
    }

private:
    ustring id_;
    int32_t seqnum_ = -1;
};
