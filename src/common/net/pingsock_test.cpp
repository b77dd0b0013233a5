#include "net/pingsock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The Internet checksum of the bytes, by a python3 script written from RFC 1071.
std::string python_checksum(const uint8_t* p, size_t n) {
    std::string hex;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        hex += b;
    }
    const std::string cmd =
            "/usr/bin/python3 -c \"import sys,struct\n"
            "b=bytes.fromhex(sys.argv[1])\n"
            "b=b[:2]+b'\\\\0\\\\0'+b[4:]\n"
            "s=sum(struct.unpack('<%dH' % (len(b)//2), b))\n"
            "while s>>16: s=(s&0xffff)+(s>>16)\n"
            "print('%04x' % (~s & 0xffff))\" " +
            hex;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) return "";
    char out[16] = {};
    if (std::fgets(out, sizeof out, f) == nullptr) out[0] = 0;
    pclose(f);
    std::string r(out);
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
    return r;
}

TEST(Ping, TheRequestsChecksumIsTheInternetChecksum) {
    uint8_t req[pingsock::request_size];
    for (uint16_t id : {uint16_t(1), uint16_t(0xBEEF), uint16_t(0xFFFF)}) {
        pingsock::build_request(req, id, static_cast<uint16_t>(id * 7));
        uint16_t sum;
        std::memcpy(&sum, req + 2, 2);
        char mine[8];
        std::snprintf(mine, sizeof mine, "%04x", sum);
        EXPECT_EQ(python_checksum(req, sizeof req), mine);
        // A packet carrying its checksum sums to zero.
        EXPECT_EQ(icmp_checksum(req), 0);
        EXPECT_EQ(req[0], 8);
        EXPECT_EQ(req[63], 0x0F);
    }
}

TEST(Ping, LoopbackAnswersAndNetworkOrBroadcastTargetsAreNeverPinged) {
    pingsock a("127.0.0.1", 0);
    pingsock b("127.0.0.1", 0);
    EXPECT_EQ(a.timeout(), 2);
    EXPECT_EQ(uint16_t(a.sequence() + 1), b.sequence());
    if (!a.hassocket()) GTEST_SKIP() << "no ICMP socket allowed here";
    EXPECT_EQ(pingsock::ping_once(a), pingsock::ours);
    EXPECT_EQ(pingsock::ping("127.0.0.1", 2), pingsock::ours);
    pingsock net("10.1.2.0", 1), bcast("10.1.2.255", 1);
    EXPECT_FALSE(net.hassocket());
    EXPECT_FALSE(bcast.send());
    EXPECT_EQ(pingsock::ping("10.1.2.255", 1), pingsock::none);
}

}  // namespace
