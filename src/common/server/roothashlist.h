// The root hash list: the server's list of one client's backups (type 2, version 3, 116-byte
// root-hash-list records, see rhlrecord.h), with the look-ups, selection, ordering and listings
// the engine's history, restore, replication and browse code use.
//
// A record is valid when in use and not deleted (0x10000); unexpired when expires is 0 or not
// before now. Records are read only from images whose slots hold 116 bytes. One thread at a time.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "flags/pluginid.h"
#include "server/listbase.h"
#include "server/rhlrecord.h"

// Selection criteria: start and end creation times as hexadecimal FILETIME text (end 0: no end),
// option flags (0x10 partial, 0x20 expired, 0x40 locked, bits 16-20 retention filter with 31 any,
// bits 21-24 backup type with 0 any) and an optional plug-in list.
struct rhlCriteria {
    ustring start;
    ustring end;
    uint32_t flags = 0;
    const pluginidlist* plugins = nullptr;
};

class roothashlist : public listbase {
public:
    static constexpr uint32_t rec_size = 116, list_version = 3, list_type = 2;
    static constexpr uint32_t deleted = 0x10000;

    roothashlist() = default;
    explicit roothashlist(uint32_t recmax);
    roothashlist(const void* image, size_t avail);

    bool readable() const { return defined() && recsize() >= rec_size; }
    rhlrecord rec(uint32_t index) const;

    bool add(const rhlrecord& r);
    using listbase::add;
    bool set(const rhlrecord& r, uint32_t index);
    bool hide();
    uint64_t mostRecentTime() const;
    uint64_t nextOldestAfterTime(uint64_t t) const;
    int findbytime(uint64_t t, bool unexpired_only) const;
    int findbyexacttime(uint64_t t) const;
    int findbyhashtime(const hashcode& root, uint64_t t) const;
    bool hasHashTime(const hashcode& root, uint64_t t) const { return findbyhashtime(root, t) >= 0; }
    // The 40 digits of the n-th valid unexpired record's root and its creation in seconds.
    int nthroot(int n, int32_t* seconds, char* text41) const;
    // order 1: newest first; otherwise oldest first. Used before free; live before gone.
    void sort(int order, bool count_expiry);
    void sort() override { sort(0, true); }
    bool select(const rhlCriteria& c);
    bool acceptRecord(uint32_t index, const rhlCriteria& c) const;
    void unlockall();
    void terminatelabels();
    uint32_t reserved0() const { return field32(off_rsrv); }

    void print() const override;
    void write(std::ostream& os, int form, const ustring& prefix, bool option) const;
    void dump(std::ostream& os, int format) const override { write(os, format, ustring(), false); }

    static int32_t seconds(uint64_t filetime);
    static uint64_t nowfiletime();

private:
    bool valid(const rhlrecord& r) const { return (r.flags & rhlrecord::used) != 0 && (r.flags & deleted) == 0; }
    bool unexpired(const rhlrecord& r, uint64_t now) const { return r.expires == 0 || r.expires >= now; }
    template <class P>
    int find(uint64_t t, P pred) const;
};
