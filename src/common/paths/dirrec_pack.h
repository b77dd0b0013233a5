// dirrec_pack: typed accessors of the payloads of metadata records (paths/dirrec.h).
//
// An accessor is a small value built on the spot over an element's record list
// (paths/direlemimpl.h: the element passes its implementation object, null for a null element or
// one without it) and the record kind it stands for. Its
// getters read the first record of the kind field by field, little-endian: they answer false and
// zero their outputs (or leave them as documented) when the record is missing, has the wrong size,
// or holds a length that runs past its bytes; every length read from a payload is checked against
// the bytes present in 64-bit arithmetic, and nothing is read or sliced past the end. Views handed
// out (lists, ACL bytes, link data) are slices of the payload, valid while its bytes are.
// Setters build the whole payload in a new in-memory file and store it as the record's payload,
// creating the record (a plain dirrec) when there is none; without a list, or when the list is
// full, they store nothing and answer false.
//
// Payload layouts (offset: field), all integers little-endian:
//   10 netapp_acl        0: u32 number; 4: ACL bytes to the end (at least 4 bytes)
//   12 shortname         the short (8.3) name as text
//   13 netapp_lara       entries: u8 n, n bytes
//   15 times32           0: u32 ctime; 4: u32 atime; 8: u32 (written 0)
//   16 netapp_aclinode   0: u32
//   17 altdata           0: u64 size; 8: u8 dephash index
//   18 reparse_data_legacy  0: u32 type; 4: target path text (below 1,024 bytes)
//   19 hardlinked        0: u8 flag
//   20 backuptag_data    the backup tag text (at most 4,096 bytes)
//   22 stubdata          0: u64 size; 8: u8 dephash index
//   23 designator        0: u8 type; 1: u64; 9: u64
//   25 unixsp            16 bytes of Unix special data
//   26 vlt_altdata       0: u32 container id; 4: u64 absolute offset; 12: u64 coverage
//   29 wss_sislink       u32 L1, tag name; u32 L2, text; u32 16, GUID; u32 L4, link data
//   30 okttar_dedup      0: u64 stream size; 8: u64 uncompressed size; 16: u64 compressor-data
//                        size; 24: u8 dephash index
//   31 extents           0: u32 dephash index
//   33 naspath           the path text the NAS stream gave
//   34 data_regions      the data-regions form (util/regions.h)
//   35 streamslice       0: u64 size; 8: u8 dephash index
//   36 checksum          0: u32 type; 4: u64 checksum (a 32-bit value)
//   37 securityhash      0: u32 dephash index
//   38 dirsizes          0: u64 laid-out size; 8: u64 directory count; 16: u64 non-directory count
//   39 primarysize       0: u64
//   40 altdatastreams    0: u32 dephash index; 4: u64 size
//   41 tar_hardlink2     0: u8 dephash index; 1: data regions to the end
//   44 elemflags         0: u8 file-system type; 1: u8 named streams; 2: u8 persistent ACLs
//   45 location          0: u32 media; 4: u32 container id (written 0); 8: u64 coverage;
//                        16: u64 header; 24: u64 footer; 32: u32 checksum type; 36: u32 checksum;
//                        40: u32 format; 44: u64 auxiliary value (52 written, 44 accepted)
//   46 reparse_data_current  0: u16 0; 2: u16 type; 4: u16 L; 6: L bytes path (below 1,024);
//                        6 + L: u32 reparse tag
//   47 times64           0: u64 mtime; 8: u64 ctime; 16: u64 atime (FILETIME units)
//   48 baselocation      0: u32 media; 4: u16 N; 6: N bytes (media 0, 1: a 20-byte hash; else
//                        the metadata identifier, below 100 bytes)
// The accessors answer for one thread at a time, like the element they work on.
#pragma once

#include <cstdint>
#include <vector>

#include "files/fileref.h"
#include "paths/direlemimpl.h"
#include "paths/location.h"
#include "strings/ustring.h"
#include "util/regions.h"

namespace dirrec_pack {

class base {
public:
    base(direlemimpl* element_, int32_t kind_) noexcept : element(element_), kind(kind_) {}

    // A handle on the first record's payload; false without list or record.
    bool get_data(fileref& out) const;
    // The payload of the first record of the kind becomes data (a new record when none).
    bool set_data(fileref data) const;
    // The one-byte flag (kind 19): the first byte; false for an empty payload.
    bool get_flag(bool& out) const;
    bool set_flag(bool on) const;
    // The data-regions form (kind 34).
    bool get_data_regions(endoffsets_t& out) const;
    bool set_data_regions(const endoffsets_t& list) const;

    direlemimpl* element;
    int32_t kind;

protected:
    // The payload when it is exactly n bytes, copied into buf.
    bool get_exact(unsigned char* buf, uint32_t n) const;
    bool set_bytes(const void* buf, uint32_t n) const;
};

class netapp_acl : public base {
public:
    explicit netapp_acl(direlemimpl* e) noexcept : base(e, 10) {}
    bool get(uint32_t& number, fileref& acl) const;
    bool set(uint32_t number, const fileref& acl) const;
};

class shortname : public base {
public:
    explicit shortname(direlemimpl* e) noexcept : base(e, 12) {}
    bool get(ustring& out) const;  // a missing record gives the empty text
    bool set(const ustring& name) const;
};

class netapp_lara : public base {
public:
    explicit netapp_lara(direlemimpl* e) noexcept : base(e, 13) {}
    // Appends one entry; data longer than 255 bytes, or of another length than n, is refused.
    bool add(uint32_t n, const fileref& data) const;
    // Views of every entry, in order. An entry that runs past the payload is damage: false, with
    // the entries before it handed out.
    bool get(std::vector<fileref>& out) const;
    bool clear() const;
};

class times32 : public base {
public:
    explicit times32(direlemimpl* e) noexcept : base(e, 15) {}
    bool get(uint32_t& ctime, uint32_t& atime, uint32_t& third) const;
    bool set(uint32_t ctime, uint32_t atime) const;
};

class netapp_aclinode : public base {
public:
    explicit netapp_aclinode(direlemimpl* e) noexcept : base(e, 16) {}
    bool get(uint32_t& inode) const;
    bool set(uint32_t inode) const;
};

// Kinds 17, 22 and 35 share one layout: a u64 size and a u8 dephash index.
class size_index : public base {
public:
    size_index(direlemimpl* e, int32_t kind_) noexcept : base(e, kind_) {}
    bool get(uint64_t& size, uint8_t& index) const;
    bool set(uint64_t size, uint8_t index) const;
};
class altdata : public size_index {
public:
    explicit altdata(direlemimpl* e) noexcept : size_index(e, 17) {}
};
class stubdata : public size_index {
public:
    explicit stubdata(direlemimpl* e) noexcept : size_index(e, 22) {}
};
class streamslice : public size_index {
public:
    explicit streamslice(direlemimpl* e) noexcept : size_index(e, 35) {}
};

// The reparse-target paths are handed out as their Windows-form text; the caller reads it as a
// Windows path.
inline constexpr uint32_t reparse_path_limit = 1024;

class reparse_data_legacy : public base {
public:
    explicit reparse_data_legacy(direlemimpl* e) noexcept : base(e, 18) {}
    // False for a payload shorter than 4 bytes or a path of 1,024 bytes or more.
    bool get(ustring& path, uint32_t& type) const;
};

class hardlinked : public base {
public:
    explicit hardlinked(direlemimpl* e) noexcept : base(e, 19) {}
};

class backuptag_data : public base {
public:
    static constexpr int32_t max_size = 4096;
    explicit backuptag_data(direlemimpl* e) noexcept : base(e, 20) {}
    bool get(ustring& tag) const;
    // A text longer than 4,096 bytes: the trace "dirrec_pack::backuptag_data::set size to big",
    // nothing stored, false.
    bool set(const ustring& tag) const;
};

class designator : public base {
public:
    explicit designator(direlemimpl* e) noexcept : base(e, 23) {}
    // Only the type is zeroed on failure.
    bool get(uint8_t& type, uint64_t& first, uint64_t& second) const;
    bool set(uint8_t type, uint64_t first, uint64_t second) const;
};

class unixsp : public base {
public:
    explicit unixsp(direlemimpl* e) noexcept : base(e, 25) {}
    bool get(unsigned char (&out)[16]) const;
    bool set(const unsigned char (&in)[16]) const;
};

class vlt_altdata : public base {
public:
    explicit vlt_altdata(direlemimpl* e) noexcept : base(e, 26) {}
    bool get(uint32_t& containerid, uint64_t& absoffset, uint64_t& coverage) const;
    bool set(uint32_t containerid, uint64_t absoffset, uint64_t coverage) const;
};

class wss_sislink : public base {
public:
    explicit wss_sislink(direlemimpl* e) noexcept : base(e, 29) {}
    bool set_sis_data(const ustring& tagname, const ustring& text, const unsigned char (&guid)[16],
                      const fileref& data) const;
    // False without record, for a damaged record (a length past the payload, a GUID length other
    // than 16) and for a tag name other than "IO_REPARSE_TAG_SIS" (outputs then untouched, but the
    // tag name is emptied when there is no record).
    bool get_sis_data(ustring& tagname, ustring& text, ustring& storefile, fileref& data) const;
};

class okttar_dedup : public base {
public:
    explicit okttar_dedup(direlemimpl* e) noexcept : base(e, 30) {}
    // Creates the 25-byte record (the assertion "!get_data(data)" when one exists).
    bool set_sizes(uint64_t streamsize, uint64_t uncompressed) const;
    // Fills offsets 16 and 24 of an existing 25-byte record; false otherwise, nothing changed.
    bool set_compressor(uint64_t size, uint8_t index) const;
    bool get(uint64_t& streamsize, uint64_t& uncompressed, uint64_t& compsize, uint8_t& index) const;
};

// Kinds 31 and 37: one u32 dephash index.
class index32 : public base {
public:
    index32(direlemimpl* e, int32_t kind_) noexcept : base(e, kind_) {}
    bool get(uint32_t& index) const;
    bool set(uint32_t index) const;
};
class extents : public index32 {
public:
    explicit extents(direlemimpl* e) noexcept : index32(e, 31) {}
};
class securityhash : public index32 {
public:
    explicit securityhash(direlemimpl* e) noexcept : index32(e, 37) {}
};

class naspath : public base {
public:
    explicit naspath(direlemimpl* e) noexcept : base(e, 33) {}
    bool get(ustring& path) const;
    bool set(const ustring& path) const;
};

class data_regions : public base {
public:
    explicit data_regions(direlemimpl* e) noexcept : base(e, 34) {}
};

class checksum : public base {
public:
    explicit checksum(direlemimpl* e) noexcept : base(e, 36) {}
    bool get(uint32_t& type, uint32_t& value) const;  // the low 32 bits of the stored u64
    bool set(uint32_t type, uint32_t value) const;
};

class dirsizes : public base {
public:
    explicit dirsizes(direlemimpl* e) noexcept : base(e, 38) {}
    bool get(uint64_t& layedoutsize, uint64_t& dircount, uint64_t& nondircount) const;
    bool set(uint64_t layedoutsize, uint64_t dircount, uint64_t nondircount) const;
    // Adds to the stored totals (from zero when there is no valid record).
    bool add(uint64_t layedoutsize, uint64_t dircount, uint64_t nondircount) const;
};

class primarysize : public base {
public:
    explicit primarysize(direlemimpl* e) noexcept : base(e, 39) {}
    // A missing record leaves size unchanged; a record of another size zeroes it.
    bool get(uint64_t& size) const;
    bool set(uint64_t size) const;
};

class altdatastreams : public base {
public:
    explicit altdatastreams(direlemimpl* e) noexcept : base(e, 40) {}
    bool get(uint32_t& index, uint64_t& size) const;
    bool set(uint32_t index, uint64_t size) const;
};

class tar_hardlink2 : public base {
public:
    explicit tar_hardlink2(direlemimpl* e) noexcept : base(e, 41) {}
    bool get(uint8_t& index, endoffsets_t& regions) const;
    bool set(uint8_t index, const endoffsets_t& regions) const;
};

class elemflags : public base {
public:
    explicit elemflags(direlemimpl* e) noexcept : base(e, 44) {}
    // False for a payload shorter than 3 bytes.
    bool get(uint8_t& fstype, bool& named_streams, bool& persistent_acls) const;
    bool set(uint8_t fstype, uint32_t named_streams, uint8_t persistent_acls) const;
};

class location : public base {
public:
    static constexpr uint32_t written_size = 52;
    static constexpr uint32_t min_size = 44;
    explicit location(direlemimpl* e) noexcept : base(e, 45) {}
    bool get(::location& out) const;
    bool set(const ::location& in) const;
};

class reparse_data_current : public base {
public:
    explicit reparse_data_current(direlemimpl* e) noexcept : base(e, 46) {}
    // path: the Windows-form text of the target, below 1,024 bytes.
    bool set(const ustring& path, uint32_t type, uint32_t tag) const;
    bool get(ustring& path, uint32_t& type, uint32_t& tag) const;
};

class times64 : public base {
public:
    explicit times64(direlemimpl* e) noexcept : base(e, 47) {}
    bool get(uint64_t& mtime, uint64_t& ctime, uint64_t& atime) const;
    bool set(uint64_t mtime, uint64_t ctime, uint64_t atime) const;
};

class baselocation : public base {
public:
    static constexpr uint32_t id_limit = 100;
    explicit baselocation(direlemimpl* e) noexcept : base(e, 48) {}
    // Without record the media becomes 0. Media 0 and 1 need N = 20; others N below 100.
    bool get(::baselocation& out) const;
    // Media 0 and 1 store the 20-byte hash (zeros when the identifier holds none or has another
    // length, the latter with "Can't convert Metadata"); others the identifier's bytes (refused
    // from 65,529 bytes on, which would not fit the record).
    bool set(const ::baselocation& in) const;
};

}  // namespace dirrec_pack
