// The peer's session services: SYSLOG, the persistent-object store, REQUESTLOCK and the account
// manager. Each is an object the test keeps; built on a server_peer it registers its command
// handlers there (the handler table of server_peer.h), keeps its own state under its own lock and
// answers from any connection's thread. Written from the protocol with the peer's own codecs.
//
// Faults are data: each service has a `faults` record the test fills before or between calls.
//
// Records as the services read and write them (little-endian):
//   persistent datum    u32 value length, kind byte, value bytes; a pair is key then value; a
//                       list a u32 count then the items. Hash reference (kind 3): reference kind
//                       byte and a 20-byte hash.
//   object information  71 bytes: magic 0xC33CA55A, hash 20, type (0 atomic, 1 map), blocksize
//                       u32, three i64 times, size u64, blockcount u64, matchbits u16.
//   account header      140 bytes at the start of request and reply data: version (10), mode,
//                       the 112-byte authorization (user name 32, domain id, level, credential
//                       kind u32 and value 32, domain name 32, path level), the path text's
//                       offset, subcmd, path area size, level, operation.
//   list image          64-byte header (0xA1B2C3D4, version, header size, record size, slots,
//                       used count, type, ...) and the slots.
#pragma once

#include "server_peer.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace serverpeer {

using hash20 = std::array<uint8_t, 20>;

// SHA-1 of the bytes (the peer's own, over the crypto library).
hash20 sha1_of(const uint8_t* p, size_t n);
inline hash20 sha1_of(const std::string& s) { return sha1_of(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// Packed datums of the store.
namespace datum {
constexpr uint8_t string = 1, raw = 2, hash = 3, uint32 = 10;
bytes pack(uint8_t kind, const bytes& value);
bytes of_string(const std::string& s);
bytes of_uint(uint32_t v);
bytes of_ref(uint8_t refkind, const hash20& h);
// One datum at p (n bytes there): its size, or 0 when it runs past n.
size_t size_at(const uint8_t* p, size_t n);
}  // namespace datum

// SYSLOG (238): keeps every entry's text; answers `answer` (flag A requests get nothing).
class syslog_service {
public:
    // Stops the peer first: its sessions call into this service until they end.
    ~syslog_service();
    syslog_service(const syslog_service&) = delete;
    syslog_service& operator=(const syslog_service&) = delete;
    struct faults {
        uint8_t answer = 1;
        bool silent = false;  // no response at all
    };
    explicit syslog_service(server_peer& peer);
    std::vector<std::string> entries() const;
    void set_faults(const faults& f);

private:
    server_peer& peer_;
    mutable std::mutex m_;
    std::vector<std::string> entries_;
    faults f_;
};

// The persistent-object store: byte objects and maps named by hash, a root map.
// Commands 159-173 and 419.
class store_service {
public:
    // Stops the peer first: its sessions call into this service until they end.
    ~store_service();
    store_service(const store_service&) = delete;
    store_service& operator=(const store_service&) = delete;
    struct faults {
        int info_size_delta = 0;          // information records sent this many bytes longer/shorter
        int read_length_delta = 0;        // byte-object reads answer this many bytes more/fewer
        size_t map_page = 0;              // map reads: entries a page (0: all at once); more: AGAIN
        std::set<uint16_t> silent;        // commands answered with nothing
        std::optional<uint8_t> error_all; // every request answered with this error
    };
    explicit store_service(server_peer& peer, uint32_t blocksize = 4096);

    hash20 root() const { return root_; }
    hash20 create_atomic(const bytes& content);
    hash20 create_map();
    // Inserts or replaces a packed key's value in a map.
    void put(const hash20& map, const bytes& key, const bytes& value);
    bytes content(const hash20& atomic) const;
    size_t entries(const hash20& map) const;
    void set_faults(const faults& f);

private:
    server_peer& peer_;
    struct object {
        uint8_t type = 0;
        bytes content;
        std::vector<std::pair<bytes, bytes>> map;  // packed key, packed value
    };
    std::optional<outgoing> handle(const frame& req);
    bytes info_of(const hash20& h, const object& o) const;
    hash20 fresh_hash();

    mutable std::mutex m_;
    std::map<hash20, object> objects_;
    hash20 root_{};
    uint64_t counter_ = 0;
    uint32_t blocksize_;
    faults f_;
};

// REQUESTLOCK (454): a table of locks by hash, held by connection. Kind 1 takes, kind 0
// releases. A lock held by another connection is answered `busy_code` with the holder's XML
// (<lock client-id=".." client-addr=".." session-id=".."/>).
class lock_service {
public:
    // Stops the peer first: its sessions call into this service until they end.
    ~lock_service();
    lock_service(const lock_service&) = delete;
    lock_service& operator=(const lock_service&) = delete;
    struct faults {
        uint8_t busy_code = 118;          // or 34
        std::set<uint64_t> silent_rounds; // request numbers (from 1) answered with nothing
        std::optional<uint8_t> refuse;    // every take answered with this error
    };
    struct holder {
        uint64_t connection = 0;
        std::string client_id, client_addr, session_id;
    };
    explicit lock_service(server_peer& peer);
    // A lock held by someone else than any client connection (connection 0), to contend with.
    void hold(const hash20& h, const holder& who);
    void release(const hash20& h);
    bool held(const hash20& h) const;
    void set_faults(const faults& f);

private:
    server_peer& peer_;
    mutable std::mutex m_;
    std::map<hash20, holder> locks_;
    uint64_t requests_ = 0;
    faults f_;
};

// The account manager: a tree of blocks named by path, accounts with passwords, lists by block
// and list code (50-54, 207) paged by range, and the requests that change them.
class account_service {
public:
    // Stops the peer first: its sessions call into this service until they end.
    ~account_service();
    account_service(const account_service&) = delete;
    account_service& operator=(const account_service&) = delete;
    struct faults {
        bool stuck_pages = false;            // list replies whose range never moves the key on
        uint32_t retry_backup_list = 0;      // the next n backup-list requests answer MSG_ERR_RETRY
        bool loop_parents = false;           // every block's parent is the block below it
        uint32_t reply_version = 10;         // version word of account replies
        int reply_size_delta = 0;            // account reply data cut (negative) or grown
        std::set<uint16_t> silent;           // own commands answered with nothing
    };
    struct options {
        uint32_t privlevel = 3;    // the level a login answers
        uint32_t login_word = 7;   // the u32 at 140 of a login reply
        uint32_t page = 100;       // records a list page holds at most
    };
    explicit account_service(server_peer& peer);
    account_service(server_peer& peer, options o);

    void add_account(const std::string& user, const std::string& password);
    // Creates the block and its parents; its id (the root's is zero).
    hash20 add_block(const std::string& path);
    std::optional<hash20> find(const std::string& path) const;
    // Adds a record to a block's list (record size, list type and version of the first record).
    void add_record(const std::string& path, uint16_t code, const bytes& record, const std::array<uint8_t, 64>& key,
                    uint32_t type, uint32_t version);
    // The paths of every block, sorted.
    std::vector<std::string> paths() const;
    // The records a block's list holds (MOD_BACKUP_LIST adds there).
    size_t records(const std::string& path, uint16_t code) const;
    void set_faults(const faults& f);

    // A key of a backup list: the number right-aligned in 63 characters as "%#63llx".
    static std::array<uint8_t, 64> number_key(uint64_t v);

private:
    server_peer& peer_;
    struct block {
        std::string name, parent;
    };
    struct listrec {
        std::array<uint8_t, 64> key;
        bytes rec;
    };
    struct list {
        uint32_t recsize = 0, type = 0, version = 0;
        std::vector<listrec> recs;  // sorted by key
    };
    std::optional<outgoing> handle(const frame& req);
    std::optional<outgoing> listpage(const frame& req, uint16_t code, const std::string& path);
    frame reply(const frame& req, uint8_t error, bytes data) const;
    std::string path_of(const frame& req) const;
    hash20 id_of(const std::string& path) const;
    hash20 add_block_locked(const std::string& path);

    mutable std::mutex m_;
    options o_;
    faults f_;
    std::map<std::string, block> blocks_;        // by normalised path ("" the root)
    std::map<hash20, std::string> ids_;          // id -> path
    std::map<std::string, std::string> accounts_;
    std::map<std::pair<std::string, uint16_t>, list> lists_;
};

}  // namespace serverpeer
