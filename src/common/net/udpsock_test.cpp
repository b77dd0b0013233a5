#include "net/udpsock.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/sockaddr.h"
#include "testing/log_capture.h"

namespace {

std::string text(const fileref& f) {
    return f.isnull() ? std::string() : std::string(reinterpret_cast<const char*>(f.getconstbuf()), f.size());
}

struct udp_case {
    const char* name;
    int family;
    const char* bind;
};
const udp_case k_cases[] = {{"dual_stack_IPv4", AF_INET6, "127.0.0.1"},
                            {"dual_stack_IPv6", AF_INET6, "::1"},
                            {"IPv4_mode", AF_INET, "127.0.0.1"}};

class Datagrams : public ::testing::TestWithParam<udp_case> {
protected:
    void SetUp() override { sockaddr_type::override_family(GetParam().family); }
    void TearDown() override { sockaddr_type::override_family(AF_INET6); }
};

TEST_P(Datagrams, AMessageIsOneDatagramWithoutALengthWord) {
    udpsock a(0, 0, 0), b(0, 0, 0);
    EXPECT_STREQ(a.tostring().c_str(), "unopened udp");
    ASSERT_TRUE(a.open(ustring(GetParam().bind)));
    ASSERT_TRUE(b.open(ustring(GetParam().bind)));
    const ipaddr to(ipaddr::from_numeric(GetParam().bind), b.port());
    message m(299);
    m.prefix().serial = 4;
    m.data().newmem_copy("datagram", 8);
    m.info().peer = to;
    ASSERT_TRUE(a.send(m));
    message got = b.recv(5);
    EXPECT_FALSE(got.flags() & msgflag::E) << got.image().c_str();
    EXPECT_EQ(got.prefix().serial, 4u);
    EXPECT_EQ(text(got.data()), "datagram");
    // The sender's address comes with the message.
    EXPECT_EQ(got.info().peer.port(), a.port());
    EXPECT_TRUE(got.info().peer.isloopback());
    // Nothing more within the time-out: 0 bytes, a made-up failure, no exception.
    fileref none;
    ipaddr from;
    EXPECT_EQ(b.getimpl()->recvfrom(none, 0.001, from), 0);
}

INSTANTIATE_TEST_SUITE_P(Loopback, Datagrams, ::testing::ValuesIn(k_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DatagramEdges, InIpv4ModeANonMappedDestinationIsRefused) {
    sockaddr_type::override_family(AF_INET);
    udpsockimpl a(0, 0, 0);
    ASSERT_TRUE(a.open(ustring("127.0.0.1")));
    log_capture log;
    const uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(a.sendto(b, 4, ipaddr(ipaddr::from_numeric("fe80::1"), 9)), -1);
    EXPECT_EQ(log.count("is not an IPv4 address"), 1);
    sockaddr_type::override_family(AF_INET6);
}

TEST(DatagramEdges, ADatagramLongerThanTheAreaIsAnErrorNotCut) {
    udpsockimpl r(0, 1u << 20, 0);  // room for both datagrams
    ASSERT_TRUE(r.open(ustring("127.0.0.1")));
    const uint16_t port = r.getlocalipaddr().port();
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    std::vector<uint8_t> big(udpsockimpl::max_datagram + 1, 0x42);
    ASSERT_EQ(::sendto(s, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(big.size()));
    ASSERT_EQ(::sendto(s, big.data(), big.size() - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              ssize_t(big.size() - 1));
    ::close(s);
    log_capture log;
    fileref out;
    ipaddr from;
    EXPECT_EQ(r.recvfrom(out, 5, from), -1);
    EXPECT_TRUE(out.isnull());
    EXPECT_EQ(log.count("datagram longer than 65506 bytes dropped"), 1);
    // Exactly 65,506 bytes arrive whole.
    EXPECT_EQ(r.recvfrom(out, 5, from), int32_t(udpsockimpl::max_datagram));
    EXPECT_EQ(out.size(), udpsockimpl::max_datagram);
}

TEST(DatagramEdges, PortZeroIsLoggedAndSentAnyway) {
    udpsockimpl a(0, 0, 0);
    ASSERT_TRUE(a.open(ustring("127.0.0.1")));
    log_capture log;
    const uint8_t b[4] = {1, 2, 3, 4};
    a.sendto(b, 4, ipaddr(ipaddr::from_numeric("127.0.0.1"), 0));
    EXPECT_EQ(log.count("port is zero in sendto 127.0.0.1"), 1);
}

}  // namespace
