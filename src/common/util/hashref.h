// thashreference: the name of a persistent object on the backup server, the hash code of the
// object and the kind of hash under which the server files it.
//
// Form on the wire, 21 bytes: byte 0 the hash kind (0 none, 1 "hfs", 2 "persistent", 3 "user"),
// bytes 1-20 the hash code. The zero reference (kind none, hashcode::null) means no object.
// Text: "none" for kind none; "hfs ", "persistent " or "user " followed by the 40 hex digits of
// the hash; any other kind byte gives the digits alone.
//
// A plain value; no lock.
#pragma once

#include <cstdint>

#include "strings/ustring.h"
#include "util/hashcode.h"

class fileref;

class thashreference {
public:
    enum : uint8_t { none = 0, hfs = 1, persistent = 2, user = 3 };
    static constexpr uint32_t wiresize = 21;

    thashreference() noexcept = default;
    thashreference(uint8_t kind, const hashcode& h) noexcept : kind_(kind), hash_(h) {}
    // The zero reference, then frombuffer.
    explicit thashreference(const fileref& buf);

    uint8_t kind() const noexcept { return kind_; }
    const hashcode& hash() const noexcept { return hash_; }
    bool iszero() const noexcept { return kind_ == 0 && hash_.is_null(); }
    friend bool operator==(const thashreference& a, const thashreference& b) noexcept {
        return a.kind_ == b.kind_ && a.hash_ == b.hash_;
    }

    // Reads the first 21 bytes of the buffer (contiguous or not). A buffer of fewer bytes is
    // reported ("thashreference::frombuffer buffer of %u bytes, 21 needed"), nothing is read and
    // the reference becomes the zero reference; the answer is then false.
    bool frombuffer(const fileref& buf);
    // A new in-memory file of exactly 21 bytes, held by out.
    void tobuffer(fileref& out) const;
    void encode(unsigned char* out) const noexcept;
    static thashreference decode(const unsigned char* in) noexcept;

    // Parses the text form: two words "<kind> <40 hex digits>" (the kind's word in any case; an
    // unknown word leaves kind 0 with the hash set), or one word whose first character is 'H',
    // 'R' or 'U' (upper case only; anything else kind 0) followed by the hex digits. Text that
    // cannot be read gives the zero reference (the answer false).
    bool fromtext(const ustring& text);
    ustring image() const;
    // The server's index kind: hfs 1, persistent 4, user 7; another kind: the error
    // "thashreference::indexkind unknown hash kind" and 0.
    int32_t indexkind() const;

private:
    uint8_t kind_ = 0;
    hashcode hash_;
};
