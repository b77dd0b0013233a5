#include "chunks/chunkinfolist.h"

#include <gtest/gtest.h>

#include "testing/golden_hex.h"
#include "testing/log_capture.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/formats.txt");

hashcode pattern(unsigned char first) {
    unsigned char b[20];
    for (int i = 0; i < 20; ++i) b[i] = static_cast<unsigned char>(first + i);
    return hashcode::from_bytes(b);
}
const hashcode A = pattern(0xA0), B = pattern(0xB0);

fileref text(const char* s) {
    fileref f;
    f.newmem_cstr(s);
    return f;
}

// The composite of children A, B, A with their data, in a list of capacity 5.
tchunkinfolist build() {
    tchunkinfolist l(5);
    fileref comp = file_of_hex(golden.at("composite_aba"));
    fileref a1 = text("abc"), b = text("de"), a2 = text("abc");
    EXPECT_TRUE(l.push_back(comp.size(), chunktype(chunktype::recipe2), comp));
    EXPECT_TRUE(l.push_back(3, chunktype(chunktype::atomic), a1));
    EXPECT_TRUE(l.push_back(2, chunktype(0), b));
    EXPECT_TRUE(l.push_back(3, chunktype(chunktype::atomic), a2));
    EXPECT_TRUE(comp.isnull() && a1.isnull());  // the caller's references are released
    return l;
}

TEST(ChunkInfoList, SerialFormMatchesTheFormat) {
    const tchunkinfolist l = build();
    EXPECT_EQ(hex_of(l.serialize()), golden.at("chunkinfolist_unit"));
    EXPECT_EQ(l.currbytes(), 25u + 66 + 8);
    EXPECT_EQ(l.image(), "[capacity=5 size=4 databytes=25 chunkbytes=74 currbytes=99]");
    EXPECT_EQ(l[2].image(), "[size=2 kind=atomic(encrypted)]");
}

TEST(ChunkInfoList, ReceivedListAnswersAsTheSentOne) {
    log_capture log;
    const tchunkinfolist sent = build();
    // The receiver knows the count (here the whole capacity, unused entry included).
    const tchunkinfolist got(5, file_of_hex(golden.at("chunkinfolist_unit")));
    ASSERT_TRUE(got.valid());
    EXPECT_EQ(got.size(), 5u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], sent[i]);
    EXPECT_EQ(hex_of(got.data()), golden.at("composite_aba"));
    for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(got.hash(n), sent.hash(n)) << n;
    EXPECT_EQ(got.hash(3), A);
    EXPECT_EQ(got.hash(2), B);
}

TEST(ChunkInfoList, ShortReceivedBufferIsAnError) {
    log_capture log;
    const std::string hex = golden.at("chunkinfolist_unit");
    for (int32_t n : {6, -1, 0x7FFFFFFF}) {
        const tchunkinfolist l(n, file_of_hex(hex.substr(0, 48)));  // 24 bytes
        EXPECT_FALSE(l.valid()) << n;
        EXPECT_EQ(l.size(), 0u);
        EXPECT_EQ(l.hash(1), hashcode::null);
        EXPECT_TRUE(l.data().isnull());
    }
    EXPECT_EQ(log.count("tchunkinfolist::tchunkinfolist buffer of 24 bytes is short of 6 entries"), 1);
    EXPECT_EQ(log.count("assert error"), 0);
}

TEST(ChunkInfoList, FullListRefusesBeforeAppendingData) {
    log_capture log;
    tchunkinfolist l(3);
    for (const char* s : {"one", "two", "six"}) {
        fileref d = text(s);
        EXPECT_TRUE(l.push_back(3, chunktype(chunktype::atomic), d));
    }
    fileref extra = text("more");
    EXPECT_FALSE(l.push_back(4, chunktype(chunktype::atomic), extra));
    EXPECT_TRUE(extra.isnull());
    EXPECT_FALSE(l.push_back(tchunkinfo(1, tchunktype(1))));
    EXPECT_EQ(log.count("tchunkinfolist::push_back no more space [capacity=3 size=3"), 2);
    EXPECT_EQ(l.currbytes(), 15u + 9);
    // The unit holds exactly the data its entries describe.
    EXPECT_EQ(l.serialize().size(), 15u + 9);
}

TEST(ChunkInfoList, CapacityOutsideItsRangeHoldsNothing) {
    log_capture log;
    for (int32_t cap : {0, -3, 0x7FFFFFFF}) {
        tchunkinfolist l(cap);
        EXPECT_EQ(l.capacity(), 0u) << cap;
        EXPECT_FALSE(l.push_back(tchunkinfo(1, tchunktype(1))));
        EXPECT_EQ(l.serialize().size(), 0u);
    }
    EXPECT_EQ(log.count("capacity > 0"), 2);
    EXPECT_EQ(log.count("tchunkinfolist::tchunkinfolist capacity 2147483647 is too large"), 1);
}

TEST(ChunkInfoList, Duplicates) {
    tchunkinfolist l = build();
    EXPECT_FALSE(l.isduplicate(3));  // not looked for yet
    log_capture log;
    EXPECT_TRUE(l.hasduplicates());
    EXPECT_FALSE(l.isduplicate(1));
    EXPECT_FALSE(l.isduplicate(2));
    EXPECT_TRUE(l.isduplicate(3));
    EXPECT_FALSE(l.isduplicate(4));
    EXPECT_EQ(log.count("tchunkinfolist::isduplicate bad index=3"), 1);
    EXPECT_EQ(log.count("tchunkinfolist::hasduplicates [capacity=5"), 1);

    // Distinct children, and null hashes that repeat: nothing marked, nothing logged.
    const std::string nul(40, '0');
    const std::string hex = golden.at("composite_aba");
    for (const std::string& comp : {hex.substr(0, 88), nul + "0300" + nul + "0500" + hex.substr(44, 44)}) {
        tchunkinfolist d(3);
        fileref c = file_of_hex(comp);
        d.push_back(c.size(), chunktype(chunktype::recipe2), c);
        log.clear();
        EXPECT_FALSE(d.hasduplicates());
        EXPECT_FALSE(d.isduplicate(2));
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(ChunkInfoList, BadIndexesAndEntries) {
    log_capture log;
    tchunkinfolist l = build();
    EXPECT_EQ(l[9], l[0]);
    EXPECT_EQ(log.count("tchunkinfolist::operator[] bad index=9"), 1);
    EXPECT_EQ(l.hash(0), hashcode::null);
    EXPECT_EQ(log.count("index > 0"), 1);
    EXPECT_EQ(l.hash(9), hashcode::null);
    EXPECT_EQ(log.count("tchunkinfolist::hash bad index=8"), 1);
    // Child 4 exists as an entry but the composite names only three children.
    EXPECT_EQ(l.hash(4), hashcode::null);
    EXPECT_EQ(log.count("tchunkinfolist::hash bad composite index=3"), 1);
    l.setempty(7);
    EXPECT_EQ(log.count("tchunkinfolist::setempty bad index=7"), 1);
    l.setempty(0);
    EXPECT_EQ(l[0].size(), 66u);
    EXPECT_TRUE(l[0].type().isempty());
    EXPECT_TRUE(l.data().isnull());
    EXPECT_EQ(log.count("tchunkinfolist::data bad index=0"), 1);
}

}  // namespace
