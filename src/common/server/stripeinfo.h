// tstripeinfo: the server's 160-byte description of a stripe (id, kind, node, disk, state, flags,
// activation time) with its parity group parityelem (70 bytes: up to 8 member stripe ids, the
// placement mode, the partner kind, the member count and the largest allowed count).
//
// Both are held as fields and written and read field by field, little-endian, at the offsets of
// the wire record. Member walks never pass the 8 slots whatever the count read from data says;
// add stores nothing at or past the group's largest count; fromdata takes exactly 160 bytes and
// changes nothing otherwise. Plain values; no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/fileref.h"
#include "server/stripeid.h"
#include "server/stripevocab.h"
#include "strings/ustring.h"
#include "util/nodeid.h"

class parityelem {
public:
    static constexpr size_t slots = 8;
    static constexpr size_t wire_size = 70;

    parityelem() = default;
    // maxentries outside 1 to 8 is the assertion "maxentries() > 0 && maxentries() <= 8".
    parityelem(uint16_t maxentries, uint8_t mode, uint8_t kind);

    uint8_t placemode() const noexcept { return placemode_; }
    uint8_t skind() const noexcept { return skind_; }
    uint16_t pcount() const noexcept { return pcount_; }
    uint16_t pmax() const noexcept { return pmax_; }
    // The members that exist: pcount, but never more than 8.
    size_t members() const noexcept { return pcount_ < slots ? pcount_ : slots; }
    // Member by index (assertion "index < size_t(+pcount)"; the none id outside the members).
    tstripeid operator[](size_t index) const;
    bool contains(tstripeid id) const noexcept;

    // Logs each field out of range; false when any is.
    bool validate() const;
    bool isempty() const noexcept { return skind_ == 0 && pcount_ == 0; }
    friend bool operator==(const parityelem& a, const parityelem& b) noexcept;

    // Adds a member unless present (warning) or the group is full (pcount at pmax or 8: an
    // assertion and nothing stored).
    void add(tstripeid id);
    // Removes a member, closing the gap; false (error line) when absent.
    bool remove(tstripeid id);
    // 0 wrong kind or placement, 2 already a member, 1 when pcount < count, else 0.
    int canaddparity(uint16_t count, uint8_t mode, uint8_t kind, tstripeid id) const;
    ustring image() const;

    void write(uint8_t* out) const noexcept;
    static parityelem read(const uint8_t* in) noexcept;

private:
    uint64_t ids_[slots] = {};
    uint8_t placemode_ = 0;
    uint8_t skind_ = 0;
    uint16_t pcount_ = 0;
    uint16_t pmax_ = 8;
};

class tstripeinfo {
public:
    static constexpr size_t wire_size = 160;
    static constexpr size_t reserved_size = 66;

    tstripeinfo() = default;
    tstripeinfo(tstripeid id, uint8_t kind, tnodeid node, uint8_t disknum, uint32_t word86);
    tstripeinfo(tstripeid id, uint8_t kind, tnodeid node, uint8_t disknum, uint32_t word86, const parityelem& parity);

    tstripeid id() const noexcept { return tstripeid(id_); }
    tstripekind kind() const noexcept { return tstripekind(skind_); }
    tnodeid nodeid() const noexcept { return tnodeid(nodeid_); }
    uint8_t disknum() const noexcept { return disknum_; }
    uint8_t flags() const noexcept { return flags_; }
    void setflags(uint8_t f) noexcept { flags_ = f; }
    uint8_t state() const noexcept { return state_; }
    void setstate(uint8_t s) noexcept { state_ = s; }
    const parityelem& parity() const noexcept { return parity_; }
    uint32_t word86() const noexcept { return word86_; }
    uint32_t activated() const noexcept { return activated_; }

    bool validate() const;
    bool isnull() const noexcept;
    bool hasparitycount(uint16_t n) const noexcept;
    tstripekind safekind() const;
    void makeparity(uint8_t safekind, uint8_t mode, uint16_t maxentries);
    void makesafe(uint8_t paritykind, uint8_t mode);
    void addparity(const tstripeinfo& paritystripe);
    void addsafe(tstripeinfo& safestripe);
    bool removeparity(tstripeid id) { return parity_.remove(id); }
    int canaddparity(uint16_t count, uint8_t mode, uint8_t kind, tstripeid id, bool force) const;
    // activated = the process clock's wall time in seconds (cut to 32 bits).
    void activate();
    void setword86(uint32_t v) noexcept { word86_ = v; }
    void cleartail() noexcept;
    ustring image() const;

    void write(uint8_t* out) const noexcept;
    static tstripeinfo read(const uint8_t* in) noexcept;
    fileref todata() const;
    // Exactly 160 bytes: read, the handle released, true. Otherwise an internal error, this
    // record and the handle unchanged, false.
    bool fromdata(fileref& f);

private:
    uint64_t id_ = 0;
    uint8_t skind_ = 0;
    uint32_t nodeid_ = tnodeid::none_value;
    uint8_t disknum_ = 0;
    uint8_t flags_ = 0;
    uint8_t state_ = tstripestate::online;
    parityelem parity_;
    uint32_t word86_ = 0;
    uint32_t activated_ = 0;
    uint8_t reserved_[reserved_size] = {};
};

// A tstripeinfo carried as an entry of a stripe list.
class stripelistitem : public tstripeinfo {
public:
    using tstripeinfo::tstripeinfo;
    stripelistitem(const tstripeinfo& s) : tstripeinfo(s) {}  // NOLINT: the same record in a list
    bool validate() const;
};
