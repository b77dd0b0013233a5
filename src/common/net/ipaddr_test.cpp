#include "net/ipaddr.h"

#include <gtest/gtest.h>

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

}  // namespace
