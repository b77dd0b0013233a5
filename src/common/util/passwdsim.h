// passwdsimulator: Unix-style numeric ids for Windows account names.
//
// Directory elements carry numeric user and group ids; Windows has none. The simulator hands
// every account name it meets a small number, separately for users and groups: 0 is "unknown",
// then 1, 2, ... in the order names are first met. The same name always gets the same id within
// one run (names compare byte-wise, so letter case counts); another run may number them
// differently. Each new id is also entered, with its name, in the process-wide id tables
// (userid::shared(), groupid::shared()) through which listings turn numbers back into names.
//
// idmapper is one such numbering: a hash table cut into shards, each behind a readers-writer
// lock, so that threads asking for known names rarely meet; a new name is numbered under its
// shard's write lock, so two threads asking for the same new name get the same id.
//
// Threads: any thread may call instance(), userid_of, groupid_of and the lists. shutdown() (for
// tests and the end of the process) must not race with other calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "diag/safemalloc.h"
#include "strings/ustring.h"

class fileref;

class idmapper {
public:
    // Visitor of foreach: one call per entry, in name order.
    class callback {
    public:
        virtual ~callback() = default;
        virtual void entry(const ustring& name, uint32_t id) = 0;
    };
    // Collects one line "id:name\n" per entry.
    class formatcallback : public callback {
    public:
        void entry(const ustring& name, uint32_t id) override;
        ustring text;
    };

    idmapper() = default;
    idmapper(const idmapper&) = delete;
    idmapper& operator=(const idmapper&) = delete;

    // The name's id; a new name takes the next id. isnew tells whether it was just numbered.
    uint32_t getid(std::string_view name, bool* isnew = nullptr);
    // Calls cb for every entry in byte-wise name order (a snapshot; names added meanwhile may be
    // missed).
    void foreach(callback& cb) const;
    size_t size() const;

private:
    static constexpr size_t shards = 64;
    struct shard {
        mutable std::shared_mutex lock;
        std::unordered_map<std::string, uint32_t> ids;
    };
    shard shards_[shards];
    std::atomic<uint32_t> next_{0};
};

class passwdsimulator {
public:
    QV_TAGGED_NEW("passwdsimulator")

    // The process-wide simulator, made on first use ("unknown" numbered 0 in both tables).
    static passwdsimulator* instance();
    // Deletes the process-wide simulator; the next instance() starts numbering again.
    static void shutdown();

    uint32_t userid_of(const ustring& name);
    uint32_t groupid_of(const ustring& name);
    // New in-memory files of lines "id:name\n", in name order.
    fileref userlist() const;
    fileref grouplist() const;

    const idmapper& users() const { return users_; }
    const idmapper& groups() const { return groups_; }

private:
    passwdsimulator() = default;
    ~passwdsimulator();

    idmapper users_;
    idmapper groups_;
};
