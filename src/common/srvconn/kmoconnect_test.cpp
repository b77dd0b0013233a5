#include "srvconn/kmoconnect.h"

#include <gtest/gtest.h>

#include <string>

#include "flags/client_config_flags.h"
#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"
#include "testing/loopback_listener.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/connref.txt");

connref ref(uint32_t node, const char* addr = "10.0.0.1", uint16_t port = 27000, uint32_t id = 1) {
    connref r;
    r.targetaddr = ipaddr(ipaddr::from_numeric(addr), port);
    r.targetnodeid = tnodeid(node);
    r.conn = connid{tnodeid(node), id};
    return r;
}

TEST(ConnRef, GoldenBytesAreWhatTheScriptWrites) {
    expect_script_output(__FILE__, "golden/connref.py", "golden/connref.txt");
}

TEST(ConnRef, StoredFormsMatchTheGoldenBytes) {
    connref r = ref(0x00010002, "10.0.0.1", 29001, 7);
    uint8_t full[msgpack_c::tconnectionref::size];
    r.record().store(full);
    EXPECT_EQ(hex_of(full, sizeof full), golden.at("connref_v4"));
    EXPECT_EQ(connref::from_record(msgpack_c::tconnectionref::load(full)), r);

    uint8_t small[msgpack_c::tconnectionref4::size];
    msgpack_c::narrow(r.record()).store(small);
    EXPECT_EQ(hex_of(small, sizeof small), golden.at("connref4"));
    EXPECT_EQ(connref::from_record4(msgpack_c::tconnectionref4::load(small)), r);

    connref v6 = ref(0x00020005, "fe80::1", 27000, 0xA0B0C0D0);
    v6.conn.node = tnodeid::none();
    v6.record().store(full);
    EXPECT_EQ(hex_of(full, sizeof full), golden.at("connref_v6"));
    EXPECT_EQ(connref::from_record(msgpack_c::tconnectionref::load(full)), v6);
}

TEST(ConnRef, ValidityTextAndEncryptedPort) {
    connref r = ref(0x00010002, "10.0.0.1", 29001, 7);
    EXPECT_TRUE(r.isvalid());
    EXPECT_TRUE(r.isencryptedport());
    EXPECT_EQ(std::string(r.image().c_str()), "targetaddr=10.0.0.1:29001 targetnodeid=1.2 connid=nodeid=1.2 id=7");
    r.targetaddr = ipaddr(r.targetaddr, 28999);
    EXPECT_FALSE(r.isencryptedport());
    connref none = r;
    none.conn.node = tnodeid::none();
    EXPECT_FALSE(none.isvalid());
    EXPECT_FALSE(connref().isvalid());
    EXPECT_FALSE(connref().isencryptedport());
    EXPECT_EQ(connref().datacenter(), 0);
}

TEST(ConnList, FindPrefersTheNodeThenItsDatacenter) {
    client_config_flags flags;
    kmoconnect owner{&flags};
    kmoconnect::list l;
    EXPECT_EQ(l.find(tnodeid(0x00010002)), -1);
    l.add(kmoconnect::connection(&owner, ref(0x00010002), tcpsockp()));
    l.add(kmoconnect::connection(&owner, ref(0x00020005), tcpsockp()));
    EXPECT_EQ(l.find(tnodeid(0x00020005)), 1);
    EXPECT_EQ(l.find(tnodeid(0x00020009)), 1);
    EXPECT_EQ(l.find(tnodeid(0x00030001)), -1);
    l.add(kmoconnect::connection(&owner, ref(0x00020009), tcpsockp()));
    EXPECT_EQ(l.find(tnodeid(0x00020009)), 2);  // an exact match after a same-datacenter one

    connref nonode = ref(0);
    nonode.targetnodeid = tnodeid::none();
    l.add(kmoconnect::connection(&owner, nonode, tcpsockp()));
    EXPECT_EQ(l.count_in(0), 1u);
    EXPECT_EQ(l.count_in(2), 2u);
    EXPECT_EQ(l.datacenters(), 3u);
}

TEST(ConnList, NodeIdOfMatchesAddressAndPort) {
    client_config_flags flags;
    kmoconnect owner{&flags};
    kmoconnect::list l;
    l.add(kmoconnect::connection(&owner, ref(0x00010001, "10.0.0.1", 27000), tcpsockp()));
    l.add(kmoconnect::connection(&owner, ref(0x00010002, "10.0.0.1", 27001), tcpsockp()));
    EXPECT_EQ(l.nodeidof(ipaddr(ipaddr::from_numeric("10.0.0.1"), 27001)), tnodeid(0x00010002));
    EXPECT_EQ(l.nodeidof(ipaddr(ipaddr::from_numeric("10.0.0.1"), 27002)), tnodeid::none());
    EXPECT_EQ(kmoconnect::list().nodeidof(ipaddr()), tnodeid::none());
}

TEST(ConnList, IndexBeyondTheListIsRefused) {
    client_config_flags flags;
    kmoconnect owner{&flags};
    kmoconnect::list l;
    l.add(kmoconnect::connection(&owner, ref(0x00010002), tcpsockp()));
    log_capture log;
    kmoconnect::connection& bad = l[1];
    EXPECT_EQ(bad.owner(), nullptr);
    EXPECT_FALSE(bad.ref().isvalid());
    bad = kmoconnect::connection(&owner, ref(0x00090009), tcpsockp());
    // What was written through the refused index is not in the list, nor seen again.
    EXPECT_EQ(l.size(), 1u);
    EXPECT_EQ(l.find(tnodeid(0x00090009)), -1);
    EXPECT_EQ(l[5].owner(), nullptr);
    const kmoconnect::list& cl = l;
    EXPECT_EQ(cl[1].owner(), nullptr);
    EXPECT_EQ(cl[size_t(-1)].owner(), nullptr);
    EXPECT_EQ(log.count("index < connlist.size()"), 4);
    EXPECT_EQ(cl[0].ref().targetnodeid, tnodeid(0x00010002));
}

TEST(ConnList, CloseDisconnectAndPurge) {
    loopback_listener srv;
    client_config_flags flags;
    kmoconnect owner{&flags};
    kmoconnect::list l;
    l.add(kmoconnect::connection(&owner, ref(0x00010001), srv.connect()));
    l.add(kmoconnect::connection(&owner, ref(0x00010002), tcpsockp()));
    l.add(kmoconnect::connection(&owner, ref(0x00020003), srv.connect()));
    EXPECT_TRUE(l[0].available());
    EXPECT_FALSE(l[1].available());
    EXPECT_TRUE(l[0].isusable());
    EXPECT_FALSE(l[1].isusable());
    EXPECT_NE(std::string(l[1].image().c_str()).find("available=0 <no socket>"), std::string::npos);

    l[2].close();
    EXPECT_TRUE(l[2].isclosed());
    EXPECT_FALSE(l[2].socket().isnull());  // the closed socket stays
    l.purge();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].ref().targetnodeid, tnodeid(0x00010001));
    EXPECT_EQ(l.count_in(2), 0u);

    log_capture log;
    l.disconnect();
    EXPECT_EQ(l.size(), 1u);
    EXPECT_TRUE(l[0].isclosed());
    EXPECT_TRUE(srv.peer_sees_close());
    EXPECT_TRUE(srv.peer_sees_close());
    // A second disconnect finds every socket closed: nothing but the count line.
    log.clear();
    l.disconnect();
    l.purge();
    EXPECT_TRUE(l.empty());
}

TEST(ConnList, MovingAListLeavesTheSourceEmpty) {
    loopback_listener srv;
    client_config_flags flags;
    kmoconnect owner{&flags};
    kmoconnect::list a;
    a.add(kmoconnect::connection(&owner, ref(0x00010001), srv.connect()));
    kmoconnect::list b(std::move(a));
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the move's contract
    EXPECT_EQ(a.count_in(1), 0u);
    EXPECT_EQ(b.count_in(1), 1u);
    kmoconnect::list c;
    c = std::move(b);
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
    ASSERT_EQ(c.size(), 1u);
    // Destroying the last list releases the socket holder: the socket closes.
    c.clear();
    EXPECT_TRUE(srv.peer_sees_close());
}

TEST(KmoConnect, NewManagerKnowsNothingYet) {
    client_config_flags flags;
    flags.vardir = "C:\\qv\\var";
    flags.hfsport = 27000;
    kmoconnect k(&flags);
    log_capture log;
    EXPECT_EQ(k.gethfscreatetime(), 0);
    EXPECT_EQ(log.count("kmoconnect::gethfscreatetime() error: kmocreatetime not yet set"), 1);
    EXPECT_EQ(k.maxmessagedatasize(), 0u);
    EXPECT_EQ(k.maxatomchunksize(), 0u);
    EXPECT_EQ(k.maxcompchunksize(), 0u);
    EXPECT_EQ(k.maxmessage(), 0);
    EXPECT_EQ(k.numdatacenters(), 0);
    EXPECT_EQ(k.numnodes(), 0);
    EXPECT_FALSE(k.tableverified());
    EXPECT_FALSE(k.should_request_connections());
    EXPECT_EQ(k.socktype(), tsocktype::tcp);
    EXPECT_EQ(k.tablefilename("backup1:9"), ustring("C:\\qv\\var\\backup1_9-27000.dtb"));
    EXPECT_EQ(k.tablefilename("fe80::1"), ustring("C:\\qv\\var\\fe80__1-27000.dtb"));
}

TEST(BoolGuard, SetsAndRestores) {
    bool flag = false;
    {
        boolguard g(flag);
        EXPECT_TRUE(flag);
    }
    EXPECT_FALSE(flag);
}

}  // namespace
