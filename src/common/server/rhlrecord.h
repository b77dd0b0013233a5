// The root-hash-list record (116 bytes, list type 2 version 3): one backup of a client by its root
// hash, label number and label, with its times, sizes, flags and packed attributes; and the 52-byte
// label record inside it.
//
// Record (LE): flags u32 (bit 0 used, 4 partial, 18 locked, 20-23 retention tags, 24 type field
// valid), created u64 FILETIME, roothash 20 bytes, older totalbytes f32, attributes u32 (packed when
// bit 31 is set, else an f32 ispresentbytes), labelnum u32, expires u64, label 52 bytes, totalbytes
// i64, type field u32 (bits 0-7 vltindex, 8-31 backup type).
// Label: text 48 bytes (not terminated when 48 long), 0, taghash, aux1, aux2.
//
// Plain values; the label text is read only inside its 48 bytes.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "flags/retention.h"
#include "strings/ustring.h"
#include "util/backuptype.h"
#include "util/hashcode.h"

struct rhlLabel {
    static constexpr size_t size = 52;
    static constexpr size_t text_size = 48;
    unsigned char b[size] = {};

    rhlLabel() = default;
    // A missing label text logs "rhlLabel::rhlLabel  Invalid (NULL) pointer." and leaves it empty.
    rhlLabel(const char* label, const ustring& tag, uint8_t aux1 = 0, uint8_t aux2 = 0);
    ustring text() const;
    uint8_t taghash() const noexcept { return b[49]; }
};

struct rhlinfo {
    bool newformat = false;
    float ispresentbytes = 0;
    uint32_t pidnum = 0;
    uint8_t percentnew = 0;
    uint8_t isencrypted = 0;
    uint8_t nibble = 0;  // bits 20-23 of the packed attributes, carried
    uint8_t nodirect = 0;
    retentiontype retention;
    ustring retentiontext;
    backuptype type;
    ustring typetext;
    uint8_t vltindex = 0;
};

struct rhlrecord {
    static constexpr size_t size = 116;
    static constexpr uint32_t used = 0x1, partial = 0x10, locked = 0x40000, typevalid = 0x1000000;

    uint32_t flags = 0;
    uint64_t created = 0;
    hashcode roothash;
    float oldtotal = 0;
    uint32_t attributes = 0;
    uint32_t labelnum = 0;
    uint64_t expires = 0;
    rhlLabel label;
    int64_t totalbytes = 0;
    uint32_t typefield = 0;

    void write(unsigned char* out) const noexcept;
    static rhlrecord read(const unsigned char* in) noexcept;

    rhlinfo info() const;
    retentiontype get_retention_tags() const noexcept;
    // The size shown: the 64-bit totalbytes when 1 or more, else the older f32.
    double total() const noexcept;
    // Key kind 1 created "%016I64x", 2 the label, 3 "%07u" labelnum, 0/4/5 created as a date text
    // (timeform 1 local with zone, 2 local, other UTC with zone); above 5 empty.
    ustring keyText(int kind, int timeform) const;
    ustring text() const;
    // The record in a list output format; a free record writes nothing, and formats 0, 2 and 3
    // skip a metadata backup unless showall.
    void print(std::ostream& os, int format, int index, bool showall) const;
};
