#include "server/persistent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/persistent.txt");

hashcode test_hash() {
    unsigned char b[20];
    for (int i = 0; i < 20; ++i) b[i] = static_cast<unsigned char>(i + 1);
    return hashcode::from_bytes(b);
}

std::vector<std::pair<std::string, tpersistentdata>> every_kind() {
    const uint8_t raw[] = {0x00, 0xFF, 0x10};
    return {
        {"none", tpersistentdata()},
        {"string", tpersistentdata("abc")},
        {"string_empty", tpersistentdata("")},
        {"raw", tpersistentdata::of_raw(raw, 3)},
        {"hash", tpersistentdata(thashreference(2, test_hash()))},
        {"bool", tpersistentdata(true)},
        {"char", tpersistentdata(int8_t(-5))},
        {"uchar", tpersistentdata(uint8_t(200))},
        {"short", tpersistentdata(int16_t(-2))},
        {"ushort", tpersistentdata(uint16_t(258))},
        {"int", tpersistentdata(int32_t(-100000))},
        {"uint", tpersistentdata(uint32_t(42))},
        {"long", tpersistentdata::of_long(-7)},
        {"ulong", tpersistentdata::of_ulong(4000000000u)},
        {"longlong", tpersistentdata(int64_t(-(int64_t(1) << 40)))},
        {"ulonglong", tpersistentdata(UINT64_MAX)},
        {"float", tpersistentdata(1.5f)},
        {"double", tpersistentdata(-0.25)},
        {"nodeid", tpersistentdata(tnodeid(0x00010002))},
        {"stripeid", tpersistentdata(tstripeid(0x00010002000000FFull))},
        {"datacenterid", tpersistentdata(tdatacenter(3))},
    };
}

TEST(PersistentData, EveryKindPacksToItsGoldenBytesAndBack) {
    expect_script_output(__FILE__, "golden/persistent.py", "golden/persistent.txt");
    for (const auto& [name, d] : every_kind()) {
        fileref f = d.pack();
        EXPECT_EQ(hex_of(f), golden.at("datum_" + name)) << name;
        EXPECT_EQ(d.packedlength(), f.size()) << name;
        tpersistentdata back;
        EXPECT_EQ(back.unpack(f, 0), f.size()) << name;
        EXPECT_TRUE(back == d) << name;
        EXPECT_EQ(back.kind(), d.kind()) << name;
    }
    EXPECT_EQ(hex_of(pack_keylist({})), golden.at("keylist_empty"));
}

TEST(PersistentData, PackedDataRunningPastItsBytesIsRefused) {
    fileref good = tpersistentdata(uint32_t(42)).pack();  // 9 bytes
    const uint8_t* p = good->getconstbuf();
    tpersistentdata d("keep");
    for (size_t n : {0, 4, 5, 8}) EXPECT_EQ(d.unpack(p, n), 0u) << n;
    EXPECT_STREQ(d.image().c_str(), "keep");
    // A length near 4 GiB in a 9-byte buffer.
    const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0xFF, 10, 1, 2, 3, 4};
    EXPECT_EQ(d.unpack(huge, sizeof huge), 0u);
    EXPECT_EQ(d.unpack(good, 10), 0u);  // offset past the end
    log_capture log;
    fileref tiny;
    tiny.newmem_copy("\x01\x00", 2);
    EXPECT_EQ(d.unpack_stream(tiny), 0u);
    EXPECT_EQ(d.unpack_stream(fileref()), 0u);

    // Lists: a count the data cannot hold, an item cut short, trailing items missing.
    std::vector<tpersistentvalue> vals{tpersistentdata(int32_t(5)), tpersistentdata(""), tpersistentdata(tnodeid(7))};
    fileref list = pack_valuelist(vals);
    EXPECT_EQ(hex_of(list), golden.at("valuelist_three"));
    std::vector<tpersistentvalue> out{tpersistentdata(true)};
    ASSERT_TRUE(unpack_valuelist(list, out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[2] == vals[2]);
    fileref cut;
    cut.newmem_copy(list->getconstbuf(), list.size() - 1);
    EXPECT_FALSE(unpack_valuelist(cut, out));
    EXPECT_TRUE(out.empty());
    const uint8_t bigcount[] = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 1};
    fileref bc;
    bc.newmem_copy(bigcount, sizeof bigcount);
    EXPECT_FALSE(unpack_valuelist(bc, out));
    EXPECT_TRUE(out.empty());
}

TEST(PersistentData, PairsAndPairLists) {
    std::vector<tpersistentpair> pairs{{tpersistentkey("k1"), tpersistentdata(uint32_t(42))},
                                       {tpersistentkey("k2"), tpersistentdata(false)}};
    fileref f = pack_pairlist(pairs);
    EXPECT_EQ(hex_of(f), golden.at("pairlist_two"));
    std::vector<tpersistentpair> back;
    ASSERT_TRUE(unpack_pairlist(f, back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[1] == pairs[1]);
    EXPECT_STREQ(back[0].image().c_str(), "key=string(k1) value=uint(42)");
    // The value of the last pair cut off: the pair is not taken.
    tpersistentpair p;
    EXPECT_EQ(p.unpack(f->getconstbuf() + 4, 7), 0u);
}

TEST(PersistentData, TypedReadersAcceptTheirKindsOnly) {
    int64_t s = 0;
    uint64_t u = 0;
    EXPECT_FALSE(tpersistentdata(uint32_t(7)).get(s));
    EXPECT_TRUE(tpersistentdata(uint32_t(7)).get(u) && u == 7);
    int32_t i = 0;
    EXPECT_TRUE(tpersistentdata(int8_t(-3)).get(i) && i == -3);
    EXPECT_TRUE(tpersistentdata(int16_t(-2)).get(s) && s == -2);
    double d = 0;
    EXPECT_TRUE(tpersistentdata(1.5f).get(d) && d == 1.5);
    uint16_t w = 99;
    EXPECT_FALSE(tpersistentdata(tnodeid(1)).get(w));
    EXPECT_EQ(w, 99);
    tdatacenter dc;
    EXPECT_TRUE(tpersistentdata(tdatacenter(3)).get(dc) && dc.value() == 3);
    // A value shorter than its kind (from the server) reads as nothing.
    const uint8_t shortint[] = {2, 0, 0, 0, 9, 1, 2};
    tpersistentdata bad;
    ASSERT_EQ(bad.unpack(shortint, sizeof shortint), sizeof shortint);
    i = 77;
    EXPECT_FALSE(bad.get(i));
    EXPECT_EQ(i, 77);
    EXPECT_FALSE(bad == tpersistentdata(int32_t(0x0201)));
}

TEST(PersistentData, EqualityAcrossKinds) {
    EXPECT_TRUE(tpersistentdata(int32_t(5)) == tpersistentdata(uint8_t(5)));
    EXPECT_TRUE(tpersistentdata(int32_t(5)) == tpersistentdata(int64_t(5)));
    EXPECT_FALSE(tpersistentdata(int32_t(-1)) == tpersistentdata(uint32_t(4294967295u)));
    EXPECT_FALSE(tpersistentdata(uint32_t(4294967295u)) == tpersistentdata(int32_t(-1)));
    EXPECT_TRUE(tpersistentdata(1.5f) == tpersistentdata(1.5));
    EXPECT_FALSE(tpersistentdata(1.5f) == tpersistentdata(2.0));
    EXPECT_FALSE(tpersistentdata(1.0f) == tpersistentdata(int32_t(1)));
    EXPECT_FALSE(tpersistentdata(0.0) == tpersistentdata(-0.0));
    EXPECT_FALSE(tpersistentdata(std::nan("")) == tpersistentdata(std::nanf("")));
}

TEST(PersistentData, TextForms) {
    struct {
        const char* text;
        bool ok;
        const char* typed;
    } cases[] = {
        {"uint(42)", true, "uint(42)"},
        {"  uint(  42 )  ", true, "uint(42)"},
        {"uint(42", false, nullptr},
        {"uint(4294967296)", false, nullptr},
        {"uint(-1)", false, nullptr},
        {"ulong(-1)", false, nullptr},
        {"ulonglong(-1)", false, nullptr},
        {"ulonglong(18446744073709551616)", false, nullptr},
        {"longlong(99999999999999999999)", false, nullptr},
        {"ulonglong(18446744073709551615)", true, "ulonglong(18446744073709551615)"},
        {"char(0x7f)", true, "char(127)"},
        {"char(128)", false, nullptr},
        {"raw(...)", false, nullptr},
        {"none", false, nullptr},
        {"bool(maybe)", true, "bool(false)"},
        {"bool(yes)", true, "bool(true)"},
        {"short(-2)", true, "short(-2)"},
        {"nodeid(1.2)", true, "nodeid(1.2)"},
        {"stripeid(1.2-ff)", true, "stripeid(1.2-FF)"},
        {"string( a b )", true, "string(a b)"},
        {"int(x)", false, nullptr},
    };
    log_capture log;
    for (const auto& c : cases) {
        tpersistentdata d;
        EXPECT_EQ(d.parse(c.text), c.ok) << c.text;
        if (c.ok) {
            EXPECT_STREQ(d.typedimage().c_str(), c.typed) << c.text;
        }
    }
    EXPECT_STREQ(tpersistentdata().typedimage().c_str(), "none)");
    EXPECT_STREQ(tpersistentdata::of_raw("x", 1).typedimage().c_str(), "raw(...)");
    tpersistentdata u;
    ASSERT_TRUE(u.parse("uint(42)"));
    EXPECT_EQ(u.length(), 4u);
}

TEST(PersistentData, RecordFormAndStampSequence) {
    tpersistentdata abc = tpersistentdata::of_raw("abc", 3);
    tpersistentdata ab = tpersistentdata::of_raw("ab", 2);
    const uint8_t rec2[] = {2, 0, 0, 0, 1, 'a', 'b'};
    const uint8_t rec3[] = {3, 0, 0, 0, 2, 'a', 'b', 'c'};
    EXPECT_EQ(abc.compare_record(rec2, sizeof rec2), 1);
    EXPECT_EQ(ab.compare_record(rec3, sizeof rec3), -1);
    EXPECT_EQ(ab.compare_record(rec2, sizeof rec2), 0);
    // A record claiming more bytes than are there is read only as far as its bytes go.
    const uint8_t lying[] = {0xFF, 0xFF, 0, 0, 2, 'a', 'b'};
    EXPECT_EQ(ab.compare_record(lying, sizeof lying), -1);
    const uint8_t rec0[] = {0, 0, 0, 0, 9};
    const uint8_t rec1[] = {1, 0, 0, 0, 9, 'x'};
    tpersistentdata empty9;
    ASSERT_TRUE(empty9.unpack(rec0, sizeof rec0));
    EXPECT_EQ(empty9.compare_record(rec0, sizeof rec0), 0);
    EXPECT_EQ(empty9.compare_record(rec1, sizeof rec1), -1);
    uint8_t buf[8] = {};
    EXPECT_EQ(empty9.write_record(buf, sizeof buf), 5u);
    EXPECT_EQ(buf[4], 9);
    EXPECT_EQ(abc.write_record(buf, 7), 0u);
    EXPECT_TRUE(tpersistentdata(int64_t(1)).isinteger());
    EXPECT_TRUE(tpersistentdata(1.0).isfloat() && tpersistentdata(1.0).isnumber());
    EXPECT_FALSE(tpersistentdata(tnodeid(1)).isnumber());

    EXPECT_EQ(tpersistentdata::stamp_sequence(1000), 0);
    EXPECT_EQ(tpersistentdata::stamp_sequence(1000), 1);
    EXPECT_EQ(tpersistentdata::stamp_sequence(1000), 2);
    EXPECT_EQ(tpersistentdata::stamp_sequence(1001), 0);
}

}  // namespace

TEST(PersistentData, ByteRangeMarksANullPointer) {
    const uint8_t bytes[3] = {1, 2, 3};
    const struct {
        const void* data;
        uint64_t length;
        uint8_t isnull;
    } cases[] = {{nullptr, 8, 1}, {bytes, 3, 0}, {bytes, 0, 0}, {nullptr, 0, 1}, {bytes, UINT64_MAX, 0}};
    for (const auto& c : cases) {
        byterange r(c.data, c.length);
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.length, c.length);
        EXPECT_EQ(r.isnull, c.isnull);
    }
    EXPECT_EQ(byterange().isnull, 1);
}
