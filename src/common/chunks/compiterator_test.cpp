#include "chunks/compiterator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <cstring>
#include <vector>

#include "chunks/compelem.h"
#include "testing/golden_file.h"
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

TEST(CompElem, LayoutMatchesTheFormat) {
    struct tcase {
        const char* name;
        uint8_t ct;
        hashcode h;
        uint64_t off;
        bool atomic;
    };
    const tcase cases[] = {{"elem_recipe2", chunktype::recipe2, A, 0x1234, true},
                           {"elem_recipe4", chunktype::recipe4, B, 0x12345678, true},
                           {"elem_recipe8_atomic", chunktype::recipe8, A, 5000, true},
                           {"elem_recipe8", chunktype::recipe8, B, 0x0123456789AB, false}};
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        compelem e{chunktype(c.ct)};
        e.sethash(c.h);
        EXPECT_TRUE(e.setoffset(c.off, c.atomic));
        EXPECT_EQ(hex_of(e.buffer()), golden.at(c.name));
        compelem r{chunktype(c.ct)};
        uint32_t pos = 0;
        const fileref bytes = file_of_hex(golden.at(c.name));
        ASSERT_TRUE(r.read(bytes, pos));
        EXPECT_EQ(pos, bytes.size());
        EXPECT_EQ(r.gethash(), c.h);
        EXPECT_EQ(r.getoffset(), c.off);
        EXPECT_EQ(r.childisatomic(), c.ct == chunktype::recipe8 && c.atomic);
        EXPECT_FALSE(r.read(bytes, pos));  // nothing left
    }
}

TEST(CompElem, OffsetTooWideStoresNothing) {
    log_capture log;
    const std::pair<uint8_t, uint64_t> cases[] = {
        {chunktype::recipe2, 0x10000}, {chunktype::recipe4, 0x100000000ULL}, {chunktype::recipe8, 1ULL << 63}};
    for (auto [ct, off] : cases) {
        compelem e{chunktype(ct)};
        EXPECT_TRUE(e.setoffset(77, false));
        EXPECT_FALSE(e.setoffset(off, false));
        EXPECT_EQ(e.getoffset(), 77u);  // never a cut offset
    }
    EXPECT_EQ(log.count("compelem::setoffset offset"), 3);
}

TEST(CompElem, WidthsAndKinds) {
    log_capture log;
    EXPECT_EQ(compelem::offset_width(chunktype(chunktype::recipe2)), 2);
    EXPECT_EQ(compelem::offset_width(chunktype(15)), 4);
    EXPECT_EQ(compelem::offset_width(chunktype(chunktype::recipe8)), 8);
    EXPECT_EQ(compelem::offset_width(chunktype(chunktype::atomic)), 0);
    EXPECT_EQ(log.count("ctype is not a recognized composite type: atomic"), 1);
    EXPECT_EQ(compelem::composite_type_for(65535).value(), chunktype::recipe2);
    EXPECT_EQ(compelem::composite_type_for(65536).value(), chunktype::recipe4);
    EXPECT_EQ(compelem::composite_type_for(0xFFFFFFFFLL).value(), chunktype::recipe4);
    EXPECT_EQ(compelem::composite_type_for(1LL << 32).value(), chunktype::recipe8);
    EXPECT_EQ(compelem::composite_type_for(-5).value(), chunktype::recipe2);
}

std::vector<hashcode> walk(tchunktype kind, const fileref& data, bool* damaged = nullptr) {
    std::vector<hashcode> out;
    compiterator it(kind, data);
    while (++it) out.push_back(*it.hash());
    EXPECT_FALSE(++it);  // stays ended
    if (damaged) *damaged = it.damaged();
    return out;
}

TEST(CompIterator, WalksEveryKindOfComposite) {
    const fileref aba = file_of_hex(golden.at("composite_aba"));
    EXPECT_EQ(walk(tchunktype(tchunktype::recipe2), aba), (std::vector<hashcode>{A, B, A}));
    const fileref r8 = file_of_hex(golden.at("elem_recipe8_atomic") + golden.at("elem_recipe8"));
    compiterator it(tchunktype(tchunktype::recipe8), r8);
    ASSERT_TRUE(++it);
    EXPECT_EQ(*it.hash(), A);
    EXPECT_EQ(it.offset(), 5000u | 1ULL << 63);
    EXPECT_TRUE(it.childisatomic());
    ASSERT_TRUE(++it);
    EXPECT_EQ(it.offset(), 0x0123456789ABu);
    EXPECT_FALSE(it.childisatomic());
    EXPECT_EQ(it.image(), "[kind=recipe8 size=56 off=28 nextoff=56]");
    EXPECT_FALSE(++it);
    EXPECT_FALSE(it.damaged());
    EXPECT_EQ(walk(tchunktype(tchunktype::recipe4), file_of_hex(golden.at("elem_recipe4"))), (std::vector<hashcode>{B}));
    fileref none;
    none.newmem(0);
    EXPECT_TRUE(walk(tchunktype(tchunktype::recipe2), none).empty());
}

TEST(CompIterator, NonContiguousDataWalksTheSame) {
    const std::string hex = golden.at("composite_aba");
    fileref cat;
    cat.newcat(3);
    cat.append_file(file_of_hex(hex.substr(0, 30)));
    cat.append_file(file_of_hex(hex.substr(30, 50)));
    cat.append_file(file_of_hex(hex.substr(80)));
    ASSERT_FALSE(cat.contiguous());
    EXPECT_EQ(walk(tchunktype(tchunktype::recipe2), cat), (std::vector<hashcode>{A, B, A}));
}

TEST(CompIterator, DamagedCompositeEndsWithTheTraceLine) {
    log_capture log;
    const std::string hex = golden.at("composite_aba");
    bool damaged = false;
    // 45 bytes: two elements, then a cut one.
    EXPECT_EQ(walk(tchunktype(tchunktype::recipe2), file_of_hex(hex.substr(0, 90)), &damaged), (std::vector<hashcode>{A, B}));
    EXPECT_TRUE(damaged);
    EXPECT_EQ(log.count("compiterator::operator++ bad elemsize=22 in chunk [kind=recipe2 size=45 off=44 nextoff=66]"), 1);
    // 10 bytes of a recipe8: not even one element.
    EXPECT_TRUE(walk(tchunktype(tchunktype::recipe8), file_of_hex(hex.substr(0, 20)), &damaged).empty());
    EXPECT_TRUE(damaged);
}

TEST(CompIterator, WrongKindWalksNothing) {
    log_capture log;
    compiterator it(tchunktype(tchunktype::atomic), file_of_hex(golden.at("composite_aba")));
    EXPECT_FALSE(++it);
    EXPECT_EQ(log.count("kind.isanycomposite() || kind.isdiratomic()"), 1);
    EXPECT_EQ(it.offset(), ~0ULL);
    compiterator empty;
    EXPECT_FALSE(++empty);
    EXPECT_EQ(*empty.hash(), hashcode::null);
}

// A stand-in for the directory-element layer: an element is one byte giving its laid-out size,
// one byte its extra hashes, then 20 bytes per hash.
struct fake_direlems {
    static bool layout(const fileref& d, uint32_t off, uint32_t& size, uint32_t& extra) {
        if (off + 2 > d.size()) return false;
        size = d.getconstbuf()[off];
        extra = d.getconstbuf()[off + 1];
        return true;
    }
    static bool hash(const fileref& d, uint32_t off, uint32_t index, hashcode& out) {
        if (off + 2 + 20 * (index + 1) > d.size()) return false;
        out = hashcode::from_bytes(d.getconstbuf() + off + 2 + 20 * index);
        return true;
    }
    fake_direlems() {
        static const direlem_reader r{&layout, &hash};
        compiterator::set_direlem_reader(&r);
    }
    ~fake_direlems() { compiterator::set_direlem_reader(nullptr); }
};

std::string hexh(const hashcode& h) { return hex_of(h.data(), 20); }

TEST(CompIterator, DirectoryAtomicYieldsEveryHashOfAnElement) {
    fake_direlems reader;
    tchunktype kind(tchunktype::atomic);
    kind.setdir();
    // An element with two extra hashes (62 bytes), then one with none (22 bytes).
    const fileref data = file_of_hex("3e02" + hexh(A) + hexh(B) + hexh(A) + "1600" + hexh(B));
    compiterator it(kind, data);
    std::vector<std::pair<hashcode, uint32_t>> seen;
    while (++it) seen.emplace_back(*it.hash(), 0);
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(walk(kind, data), (std::vector<hashcode>{A, B, A, B}));
    EXPECT_FALSE(it.damaged());
}

TEST(CompIterator, DirectoryElementOfSizeZeroEndsTheWalk) {
    fake_direlems reader;
    log_capture log;
    tchunktype kind(tchunktype::atomic);
    kind.setdir();
    // A first good element, then one whose laid-out size is 0: it would be read again for ever.
    const fileref data = file_of_hex("1600" + hexh(A) + "0000" + hexh(B));
    compiterator it(kind, data);
    int steps = 0;
    while (++it && steps < 10) ++steps;
    EXPECT_EQ(steps, 1);
    EXPECT_TRUE(it.damaged());
    EXPECT_EQ(log.count("compiterator::operator++ bad elemsize=0 in chunk"), 1);
    // An element claiming more than the data holds.
    bool damaged = false;
    EXPECT_TRUE(walk(kind, file_of_hex("ff00" + hexh(A)), &damaged).empty());
    EXPECT_TRUE(damaged);
}

TEST(CompIterator, DirectoryAtomicWithoutAReaderEndsAtOnce) {
    log_capture log;
    tchunktype kind(tchunktype::atomic);
    kind.setdir();
    compiterator it(kind, file_of_hex("1600" + hexh(A)));
    EXPECT_FALSE(++it);
    EXPECT_EQ(log.count("compiterator::operator++ no reader of directory elements"), 1);
}

// The checked-in data is what the script, written from the format, writes today.
TEST(GoldenData, FormatsFileIsTheScriptsOutput) {
    expect_script_output(__FILE__, "golden/formats.py", "golden/formats.txt");
}

}  // namespace
