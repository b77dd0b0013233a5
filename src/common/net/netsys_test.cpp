#include "net/netsys.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include "diag/xflag.h"
#include "net/sockaddr.h"
#include "testing/log_capture.h"
#include "testing/scripted_resolver.h"

namespace {

class NetSys : public ::testing::Test {
protected:
    void SetUp() override {
        r.names["hv1"].canonical = "HV1.Example.COM";
        r.names["hv1"].addresses = {scripted_resolver::addr("10.0.0.7"), scripted_resolver::addr("fd00::7")};
        r.names["10.0.0.7"].addresses = {scripted_resolver::addr("10.0.0.7")};
        r.reverse["10.0.0.7"] = "hv1.example.com";
    }
    scripted_resolver r;
};

TEST_F(NetSys, ComputerNameAndItsAddresses) {
    r.hostname_ = "HV1";
    EXPECT_STREQ(netsys::currhostname().c_str(), "hv1");
    EXPECT_STREQ(netsys4::currhostname().c_str(), "hv1");
    EXPECT_STREQ(netsys::fqdn().c_str(), "hv1.example.com");
    EXPECT_STREQ(netsys::first_address().c_str(), "10.0.0.7");
    EXPECT_STREQ(ipaddr::local(28002).to_string().c_str(), "10.0.0.7:28002");

    log_capture log;
    r.hostname_rc = -1;
    EXPECT_TRUE(netsys::currhostname().empty());
    EXPECT_EQ(log.count("netsys::currhostname cannot get current host name, ret=-1"), 1);
    EXPECT_TRUE(netsys4::currhostname().empty());
    EXPECT_EQ(log.count("netsys4::currhostname cannot get current host name, ret=-1"), 1);
    // Without a name the local address is the unspecified one, with the port.
    EXPECT_STREQ(ipaddr::local(80).to_string().c_str(), "[::]:80");
}

TEST_F(NetSys, GetaddrinfoKeepsOrderFamiliesAndFailures) {
    r.names["odd"].addresses = {scripted_resolver::addr("10.1.2.3", 7), netresolve::address{}};
    r.names["odd"].addresses[1].family = 17;
    hostaddresses out;
    ASSERT_TRUE(netsys::getaddrinfo("odd", addrhints(), out));
    ASSERT_EQ(out.addresses.size(), 2u);
    EXPECT_STREQ(out.addresses[0].to_string().c_str(), "10.1.2.3:7");
    EXPECT_TRUE(out.addresses[1].isempty());

    log_capture log;
    hostaddresses none;
    EXPECT_FALSE(netsys::getaddrinfo("nowhere", addrhints(), none));
    EXPECT_EQ(log.count("netsys::getaddrinfo failed for nowhere: No such host is known."), 1);

    // In IPv4 mode an IPv6 request becomes an IPv4 one.
    sockaddr_type::override_family(AF_INET);
    hostaddresses v4;
    addrhints h;
    h.ipv6();
    ASSERT_TRUE(netsys::getaddrinfo("hv1", h, v4));
    EXPECT_EQ(r.families_asked.back(), AF_INET);
    ASSERT_EQ(v4.addresses.size(), 1u);
    EXPECT_TRUE(v4.addresses[0].isv4());
    sockaddr_type::override_family(AF_INET6);
}

TEST_F(NetSys, LegacyLookupAndDebugSwitch) {
    netresolve::hostent_copy e;
    e.name = "legacy.example";
    e.aliases = {"a1", "a2"};
    e.addrtype = AF_INET;
    e.length = 4;
    e.addresses = {{10, 9, 8, 7}};
    r.legacy["hv1"] = e;
    hostentry he;
    ASSERT_TRUE(netsys::gethostbyname("hv1", he));
    EXPECT_STREQ(he.name.c_str(), "legacy.example");
    EXPECT_EQ(he.aliases.size(), 2);
    EXPECT_STREQ(he.addresses[0].to_string().c_str(), "10.9.8.7");
    hostentry4 he4;
    ASSERT_TRUE(netsys4::gethostbyname("hv1", he4));
    EXPECT_EQ(he4.addresses[0].address(), 0x0A090807u);

    // Bit 0x4000000 of word 6: the legacy look-up, hints ignored, its official name.
    xflag[6] |= 0x4000000u;
    addrhints h;
    h.canonname();
    hostaddresses out;
    EXPECT_TRUE(netsys::resolve(ustring("hv1"), h, out));
    xflag[6] &= ~0x4000000u;
    EXPECT_STREQ(out.name.c_str(), "legacy.example");

    e.length = 16;
    r.legacy["weird"] = e;
    log_capture log;
    EXPECT_FALSE(netsys::gethostbyname("weird", he));
    EXPECT_EQ(log.count("netsys::gethostbyname weird length sin_addr=4 h_length=16"), 1);
}

TEST(NetSysText, InetAddrDottedQuadAndNumericText) {
    uint32_t v = netsys::inet_addr("10.1.2.3");
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    EXPECT_EQ(b[0], 10);
    EXPECT_EQ(b[3], 3);
    EXPECT_EQ(netsys::inet_addr("host.example"), 0u);
    uint32_t out = 77;
    EXPECT_FALSE(netsys::inet_addr("255.255.255.255", out));
    EXPECT_EQ(out, 77u);
    EXPECT_STREQ(netsys::dotted_quad(v).c_str(), "10.1.2.3");
    EXPECT_STREQ(netsys::numeric_text(ipaddr::from_numeric("10.0.0.5")).c_str(), "10.0.0.5");
    EXPECT_STREQ(netsys::numeric_text(ipaddr::from_numeric("::1")).c_str(), "::1");
    protoentry p;
    ASSERT_TRUE(netsys::getprotobyname(ustring("tcp"), p));
    EXPECT_EQ(p.number, IPPROTO_ICMP);
}

}  // namespace
