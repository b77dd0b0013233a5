// Index maps route each hash to the server node connection that owns it. This header holds, so
// far, the record they are built from: the node entry of the server's node index map reply.
//
// nodeentry: 26 bytes, packed, little-endian: slot (u32, the table slot the node owns), the
// node's 16-byte address (IPv6, or IPv4-mapped for an IPv4 node) and port (u16) as the stored
// form of ipaddr, and its node id (u32, tnodeid; may be none). The IPv4 form of the reply is 14
// bytes: slot, the IPv4 address as a number (a.b.c.d = a<<24 | b<<16 | c<<8 | d), port, node id;
// it widens to the full form with the address made ::ffff:a.b.c.d.
//
// A plain value.
#pragma once

#include <cstdint>

#include "net/ipaddr.h"
#include "util/nodeid.h"

struct nodeentry {
    static constexpr uint32_t size = 26;
    static constexpr uint32_t size4 = 14;

    uint32_t slot = 0;
    ipaddr addr;  // address and port
    tnodeid node = tnodeid::none();

    // Writes the 26-byte form at out.
    void store(uint8_t* out) const noexcept;
    // From the 26-byte form at in.
    static nodeentry load(const uint8_t* in) noexcept;
    // From the 14-byte IPv4 form at in.
    static nodeentry load4(const uint8_t* in) noexcept;

    // "slot=%u addr=%s node=%s".
    ustring image() const;
    bool operator==(const nodeentry& o) const noexcept {
        return slot == o.slot && addr == o.addr && node.value() == o.node.value();
    }
};
