// dirrec: one typed metadata record of a directory element, and dirrecref, its counted handle.
//
// Everything a directory element knows beyond its fixed fields travels as a list of records: a
// kind number and an opaque payload (held as a file, normally an in-memory file or a slice of the
// listing the record was read from). The record list of an element is direlemimpl
// (paths/direlemimpl.h); the typed payload accessors are dirrec_pack (paths/dirrec_pack.h).
//
// Wire form of one record, little-endian, written and read field by field:
//   u16 kind     0xFFFF ends a list and has no further fields
//   u16 length   payload bytes that follow, 0 .. 65,534 (dirrec_max_datasize)
//   payload      length bytes
//
// Records are shared: the count is atomic, so handles may be copied and dropped on any thread;
// the payload itself is not locked and is read or replaced by one thread at a time.
#pragma once

#include <cstdint>

#include "diag/graphable.h"
#include "files/fileref.h"
#include "util/hashcode.h"

// The largest payload a record carries (0xFFFE, not 0xFFFF).
inline constexpr uint32_t dirrec_max_datasize = 65534;

class dirrec : public countptr {
public:
    QV_TAGGED_NEW("dirrec")

    enum : int32_t { kind_end = 0xFFFF };

    // A record of the kind without payload.
    explicit dirrec(int32_t kind_) noexcept : kind(kind_) {}
    ~dirrec() override;

    // The payload becomes the given file (the record keeps a handle on it, no copy).
    virtual void setdata(fileref f);
    // A new handle on the payload (empty when the record has none).
    virtual fileref getdata() const;
    // Appends the record's wire form to out. The end marker writes FF FF only. A payload over
    // dirrec_max_datasize bytes, or a kind that does not fit 16 bits, is refused: false, the
    // internal error "datalen <= dirrec_max_datasize" (or the kind's), nothing written.
    virtual bool write(fileref& out) const;

    // Kinds 1, 2, 3, 4, 25 and 39: what the storage-only layout keeps.
    static bool storageonly_kind(int32_t k) noexcept;

    fileref data;  // the payload; empty means none
    int32_t kind;  // 0 .. 0xFFFF; 0xFFFF is the end marker of a list
};

class dirrecref : public refcounter<dirrec> {
public:
    dirrecref() noexcept = default;
    dirrecref(dirrec* p) noexcept : refcounter<dirrec>(p) {}  // NOLINT: implicit like refcounter
    // The factory: a new record of the class its kind calls for (see make).
    explicit dirrecref(int32_t kind);

    // A new record of the kind: unix_dirrec (1, 11), unixsp_dirrec (2), fat32_dirrec (3),
    // winnt_dirrec (4), dephash_dirrec (5), mapi_dirrec (9), a plain dirrec otherwise. The
    // classes with a usual payload size start with that many zero bytes. An empty handle when
    // the record cannot be allocated.
    static dirrecref make(int32_t kind);

    // Reads one record at cursor in src. The payload is a slice of src, not a copy: it keeps src
    // alive and is valid as long as src's bytes are. A record that does not lie whole inside src
    // (kind, length or payload running past its end) gives an empty handle and leaves cursor
    // unchanged; otherwise cursor moves past the record (by 2 for the end marker).
    static dirrecref read(const fileref& src, uint32_t& cursor);
};

// Kinds 1 and 11: the Unix attribute block (12 bytes preset).
class unix_dirrec : public dirrec {
public:
    QV_TAGGED_NEW("unix_dirrec")
    explicit unix_dirrec(int32_t kind_);
};

// Kind 2: Unix special data (16 bytes preset).
class unixsp_dirrec : public dirrec {
public:
    QV_TAGGED_NEW("unixsp_dirrec")
    explicit unixsp_dirrec(int32_t kind_);
};

// Kind 3: FAT32 attributes (9 bytes preset).
class fat32_dirrec : public dirrec {
public:
    QV_TAGGED_NEW("fat32_dirrec")
    explicit fat32_dirrec(int32_t kind_);
};

// Kind 4: Windows attributes (5 bytes preset).
class winnt_dirrec : public dirrec {
public:
    QV_TAGGED_NEW("winnt_dirrec")
    explicit winnt_dirrec(int32_t kind_);
};

// Kind 9: the mailbox record (5 bytes preset).
class mapi_dirrec : public dirrec {
public:
    QV_TAGGED_NEW("mapi_dirrec")
    explicit mapi_dirrec(int32_t kind_);
};

// Kind 5: the dependent hashes of an element, 20 bytes each; other records name an entry by its
// one-byte index, so the list holds at most 256 entries. Always the first record of a list.
class dephash_dirrec : public dirrec {
public:
    QV_TAGGED_NEW("dephash_dirrec")
    static constexpr int32_t max_entries = 256;

    dephash_dirrec();
    void setdata(fileref f) override;

    // Appends the hash and answers the index it gets: the number of entries the payload held
    // before (also for a record read back). A 257th hash is refused: -1, nothing appended.
    int32_t add(const hashcode& h);
    // Payload bytes / 20 (the assertion "data.size() % sizeof(hashcode) == 0" when not whole).
    int32_t size() const;
    // Entry i; an index outside 0 .. size() - 1 is an internal error and gives hashcode::null.
    hashcode elem(int32_t i) const;

    uint8_t added = 0;  // hashes appended through this object (wraps at 256)

private:
    bool owned_list = true;  // data is the growable list this object made (else copy first)
};

// The records the storage-only layout builds on the stack for one record of kinds 1, 25 and 4;
// never filed in an element's list.
class dirrec_packbase_storageonly : public dirrec {
public:
    dirrec_packbase_storageonly(int32_t kind_, int32_t size_) noexcept : dirrec(kind_), size(size_) {}
    // Reads one record at cursor: true when it lies whole in src, is of this kind and its payload
    // holds at least size bytes (the payload is then a slice of src); otherwise false and cursor
    // and payload unchanged.
    bool read(const fileref& src, uint32_t& cursor);

    int32_t size;  // the payload size of the kind
};

namespace dirrec_pack_storageonly {
class unixdirelem : public dirrec_packbase_storageonly {
public:
    unixdirelem() noexcept : dirrec_packbase_storageonly(1, 12) {}
};
class unixspdirelem : public dirrec_packbase_storageonly {
public:
    unixspdirelem() noexcept : dirrec_packbase_storageonly(25, 16) {}
};
class windirelem : public dirrec_packbase_storageonly {
public:
    windirelem() noexcept : dirrec_packbase_storageonly(4, 5) {}
};
}  // namespace dirrec_pack_storageonly
