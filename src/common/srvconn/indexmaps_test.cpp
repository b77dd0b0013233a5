#include "flags/client_config_flags.h"
#include "srvconn/indexmaps.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "diag/xflag.h"
#include "files/filemem.h"
#include "testing/log_capture.h"
#include "testing/loopback_listener.h"

namespace {

// A list of connections to nodes (node id, address, port, open or not).
struct fixture {
    struct node {
        uint32_t id;
        const char* addr;
        uint16_t port;
        bool open;
    };
    loopback_listener srv;
    client_config_flags flags;
    kmoconnect owner{&flags};
    kmoconnect::list conns;
    explicit fixture(const std::vector<node>& nodes) {
        for (const node& n : nodes) {
            connref r;
            r.targetaddr = ipaddr(ipaddr::from_numeric(n.addr), n.port);
            r.targetnodeid = tnodeid(n.id);
            r.conn = connid{tnodeid(n.id), 1};
            conns.add(kmoconnect::connection(&owner, r, n.open ? srv.connect() : tcpsockp()));
        }
    }
};

nodeentry entry(uint32_t slot, const char* addr, uint16_t port, tnodeid node = tnodeid::none()) {
    nodeentry e;
    e.slot = slot;
    e.addr = ipaddr(ipaddr::from_numeric(addr), port);
    e.node = node;
    return e;
}

fileref packed_dcs(const std::vector<uint32_t>& dcs, int32_t bits) {
    bitvect v(static_cast<int32_t>(dcs.size()), bits);
    for (size_t i = 0; i < dcs.size(); ++i) v.set(static_cast<int32_t>(i), dcs[i]);
    return v.save();
}

TEST(IndexMap, ZeroMatchBitsIsOneSlot) {
    fixture f({{0x00010001, "10.0.0.1", 27000, true}});
    nodeindexmap m(0, {entry(0, "10.0.0.1", 27000)}, false);
    m.setconnections(f.conns);
    EXPECT_EQ(m.matchlen(), 1u);
    EXPECT_EQ(m.lookup(0xFFFFFFFF), 0);
    EXPECT_EQ(std::string(m.image().c_str()), "nodedatasize=1 matchbits=0 matchlen=1");
    EXPECT_EQ(nodeindexmap(33, {}, false).matchlen(), 2u);  // matchbits modulo 32
}

TEST(IndexMap, DatacenterMapWithOneDatacenterPicksAnyUsableConnection) {
    fixture f({{0x00010001, "10.0.0.1", 27000, false}, {0x00010002, "10.0.0.2", 27000, true},
               {0x00010003, "10.0.0.3", 27000, false}});
    noderandom rng(3);
    // The table names datacenter 5, which has no connection: never read with one datacenter.
    dcindexmap m(2, 4, packed_dcs({5, 5, 5, 5}, 4), rng);
    m.setconnections(f.conns);
    // Each slot draws at most three times; a slot whose draws all miss keeps 0.
    int hits = 0;
    for (uint32_t p = 0; p < 4; ++p) {
        EXPECT_TRUE(m.lookup(p) == 1 || m.lookup(p) == 0) << p;
        hits += m.lookup(p) == 1 ? 1 : 0;
    }
    EXPECT_GT(hits, 0);
    EXPECT_EQ(std::string(m.image().c_str()), "tablesize=4 matchbits=2 matchlen=4");
}

TEST(IndexMap, DatacenterMapKeepsEachSlotInItsDatacenter) {
    fixture f({{0x00010001, "10.0.0.1", 27000, true}, {0x00020001, "10.0.1.1", 27000, true},
               {0x00010002, "10.0.0.2", 27000, true}, {0x00020002, "10.0.1.2", 27000, false},
               {0x00020003, "10.0.1.3", 27000, true}, {0x00010003, "10.0.0.3", 27000, true}});
    std::set<int32_t> dc1_seen, dc2_seen;
    for (uint32_t seed = 0; seed < 20; ++seed) {
        noderandom rng(seed);
        dcindexmap m(3, 2, packed_dcs({1, 2, 1, 2, 1, 2, 1, 2}, 2), rng);
        m.setconnections(f.conns);
        for (uint32_t s = 0; s < 8; ++s) {
            const int32_t c = m.lookup(s);
            const uint32_t dc = f.conns[static_cast<size_t>(c)].ref().targetnodeid.value() >> 16;
            if (s % 2 == 0) {
                EXPECT_EQ(dc, 1u);
                dc1_seen.insert(c);
            } else {
                // Datacenter 2's closed connection is never chosen; when the k-th usable one is
                // not there the slot falls back to a random usable connection.
                EXPECT_NE(c, 3);
                if (dc == 2) dc2_seen.insert(c);
            }
        }
    }
    // Every usable connection of datacenter 1 is drawn at some seed.
    EXPECT_EQ(dc1_seen, (std::set<int32_t>{0, 2, 5}));
    EXPECT_EQ(dc2_seen, (std::set<int32_t>{1, 4}));
}

TEST(IndexMap, NodeMapMatchesAddressesWithThePortShift) {
    fixture f({{0x00010001, "10.0.0.1", 29000, true}, {0x00010002, "10.0.0.2", 29000, true}});
    const std::vector<nodeentry> nodes = {entry(0, "10.0.0.2", 27000), entry(1, "10.0.0.1", 27000)};
    nodeindexmap shifted(1, nodes, true);
    shifted.setconnections(f.conns);
    EXPECT_EQ(shifted.lookup(0), 1);
    EXPECT_EQ(shifted.lookup(1), 0);
    // The entry's missing node id is taken from the list.
    EXPECT_EQ(shifted.nodes()[0].node, tnodeid(0x00010002));
    EXPECT_EQ(shifted.nodes()[0].addr.port(), 29000);

    // Without the shift nothing matches by address; the entries fall back to random picks among
    // the usable connections (both usable here), and their node ids stay none.
    nodeindexmap plain(1, nodes, false);
    plain.setconnections(f.conns);
    EXPECT_EQ(plain.nodes()[0].node, tnodeid::none());
}

TEST(IndexMap, NodeMapFallsBackToTheDatacenterThenAnyConnection) {
    fixture f({{0x00010001, "10.0.0.1", 27000, false}, {0x00020001, "10.0.1.1", 27000, true},
               {0x00010002, "10.0.0.2", 27000, true}});
    for (uint32_t seed = 0; seed < 10; ++seed) {
        noderandom rng(seed);
        // Slot 0's address has only a closed connection: the one connection of the entry's
        // datacenter 2 serves. Slot 1 names a node of datacenter 3, which has none: any usable
        // connection serves.
        nodeindexmap m(1, {entry(0, "10.0.0.1", 27000, tnodeid(0x00020007)), entry(1, "10.9.9.9", 1, tnodeid(0x00030001))},
                       false, rng);
        m.setconnections(f.conns);
        EXPECT_EQ(m.lookup(0), 1);
        EXPECT_NE(m.lookup(1), 0);
    }
}

TEST(IndexMap, NodeMapSlotsOutsideTheTableAndEmptyLists) {
    fixture f({{0x00010001, "10.0.0.1", 27000, true}, {0x00010002, "10.0.0.2", 27000, true}});
    nodeindexmap m(1, {entry(2, "10.0.0.2", 27000), entry(0xFFFFFFFF, "10.0.0.2", 27000), entry(1, "10.0.0.2", 27000)}, false);
    m.setconnections(f.conns);
    EXPECT_EQ(m.table(), (std::vector<int32_t>{0, 1}));

    kmoconnect::list empty;
    nodeindexmap e(2, {entry(1, "10.0.0.2", 27000), entry(3, "10.0.0.2", 27000)}, false);
    e.setconnections(empty);
    EXPECT_EQ(e.table(), (std::vector<int32_t>(4, 0)));
    dcindexmap d(2, 2, packed_dcs({0, 1, 0, 1}, 2));
    d.setconnections(empty);
    EXPECT_EQ(d.table(), (std::vector<int32_t>(4, 0)));
}

TEST(IndexMap, TracesTheAssignmentOnTheDebugSwitch) {
    fixture f({{0x00010001, "10.0.0.1", 27000, true}});
    log_capture log;
    xflag[30] |= 0x40;
    nodeindexmap m(0, {entry(0, "10.0.0.1", 27000)}, false);
    m.setconnections(f.conns);
    xflag[30] &= ~0x40u;
    EXPECT_EQ(log.count("nodeindexmap::findconnectionaddr: found match at index 0"), 1);
    EXPECT_EQ(log.count("indexmap::hashindextable[0] = 0"), 1);
}

}  // namespace
