#include "util/tagged_record.h"

#include <gtest/gtest.h>

#include <array>

#include "util/textconst.h"

namespace {

TEST(TaggedRecord, HashRecordsRoundTripAndShortOnesAreRefused) {
    hashcode h;
    for (size_t i = 0; i < hashcode::size; ++i) h.data()[i] = static_cast<unsigned char>(i + 1);
    std::array<uint8_t, 21> rec{};
    ASSERT_TRUE(tagged_record::make_hash(rec, h));
    EXPECT_EQ(rec[0], 2);
    EXPECT_EQ(rec[1], 1);
    EXPECT_EQ(rec[20], 20);
    EXPECT_TRUE(tagged_record::is_hash(rec));
    EXPECT_EQ(tagged_record::hash_of(rec), h);
    EXPECT_EQ(tagged_record::payload(rec).data(), rec.data() + 1);

    std::span<const uint8_t> cut(rec.data(), 20);  // a stored record one byte short
    EXPECT_FALSE(tagged_record::is_hash(cut));
    EXPECT_FALSE(tagged_record::hash_of(cut).has_value());
    std::array<uint8_t, 20> small{};
    EXPECT_FALSE(tagged_record::make_hash(small, h));
    EXPECT_EQ(small[0], 0);  // nothing written
    rec[0] = 1;
    EXPECT_FALSE(tagged_record::is_hash(rec));
    EXPECT_TRUE(tagged_record::payload(std::span<const uint8_t>()).empty());
}

TEST(TaggedRecord, FlagByteAndValueAt53StayWithinTheRecord) {
    std::array<uint8_t, 61> rec{};
    for (size_t i = 0; i < 8; ++i) rec[53 + i] = static_cast<uint8_t>(0x10 + i);
    EXPECT_EQ(tagged_record::value_at53(rec), 0x1716151413121110ull);
    EXPECT_FALSE(tagged_record::value_at53(std::span<const uint8_t>(rec.data(), 60)).has_value());
    rec[5] = 1;
    EXPECT_TRUE(tagged_record::text_flag_set(rec, 5));
    EXPECT_FALSE(tagged_record::text_flag_set(rec, 6));
    EXPECT_FALSE(tagged_record::text_flag_set(rec, 61));
}

TEST(TextConstants, ValuesAsStreamsAndFileListsExpectThem) {
    EXPECT_EQ(textconst::ustar_magic, std::string_view("ustar\x20\x20", 7));
    EXPECT_EQ(textconst::ndmp_utf8_magic, "NDMPUTF8MAGIC");
    EXPECT_EQ(textconst::longname_file, "././_LoNg_NaMe_qd.fil");
    static_assert(textconst::quendelserverid == "quendelserverid");
}

}  // namespace
