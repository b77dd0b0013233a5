// The account tree's name list (children of an account: sub-domains and machines) and the domain
// list (domain names to numeric ids): fixed-record lists of 108- and 40-byte records.
//
// Name record (LE): flags u32 (bit 0 used, bit 7 shown when free, bit 8 machine, bit 9 directory),
// name 64 bytes NUL-terminated, location hash 20 bytes, pswd hash 20 bytes.
// Domain record: flags u32, domainname 32 bytes NUL-padded, domainid u32.
//
// Records are read only when the image's record size holds the whole record (a list from the
// server with smaller slots shows no records), and names only inside their fields. A list belongs
// to one thread at a time.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "server/listbase.h"
#include "strings/ustring.h"
#include "util/hashcode.h"

// The range record of list requests: start and stop keys (64 bytes each), maxrec, flags (bit 0 no
// case, bit 1 with an empty stop: up to start).
struct listrange {
    static constexpr size_t size = 136;
    unsigned char start[64] = {};
    unsigned char stop[64] = {};
    uint32_t maxrec = 0;
    uint32_t flags = 0;
    void write(unsigned char* out) const noexcept;
    static listrange read(const unsigned char* in) noexcept;
};

struct namerec {
    static constexpr size_t size = 108;
    uint32_t flags = 0;
    unsigned char name[64] = {};
    hashcode location;
    hashcode pswd;
    void write(unsigned char* out) const noexcept;
    static namerec read(const unsigned char* in) noexcept;
    // The name up to its NUL, at most 63 bytes.
    ustring nametext() const;
    bool setname(const char* text);  // false (name unchanged) for 64 characters or more
    int kind() const noexcept { return (flags & 0x200) != 0 ? 2 : (flags & 0x100) != 0 ? 1 : 0; }
};

class namelist : public listbase {
public:
    static constexpr uint32_t rec_size = 108, list_version = 2, list_type = 1;
    namelist() = default;
    explicit namelist(uint32_t recmax);
    namelist(const void* image, size_t avail);
    namelist(const namelist& o) = default;
    namelist& operator=(const namelist& o) = default;

    // The records can be read: defined and slots of at least 108 bytes.
    bool readable() const { return defined() && recsize() >= rec_size; }
    int search(const char* name) const;
    int searchHash(const char* name, const hashcode& h) const;
    namerec first() const;
    namerec rec(uint32_t index) const;
    int getNth(int n, ustring& name, ustring& hashtext, int& kind, hashcode* location = nullptr) const;
    bool select(const listrange& range);
    void filter(int kind);
    bool hide();
    bool addSorted(const namerec& r);
    bool add(const namerec& r);
    using listbase::add;

    void print() const override;
    void dump(std::ostream& os, int format) const override;

protected:
    int compare(const uint8_t* a, const uint8_t* b) const override;
};

struct domainrec {
    static constexpr size_t size = 40;
    uint32_t flags = 0;
    unsigned char domainname[32] = {};
    uint32_t domainid = 0;
    void write(unsigned char* out) const noexcept;
    static domainrec read(const unsigned char* in) noexcept;
    ustring nametext() const;  // at most 31 bytes
};

class domainlist : public listbase {
public:
    static constexpr uint32_t rec_size = 40, list_version = 2, list_type = 9;
    domainlist() = default;
    explicit domainlist(uint32_t recmax);
    domainlist(const void* image, size_t avail);

    bool readable() const { return defined() && recsize() >= rec_size; }
    int search(uint32_t id) const;
    // The name as a 32-byte field: 32 characters or more are refused ("BN_SEC_T::set  Invalid
    // parameters") and the empty field is searched.
    int search(const char* name) const;
    // The found record; when not found, found is false and the record is zero.
    domainrec record(uint32_t id, bool& found) const;
    domainrec record(const char* name, bool& found) const;
    ustring nameOf(uint32_t id) const;
    bool add(const domainrec& r);
    using listbase::add;

    void print() const override;
    void dumpAll(std::ostream& os, int format) const;
};
