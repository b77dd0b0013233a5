// Chunk types: what kind of chunk a piece of deduplicated backup data is, in the three encodings
// that travel side by side, and the five-byte chunk-information entry.
//
// - tchunktype (one byte): kind in bits 0-4 (0 empty, 1 atomic, 2 rwheader, 3 recipe8,
//   4 extatomic, 6 recipe2, 7 recipe4), 0x20 directory, 0x40 encrypted, 0x80 hints.
// - tunivchunktype (16 bits): the same kinds in the low byte, 0x100 directory, 0x200 encrypted,
//   0x400 hints; no bit at or above 0x800 in a valid value.
// - chunktype (the older byte the chunkers and composite elements use): 1 atomic, 2 rwheader,
//   3 recipe8, 4 extatomic, 5 empty, 6 recipe2, 7 recipe4, 0 an encrypted atomic chunk; 9, 11, 14
//   and 15 are the directory forms of 1, 3, 6 and 7 (bit 8 added). No hints flag.
// - tchunkinfo: a chunk's data size (32-bit little-endian) and its tchunktype byte, 5 bytes.
//
// Every value and flag is part of the stored and transmitted formats. The conversions between the
// three encodings are total: misuse (an invalid kind, a flag the target cannot carry) is reported
// through the assertion handler and gives the value the rules below name; nothing throws.
// All are plain values with no lock.
#pragma once

#include <cstdint>

#include "strings/ustring.h"

class tchunktype;
class tunivchunktype;

// The older one-byte form.
class chunktype {
public:
    enum : uint8_t {
        encrypted = 0,
        atomic = 1,
        rwheader = 2,
        recipe8 = 3,
        extatomic = 4,
        empty = 5,
        recipe2 = 6,
        recipe4 = 7,
        dirbit = 8,
    };

    constexpr chunktype() noexcept = default;
    constexpr explicit chunktype(uint8_t raw) noexcept : v_(raw) {}

    // byte = n AND 0x0F.
    void assign(int n) noexcept { v_ = static_cast<uint8_t>(n & 0x0F); }
    void clear() noexcept { v_ = 0; }
    constexpr uint8_t value() const noexcept { return v_; }
    constexpr uint8_t kind() const noexcept { return v_ & 7; }
    friend constexpr bool operator==(chunktype a, chunktype b) noexcept { return a.v_ == b.v_; }

    // Element size of a composite kind (28, 22, 24 by kind 3, 6, 7); -1 for any other kind.
    int32_t elemsize() const noexcept;
    bool isanycomposite() const noexcept { return kind() == 3 || kind() == 6 || kind() == 7; }
    bool isrecipe8() const noexcept { return kind() == 3; }
    bool isrecipe2() const noexcept { return kind() == 6; }
    bool isrecipe4() const noexcept { return kind() == 7; }
    bool isanyatomic() const noexcept { return kind() == 1; }  // 1 and 9
    bool isatomic() const noexcept { return v_ == 1; }
    bool isdiratomic() const noexcept { return v_ == 9; }
    bool isencrypted() const noexcept { return v_ == 0; }
    bool isrwheader() const noexcept { return v_ == 2; }
    bool isextatomic() const noexcept { return v_ == 4; }
    bool isempty() const noexcept { return v_ == 5; }
    bool isdir() const noexcept { return v_ == 9 || v_ == 11 || v_ == 14 || v_ == 15; }
    bool isencrypted_ext_or_diratomic() const noexcept { return v_ == 0 || v_ == 4 || v_ == 9; }

    // Sets bit 8 on a recipe (kind 3, 6 or 7); any other kind: the assertion "false", no change.
    // (Directory atomics get the bit through the conversions.)
    void setdir() noexcept;

    // "encrypted" for 0; else "atomic" (low bits 1), "rwheader" (2), "empty" (5), "extatomic" (4),
    // "recipe2"/"recipe4"/"recipe8" (low bits 6/7/3), "unknown" otherwise; "(dir)" appended for
    // 9, 11, 14 and 15.
    ustring image() const;

private:
    uint8_t v_ = 0;
};

// The one-byte packed form.
class tchunktype {
public:
    enum : uint8_t {
        empty = 0,
        atomic = 1,
        rwheader = 2,
        recipe8 = 3,
        extatomic = 4,
        recipe2 = 6,
        recipe4 = 7,
    };
    static constexpr uint8_t kindmask = 0x1F;
    static constexpr uint8_t dirflag = 0x20;
    static constexpr uint8_t encflag = 0x40;
    static constexpr uint8_t hintsflag = 0x80;

    constexpr tchunktype() noexcept = default;
    constexpr explicit tchunktype(uint8_t raw) noexcept : v_(raw) {}
    // From the 16-bit form: the low byte must be below 32 (assertion "(val & 0xE0) == 0"; the
    // result is then 0); 0x100, 0x200, 0x400 become 0x20, 0x40, 0x80; bits from 0x800 up are
    // dropped.
    explicit tchunktype(tunivchunktype u) noexcept;
    // From the older form: 0 gives 0x41 (encrypted atomic), 5 gives 0 (empty), 9/11/14/15 the
    // kind with the directory flag, any other byte its low three bits.
    static tchunktype fromchunktype(chunktype c) noexcept;
    // Decimal text read as an unsigned number, its low byte kept; empty or unreadable text: 0.
    static tchunktype fromtext(const char* text) noexcept;

    constexpr uint8_t value() const noexcept { return v_; }
    constexpr uint8_t kind() const noexcept { return v_ & kindmask; }
    friend constexpr bool operator==(tchunktype a, tchunktype b) noexcept { return a.v_ == b.v_; }

    bool isvalid() const noexcept { return validkind(kind()); }
    bool isempty() const noexcept { return kind() == empty; }
    bool isatomic() const noexcept { return kind() == atomic; }
    bool isrwheader() const noexcept { return kind() == rwheader; }
    bool isrecipe8() const noexcept { return kind() == recipe8; }
    bool isextatomic() const noexcept { return kind() == extatomic; }
    bool isrecipe2() const noexcept { return kind() == recipe2; }
    bool isrecipe4() const noexcept { return kind() == recipe4; }
    bool isanyatomic() const noexcept { return kind() == atomic || kind() == extatomic; }
    bool isanycomposite() const noexcept { return kind() == recipe8 || kind() == recipe2 || kind() == recipe4; }
    bool isplainatomic() const noexcept { return kind() == atomic && !isdir(); }
    bool isdiratomic() const noexcept { return kind() == atomic && isdir(); }
    bool isfileatomic() const noexcept { return isanyatomic() && !isdir(); }
    bool isdir() const noexcept { return (v_ & dirflag) != 0; }
    bool isencrypted() const noexcept { return (v_ & encflag) != 0; }
    bool ishints() const noexcept { return (v_ & hintsflag) != 0; }

    void setencrypted() noexcept { v_ |= encflag; }
    void clearencrypted() noexcept { v_ &= static_cast<uint8_t>(~encflag); }
    void clearhints() noexcept { v_ &= static_cast<uint8_t>(~hintsflag); }
    // Atomic and recipes only; another kind: the assertion "false" and no change.
    void setdir() noexcept;
    // Meant for composites and directory atomics; another kind: the assertion
    // "isanycomposite() || isdiratomic()", and the flag is set all the same.
    void sethints() noexcept;

    // 28 recipe8, 22 recipe2, 24 recipe4, -1 any other kind.
    int32_t elemsize() const noexcept;
    // "unknown(%x)" with the whole byte, or the kind's name for a valid kind; then "(dir)",
    // "(encrypted)", "(hints)" for each flag set.
    ustring image() const;

    // To the older form: empty gives 5, another valid kind its number, an invalid kind the
    // assertion "false" and 0. The directory flag adds bit 8 for atomic and recipes (another
    // kind: the assertion "false", bit not added). Encrypted and hints are dropped.
    chunktype tochunktype() const noexcept;
    tunivchunktype touniv() const noexcept;

    // The kinds that exist: 0-4, 6, 7.
    static constexpr bool validkind(unsigned k) noexcept { return k <= 7 && k != 5; }
    // The name of a valid kind; null for any other.
    static const char* kindname(unsigned k) noexcept;

private:
    uint8_t v_ = 0;
};

// The 16-bit form.
class tunivchunktype {
public:
    static constexpr uint16_t kindmask = 0xFF;
    static constexpr uint16_t dirflag = 0x100;
    static constexpr uint16_t encflag = 0x200;
    static constexpr uint16_t hintsflag = 0x400;
    static constexpr uint16_t highmask = 0xF800;  // never set in a valid value

    constexpr tunivchunktype() noexcept = default;
    constexpr explicit tunivchunktype(uint16_t raw) noexcept : v_(raw) {}
    // The same rules as tchunktype::fromchunktype, with the 16-bit flags.
    static tunivchunktype fromchunktype(chunktype c) noexcept;

    constexpr uint16_t value() const noexcept { return v_; }
    constexpr unsigned kind() const noexcept { return v_ & kindmask; }
    friend constexpr bool operator==(tunivchunktype a, tunivchunktype b) noexcept { return a.v_ == b.v_; }

    bool isvalid() const noexcept { return tchunktype::validkind(kind()) && (v_ & highmask) == 0; }
    bool isempty() const noexcept { return kind() == tchunktype::empty; }
    bool isatomic() const noexcept { return kind() == tchunktype::atomic; }
    bool isrwheader() const noexcept { return kind() == tchunktype::rwheader; }
    bool isrecipe8() const noexcept { return kind() == tchunktype::recipe8; }
    bool isextatomic() const noexcept { return kind() == tchunktype::extatomic; }
    bool isrecipe2() const noexcept { return kind() == tchunktype::recipe2; }
    bool isrecipe4() const noexcept { return kind() == tchunktype::recipe4; }
    bool isanyatomic() const noexcept { return isatomic() || isextatomic(); }
    bool isanycomposite() const noexcept { return isrecipe8() || isrecipe2() || isrecipe4(); }
    bool isplainatomic() const noexcept { return isatomic() && !isdir(); }
    bool isdiratomic() const noexcept { return isatomic() && isdir(); }
    bool isdir() const noexcept { return (v_ & dirflag) != 0; }
    bool isencrypted() const noexcept { return (v_ & encflag) != 0; }
    bool ishints() const noexcept { return (v_ & hintsflag) != 0; }

    void setencrypted() noexcept { v_ |= encflag; }
    void clearencrypted() noexcept { v_ &= static_cast<uint16_t>(~encflag); }
    void clearhints() noexcept { v_ &= static_cast<uint16_t>(~hintsflag); }
    void setdir() noexcept;
    void sethints() noexcept;

    // "unknown(%d)" with the whole value in decimal, or the kind's name; then the flags' texts.
    ustring image() const;
    // The encrypted flag must not be set (the assertion "false"; the conversion goes on); then
    // as tchunktype::tochunktype of the kind and the directory flag. A kind byte of 32 or more
    // is invalid and gives 0.
    chunktype tochunktype() const noexcept;

private:
    uint16_t v_ = 0;
};

// One entry of a chunk-information list: 5 bytes, the size (32-bit little-endian) then the type.
class tchunkinfo {
public:
    static constexpr uint32_t wiresize = 5;

    constexpr tchunkinfo() noexcept = default;
    constexpr tchunkinfo(uint32_t size, tchunktype type) noexcept : size_(size), type_(type) {}
    // The older form's byte converted by tchunktype::fromchunktype.
    tchunkinfo(uint32_t size, chunktype type) noexcept : size_(size), type_(tchunktype::fromchunktype(type)) {}

    // The zero entry (size 0, type 0).
    static constexpr tchunkinfo empty() noexcept { return tchunkinfo(); }

    constexpr uint32_t size() const noexcept { return size_; }
    constexpr tchunktype type() const noexcept { return type_; }
    void settype(tchunktype t) noexcept { type_ = t; }
    // Size above 0 and a kind other than empty.
    bool isvalid() const noexcept { return size_ > 0 && type_.kind() != 0; }
    friend constexpr bool operator==(const tchunkinfo& a, const tchunkinfo& b) noexcept {
        return a.size_ == b.size_ && a.type_ == b.type_;
    }

    // Exactly 5 bytes out / in.
    void encode(unsigned char* out) const noexcept;
    static tchunkinfo decode(const unsigned char* in) noexcept;

    // "[size=%u kind=%s]".
    ustring image() const;

private:
    uint32_t size_ = 0;
    tchunktype type_;
};
