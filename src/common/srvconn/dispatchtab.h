// dispatchtab: the backup server's table of node addresses by datacenter, with the server's
// create time and the address the server was resolved under. The connection manager gets it from
// the server (binary form) or from its table file (XML form), and takes the addresses of the nodes
// it connects to from it, round-robin over datacenters and over the nodes of each, from starting
// points drawn from a noderandom.
//
// Binary form (little-endian, packed): datacenter count D (u16), then 8-byte node records: IPv4
// address as a number (a.b.c.d = a<<24 | b<<16 | c<<8 | d, u32), port (u16), datacenter (u16).
// Data that names a datacenter at or above D, or does not end on a record boundary, is refused
// whole: the table stays empty.
//
// XML form: <dispatchtab hfscreatetime=".." hfsdnsaddress=".."> with one child "dcN" per
// datacenter and inside it one "nN" per node (attributes "addr", "port"). A create time that fits
// in 32 signed bits is written as such, a larger one as its full 64-bit decimal, so every value
// reads back unchanged. A node whose port is not in 0..65535 is skipped, and so is one without
// address and port unless its address is written "(none)" (an empty node the server sent).
//
// Not locked: the round-robin positions change on reads; one thread uses a table at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/fileref.h"
#include "net/ipaddr.h"
#include "srvconn/noderandom.h"
#include "strings/ustring.h"

class dispatchtab {
public:
    struct noderecord {
        ipaddr addr;  // address and port
        uint16_t datacenter = 0;
    };

    // The 20-byte node records of the IPv6 reply: address (16 bytes, network order), port (u16),
    // datacenter (u16). False, and no records, when the data does not end on a record boundary.
    static constexpr size_t record6_size = 20;
    static bool records_from(const unsigned char* data, size_t size, std::vector<noderecord>& out);

    // Every record goes to its datacenter, in record order; there are as many datacenters as
    // records. Records of which one names a datacenter at or above that count are refused whole:
    // the table stays empty.
    explicit dispatchtab(const std::vector<noderecord>& records, noderandom& rng = noderandom::process());
    // From the binary form (xml false) or the XML text (xml true).
    dispatchtab(const fileref& data, bool xml, noderandom& rng = noderandom::process());

    // The XML text (line feeds, indented).
    ustring toxml() const;
    // Writes the XML text as the table file (a Windows path): into a temporary file beside it,
    // renamed over it once written and synced, so a failed write or close leaves the old file
    // whole, never half a table. False with errno set.
    bool writefile(const ustring& path) const;

    // The address and port of one node (port + 2000 with tlsport); the empty address outside
    // the table.
    ipaddr address(int32_t datacenter, int32_t node, bool tlsport) const;
    // The next node of one datacenter, round-robin.
    ipaddr nextin(int32_t datacenter, bool tlsport);
    // The next node of the next datacenter that has one, round-robin.
    ipaddr next(bool tlsport);
    int32_t nodecount(int32_t datacenter) const;
    int32_t datacentercount() const { return static_cast<int32_t>(dcs_.size()); }
    // Same create time, datacenters, and nodes in the same order with the same addresses and
    // ports (the server address and the node count are not compared).
    bool equals(const dispatchtab& other) const;
    // New random starting points.
    void randomize();
    // Trace lines "datacenter=%d" and "node(%d,%d)=%s".
    void dump() const;

    uint32_t totalnodes() const noexcept { return nodecount_; }
    int64_t hfscreatetime = 0;  // 0 when not known
    ipaddr hfsdnsaddress;       // empty when not known

private:
    void loadbinary(const std::vector<unsigned char>& b);
    void loadxml(const std::vector<unsigned char>& b);

    noderandom* rng_;
    uint32_t nodecount_ = 0;
    std::vector<std::vector<ipaddr>> dcs_;
    int32_t nextdc_ = 0;
    std::vector<int32_t> nextnode_;
};
