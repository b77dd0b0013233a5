#include "util/locid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "testing/log_capture.h"

namespace {

using location_types::GenericId;
using location_types::MetadataId;
using location_types::SavesetId;

std::vector<uint8_t> buffer_of(const GenericId& id, size_t n) {
    return id.data() != nullptr ? std::vector<uint8_t>(id.data(), id.data() + n) : std::vector<uint8_t>();
}

TEST(LocationIds, MadeFromBytesTextAndNumbers) {
    GenericId abc(ustring("abc"));
    EXPECT_EQ(abc.length(), 3u);
    EXPECT_EQ(buffer_of(abc, 4), (std::vector<uint8_t>{'a', 'b', 'c', 0}));

    GenericId utf(ustring("\xC3\xA4\xE2\x82\xAC"));  // two characters, five bytes
    EXPECT_EQ(utf.length(), 5u);
    EXPECT_EQ(buffer_of(utf, 6), (std::vector<uint8_t>{0xC3, 0xA4, 0xE2, 0x82, 0xAC, 0}));

    const uint8_t raw[] = {0x00, 0xFF, 0x41};
    GenericId bytes(raw, 3);
    EXPECT_EQ(buffer_of(bytes, 4), (std::vector<uint8_t>{0x00, 0xFF, 0x41, 0}));

    struct {
        uint64_t n;
        const char* text;
    } numbers[] = {{0, "0"}, {1234, "1234"}, {18446744073709551615u, "18446744073709551615"}};
    for (const auto& c : numbers) {
        GenericId id(c.n);
        EXPECT_EQ(id.length(), std::strlen(c.text));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.data())), c.text);
        EXPECT_TRUE(id.equals_number(c.n));
        EXPECT_TRUE(id == GenericId(ustring(c.text)));
    }
    EXPECT_FALSE(GenericId(uint64_t{0}).equals_number(10));
    EXPECT_FALSE(GenericId(ustring("010")).equals_number(10));
    EXPECT_FALSE(GenericId().equals_number(0));

    GenericId none;
    EXPECT_TRUE(none.is_null());
    EXPECT_EQ(none.length(), 0u);
    EXPECT_FALSE(GenericId(ustring("")).is_null());  // a buffer holding the terminator
}

TEST(LocationIds, CopiesShareTheBufferAcrossTheThreeClasses) {
    GenericId g(ustring("saveset-17"));
    const uint8_t* bytes = g.data();
    SavesetId s = g;
    MetadataId m(s);
    GenericId back;
    back = m;
    EXPECT_EQ(s.data(), bytes);
    EXPECT_EQ(m.data(), bytes);
    EXPECT_EQ(back.data(), bytes);
    EXPECT_EQ(g.share_count(), 4);
    {
        SavesetId more(g);
        EXPECT_EQ(g.share_count(), 5);
    }
    EXPECT_EQ(g.share_count(), 4);
    EXPECT_TRUE(back == g);
}

TEST(LocationIds, OrderAndEquality) {
    auto id = [](std::initializer_list<uint8_t> b) {
        std::vector<uint8_t> v(b);
        return GenericId(v.data(), v.size());
    };
    EXPECT_TRUE(GenericId::less(GenericId(ustring("b")), GenericId(ustring("aa"))));  // shorter first
    EXPECT_FALSE(GenericId::less(GenericId(ustring("aa")), GenericId(ustring("b"))));
    EXPECT_TRUE(GenericId::less(GenericId(ustring("ab")), GenericId(ustring("ac"))));
    EXPECT_TRUE(GenericId::less(id({0x7F}), id({0x80})));  // unsigned bytes
    EXPECT_FALSE(GenericId::less(id({0x80}), id({0x7F})));
    EXPECT_FALSE(GenericId::less(id({1, 2}), id({1, 2})));
    EXPECT_TRUE(GenericId::less(GenericId(), id({0})));

    EXPECT_TRUE(GenericId(ustring("abc")) != GenericId(ustring("abcd")));
    EXPECT_TRUE(GenericId(ustring("abc")) == GenericId(ustring("abc")));  // different buffers
    EXPECT_TRUE(GenericId(ustring("abc")) != GenericId(ustring("abd")));
    EXPECT_TRUE(GenericId() == GenericId(ustring("")));
}

TEST(LocationIds, PrintableText) {
    const uint8_t a[] = {'A', 0x01, 'z'};
    EXPECT_EQ(GenericId(a, 3).printable().to_std_string(), "A1z");
    const uint8_t b[] = {0x0A, 0x0B, 0x00, 0xFF, ' ', '~', 0x7F};
    EXPECT_EQ(GenericId(b, 7).printable().to_std_string(), "ab0ff ~7f");
    EXPECT_EQ(GenericId().printable().to_std_string(), "");
}

TEST(LocationIds, MetadataHashForms) {
    hashcode h(ustring("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    MetadataId m(h);
    EXPECT_EQ(m.length(), 20u);
    EXPECT_EQ(std::memcmp(m.data(), h.data(), 20), 0);
    EXPECT_EQ(m.tohash(), h);
    EXPECT_EQ(m.image().to_std_string(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(m.short_image().to_std_string(), "da39a3ee5e6b4b0d3255...");
    EXPECT_EQ(MetadataId::from_hex("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709").tohash(), h);

    log_capture log;
    EXPECT_EQ(MetadataId().image().to_std_string(), std::string(40, '0'));
    EXPECT_EQ(log.count("Can't convert Metadata"), 0);
    MetadataId five(ustring("12345"));
    EXPECT_EQ(five.image().to_std_string(), std::string(40, '0'));
    EXPECT_EQ(log.count("Can't convert Metadata"), 1);
    EXPECT_EQ(five.tohash(), hashcode::null);
    EXPECT_EQ(log.count("Can't convert Metadata"), 2);
    EXPECT_EQ(MetadataId().tohash(), hashcode::null);
    EXPECT_EQ(five.short_image().bytelength(), 23);
}

// A length read from damaged catalog data is checked before n + 1 bytes are asked for: a length
// that would wrap the size, or one the entry's bytes do not cover, gives the empty identifier.
TEST(LocationIds, LengthsFromOutsideAreCheckedBeforeAllocating) {
    const uint8_t entry[] = {'s', 'e', 't', '-', '1'};
    log_capture log;
    for (uint64_t n : {std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max() - 1,
                       GenericId::max_length + 1, uint64_t{1} << 40}) {
        GenericId id(entry, n);
        EXPECT_EQ(id.length(), 0u) << n;
        EXPECT_TRUE(id.is_null()) << n;
        GenericId out(ustring("old"));
        EXPECT_FALSE(GenericId::from_entry(entry, sizeof entry, n, out)) << n;
        EXPECT_EQ(out.length(), 0u);
    }
    EXPECT_GE(log.count("refused"), 8);

    GenericId out;
    EXPECT_FALSE(GenericId::from_entry(entry, sizeof entry, 6, out));  // one byte past the entry
    EXPECT_TRUE(GenericId::from_entry(entry, sizeof entry, 5, out));
    EXPECT_EQ(out.printable().to_std_string(), "set-1");
    EXPECT_TRUE(GenericId::from_entry(nullptr, 0, 0, out));
    EXPECT_EQ(out.length(), 0u);

    // A failed allocation leaves no buffer and length 0.
    GenericId a(ustring("abc"));
    EXPECT_FALSE(a.allocate(std::numeric_limits<uint64_t>::max()));
    EXPECT_TRUE(a.is_null());
    EXPECT_EQ(a.length(), 0u);
}

}  // namespace
