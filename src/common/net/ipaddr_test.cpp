#include "net/ipaddr.h"

#include <gtest/gtest.h>

#include "files/fileref.h"
#include "testing/log_capture.h"

namespace {

TEST(IpAddr, TextForms) {
    EXPECT_STREQ(ipaddr().to_string().c_str(), "(none)");
    ipaddr m(ipaddr::from_numeric("10.0.0.5"), 0);
    EXPECT_TRUE(m.is_v4mapped());
    EXPECT_STREQ(m.to_string(true).c_str(), "10.0.0.5");
    EXPECT_STREQ(m.to_string(false).c_str(), "10.0.0.5");
    EXPECT_STREQ(ipaddr(ipaddr::from_numeric("10.1.2.3"), 28002).to_string().c_str(), "10.1.2.3:28002");
    ipaddr v6(ipaddr::from_numeric("fe80::1"), 443);
    EXPECT_TRUE(v6.is_scoped());
    EXPECT_STREQ(v6.to_string(true).c_str(), "[fe80::1]:443");
    EXPECT_STREQ(v6.to_string(false).c_str(), "fe80::1");
    ipaddr zero80(ipaddr(), 80);
    EXPECT_FALSE(zero80.isempty());
    EXPECT_STREQ(zero80.to_string().c_str(), "[::]:80");
    EXPECT_STREQ(ipaddr::from_numeric("[::1]").to_string(false).c_str(), "::1");
    EXPECT_TRUE(ipaddr::from_numeric("host.example").isempty());
}

TEST(IpAddr, V4ConversionsStoredFormsAndPorts) {
    ipaddr4 a = ipaddr4::from_numeric("10.1.2.3:28002");
    EXPECT_EQ(a.address(), 0x0A010203u);
    EXPECT_EQ(a.port(), 28002);
    EXPECT_STREQ(a.to_string().c_str(), "10.1.2.3:28002");
    EXPECT_STREQ(ipaddr4().to_string().c_str(), "(none)");
    ipaddr m(a);
    EXPECT_EQ(m.to_ipaddr4(), a);
    EXPECT_EQ(ipaddr::from_numeric("fe80::1").to_ipaddr4(), ipaddr4());
    EXPECT_FALSE(ipaddr4(0xFFFFFFFFu, 0).valid());
    EXPECT_TRUE(ipaddr4::from_numeric("10.1.2.3:99999").address() == 0);

    uint8_t s4[6];
    a.store(s4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s4), 6), std::string("\x03\x02\x01\x0a\x62\x6d", 6));
    EXPECT_EQ(ipaddr4::load(s4), a);
    uint8_t s[18];
    m.store(s);
    EXPECT_EQ(s[10], 0xFF);
    EXPECT_EQ(s[12], 10);
    EXPECT_EQ(s[16], 0x62);
    EXPECT_EQ(ipaddr::load(s), m);

    log_capture log;
    ipaddr4 big(1, 65536);
    EXPECT_EQ(big.port(), 0);
    EXPECT_EQ(log.count("port_ < 0x10000"), 1);
    EXPECT_TRUE(ipaddr::from_numeric("10.0.0.1") < ipaddr::from_numeric("10.0.0.2"));
}

// The stored forms as file objects: exactly 18, 16 or 6 bytes; any other size reads nothing.
TEST(IpAddr, FileObjectFormsTakeExactSizesOnly) {
    const ipaddr m(ipaddr::from_numeric("fe80::1"), 28002);
    fileref f = m.to_file();
    ASSERT_EQ(f.size(), 18u);
    ipaddr back;
    EXPECT_TRUE(back.from_file(f));
    EXPECT_EQ(back, m);
    fileref a = m.address_to_file();
    ASSERT_EQ(a.size(), 16u);
    ipaddr addr_only(ipaddr(), 7);
    EXPECT_TRUE(addr_only.address_from_file(a));
    EXPECT_EQ(addr_only, ipaddr(m, 7));

    const ipaddr keep = ipaddr::from_numeric("10.0.0.9");
    for (uint32_t n : {0u, 16u, 17u, 19u}) {
        fileref wrong;
        wrong.newmem(n);
        ipaddr x = keep;
        EXPECT_FALSE(x.from_file(wrong)) << n;
        EXPECT_EQ(x, keep) << n;
    }
    EXPECT_FALSE(ipaddr().from_file(fileref()));
    ipaddr y = keep;
    EXPECT_FALSE(y.address_from_file(f)) << "18 bytes are not an address alone";
    EXPECT_EQ(y, keep);

    const ipaddr4 v4 = ipaddr4::from_numeric("10.1.2.3:28002");
    fileref g = v4.to_file();
    ASSERT_EQ(g.size(), 6u);
    ipaddr4 v4back;
    EXPECT_TRUE(v4back.from_file(g));
    EXPECT_EQ(v4back, v4);
    log_capture log;
    ipaddr4 z = v4;
    EXPECT_FALSE(z.from_file(f));
    EXPECT_EQ(z, v4);
    EXPECT_EQ(log.count("f.size() == sizeof(*this)"), 1);
}

}  // namespace

#include <netinet/in.h>

#include "net/sockaddr.h"
#include "testing/scripted_resolver.h"

namespace {

TEST(IpAddr, PortsOf65536AndMoreAreRefusedNotCut) {
    log_capture log;
    uint8_t raw[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1};
    struct {
        const char* what;
        ipaddr a;
    } cases[] = {
            {"bytes", ipaddr(raw, 65537)},
            {"copy", ipaddr(ipaddr::from_numeric("10.0.0.1"), 0x10050)},
            {"text", ipaddr(ustring("10.0.0.1"), 65536)},
            {"local", ipaddr::local(70000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.a.isempty());
    }
    EXPECT_TRUE(ipaddr4(0x0A000001, 65537) == ipaddr4());
    EXPECT_TRUE(ipaddr4::from_numeric("10.0.0.1:65536") == ipaddr4());
    EXPECT_EQ(log.count("port_ < 0x10000"), 5);
    EXPECT_EQ(ipaddr(raw, 65535).port(), 65535);
}

TEST(IpAddr, TextListsResolveTheLastEntryThatResolves) {
    scripted_resolver r;
    r.names["ten"].addresses = {scripted_resolver::addr("10.0.0.1")};
    r.names["::1"].addresses = {scripted_resolver::addr("::1")};
    struct {
        const char* text;
        const char* want;
    } cases[] = {
            {"127.0.0.1,ten", "10.0.0.1"},
            {"ten,nowhere", "10.0.0.1"},
            {"127.0.0.1", "127.0.0.1"},
            {"::1", "::1"},
            {"[::1]", "::1"},
            {"[fe80::1]", "fe80::1"},
            {"nowhere", "(none)"},
            {"", "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(ipaddr(ustring(c.text)).to_string(false).c_str(), c.want);
    }
    // The two loopback texts resolve nothing; "[::1]" asks the resolver.
    r.families_asked.clear();
    ipaddr(ustring("127.0.0.1"));
    ipaddr(ustring("::1"));
    EXPECT_TRUE(r.families_asked.empty());
    EXPECT_STREQ(ipaddr(ustring("ten"), 28002).to_string().c_str(), "10.0.0.1:28002");

    // ipaddr4: the first numeric entry, resolving nothing; 0.0.0.0 and broadcast are no entries.
    EXPECT_EQ(ipaddr4(ustring("nowhere,0.0.0.0,255.255.255.255,10.2.3.4")).address(), 0x0A020304u);
    netresolve::hostent_copy e;
    e.addrtype = AF_INET;
    e.length = 4;
    e.addresses = {{10, 5, 5, 5}};
    r.legacy["legacy"] = e;
    EXPECT_EQ(ipaddr4(ustring("legacy")).address(), 0x0A050505u);
}

TEST(IpAddr, SocketAddressesFollowTheFamily) {
    ipaddr m(ipaddr::from_numeric("10.0.0.5"), 443);
    ipaddr v6(ipaddr::from_numeric("fe80::1"), 443);
    EXPECT_TRUE(m.isv4());
    EXPECT_FALSE(v6.isv4());
    sockaddr_storage ss;
    ASSERT_EQ(m.to_sockaddr(ss, AF_INET), socklen_t(sizeof(sockaddr_in)));
    ipaddr back;
    ASSERT_TRUE(back.set_from_sockaddr(reinterpret_cast<sockaddr*>(&ss), sizeof(sockaddr_in)));
    EXPECT_EQ(back, m);
    // A non-mapped address has no IPv4 socket address.
    EXPECT_EQ(v6.to_sockaddr(ss, AF_INET), socklen_t(0));
    ASSERT_EQ(v6.to_sockaddr(ss, AF_INET6), socklen_t(sizeof(sockaddr_in6)));
    ASSERT_TRUE(back.set_from_sockaddr(reinterpret_cast<sockaddr*>(&ss), sizeof(sockaddr_in6)));
    EXPECT_EQ(back, v6);
    // A wrong length leaves the value as it was.
    EXPECT_FALSE(back.set_from_sockaddr(reinterpret_cast<sockaddr*>(&ss), 20));
    EXPECT_EQ(back, v6);
    EXPECT_TRUE(ipaddr::from_numeric("127.0.0.1").isloopback());
    EXPECT_TRUE(ipaddr::from_numeric("::1").isloopback());
}

}  // namespace
