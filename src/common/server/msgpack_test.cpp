#include "server/msgpack.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "diag/uexception.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"

namespace {

using namespace msgpack_base;

const auto golden = golden_hex_file(__FILE__, "golden/persistent.txt");

fileref data_of(const std::vector<uint8_t>& b) {
    fileref f;
    if (!b.empty()) f.newmem_copy(b.data(), static_cast<uint32_t>(b.size()));
    return f;
}

TEST(PackBase, CommandAndDataArgumentsBothWays) {
    message m;
    packbase p(m, 299);
    m.data().newmem_copy("old", 3);
    m.setresponse();
    p.command(pack, 299);
    EXPECT_EQ(m.datasize(), 0u);
    EXPECT_TRUE(m.isrequest());
    uint8_t rec[6] = {1, 2, 3, 4, 5, 6};
    p.dataarg(pack, rec, 6);
    uint8_t id[20];
    for (int i = 0; i < 20; ++i) id[i] = static_cast<uint8_t>(0xA0 + i);
    p.idarg(pack, id);

    uint8_t back[6] = {};
    p.command(unpack, 299);
    p.dataarg(unpack, back, 6);
    EXPECT_EQ(std::memcmp(back, rec, 6), 0);
    uint8_t node[20];
    std::memset(node, 0x55, sizeof node);
    p.nodenumarg(unpack, node);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(node[i], 0) << i;
    EXPECT_EQ(node[16], 0xB0);

    log_capture log;
    uint8_t seven[7] = {9, 9, 9, 9, 9, 9, 9};
    EXPECT_THROW(p.dataarg(unpack, seven, 7), server_exception);
    EXPECT_EQ(seven[0], 9);
    EXPECT_EQ(log.count("unpacking wrong data size"), 1);
    try {
        p.command(unpack, 300);
        ADD_FAILURE();
    } catch (const server_exception& e) {
        EXPECT_EQ(e.code(), 3u);
    }
    EXPECT_EQ(log.count("unpacking wrong command cmd=300"), 1);

    double a = 1.25, b = -3;
    p.dataarg(pack, a, b);
    double x = 0, y = 0;
    p.dataarg(unpack, x, y);
    EXPECT_EQ(x, 1.25);
    EXPECT_EQ(y, -3);

    ustring t("hello");
    p.strarg(pack, t);
    EXPECT_STREQ(p.datatext().c_str(), "hello");
    ustring empty;
    p.strarg(pack, empty);
    ustring got("x");
    p.strarg(unpack, got);
    EXPECT_TRUE(got.empty());

    ipaddr addr(ipaddr::from_numeric("10.1.2.3"), 28002), addr2;
    p.addrarg(pack, addr);
    p.addrarg(unpack, addr2);
    EXPECT_EQ(addr, addr2);
    EXPECT_FALSE(p.secondaddr(addr2));
}

TEST(PackBase, RecordListsOfAnySize) {
    message m(24);
    packbase p(m, 24);
    std::vector<std::array<uint8_t, 20>> ids(3);
    for (int i = 0; i < 60; ++i) ids[i / 20][i % 20] = static_cast<uint8_t>(i);
    p.writelist(ids);
    EXPECT_EQ(hex_of(m.data()), golden.at("idlist_three"));
    std::vector<std::array<uint8_t, 20>> back;
    ASSERT_TRUE(p.readlist(back));
    EXPECT_EQ(back, ids);
    EXPECT_NE(m.error(), 19);

    // 4 + 26 * 2 + 1 bytes: corrupt, empty, error 19; a zero count in 4 bytes is an empty list.
    std::vector<uint8_t> bad(4 + 26 * 2 + 1, 0);
    bad[0] = 2;
    m.data() = data_of(bad);
    std::vector<std::array<uint8_t, 26>> nodes(1);
    EXPECT_FALSE(p.readnodelist(nodes));
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(m.error(), 19);
    m.seterror(1);
    m.data() = data_of({0, 0, 0, 0});
    EXPECT_TRUE(p.readnodelist(nodes));
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(m.error(), 1);
    // A count whose product wraps in 32 bits is refused, not read.
    m.data() = data_of({0x00, 0x00, 0x00, 0x20, 1, 2, 3, 4});  // 0x20000000 * 8 == 2^32
    std::vector<std::array<uint8_t, 8>> eight;
    EXPECT_FALSE(p.readlist(eight));
    EXPECT_EQ(m.error(), 19);
    m.data() = data_of({1, 0, 0});
    EXPECT_FALSE(p.readlist(eight));
}

TEST(PackBase, NodeIndexMapWidensIpv4Entries) {
    message m(292);
    packbase p(m, 292);
    m.data() = file_of_hex(golden.at("nodelist4_one"));
    std::vector<std::array<uint8_t, 26>> nodes;
    ASSERT_TRUE(p.readnodelist(nodes));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(hex_of(nodes[0].data(), 26), golden.at("nodelist_one").substr(8));
    packbase other(m, 444);
    m.data() = file_of_hex(golden.at("nodelist_one"));
    ASSERT_TRUE(other.readnodelist(nodes));
    EXPECT_EQ(hex_of(nodes[0].data(), 26), golden.at("nodelist_one").substr(8));
}

TEST(PackBase, PersistentListsSetCorruptData) {
    message m(170);
    packbase p(m, 170);
    std::vector<tpersistentpair> pairs{{tpersistentkey("k1"), tpersistentdata(uint32_t(42))},
                                       {tpersistentkey("k2"), tpersistentdata(false)}};
    p.pairlist(pack, pairs);
    EXPECT_EQ(hex_of(m.data()), golden.at("pairlist_two"));
    std::vector<tpersistentpair> back;
    EXPECT_TRUE(p.pairlist(unpack, back));
    EXPECT_EQ(back.size(), 2u);
    m.data() = data_of({5, 0, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_FALSE(p.pairlist(unpack, back));
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(m.error(), 19);
    tpersistentdata d(int16_t(-2));
    p.datum(pack, d);
    EXPECT_EQ(hex_of(m.data()), "0400000007feffffff");
    tpersistentdata e;
    EXPECT_EQ(p.datum(unpack, e), 9u);
    EXPECT_TRUE(e == d);
}

TEST(PackBase, ScalarTransfers) {
    uint8_t place8 = 0xF7;
    uint32_t arg = 0;
    packbase::widen(unpack, static_cast<const int8_t&>(int8_t(-9)), arg);
    EXPECT_EQ(arg, 0xFFFFFFF7u);
    packbase::widen(unpack, place8, arg);
    EXPECT_EQ(arg, 0xF7u);
    uint8_t four = 0;
    uint8_t v = 0x3A;
    packbase::xfer4(pack, four, v);
    packbase::xfer4(unpack, four, v);
    EXPECT_EQ(v, 0x0A);
    bool flag = true;
    uint8_t fb = 0;
    packbase::xferbool(pack, fb, flag);
    EXPECT_EQ(fb, 1);

    uint32_t pa = 0, addr = 0x0A010203, port = 28002;
    uint16_t pp = 0;
    packbase::endpoint(pack, pa, pp, addr, port);
    uint32_t a2 = 0, p2 = 0;
    packbase::endpoint(unpack, pa, pp, a2, p2);
    EXPECT_EQ(a2, addr);
    EXPECT_EQ(p2, 28002u);
    log_capture log;
    port = 65536 + 5;
    packbase::endpoint(pack, pa, pp, addr, port);
    EXPECT_EQ(pp, 5);
    EXPECT_EQ(log.count("port_ < 0x10000"), 1);

    EXPECT_TRUE(packbase::equalscompared(3));
    packbase::setcompared(7);
    EXPECT_FALSE(packbase::equalscompared(3));
    packbase::setcompared(3);
}

}  // namespace

TEST(PackBase, EndpointListsMatchTheirImage) {
    message m(170);
    packbase p(m, 170);
    const std::vector<word_endpoint> two{word_endpoint::make(7, 0x0A010203, 28002),
                                         word_endpoint::make(0xFFFFFFFF, 0xC0A80001, 65535)};
    p.writeendpoints(two);
    EXPECT_EQ(hex_of(m.data()), golden.at("endpoints_two"));
    std::vector<word_endpoint> back{word_endpoint::make(1, 1, 1)};
    ASSERT_TRUE(p.readendpoints(back));
    EXPECT_EQ(back, two);
    // The two bytes after the port carry nothing.
    std::string hex = golden.at("endpoints_two");
    hex.replace(8 + 20, 4, "abcd");
    m.data() = file_of_hex(hex);
    ASSERT_TRUE(p.readendpoints(back));
    EXPECT_EQ(back, two);
}

TEST(PackBase, MalformedEndpointListsAreCorrupt) {
    const std::string good = golden.at("endpoints_two");
    const struct {
        const char* what;
        std::string hex;
    } cases[] = {
        {"a byte short", good.substr(0, good.size() - 2)},
        {"a byte over", good + "00"},
        {"count larger than the records", "03" + good.substr(2)},
        {"count whose product wraps in 32 bits", "02000040" + good.substr(8)},  // 0x40000002 * 12 wraps to 24
        {"no whole count", "020000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        message m(170);
        packbase p(m, 170);
        m.data() = file_of_hex(c.hex);
        std::vector<word_endpoint> v{word_endpoint::make(1, 2, 3)};
        EXPECT_FALSE(p.readendpoints(v));
        EXPECT_TRUE(v.empty());
        EXPECT_EQ(m.error(), 19);
    }
}
