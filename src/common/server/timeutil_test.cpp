#include "server/timeutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include "platform/uclock.h"
#include "testing/tz_scope.h"

namespace {

using namespace timeutil;

class ByteOrder : public ::testing::Test {
protected:
    void SetUp() override { saved_ = stream_byte_order(); }
    void TearDown() override { set_stream_byte_order(saved_); }
    uint8_t saved_ = 1;
};

TEST_F(ByteOrder, StreamOrderAndFixedLittleEndianWidths) {
    const uint8_t b[] = {1, 2, 3, 4, 5, 6, 7, 8};
    set_stream_byte_order(1);
    EXPECT_EQ(read_bigendian32(b), 0x04030201u);
    EXPECT_EQ(read_bigendian16(b), 0x0201u);
    EXPECT_EQ(read_bigendian64(b), 0x0807060504030201ull);
    set_stream_byte_order(0);
    EXPECT_EQ(read_bigendian32(b), 0x01020304u);
    EXPECT_EQ(read_bigendian64s(b), 0x0102030405060708ll);
    uint8_t out[8] = {};
    write_bigendian16(out, 0xA1B2);
    EXPECT_EQ(out[0], 0xA1);
    EXPECT_EQ(out[1], 0xB2);
    // The fixed widths ignore the stream order and write exactly their bytes.
    uint8_t w[8];
    std::memset(w, 0xEE, sizeof w);
    write_littleendian24(w, 0x12345678);
    EXPECT_EQ(w[0], 0x78);
    EXPECT_EQ(w[2], 0x34);
    EXPECT_EQ(w[3], 0xEE);
    EXPECT_EQ(read_littleendian24(w), 0x345678u);
    write_littleendian56(w, 0xFF11223344556677ull);
    EXPECT_EQ(w[7], 0xEE);
    EXPECT_EQ(read_littleendian56(w), 0x11223344556677ull);
    write_littleendian40(w, 0x123456789Aull);
    EXPECT_EQ(read_littleendian40(w), 0x123456789Aull);
    write_littleendian48(w, 0xABCDEF012345ull);
    EXPECT_EQ(read_littleendian48(w), 0xABCDEF012345ull);
    EXPECT_STREQ(llong_image(UINT64_MAX).c_str(), "18446744073709551615");
    EXPECT_STREQ(llong_image_signed(INT64_MIN).c_str(), "-9223372036854775808");
}

TEST(Clock, NowAcross2038AndCalendarTexts) {
    uclock::use_stepped();
    uclock::set_wall((now32_limit - 1) * uclock::ns_per_sec);
    EXPECT_EQ(now32(), static_cast<int32_t>(now32_limit - 1));
    uclock::step(uclock::ns_per_sec);
    EXPECT_EQ(now32(), -1);
    EXPECT_EQ(now64(), now32_limit);
    uclock::reset();

    tz_scope tz("UTC");
    EXPECT_TRUE(ctime_text(-1).empty());
    EXPECT_STREQ(ctime_text(0).c_str(), "Thu Jan  1 00:00:00 1970");
    std::tm tm{};
    ASSERT_TRUE(utc_time(4102444800, tm));
    EXPECT_STREQ(asctime_text(tm).c_str(), "Fri Jan  1 00:00:00 2100");
    EXPECT_EQ(make_time(tm), -1);  // past 2038
    ASSERT_TRUE(utc_time(1000000000, tm));
    EXPECT_EQ(make_time(tm), 1000000000);
    int32_t bias = 7;
    bool dl = true;
    ustring zone;
    EXPECT_STREQ(local_time_text(0, bias, dl, zone).c_str(), "Thu Jan  1 00:00:00 1970");
    EXPECT_EQ(bias, 0);
    EXPECT_FALSE(dl);
    EXPECT_STREQ(zone.c_str(), "UTC");
}

TEST(Console, LineWithoutEchoFromATerminalOnly) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ustring r("keep");
    EXPECT_FALSE(read_console_line(p[0], nullptr, "pw: ", r));
    EXPECT_STREQ(r.c_str(), "keep");
    close(p[0]);
    close(p[1]);

    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);  // "\r" reaches the reader as it is
    t.c_lflag |= ECHO;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);

    struct {
        const char* typed;
        const char* line;
    } cases[] = {{"secret\r\n", "secret"}, {"abc\n", "abc"}, {"x\n", "x"}, {"\n", ""}};
    for (const auto& c : cases) {
        ASSERT_EQ(write(master, c.typed, std::strlen(c.typed)), static_cast<ssize_t>(std::strlen(c.typed)));
        ustring line;
        ASSERT_TRUE(read_console_line(slave, nullptr, nullptr, line)) << c.typed;
        EXPECT_STREQ(line.c_str(), c.line);
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_NE(after.c_lflag & ECHO, 0u) << "echo restored";
    }
    close(slave);
    close(master);
}

}  // namespace

TEST(ThreadSlots, EachThreadSeesItsOwnValueOrTheDefault) {
    int a = 1, b = 2, dflt = 0;
    auto slot = std::make_unique<timeutil::tls_slot>();
    EXPECT_EQ(timeutil::tls_value(*slot, &dflt), &dflt);
    slot->set(&a);
    EXPECT_EQ(timeutil::tls_value(*slot, &dflt), &a);
    void* other_before = nullptr;
    void* other_after = nullptr;
    std::thread t([&] {
        other_before = timeutil::tls_value(*slot, &dflt);
        slot->set(&b);
        other_after = timeutil::tls_value(*slot, &dflt);
    });
    t.join();
    EXPECT_EQ(other_before, &dflt);
    EXPECT_EQ(other_after, &b);
    EXPECT_EQ(timeutil::tls_value(*slot, &dflt), &a);  // the other thread's set did not reach here
    slot->set(nullptr);
    EXPECT_EQ(timeutil::tls_value(*slot, &dflt), &dflt);
    // A slot made after another is gone starts empty, even at the same address.
    slot->set(&a);
    slot.reset();
    timeutil::tls_slot fresh;
    EXPECT_EQ(timeutil::tls_value(fresh, &dflt), &dflt);
}
