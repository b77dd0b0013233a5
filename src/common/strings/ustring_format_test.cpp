#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/xflag.h"
#include "strings/ustring.h"
#include "testing/log_capture.h"

namespace {

class UstringFormat : public testing::Test {
protected:
    void TearDown() override { xflag[10] = 0; }
    log_capture log;
};

const char* const overflow = "Maximum buffer size exceeded in ustring::sprintfva()";

TEST_F(UstringFormat, TextsUpToTheCeilingComeOutWhole) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{2047}, size_t{2048}, size_t{8191}, size_t{8192},
                     size_t{524287}}) {
        std::string big(n, 'x');
        ustring s = ustring::format("%s", big.c_str());
        EXPECT_EQ(s.bytelength(), static_cast<int32_t>(n));
        EXPECT_EQ(s.to_std_string(), big);
    }
    EXPECT_EQ(log.count(overflow), 0);
}

TEST_F(UstringFormat, LongerTextsAreCutWithOneWarning) {
    std::string big(600000, 'y');
    ustring s = ustring::format("<%s>", big.c_str());
    EXPECT_EQ(s.bytelength(), 524287);
    EXPECT_EQ(s.to_std_string(), "<" + big.substr(0, 524286));
    EXPECT_EQ(log.count(overflow), 1);
    EXPECT_EQ(log.count("WARN"), 1);

    std::u16string wide(300000, u'w');
    ustring w = ustring::format(u"%s", wide.c_str());
    EXPECT_EQ(w.bytelength(), 262143);
    EXPECT_EQ(log.count(overflow), 2);
}

TEST_F(UstringFormat, TextStopsAtAZeroByte) {
    EXPECT_EQ(ustring::format("ab%cd", 0).bytelength(), 2);
    EXPECT_TRUE(ustring::format(static_cast<const char*>(nullptr)).empty());
    EXPECT_TRUE(ustring::format("%s", "").empty());
}

TEST_F(UstringFormat, IntegersToText) {
    struct {
        ustring got;
        const char* want;
    } cases[] = {
        {ustring::from_int(-42), "-42"},
        {ustring::from_int(255, 16), "ff"},
        {ustring::from_uint(4000000000u), "4000000000"},
        {ustring::from_ulong(4000000000u), "4000000000"},
        {ustring::from_long(-7), "-7"},
        {ustring::from_int64(-1, 16), "ffffffffffffffff"},
        {ustring::from_int64(INT64_MIN), "-9223372036854775808"},
        {ustring::from_uint64(UINT64_MAX), "18446744073709551615"},
        {ustring::from_uint64(0xABCDEF, 16), "abcdef"},
        {ustring::from_int_padded(255, 4, 16), "00FF"},
        {ustring::from_int_padded(5, 8, 2), "00000101"},
        {ustring::from_int_padded(0, 0, 10), ""},
        {ustring::from_int_padded(0, 1, 10), "0"},
        {ustring::from_int_padded(0xFFFFFFFF, 40, 16), "000000000000000000000000FFFFFFFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got.to_std_string(), c.want);
    EXPECT_EQ(log.count("assert error"), 0);
    EXPECT_EQ(ustring::from_int64(5, 8).to_std_string(), "0");
    EXPECT_EQ(ustring::from_int(5, 2).to_std_string(), "0");
    EXPECT_EQ(ustring::from_uint64(5, 7).to_std_string(), "0");
    EXPECT_EQ(log.count("assert error (false)"), 3);
}

TEST_F(UstringFormat, DecimalsWithThousandsSeparators) {
    struct {
        double v;
        int d;
        const char* want;
    } cases[] = {
        {1234567.5, 1, "1,234,567.5"}, {-123.5, 1, "-123.5"}, {1234, 0, "1,234"},
        {999.5, 1, "999.5"},           {1000, 0, "1,000"},    {-1234567, 0, "-1,234,567"},
        {-100000, 2, "-100,000.00"},   {0.25, 2, "0.25"},     {123456, 0, "123,456"},
    };
    for (const auto& c : cases) EXPECT_EQ(ustring::from_double(c.v, c.d).to_std_string(), c.want) << c.v;
    EXPECT_EQ(ustring::from_double(1.0 / 0.0, 1).to_std_string(), "inf");
    EXPECT_EQ(ustring::from_double_fixed(1234.5, 2).to_std_string(), "1234.50");
    xflag[10] |= 0x4000;
    EXPECT_EQ(ustring::from_double(1000, 0).to_std_string(), "1000");
    EXPECT_EQ(log.count("assert"), 0);
}

TEST_F(UstringFormat, HumanSizes) {
    struct {
        double bytes;
        int digits, maxunit;
        const char* want;
    } cases[] = {
        {1536, 3, 5, "1.50 KB"},      {1048576, 3, 5, "1.00 MB"},  {500, 3, 5, "500 bytes"},
        {2048, 3, 0, "2,048 bytes"},  {1023, 3, 5, "1,023 bytes"}, {1024.0 * 1024 * 1024 * 1024 * 1024 * 3, 3, 9, "3.00 PB"},
        {123456789, 3, 5, "118 MB"},  {1024.0 * 1000, 2, 1, "1,000 KB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ustring::human_size(c.bytes, c.digits, c.maxunit).to_std_string(), c.want) << c.bytes;
}

TEST_F(UstringFormat, HexOfBytes) {
    ustring two;
    std::memcpy(two.getbuffer(2), "\x00\xAB", 2);
    EXPECT_EQ(two.to_hex().to_std_string(), "00ab");
    EXPECT_TRUE(ustring().to_hex().empty());
}

TEST_F(UstringFormat, TextToNumbers) {
    EXPECT_EQ(ustring(" 42abc").to_int(), 42);
    EXPECT_EQ(ustring("abc").to_int(), 0);
    EXPECT_EQ(ustring().to_int(), 0);
    EXPECT_EQ(ustring("-17").to_int(), -17);
    EXPECT_EQ(ustring("0x1F").to_int(16), 31);
    EXPECT_EQ(ustring("ffffffff").to_int(16), -1);
    EXPECT_EQ(ustring("4000000000").to_uint(), 4000000000u);
    EXPECT_EQ(ustring("-9223372036854775808").to_int64(), INT64_MIN);
    EXPECT_EQ(ustring("ffffffffffffffff").to_int64(16), -1);
    EXPECT_EQ(ustring("18446744073709551615").to_uint64(), UINT64_MAX);
    EXPECT_EQ(ustring("777").to_uint64(8), 511u);
    EXPECT_EQ(ustring("0x10").to_uint64(16), 16u);
    EXPECT_DOUBLE_EQ(ustring(" 2.5e3x").to_double(), 2500.0);
    EXPECT_DOUBLE_EQ(ustring().to_double(), 0.0);
    EXPECT_EQ(log.count("assert"), 0);
    EXPECT_EQ(ustring("12").to_int(8), 0);
    EXPECT_EQ(ustring("12").to_uint64(2), 0u);
    EXPECT_EQ(log.count("assert error (false)"), 2);
}

}  // namespace
