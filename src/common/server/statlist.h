// The statistics list: a fixed-record list (type 4, version 2) of 12-byte records holding an
// account's counters as 32-bit parts.
//
// Record (LE): flags u32 (bit 0 used, bit 5 the current month's monthly record), id 4 characters
// (kind, two id letters, part digit), value u32. Kinds: 'a' total, 'c' pending change of the total,
// 'l' local setting, 'm' monthly total (third character the month 'a'..'l'), 'n' pending change of
// a monthly total. A statistic's value is the sum over its parts of value * 2^(32 * (digit - 1)).
//
// The header's timeStart holds the time (seconds since 1970) the list is next due to be passed up,
// timeEnd the child merges still allowed before that. Records are read only when the image's slots
// hold 12 bytes. A list belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "server/listbase.h"
#include "strings/ustring.h"

struct statrec {
    static constexpr size_t size = 12;
    uint32_t flags = 0;
    char id[4] = {};
    uint32_t value = 0;
    statrec() = default;
    statrec(uint32_t f, const char* ident, uint32_t v);
    void write(unsigned char* out) const noexcept;
    static statrec read(const unsigned char* in) noexcept;
};

class statlist : public listbase {
public:
    static constexpr uint32_t rec_size = 12, list_version = 2, list_type = 4;
    static constexpr uint32_t month_mark = 0x20;

    statlist() = default;
    explicit statlist(uint32_t recmax);
    // A list of recmax slots whose first record is first (added when recmax is not 0).
    statlist(uint32_t recmax, const statrec& first);
    statlist(const void* image, size_t avail);

    bool readable() const { return defined() && recsize() >= rec_size; }
    statrec rec(uint32_t index) const;

    int search(const char* id, statrec* out = nullptr) const;
    bool getDouble(const char* id, double& out) const;
    bool addStat(const statrec& r);
    bool addStat(const char* id, uint32_t value) { return addStat(statrec(1, id, value)); }
    // Refuses a negative, infinite or NaN value (error, false, nothing stored).
    bool addDouble(const char* id, double x, uint32_t flags);
    bool addDefaults(int ownerkind);
    bool modify(uint32_t index, uint32_t delta);
    bool increment(const char* id, uint32_t delta);
    bool incrementIfPresent(const char* id, uint32_t delta);
    bool addZero(const char* id);
    // The periodic fold; ltr1 and lcr1 missing read as 0.
    bool update();
    // Merges a child's pending changes; filetime 0 means now.
    bool update(const statlist& child, uint64_t filetime);
    void setMonth();
    bool hasChanges() const;
    bool creationsToChanges();
    bool creationsToDeletions();

    // The description of an id as the text forms show it.
    static ustring description(const char* id);

    void print() const override;
    void dump(std::ostream& os, int format) const override;

    static bool statlistModuleTest();

private:
    bool addrec(const statrec& r);
    void setrec(uint32_t index, const statrec& r);
    void setfield64(uint32_t off, uint64_t v);
    void rename(const char* const (*pairs)[2], int n);
};
