// Index maps: route each hash to the node connection that owns it. The server describes how
// hashes spread over its nodes as a table indexed by the low matchbits bits of a hash (the hash
// prefix); an index map turns it, once the session's connections are known, into a table of
// connection indexes of a kmoconnect::list, so routing a hash is one masked look-up.
//
//   dcindexmap     each slot names a datacenter; any usable connection into it serves.
//   nodeindexmap   node entries (net/indexmap.h) name a slot and the node that owns it; the
//                  connection to exactly that node serves when there is one.
//
// A slot that gets no usable connection keeps index 0 (the list's first connection). Node entries
// naming a slot at or beyond the table are skipped. Random picks draw from a noderandom.
//
// The map reads the connection list and never changes it. No lock: one thread builds and assigns
// a map, after which any number of threads look up.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "files/fileref.h"
#include "net/indexmap.h"
#include "srvconn/kmoconnect.h"
#include "srvconn/noderandom.h"
#include "strings/ustring.h"
#include "util/bitvect.h"

class indexmap {
public:
    // matchbits is taken modulo 32; the table has 1 << matchbits entries of 0.
    explicit indexmap(uint32_t matchbits, noderandom& rng = noderandom::process());
    virtual ~indexmap() = default;
    indexmap(const indexmap&) = delete;
    indexmap& operator=(const indexmap&) = delete;

    // "matchbits=%u matchlen=%u".
    virtual ustring image() const;
    // Rebuilds the whole table from the list.
    virtual void setconnections(const kmoconnect::list& conns) = 0;

    // The connection index of the slot the low matchbits bits of the prefix name.
    int32_t lookup(uint32_t hashprefix) const;
    // One trace line per slot.
    void dump() const;

    uint32_t matchbits() const noexcept { return matchbits_; }
    uint32_t matchlen() const noexcept { return matchlen_; }
    const std::vector<int32_t>& table() const noexcept { return hashindextable_; }

    // A connection is usable here when it has a socket that is not closed.
    static bool usable(const kmoconnect::connection& c);

protected:
    // A random usable connection for the slot: at most n draws over the list; false when none hit.
    bool pickrandom(const kmoconnect::list& conns, uint32_t slot);
    // A random usable connection into the datacenter for the slot.
    bool pickindatacenter(const kmoconnect::list& conns, uint32_t slot, uint16_t datacenter);
    void reset_table();

    uint32_t matchbits_;
    uint32_t matchlen_;
    std::vector<int32_t> hashindextable_;
    noderandom* rng_;
};

class dcindexmap : public indexmap {
public:
    // The datacenter table: matchlen entries of dcbits bits, in its saved form (exactly its size;
    // otherwise the table stays all zero, with the error of bitvect::load).
    dcindexmap(uint32_t matchbits, int32_t dcbits, const fileref& packed, noderandom& rng = noderandom::process());
    // "tablesize=%d %s".
    ustring image() const override;
    void setconnections(const kmoconnect::list& conns) override;

private:
    bitvect datacenters_;
};

class nodeindexmap : public indexmap {
public:
    // portshift: 2000 is added to each entry's port when connections are assigned.
    nodeindexmap(uint32_t matchbits, std::vector<nodeentry> nodes, bool portshift,
                 noderandom& rng = noderandom::process());
    // "nodedatasize=%I64d %s".
    ustring image() const override;
    void setconnections(const kmoconnect::list& conns) override;
    const std::vector<nodeentry>& nodes() const noexcept { return nodes_; }

private:
    int32_t findconnectionaddr(const kmoconnect::list& conns, const nodeentry& e) const;

    std::vector<nodeentry> nodes_;
    bool portshift_;
};
