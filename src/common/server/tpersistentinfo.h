// The 71-byte information record of a persistent object of the server's store, the walk over its
// blocks' SHA-1 names and a client-made unique id.
//
// Record (LE, packed): magic u32 0xC33CA55A, hash 20, type u8 (0 atomic, 1 map), blocksize u32,
// create i64, access i64, modify i64 (FILETIMEs), size u64, blockcount u64, matchbits u16.
// An atomic object is cut into blocksize-byte blocks; a map into 2^matchbits blocks (matchbits up
// to 47; counts and masks are 64-bit). A record from the server is taken only whole and valid.
//
// Records hold no lock; one thread at a time. tpersistentid's process-wide last time and counter
// are kept under a lock, so ids made on different threads never repeat.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/persistent.h"
#include "strings/ustring.h"
#include "util/hashcode.h"
#include "util/nodeid.h"

class tpersistentinfo {
public:
    static constexpr size_t size = 71;
    static constexpr uint32_t magic = 0xC33CA55Au;
    static constexpr uint8_t atomic = 0, map = 1;
    static constexpr uint16_t max_matchbits = 47;
    enum : uint32_t { off_magic = 0, off_hash = 4, off_type = 24, off_blocksize = 25, off_create = 29, off_access = 37,
                      off_modify = 45, off_size = 53, off_blockcount = 61, off_matchbits = 69 };

    tpersistentinfo();
    static tpersistentinfo makeatomic(const hashcode& h, uint32_t blocksize);
    static tpersistentinfo makemap(const hashcode& h, uint32_t blocksize, uint16_t matchbits);
    // A record from outside: exactly `size` bytes that pass isvalid; otherwise false and the
    // record is left empty.
    bool fromdata(const void* p, size_t n);
    void todata(unsigned char* out) const noexcept;
    const unsigned char* bytes() const noexcept { return b_; }
    unsigned char* bytes() noexcept { return b_; }

    bool hasmagic() const noexcept;
    bool isvalid() const;
    hashcode hash() const noexcept { return hashcode::from_bytes(b_ + off_hash); }
    uint8_t type() const noexcept { return b_[off_type]; }
    bool ismap() const noexcept { return type() == map; }
    uint32_t blocksize() const noexcept;
    uint16_t matchbits() const;
    uint64_t objsize() const noexcept;
    uint64_t blockcount() const noexcept;
    int64_t created() const noexcept;
    int64_t accessed() const noexcept;
    int64_t modified() const noexcept;
    void setsize(uint64_t v) noexcept;

    // Offset / blocksize and offset % blocksize; 0 (with an internal error) for a blocksize of 0.
    uint64_t blockindex(uint64_t offset) const;
    uint64_t blockoffset(uint64_t offset) const;
    void touch();
    void update(int64_t delta);
    void addsize(int64_t delta);
    void clearmap();
    // One more match bit; refused (false) at 47.
    bool splitmap();

    hashcode blockhash(uint64_t block) const;
    hashcode offsetblockhash(uint64_t offset) const;
    static hashcode mapblockhash(const hashcode& object, uint16_t matchbits, uint32_t match);
    hashcode mapblockhash(uint16_t matchbits, uint32_t match) const { return mapblockhash(hash(), matchbits, match); }
    // The match value of a key's value bytes under matchbits.
    static uint32_t matchvalue(const tpersistentdata& key, uint16_t matchbits);
    hashcode keyblockhash(const tpersistentdata& key) const;

    ustring typeimage() const;
    ustring image() const;

private:
    void set64(uint32_t off, uint64_t v) noexcept;
    uint64_t get64(uint32_t off) const noexcept;
    void recount();
    unsigned char b_[size] = {};
};

class blockhashiter {
public:
    explicit blockhashiter(const tpersistentinfo* tpi = nullptr) : tpi_(tpi) {}
    void next();
    hashcode blockhash() const;
    ustring image() const;
    uint64_t block() const noexcept { return block_; }
    bool atend() const noexcept { return atend_; }

private:
    const tpersistentinfo* tpi_;
    uint64_t block_ = 0;
    bool atend_ = false;
};

class tpersistentid {
public:
    tpersistentid() = default;
    explicit tpersistentid(tnodeid node);
    friend bool operator==(const tpersistentid& a, const tpersistentid& b) noexcept {
        return a.node_.value() == b.node_.value() && a.time_ == b.time_ && a.seqno_ == b.seqno_;
    }
    ustring image() const;
    hashcode hash() const;
    uint16_t seqno() const noexcept { return seqno_; }
    int64_t time() const noexcept { return time_; }

private:
    tnodeid node_ = tnodeid::none();
    int64_t time_ = 0;
    uint16_t seqno_ = 0;
};
