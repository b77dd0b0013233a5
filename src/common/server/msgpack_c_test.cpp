#include "server/msgpack_c.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "diag/uexception.h"
#include "logs/syslogentry.h"
#include "net/indexmap.h"
#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"
#include "util/lebytes.h"

namespace {

using namespace msgpack_c;

const auto golden = golden_hex_file(__FILE__, "golden/msgpack_c.txt");

// "<wire image hex> <data hex or ->", as the golden lines hold them.
std::string layout(const message& m) {
    uint8_t buf[message::max_framing];
    const size_t n = m.write_wire(buf);
    const std::string d = hex_of(m.data());
    return hex_of(buf, n) + " " + (d.empty() ? "-" : d);
}

std::map<std::string, std::string> golden_lines() {
    std::map<std::string, std::string> out;
    std::string text = read_beside(__FILE__, "golden/msgpack_c.txt");
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        const size_t sp = line.find(' ');
        if (sp != std::string::npos) out[line.substr(0, sp)] = line.substr(sp + 1);
        pos = end + 1;
    }
    return out;
}

fileref mem(const std::string& s) {
    fileref f;
    f.newmem_copy(s.data(), static_cast<uint32_t>(s.size()));
    return f;
}

std::string str(const fileref& f) {
    std::string s(f.size(), '\0');
    if (!s.empty()) f->getslice(0, f.size(), s.data());
    return s;
}

hashcode hash_a0() {
    uint8_t b[20];
    for (int i = 0; i < 20; ++i) b[i] = static_cast<uint8_t>(0xA0 + i);
    return hashcode::from_bytes(b);
}

// Every golden request, packed here, and read back by the same packer.
TEST(MsgpackC, RequestsLayOutTheirArgumentsAsTheGoldenBytes) {
    expect_script_output(__FILE__, "golden/msgpack_c.py", "golden/msgpack_c.txt");
    const auto want = golden_lines();
    hashcode h = hash_a0();
    struct Case {
        const char* name;
        std::function<void(message&)> pack;
    };
    const std::vector<Case> cases = {
        {"add_hash_data", [&](message& m) { uint8_t k = 1; fileref d = mem("chunk"); add_hash_data(pack, m, h, k, d); }},
        {"get_hash_data", [&](message& m) { uint32_t a = 0x11223344, b = 7; get_hash_data(pack, m, h, a, b); }},
        {"stats_data", [&](message& m) { ustring t("stats"); uint8_t k = 2, v = 0xF0; stats_data(pack, m, t, k, v); }},
        {"index_datacenter_map", [&](message& m) { int8_t v = -2; index_datacenter_map(pack, m, v); }},
        {"readpersistentatomic",
         [&](message& m) { uint64_t q = 0x0102030455667788ull; uint32_t w = 9; readpersistentatomic(pack, m, h, q, w); }},
        {"getkmoinfo",
         [&](message& m) { ustring t("<clientinfo/>"); uint32_t a = 0x0A000001, p = 28002; getkmoinfo(pack, m, t, a, p); }},
        {"getkmoinfo6",
         [&](message& m) {
             ustring t("<clientinfo/>");
             ipaddr a(ipaddr::from_numeric("fe80::1"), 443);
             getkmoinfo6(pack, m, t, a);
         }},
        {"clientonly_getndmphistlist",
         [&](message& m) {
             ustring t("hist");
             uint32_t w = 5;
             uint64_t a = 0x0102030405060708ull, b = 0x1112131415161718ull, x = 0xCAFE;
             clientonly_getndmphistlist(pack, m, t, w, a, b, x);
         }},
        {"clientonly_computehash",
         [&](message& m) {
             uint8_t k = 3;
             fileref d = mem("data");
             uint32_t a = 4, b = 1, c = 2, e = 3;
             uint64_t q = 0x0000000AFFFFFFFFull;
             clientonly_computehash(pack, m, k, d, a, b, c, e, q);
         }},
        {"getserverconnection",
         [&](message& m) { getserverconnection(m, ipaddr(ipaddr::from_numeric("10.0.0.1"), 5000)); }},
        {"requestlock_1", [&](message& m) { requestlock(pack, m, 1, h); }},
        {"openconnection",
         [&](message& m) {
             tconnectionref r;
             r.addr = ipaddr(ipaddr::from_numeric("10.1.2.3"), 7000);
             r.node = tnodeid(0x00020003);
             r.word1 = 8;
             r.word2 = 9;
             openconnection(m, 288, r);
         }},
    };
    for (const Case& c : cases) {
        message m(0);
        m.data() = mem("left over");  // a packer never keeps earlier data
        c.pack(m);
        EXPECT_EQ(layout(m), want.at(c.name)) << c.name;
    }
}

// Both-direction packers read back exactly what they wrote.
TEST(MsgpackC, UnpackingReadsWhatPackingWrote) {
    message m(0);
    hashcode h = hash_a0(), h2;
    uint8_t k = 9, k2 = 0;
    fileref d = mem("payload"), d2;
    add_hash_data(pack, m, h, k, d);
    m.setresponse(1);
    add_hash_data(unpack, m, h2, k2, d2);
    EXPECT_EQ(h2, h);
    EXPECT_EQ(k2, 9);
    EXPECT_EQ(d2.base(), d.base());  // the caller's file itself, shared

    ustring t("line"), t2;
    uint32_t w48 = 0xAABBCCDD, w48b = 0;
    uint64_t q28 = 1, q36 = 2, x = 0xFEED, q28b = 0, q36b = 0, xb = 0;
    message n(0);
    clientonly_getndmphistlist(pack, n, t, w48, q28, q36, x);
    n.clearflags(msgflag::X);
    clientonly_getndmphistlist(unpack, n, t2, w48b, q28b, q36b, xb);
    EXPECT_EQ(t2, t);
    EXPECT_EQ(w48b, w48);
    EXPECT_EQ(q28b, 1u);
    EXPECT_EQ(q36b, 2u);
    EXPECT_EQ(xb, 0xFEEDu);
    EXPECT_NE(n.flags() & msgflag::X, 0u);  // unpacking sets the extension flag as well

    // Kind read as 4 bits or as a truth value.
    message g(0);
    uint8_t kk = 0xF7, kb = 0;
    hashcode hb;
    hash_kind_data(pack, g, h, kk, d);
    hash_kind_data(unpack, g, hb, kb, d2);
    EXPECT_EQ(kb, 7);
    bool flag = true, flagb = false;
    uint64_t q = 77, qb = 0;
    flag_q28(pack, g, flag, q);
    g.setkind(0x20);
    flag_q28(unpack, g, flagb, qb);
    EXPECT_TRUE(flagb);
    EXPECT_EQ(qb, 77u);

    // Narrow places: 8 bits sign-extended, 16 bits.
    int8_t s = -2, sb = 0;
    index_datacenter_map(pack, g, s);
    EXPECT_EQ(g.header().arg32(20), 0xFFFFFFFEu);
    index_datacenter_map(unpack, g, sb);
    EXPECT_EQ(sb, -2);

    // A REBUILDCONNECTION record in its IPv4 form comes back IPv4-mapped.
    tconnectionref r, rb;
    r.addr = ipaddr(ipaddr::from_numeric("192.168.1.20"), 2000);
    r.node = tnodeid(5);
    r.word1 = 1;
    r.word2 = 2;
    message c(0);
    rebuildconnection(pack, c, 289, r);
    EXPECT_EQ(c.datasize(), 18u);
    rebuildconnection(unpack, c, 289, rb);
    EXPECT_EQ(rb.addr, r.addr);
    EXPECT_EQ(rb.node.value(), 5u);
    EXPECT_EQ(rb.word2, 2u);
}

TEST(MsgpackC, ReplyOfAnotherCommandThrowsBeforeAnythingIsRead) {
    message reply(3);
    reply.setresponse(1);
    reply.args()[0] = 0x55;
    hashcode h;
    log_capture log;
    try {
        hash_is_present(unpack, reply, h);
        ADD_FAILURE() << "no exception";
    } catch (const server_exception& e) {
        EXPECT_EQ(e.code(), 3u);
    }
    EXPECT_EQ(h, hashcode::null);
    EXPECT_EQ(log.count("msgpack_base::packbase::command unpacking wrong command cmd=1"), 1);

    // A fixed record of the wrong size.
    message c(289);
    c.data() = mem("short");
    tconnectionref r;
    EXPECT_THROW(rebuildconnection(unpack, c, 289, r), server_exception);
}

TEST(MsgpackC, RequestLockKindsAndServerAddressRequests) {
    hashcode h = hash_a0();
    message a(0), b(0);
    requestlock(pack, a, 0, h);
    requestlock(pack, b, 1, h);
    EXPECT_EQ(a.kind(), 0);
    EXPECT_EQ(b.kind(), 1);
    EXPECT_EQ(hashcode::from_bytes(b.args()), h);
    EXPECT_EQ(b.datasize(), 0u);

    message v6(0);
    const ipaddr native(ipaddr::from_numeric("2001:db8::7"), 80);
    getserverconnection(v6, native);
    EXPECT_EQ(v6.requestcode(), 426);
    ipaddr p, s(ipaddr::from_numeric("1.1.1.1"), 1);
    const ipaddr before = s;
    EXPECT_TRUE(getserverconnection_reply(v6, p, s));
    EXPECT_EQ(p, native);
    EXPECT_EQ(s, before);  // no 18-byte data: the secondary stays
}

TEST(MsgpackC, ServerAddressReplyRefusesPortWordsPast16Bits) {
    struct Case {
        uint32_t p1, p2;
        bool ok;
    };
    for (const Case& c : {Case{5000, 6000, true}, Case{0xFFFF, 0, true}, Case{0x10000, 6000, false},
                          Case{5000, 0x11388, false}}) {
        message m(294);
        m.setresponse(1);
        m.header().setarg32(20, 0x0A000001);
        m.header().setarg32(24, c.p1);
        m.header().setarg32(0, 0x0A000002);
        m.header().setarg32(4, c.p2);
        ipaddr p, s;
        log_capture log;
        EXPECT_EQ(getserverconnection_reply(m, p, s), c.ok) << c.p1 << "/" << c.p2;
        if (c.ok) {
            EXPECT_EQ(p, ipaddr(ipaddr::from_numeric("10.0.0.1"), c.p1));
            EXPECT_EQ(s, ipaddr(ipaddr::from_numeric("10.0.0.2"), c.p2));
            EXPECT_EQ(m.error(), 1);
        } else {
            EXPECT_TRUE(p.isempty());
            EXPECT_TRUE(s.isempty());
            EXPECT_EQ(m.error(), 19);
            EXPECT_EQ(log.count("port out of range"), 1);
        }
    }
}

// The GETCOMPDATA reply: a counted list of values, then the chunk from byte W52 on.
TEST(MsgpackC, CompositeDataReplyIsCheckedAgainstItsData) {
    auto reply = [](uint32_t count, std::vector<uint32_t> vals, const std::string& tail, uint32_t offset) {
        std::string d(4, '\0');
        lebytes::put32(reinterpret_cast<uint8_t*>(d.data()), count);
        for (uint32_t v : vals) {
            std::string w(4, '\0');
            lebytes::put32(reinterpret_cast<uint8_t*>(w.data()), v);
            d += w;
        }
        d += tail;
        message m(396);
        m.setresponse(1);
        m.setkind(0x35);
        m.header().setarg32(24, offset);
        m.data() = mem(d);
        return m;
    };
    struct Case {
        const char* name;
        message m;
        bool ok;
        std::vector<uint32_t> values;
        std::string chunk;
    };
    std::vector<Case> cases;
    cases.push_back({"two values", reply(2, {7, 8}, "CHUNK", 12), true, {7, 8}, "CHUNK"});
    cases.push_back({"offset at the end", reply(1, {7}, "", 8), true, {7}, ""});
    cases.push_back({"no values", reply(0, {}, "AB", 4), true, {}, "AB"});
    cases.push_back({"count past the data", reply(3, {7, 8}, "", 12), false, {}, ""});
    cases.push_back({"huge count", reply(0x40000000, {7}, "", 8), false, {}, ""});
    cases.push_back({"offset past the data", reply(1, {7}, "XY", 11), false, {}, ""});
    message shortdata(396);
    shortdata.data() = mem("abc");
    cases.push_back({"shorter than a count", shortdata, false, {}, ""});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture log;
        uint8_t kind = 0;
        std::vector<uint32_t> values = {99};
        fileref chunk = mem("old");
        EXPECT_EQ(getcompdata_reply(c.m, kind, values, chunk), c.ok);
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(str(chunk), c.chunk);
        if (c.ok) {
            EXPECT_EQ(kind, 5);
            if (!c.chunk.empty()) {
                EXPECT_EQ(chunk.getconstbuf(), c.m.data().getconstbuf() + c.m.header().arg32(24));  // no copy
            }
        } else {
            EXPECT_EQ(c.m.error(), 19);
        }
    }
}

TEST(MsgpackC, PersistentItemsAreReadOnlyWhenWhollyThere) {
    tpersistentkey key(ustring("name")), back;
    hashcode h = hash_a0();
    message m(0);
    ASSERT_TRUE(lookuppersistentmap(pack, m, h, key));
    EXPECT_EQ(m.datasize(), 5u + 4u);
    EXPECT_TRUE(lookuppersistentmap(unpack, m, h, back));
    EXPECT_TRUE(back == key);

    // A length word that runs past the data: nothing read, error 19.
    std::string bad = str(m.data());
    bad[0] = 50;
    m.data() = mem(bad);
    tpersistentdata d(ustring("kept"));
    log_capture log;
    EXPECT_FALSE(reply_datum(m, d));
    EXPECT_EQ(m.error(), 19);
    EXPECT_TRUE(d == tpersistentdata(ustring("kept")));
    message cut(0);
    cut.data() = mem(std::string("\x01\x00", 2));
    EXPECT_FALSE(reply_datum(cut, d));
    EXPECT_EQ(cut.error(), 19);

    // A list of entries whose count runs past its items.
    std::vector<tpersistentpair> entries = {tpersistentpair(tpersistentkey(ustring("k")), tpersistentvalue(tpersistentdata(int32_t(5))))};
    message f(0);
    ASSERT_TRUE(fillpersistentmap(pack, f, h, entries));
    std::string fb = str(f.data());
    fb[0] = 2;
    message r(0);
    r.data() = mem(fb);
    uint32_t w52 = 0;
    std::vector<tpersistentpair> got = entries;
    EXPECT_FALSE(reply_w52_pairs(r, w52, got));
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(r.error(), 19);
}

TEST(MsgpackC, NodeIndexMapAndConnectionLists) {
    auto list = [](uint32_t count, uint32_t recsize, uint32_t extra) {
        std::string d(4 + size_t(count) * recsize + extra, '\0');
        uint8_t* p = reinterpret_cast<uint8_t*>(d.data());
        lebytes::put32(p, count);
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* e = p + 4 + size_t(i) * recsize;
            lebytes::put32(e, i + 10);                 // slot
            lebytes::put32(e + 4, 0x0A000000u + i);    // 10.0.0.i
            lebytes::put16(e + 8, static_cast<uint32_t>(7000 + i));
            lebytes::put32(e + 10, 0x00010000u + i);   // node
        }
        return d;
    };
    message m(292);
    m.setresponse(1);
    m.header().setarg32(20, 0x10003);  // matchbits 3 in the low 16 bits
    m.header().setarg32(24, 42);
    m.data() = mem(list(3, 14, 0));
    uint16_t bits = 0;
    uint32_t next = 0;
    std::vector<nodeentry> entries;
    ASSERT_TRUE(nodeindexmap_reply(m, 292, bits, next, entries));
    EXPECT_EQ(bits, 3);
    EXPECT_EQ(next, 42u);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].slot, 12u);
    EXPECT_EQ(entries[2].addr, ipaddr(ipaddr::from_numeric("10.0.0.2"), 7002));
    EXPECT_TRUE(entries[2].addr.is_v4mapped());
    EXPECT_EQ(entries[2].node.value(), 0x00010002u);

    // The full form round-trips through the record's own layout.
    uint8_t rec[nodeentry::size];
    entries[1].store(rec);
    EXPECT_EQ(nodeentry::load(rec), entries[1]);

    m.data() = mem(list(3, 14, 1));
    log_capture log;
    EXPECT_FALSE(nodeindexmap_reply(m, 292, bits, next, entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(m.error(), 19);

    // REQUESTCONNECTION: 18-byte IPv4 records widened for 287.
    message rc(287);
    std::string d(4 + 18, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(d.data());
    lebytes::put32(p, 1);
    lebytes::put32(p + 4, 0xC0A80001);
    lebytes::put16(p + 8, 9000);
    lebytes::put32(p + 10, 3);
    rc.data() = mem(d);
    std::vector<tconnectionref> recs;
    ASSERT_TRUE(requestconnection_reply(rc, 287, recs));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].addr, ipaddr(ipaddr::from_numeric("192.168.0.1"), 9000));
    EXPECT_FALSE(requestconnection_reply(rc, 429, recs));  // not a list of 30-byte records
}

TEST(MsgpackC, HashInformationRecords) {
    hashinfo fresh;
    EXPECT_EQ(fresh.offset, ~uint64_t(0));
    EXPECT_FALSE(fresh.hint.isset());
    EXPECT_EQ(fresh.type.value(), chunktype::atomic);
    const hashinfo i(hash_a0(), 4096, tnodeid(0x00010002), 512, chunktype(chunktype::recipe8));
    uint8_t rec[hashinfo::size];
    std::memset(rec, 0xEE, sizeof rec);
    i.store(rec);
    EXPECT_EQ(hex_of(rec + 36, 10), "03000000000000000000");
    const hashinfo back = hashinfo::load(rec);
    EXPECT_EQ(back.image(), i.image());
    EXPECT_EQ(i.image().to_std_string(),
              "[hash=" + hash_a0().image().to_std_string() + " offset=4096 hint=" +
                  tnodeid(0x00010002).image().to_std_string() + " size=512 type=recipe8]");

    message m(0);
    m.header().setarg32(24, 6);
    m.setkind(0x12);
    std::string d(4, '\0');
    lebytes::put32(reinterpret_cast<uint8_t*>(d.data()), 1);
    d.append(reinterpret_cast<const char*>(rec), sizeof rec);
    m.data() = mem(d);
    uint32_t w52 = 0;
    uint8_t kind = 0;
    std::vector<hashinfo> infos;
    ASSERT_TRUE(get_hash_info_reply(m, w52, kind, infos));
    EXPECT_EQ(w52, 6u);
    EXPECT_EQ(kind, 2);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].datasize, 512u);
}

TEST(MsgpackC, SyslogRequestCarriesTheEntryAsXml) {
    syslogentry e(ustring("disk full"));
    message m(0);
    syslog(m, e);
    EXPECT_EQ(m.requestcode(), 238);
    EXPECT_EQ(str(m.data()).rfind("<syslogentry logmsg=\"disk full\"", 0), 0u);
}

}  // namespace
