#include "server/listbase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/listbase.txt");

struct rec12 {
    uint8_t b[12] = {};
    rec12(uint32_t flags, uint32_t key, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            b[i] = static_cast<uint8_t>(flags >> (8 * i));
            b[4 + i] = static_cast<uint8_t>(key >> (8 * i));
            b[8 + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
};

uint32_t word(const uint8_t* p, int at) {
    return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
}

std::vector<uint8_t> image_of(const std::string& hex) {
    std::vector<uint8_t> b(hex.size() / 2);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return b;
}

TEST(ListBase, ImageMatchesGoldenBytesBothWays) {
    expect_script_output(__FILE__, "golden/listbase.py", "golden/listbase.txt");
    std::vector<uint8_t> img = image_of(golden.at("stat_two_of_four"));
    listbase l(img.data(), img.size());
    ASSERT_TRUE(l.defined());
    EXPECT_EQ(l.count(), 2u);
    EXPECT_EQ(l.bufsize(), 64u + 48u);
    fileref f;
    ASSERT_TRUE(l.tofile(f));
    EXPECT_EQ(hex_of(f), golden.at("stat_two_of_four"));

    listbase built(4, 12, 2);
    built.settype(4);
    ASSERT_TRUE(built.add(rec12(1, 0x0B, 100).b));
    ASSERT_TRUE(built.set(rec12(0x00100001, 0x0A, 200).b, 2));
    EXPECT_EQ(built.count(), 2u);
    std::vector<uint8_t> out(built.bufsize());
    ASSERT_TRUE(built.copyto(out.data(), out.size()));
    // Header fields other than depth, times and label agree with the golden image.
    EXPECT_EQ(std::memcmp(out.data(), img.data(), 28), 0);
    EXPECT_EQ(std::memcmp(out.data() + 64, img.data() + 64, 48), 0);
    EXPECT_FALSE(built.copyto(out.data(), out.size() - 1));
}

TEST(ListBase, OutsideImagesAreCheckedAgainstTheirBytes) {
    std::vector<uint8_t> img = image_of(golden.at("stat_two_of_four"));
    log_capture log;
    struct {
        int at;
        uint32_t value;
        const char* why;
    } bad[] = {
        {0, 0, "sol"},
        {24, 10, "type 10"},
        {20, 5, "recCnt above recMax"},
        {8, 0, "hdrSize 0"},
        {8, 32, "hdrSize below 64"},
        {16, 0x40000000, "recSize x recMax wraps in 32 bits"},
        {16, 5, "one slot more than the bytes"},
        {12, 3, "slots too small for their flags word"},
    };
    for (const auto& c : bad) {
        std::vector<uint8_t> b = img;
        for (int i = 0; i < 4; ++i) b[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
        EXPECT_FALSE(listbase::valid(b.data(), b.size())) << c.why;
        listbase l(b.data(), b.size());
        EXPECT_FALSE(l.defined()) << c.why;
        listbase m(img.data(), img.size());
        EXPECT_FALSE(m.map(b.data(), b.size())) << c.why;
        EXPECT_EQ(m.count(), 2u) << c.why;  // still its own copy
        EXPECT_NE(m.buffer()->getconstbuf(), b.data()) << c.why;
    }
    listbase m;
    EXPECT_FALSE(m.map(img.data(), img.size() - 1));
    EXPECT_FALSE(m.map(nullptr, 64));
    EXPECT_FALSE(m.defined());
    EXPECT_TRUE(listbase::valid(img.data(), img.size()));
    EXPECT_FALSE(listbase::valid(img.data(), img.size() - 1));  // the reply holds less than the image
    fileref cut;
    cut.newmem_copy(img.data(), static_cast<uint32_t>(img.size() - 12));
    listbase l;
    EXPECT_FALSE(l.cpyfrom(cut));

    // 64 + 12 x 5456 = 65536 bytes is too large; 5455 slots are accepted.
    listbase big(5456, 12, 2);
    listbase fits(5455, 12, 2);
    std::vector<uint8_t> b(big.bufsize()), g(fits.bufsize());
    big.copyto(b.data(), b.size());
    fits.copyto(g.data(), g.size());
    EXPECT_FALSE(l.cpyfrom(b.data(), b.size()));
    EXPECT_EQ(log.count("Exceeded maximum list size  (recMax 5456  recSize 12)"), 1);
    EXPECT_TRUE(l.cpyfrom(g.data(), g.size()));
}

TEST(ListBase, RecordOperationsKeepTheCount) {
    log_capture log;
    listbase none(0, 12, 2);
    EXPECT_FALSE(none.add(rec12(1, 1, 1).b));
    EXPECT_EQ(log.count("listbase::add  List is not defined (no space allocated)"), 1);

    listbase l(3, 12, 2);
    EXPECT_TRUE(l.add(rec12(0, 9, 9).b));  // unused record: accepted, nothing stored
    EXPECT_EQ(l.count(), 0u);
    for (uint32_t k : {3u, 1u, 2u}) EXPECT_TRUE(l.add(rec12(1, k, k).b));
    EXPECT_FALSE(l.add(rec12(1, 4, 4).b));
    EXPECT_EQ(l.count(), 3u);
    EXPECT_TRUE(l.flagop(0xFFFFFFFE, 1));
    EXPECT_EQ(l.count(), 2u);
    EXPECT_TRUE(l.flagop(0xFFFFFFFE, 1));
    EXPECT_EQ(l.count(), 2u);
    // Slot recCnt (2) is in use: append refuses.
    EXPECT_FALSE(l.append(rec12(1, 5, 5).b));
    EXPECT_EQ(log.count("listbase::append  record used idx=2"), 1);
    EXPECT_FALSE(l.set(rec12(1, 1, 1).b, 3));

    l.sort();  // used records by key, free ones last
    uint8_t r[12];
    ASSERT_TRUE(l.get(r, 0));
    EXPECT_EQ(word(r, 4), 2u);
    ASSERT_TRUE(l.get(r, 1));
    EXPECT_EQ(word(r, 4), 3u);
    ASSERT_TRUE(l.get(r, 2));
    EXPECT_EQ(word(r, 0) & 1, 0u);

    // Flags words whose difference overflows 32 bits still order the larger first.
    listbase f(2, 12, 2);
    f.set(rec12(0x80000000, 0, 0).b, 0);
    f.set(rec12(0x7FFFFFFE, 0, 0).b, 1);
    f.sort();
    ASSERT_TRUE(f.get(r, 0));
    EXPECT_EQ(word(r, 0), 0x7FFFFFFEu);
}

TEST(ListBase, CompactAndMerge) {
    listbase l(4, 12, 2);
    for (uint32_t k : {1u, 2u, 3u}) l.add(rec12(1, k, k).b);
    std::vector<uint8_t> dest(64 + 2 * 12);
    ASSERT_TRUE(l.compact(dest.data(), dest.size(), 2, false));
    EXPECT_EQ(word(dest.data(), 64 + 4), 3u);  // the third record wrapped to slot 0
    EXPECT_EQ(word(dest.data(), 64 + 12 + 4), 2u);
    EXPECT_EQ(word(dest.data(), listbase::off_recmax), 2u);
    EXPECT_EQ(word(dest.data(), listbase::off_reccnt), 2u);
    ASSERT_TRUE(l.compact(dest.data(), dest.size(), 2, true));
    EXPECT_EQ(word(dest.data(), 64 + 4), 1u);
    EXPECT_FALSE(l.compact(dest.data(), dest.size(), 0, false));  // three records need more room

    listbase other(3, 12, 2);
    for (uint32_t k : {7u, 8u, 9u}) other.add(rec12(1, k, k).b);
    listbase mine(2, 12, 2);
    mine.add(rec12(1, 5, 5).b);
    mine.add(rec12(1, 6, 6).b);
    ASSERT_TRUE(mine.append(other, 3));
    EXPECT_EQ(mine.count(), 3u);
    EXPECT_EQ(mine.recmax(), 5u);
    uint8_t r[12];
    mine.get(r, 2);
    EXPECT_EQ(word(r, 4), 7u);
    EXPECT_EQ(l.trimrecs(2), 2u);
    EXPECT_EQ(l.count(), 2u);
}

TEST(ListBase, DumpFraming) {
    std::vector<uint8_t> img = image_of(golden.at("stat_two_of_four"));
    listbase l(img.data(), img.size());
    std::ostringstream text, xml, doc, html, none;
    l.dumpheader(text, 8, "Stats", 2.0);
    EXPECT_EQ(text.str(),
              "Stats Header:\n    sol       0xa1b2c3d4\n    version   2\n    hdrSize   64\n    recSize   12\n"
              "    recMax    4\n    recCnt    2\n    type      4\n    depth     3\n    timeStart 1700000000\n"
              "    timeEnd   1700000600\n    masterLabelnum   9\nStats Records:\n");
    l.dumpheader(xml, 2, "Stats", 2.0);
    listbase::dumpend(xml, 2, "Stats");
    EXPECT_EQ(xml.str(), "<Stats  version=\"2.0\">\n</Stats>\n");
    l.dumpheader(doc, 3, "Stats", 2.0);
    EXPECT_EQ(doc.str(), "<?xml version=\"1.0\" ?>\n\n<Stats  version=\"2.0\">\n");
    listbase().dumpheader(html, 1, "Stats", 2.0);
    EXPECT_EQ(html.str(), "<PRE>\nStats Empty\n</PRE>\n");
    l.dumpheader(none, 7, "Stats", 2.0);
    listbase::dumpend(none, 7, "Stats");
    EXPECT_TRUE(none.str().empty());
}

}  // namespace

TEST(ListBase, MapWorksOnTheCallersImage) {
    std::vector<uint8_t> img = image_of(golden.at("stat_two_of_four"));
    const size_t size = img.size();
    img.resize(size + 8, 0xEE);  // bytes past the image are not the list's
    listbase l;
    ASSERT_TRUE(l.map(img.data(), img.size()));
    ASSERT_TRUE(l.defined());
    EXPECT_EQ(l.bufsize(), size);
    EXPECT_EQ(l.buffer()->getconstbuf(), img.data());
    EXPECT_EQ(l.count(), 2u);
    // A change through the list lands in the caller's bytes, and the reverse.
    ASSERT_TRUE(l.clearrec(0));
    EXPECT_EQ(word(img.data(), 20), 1u);
    img[20] = 0;
    EXPECT_EQ(l.count(), 0u);
    EXPECT_EQ(img[size], 0xEE);
    // A copy of a mapped list owns its bytes.
    listbase c(l);
    EXPECT_NE(c.buffer()->getconstbuf(), img.data());
    log_capture log;
    l.resize();
    EXPECT_EQ(log.count("listbase::resize  Not implemented yet"), 1);
    EXPECT_EQ(l.bufsize(), size);
}
