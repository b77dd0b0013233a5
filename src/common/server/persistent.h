// Typed datums of the server's persistent-object store: tpersistentdata (a kind code and the value
// bytes in a memory file), its role classes tpersistentkey and tpersistentvalue, the pair
// tpersistentpair, their packed forms and their text forms.
//
// Packed datum: u32 value length N (LE), the kind byte, the N value bytes. A pair is the packed key
// then the packed value; a list is a u32 count and the items back to back. Numbers are
// little-endian; floating values IEEE 754.
//
// Packed data comes from the server: every length and count is checked against the bytes there in
// 64-bit arithmetic before anything is read or reserved; a datum or list that runs past its data
// unpacks to nothing (0 consumed, an empty list). Typed readers refuse a kind they do not accept and
// a value shorter than its kind. Copies share the value buffer; no operation changes a buffer in
// place. No locks, except that the stamp sequence is process-wide (atomic).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/fileref.h"
#include "server/stripeid.h"
#include "strings/ustring.h"
#include "util/hashref.h"
#include "util/nodeid.h"

namespace datakind {
constexpr uint8_t none = 0, string = 1, raw = 2, hash = 3, boolean = 4, char8 = 5, uchar = 6, short16 = 7,
                  ushort = 8, int32 = 9, uint32 = 10, long32 = 11, ulong32 = 12, longlong = 13, ulonglong = 14,
                  float32 = 15, double64 = 16, nodeid = 17, stripeid = 18, datacenterid = 19;
constexpr uint8_t last = 19;
// The value width of a fixed-width kind; 0 for none, string and raw (any length).
size_t width(uint8_t kind) noexcept;
bool issigned(uint8_t kind) noexcept;    // char, short, int, long, longlong
bool isunsigned(uint8_t kind) noexcept;  // uchar, ushort, uint, ulong, ulonglong
}  // namespace datakind

class tpersistentdata {
public:
    static constexpr size_t head_size = 5;  // length and kind

    tpersistentdata() = default;
    explicit tpersistentdata(bool v);
    explicit tpersistentdata(int8_t v);
    explicit tpersistentdata(uint8_t v);
    explicit tpersistentdata(int16_t v);   // short: stored sign-extended in 4 bytes
    explicit tpersistentdata(uint16_t v);
    explicit tpersistentdata(int32_t v);   // int
    explicit tpersistentdata(uint32_t v);  // uint
    explicit tpersistentdata(int64_t v);
    explicit tpersistentdata(uint64_t v);
    explicit tpersistentdata(float v);
    explicit tpersistentdata(double v);
    explicit tpersistentdata(tnodeid v);
    explicit tpersistentdata(tstripeid v);
    explicit tpersistentdata(tdatacenter v);
    explicit tpersistentdata(const thashreference& v);
    explicit tpersistentdata(const ustring& text);  // string
    explicit tpersistentdata(const char* text) : tpersistentdata(ustring(text)) {}
    static tpersistentdata of_long(int32_t v);
    static tpersistentdata of_ulong(uint32_t v);
    // raw: a memory copy of the buffer's bytes.
    static tpersistentdata of_raw(const fileref& buf);
    static tpersistentdata of_raw(const void* p, uint32_t n);
    virtual ~tpersistentdata() = default;
    tpersistentdata(const tpersistentdata&) = default;
    tpersistentdata& operator=(const tpersistentdata&) = default;

    uint8_t kind() const noexcept { return type_; }
    const fileref& value() const noexcept { return value_; }

    virtual bool operator==(const tpersistentdata& o) const;
    virtual bool operator!=(const tpersistentdata& o) const { return !(*this == o); }
    virtual uint32_t length() const { return value_.size(); }
    virtual uint64_t packedlength() const { return uint64_t(length()) + head_size; }
    virtual ustring typedimage() const;
    virtual ustring image() const;

    // Typed readers: true and the output set for an accepted kind whose value has the kind's width.
    bool get(bool& out) const;
    bool get(int16_t& out) const;
    bool get(uint16_t& out) const;
    bool get(int32_t& out) const;   // int, short, char
    bool get_long(int32_t& out) const;  // long, int, short, char
    bool get(uint32_t& out) const;  // uint, ushort, uchar
    bool get_ulong(uint32_t& out) const;  // ulong, uint, ushort, uchar
    bool get(int64_t& out) const;
    bool get(uint64_t& out) const;
    bool get(float& out) const;
    bool get(double& out) const;
    bool get(thashreference& out) const;
    bool get(ustring& out) const;
    // One form per fixed code: char (5), uchar (6), node id (17), stripe id (18), datacenter (19).
    bool get(int8_t& out) const;
    bool get(uint8_t& out) const;
    bool get(tnodeid& out) const;
    bool get(tstripeid& out) const;
    bool get(tdatacenter& out) const;

    bool isstring() const noexcept { return type_ == datakind::string; }
    bool ishash() const noexcept { return type_ == datakind::hash; }
    bool isbool() const noexcept { return type_ == datakind::boolean; }
    bool isnodeid() const noexcept { return type_ == datakind::nodeid; }
    bool isstripeid() const noexcept { return type_ == datakind::stripeid; }
    bool isdatacenterid() const noexcept { return type_ == datakind::datacenterid; }
    bool isfloat() const noexcept { return type_ == datakind::float32 || type_ == datakind::double64; }
    bool isinteger() const noexcept { return type_ >= datakind::char8 && type_ <= datakind::ulonglong; }
    bool isnumber() const noexcept { return type_ >= datakind::char8 && type_ <= datakind::double64; }

    // ---- packed form
    fileref pack() const;
    // Writes the packed datum at out (room for packedlength() bytes); the bytes written.
    size_t packto(uint8_t* out) const;
    // Unpacks the datum at the start of n bytes: the bytes consumed, or 0 (datum unchanged) when
    // the head or the value runs past n.
    size_t unpack(const uint8_t* p, size_t n);
    // The same at an offset of a buffer.
    size_t unpack(const fileref& buf, uint64_t offset);
    // The datum at the start of a reply's data; 0 when the data is not one buffer or too short.
    size_t unpack_stream(const fileref& data);

    // ---- record form (length, kind, value bytes)
    // Order of the value bytes against a record's value bytes (record at rec, avail bytes there);
    // a record whose head or value runs past avail compares as if its value were the bytes there.
    int32_t compare_record(const uint8_t* rec, size_t avail) const;
    // Writes the record at buf (room bytes); returns 5 + length, or 0 when it does not fit.
    uint64_t write_record(uint8_t* buf, size_t room) const;
    // The sequence number of a stamp taken at second t: 0 for the first stamp of a second, then 1,
    // 2 and on (16-bit wrap). Process-wide.
    static uint16_t stamp_sequence(int64_t t);

    // ---- text
    static ustring kindname(uint8_t kind);
    bool parse(const ustring& text);
    // The value of a kind from its text; false (datum unchanged) when the text gives none.
    bool parse_value(uint8_t kind, const ustring& text);

protected:
    tpersistentdata(uint8_t kind, const void* p, uint32_t n);
    // The first n value bytes into out when the value holds at least n.
    bool fixed(void* out, size_t n) const;

    uint8_t type_ = datakind::none;
    fileref value_;
};

class tpersistentkey : public tpersistentdata {
public:
    QV_TAGGED_NEW("tpersistentkey<>")
    tpersistentkey() = default;
    explicit tpersistentkey(const ustring& text) : tpersistentdata(text) {}
    tpersistentkey(const tpersistentdata& d) : tpersistentdata(d) {}  // NOLINT: a copy in a new role
};

class tpersistentvalue : public tpersistentdata {
public:
    QV_TAGGED_NEW("tpersistentvalue<>")
    tpersistentvalue() = default;
    tpersistentvalue(const tpersistentdata& d) : tpersistentdata(d) {}  // NOLINT: a copy in a new role
};

class tpersistentpair {
public:
    QV_TAGGED_NEW("tpersistentpair<>")
    tpersistentpair() = default;
    tpersistentpair(const tpersistentkey& k, const tpersistentvalue& v) : key(k), value(v) {}
    tpersistentkey key;
    tpersistentvalue value;

    uint64_t packedlength() const { return key.packedlength() + value.packedlength(); }
    fileref pack() const;
    size_t packto(uint8_t* out) const;
    // Both datums or nothing: 0 (pair unchanged) when either runs past n.
    size_t unpack(const uint8_t* p, size_t n);
    ustring image() const;
    bool operator==(const tpersistentpair& o) const { return key == o.key && value == o.value; }
};

// A byte range handed to the store: a pointer, a 64-bit length and whether the pointer is null. It
// does not own the bytes; the length is taken as given (a null range keeps its length).
struct byterange {
    const void* data = nullptr;
    uint64_t length = 0;
    uint8_t isnull = 1;
    byterange() = default;
    byterange(const void* d, uint64_t n) : data(d), length(n), isnull(d == nullptr ? 1 : 0) {}
};

// Lists: a u32 count, then the items. Unpacking clears the list first; a count or item that runs
// past the data leaves it empty and answers false.
fileref pack_keylist(const std::vector<tpersistentkey>& v);
fileref pack_valuelist(const std::vector<tpersistentvalue>& v);
fileref pack_pairlist(const std::vector<tpersistentpair>& v);
bool unpack_keylist(const fileref& data, std::vector<tpersistentkey>& out);
bool unpack_valuelist(const fileref& data, std::vector<tpersistentvalue>& out);
bool unpack_pairlist(const fileref& data, std::vector<tpersistentpair>& out);
