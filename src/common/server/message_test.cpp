#include "server/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/uexception.h"
#include "platform/uclock.h"
#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/message.txt");

// ---- command table

TEST(CommandTable, NamesPrioritiesAndUnknownSlots) {
    staticmessageinfo_build();
    EXPECT_EQ(msgtables::named_commands(), 455);
    for (int32_t n : {-1, 479, 65535, 478}) {
        const commandrecord& r = message::messageinfo(n);
        EXPECT_EQ(&r, &message::messageinfo(478)) << n;
        EXPECT_STREQ(r.name.c_str(), "UNKNOWN(478)");
        for (int p = 1; p <= 15; ++p) EXPECT_EQ(r.prop(p), p == 12) << n << " prop " << p;
    }
    const commandrecord& r104 = message::messageinfo(104);
    EXPECT_STREQ(r104.name.c_str(), "UNKNOWN(104)");
    EXPECT_EQ(r104.priority, 0u);
    EXPECT_STREQ(message::commandname(299).c_str(), "GETKMOINFO");
    EXPECT_STREQ(message::commandname(0).c_str(), "NO_MESSAGE");
    EXPECT_STREQ(message::commandname(477).c_str(), "REQUESTSTRIPEALLOCATIONINFO");
    EXPECT_STREQ(message::commandname(601).c_str(), "UNKNOWN(478)");
    for (int32_t n : {72, 230, 273}) EXPECT_EQ(message::messageinfo(n).priority, 31u) << n;
    EXPECT_EQ(message::messageinfo(44).priority, 26u);
    EXPECT_EQ(message::messageinfo(157).priority, 0u);
    EXPECT_TRUE(message::messageinfo(2).update() && message::messageinfo(2).controller());
    EXPECT_TRUE(message::messageinfo(8).manage() && !message::messageinfo(8).controller());
    // Property 12 is set everywhere but on its exception list, unnamed slots included.
    EXPECT_FALSE(message::messageinfo(4).prop(12));
    EXPECT_TRUE(message::messageinfo(5).prop(12));
    EXPECT_TRUE(message::messageinfo(105).prop(12));
    // A second build changes nothing.
    const commandrecord* before = &message::messageinfo(2);
    staticmessageinfo_build();
    EXPECT_EQ(before, &message::messageinfo(2));
}

TEST(CommandTable, PropertySetsAreConsistent) {
    int named = 0;
    for (int32_t n = 0; n < 479; ++n) {
        const commandrecord& r = message::messageinfo(n);
        if (r.update()) {
            EXPECT_TRUE(r.controller()) << n;
        }
        if (r.controller()) {
            EXPECT_FALSE(r.manage() || r.waitforstripetosync()) << n;
        }
        named += r.name.to_std_string().rfind("UNKNOWN(", 0) == 0 ? 0 : 1;
    }
    EXPECT_EQ(named, 455);
}

// ---- error codes

TEST(ErrorCodes, NamesTextsAndExceptionNames) {
    struct {
        uint32_t code;
        const char* name;
        const char* text;
    } cases[] = {
        {0, "MSG_ERR_MISC", "MSG_ERR_MISC"},
        {1, "MSG_ERR_NONE", "ok"},
        {50, "error (50)", "error (50)"},
        {200, "error (200)", "error (200)"},
        {89, "MSG_ERR_RECVFAILED", "MSG_ERR_RECVFAILED"},
        {118, "MSG_ERR_LOCKED", "Lock is already locked"},
        {119, "error (119)", "error (119)"},
        {18, "MSG_ERR_NOT_PRESENT", "Could not locate requested information  (Missing data?  Invalid parameters?)"},
        {69, "MSG_ERR_PSWD_INVALID", "Authentication failure  (Invalid password?  User disabled?)"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(message::errorname(c.code).c_str(), c.name) << c.code;
        EXPECT_STREQ(message::errortext(c.code).c_str(), c.text) << c.code;
    }
    staticmessageinfo_build();
    EXPECT_STREQ(server_exception(5).message().c_str(), "server_exception(MSG_ERR_AUTH_FAIL)");
    EXPECT_STREQ(server_exception(50).message().c_str(), "server_exception(error (50))");

    // From a reply: its error byte; a null handle gets a fresh body, code 0.
    message reply(2);
    reply.setresponse(msgerr::invalid_parameters);
    EXPECT_EQ(server_exception(reply).code(), 3u);
    EXPECT_STREQ(server_exception(reply).message().c_str(), "server_exception(MSG_ERR_INVALID_PARAMETERS)");
    message none;
    EXPECT_EQ(server_exception(none).code(), 0u);
    EXPECT_FALSE(none.isnull());
    EXPECT_STREQ(server_exception(200).message().c_str(), "server_exception(error (200))");
}

// ---- the handle

TEST(Message, NullHandleAttachesOnlyThroughAccessors) {
    message m;
    EXPECT_TRUE(m.isnull());
    EXPECT_STREQ(m.image().c_str(), "null message");
    EXPECT_TRUE(m.clone().isnull());
    EXPECT_TRUE(m.isnull());
    EXPECT_EQ(m.requestcode(), 0);
    EXPECT_FALSE(m.isnull());
    EXPECT_EQ(m.body()->refcount(), 1);
    EXPECT_EQ(m.body()->ext.originnode, 0xFFFFFFFFu);
    EXPECT_EQ(m.info().connection, -1);
}

TEST(Message, CopiesShareAndCloneSeparates) {
    message a(299);
    message b = a;
    EXPECT_EQ(a.body(), b.body());
    EXPECT_EQ(a.body()->refcount(), 2);
    b = b;
    EXPECT_EQ(a.body()->refcount(), 2);
    b.seterror(7);
    EXPECT_EQ(a.error(), 7);
    a.data().newmem_copy("abcd", 4);
    message c = a.clone(false);
    message d = a.clone();
    EXPECT_EQ(c.datasize(), 0u);
    EXPECT_EQ(a.datasize(), 4u);
    EXPECT_EQ(d.datasize(), 4u);
    c.seterror(9);
    EXPECT_EQ(a.error(), 7);
    b.release();
    EXPECT_EQ(a.body()->refcount(), 1);
    message e(std::move(a));
    EXPECT_TRUE(a.isnull());
    EXPECT_EQ(e.requestcode(), 299);
}

TEST(Message, ConstructionAsserts) {
    log_capture log;
    message big(65536);
    EXPECT_EQ(log.count("int(command) < 0x10000"), 1);
    message top(65535);
    EXPECT_EQ(log.count("int(command) < 0x10000"), 1);
    EXPECT_STREQ(top.commandname().c_str(), "UNKNOWN(478)");
    message t(1);
    t.setthread(4095);
    EXPECT_EQ(t.flags() >> 20, 0xFFFu);
    EXPECT_EQ(t.flagsimage().to_std_string(), ":N:4095");
    t.setthread(4096);
    EXPECT_EQ(log.count("thread_ <= ((1<<(12))-1)"), 1);
}

TEST(Message, FlagsPriorityAndImage) {
    message m(299);
    EXPECT_EQ(m.priority(), 1);
    EXPECT_STREQ(m.flagsimage().c_str(), ":N:0");
    m.setpriority(0);
    EXPECT_STREQ(m.flagsimage().c_str(), ":L:0");
    m.setpriority(2);
    EXPECT_STREQ(m.flagsimage().c_str(), ":H:0");
    EXPECT_EQ(message::low(3).priority(), 0);
    EXPECT_EQ(message::high().requestcode(), 0);
    EXPECT_EQ(message::high().priority(), 2);

    message r(299);
    r.prefix().serial = 7;
    r.prefix().seq = 3;
    EXPECT_STREQ(r.image().c_str(), "GETKMOINFO=299 serial=7 seq=3 flags=:N:0 kind=0");
    r.setresponse(1);
    EXPECT_STREQ(r.image().c_str(), "GETKMOINFO=299 serial=7 seq=3 flags=R:N:0 kind=0 rsp=MSG_ERR_NONE");
    r.setrequestcode(72);
    EXPECT_TRUE(r.isrequest());

    message x(72);
    x.setpriority(1);
    x.setthread(5);
    msgextension& e = x.extension();
    e.originthread = 12;
    e.stripeid = tstripeid(0, 1, 0x1A).value();
    e.originnode = 0x00010002;
    e.originaddr = 0x0A010203;
    e.originport = 28002;
    x.setresponse(89);
    x.prefix().seq = 5;
    EXPECT_STREQ(x.flagsimage().c_str(), "RX:N:12");
    EXPECT_STREQ(x.image().c_str(),
                 "HEARTBEAT=72 FROM stripeid=0.1-1A targetstripeid=(none) origin=[1.2,10.1.2.3:28002] seq=5 "
                 "flags=RX:N:12 kind=0 pri=31 rsp=MSG_ERR_RECVFAILED");
    EXPECT_TRUE(x.hastargetstripe());
    EXPECT_FALSE(x.setwflag(true));
    EXPECT_TRUE(x.setwflag(false));
}

TEST(Message, IsOkAndLocalFailures) {
    struct {
        int32_t command;
        uint8_t error;
        bool e;
        bool ok;
    } cases[] = {
        {1, 0, false, true},    {2, 2, false, true},   {2, 1, false, true},    {368, 22, false, true},
        {5, 1, false, true},    {5, 0, false, false},  {3, 2, false, false},   {5, 1, true, false},
        {1, 0, true, false},    {2, 2, true, false},   {368, 22, true, false},
    };
    for (const auto& c : cases) {
        message m(c.command);
        m.setresponse(c.error);
        if (c.e) m.setflags(msgflag::E);
        EXPECT_EQ(m.isok(), c.ok) << c.command << "/" << int(c.error) << " E=" << c.e;
    }
    EXPECT_FALSE(message::isclientonly(346));
    EXPECT_TRUE(message::isclientonly(280));
    EXPECT_TRUE(message::isclientonly(416));
    log_capture log;
    message n(2);
    n.setflags(msgflag::N);
    EXPECT_TRUE(n.isupdatemessage());
    EXPECT_TRUE(n.iscontrollermessage());
    EXPECT_EQ(log.count("with NOREDIRECT"), 1);
    EXPECT_FALSE(message(8).iscontrollermessage());
}

// ---- wire image

TEST(MessageWire, GoldenImagesWriteAndReadBack) {
    expect_script_output(__FILE__, "golden/message.py", "golden/message.txt");
    uint8_t buf[message::max_framing];

    message q(299);
    q.prefix().serial = 7;
    q.prefix().seq = 3;
    ASSERT_EQ(q.write_wire(buf), 56u);
    EXPECT_EQ(hex_of(buf, 56), golden.at("fresh_request"));

    message r(2);
    r.prefix().checkword = 0xDEADBEEF;
    r.prefix().serial = 42;
    r.prefix().seq = 1234567;
    r.header().word0 = 0x01020304;
    r.setresponse(1);
    r.setkind(4);
    r.setpriority(1);
    r.setthread(5);
    for (int i = 0; i < 20; ++i) r.args()[i] = static_cast<uint8_t>(i + 1);
    r.header().setarg32(20, 0x11223344);
    r.header().setarg32(24, 0xFFFFFFFF);
    msgextension& e = r.extension();
    e.stripeid = 0x0000000100000002ull;
    e.targetstripeid = 0x0001000200000003ull;
    e.originnode = 0x00010002;
    e.originaddr = 0x0A010203;
    e.originport = 28002;
    e.originthread = 12;
    std::memcpy(e.reserved, "RSVDRSVD", 8);
    ASSERT_EQ(r.write_wire(buf), 94u);
    EXPECT_EQ(hex_of(buf, 94), golden.at("reply_extension"));

    size_t used = 0;
    message back = message::read_wire(buf, 94, used);
    ASSERT_FALSE(back.isnull());
    EXPECT_EQ(used, 94u);
    uint8_t again[message::max_framing];
    back.write_wire(again);
    EXPECT_EQ(hex_of(again, 94), golden.at("reply_extension"));
    EXPECT_EQ(back.prefix().seq, 1234567.0);
    EXPECT_EQ(back.stripeinfo().originport, 28002);
}

TEST(MessageWire, ShortImagesGiveTheNullMessage) {
    uint8_t buf[message::max_framing] = {};
    message r(2);
    r.extension();
    r.write_wire(buf);
    size_t used = 7;
    EXPECT_TRUE(message::read_wire(buf, 93, used).isnull());  // X set, extension cut short
    EXPECT_EQ(used, 0u);
    EXPECT_TRUE(message::read_wire(buf, 55, used).isnull());
    EXPECT_TRUE(message::read_wire(nullptr, 94, used).isnull());
    message q(3);
    q.write_wire(buf);
    EXPECT_FALSE(message::read_wire(buf, 56, used).isnull());
    EXPECT_EQ(used, 56u);
}

// ---- maximum message data size

class MaxSize : public ::testing::Test {
protected:
    void SetUp() override {
        max_ = message::maxmessagedatasize();
        fluxmax_ = message::fluxmaxmessagedatasize();
        fluxend_ = message::fluxendtime();
        message::restoremaxmessagedatasize(message::default_max_data_size, 0, 0);
        uclock::use_stepped();
    }
    void TearDown() override {
        uclock::reset();
        message::restoremaxmessagedatasize(max_, fluxmax_, fluxend_);
    }
    uint32_t max_ = 0, fluxmax_ = 0;
    int64_t fluxend_ = 0;
};

TEST_F(MaxSize, DefaultLimits) {
    EXPECT_TRUE(message::checkmaxmessagedatasize(65412));
    EXPECT_FALSE(message::checkmaxmessagedatasize(65413));
    EXPECT_EQ(message::maxmessagesize(), 65506u);
    EXPECT_TRUE(message::checkmaxmessagesize(94));
    EXPECT_TRUE(message::checkmaxmessagesize(95));
    EXPECT_TRUE(message::checkmaxmessagesize(65506));
    EXPECT_FALSE(message::checkmaxmessagesize(65507));
    // "limit + 94" never wraps.
    message::setmaxmessagedatasize(0xFFFFFFFFu);
    EXPECT_EQ(message::maxmessagesize(), 0xFFFFFFFFull + 94);
    EXPECT_TRUE(message::checkmaxmessagesize(0xFFFFFFFFu));
}

TEST_F(MaxSize, FluxWindowOpensAndClosesOnTheProcessClock) {
    EXPECT_TRUE(message::changingmaxmessagedatasize(100000));
    EXPECT_EQ(message::fluxmaxmessagedatasize(), 100000u);
    EXPECT_FALSE(message::changingmaxmessagedatasize(200000));
    EXPECT_EQ(message::fluxmaxmessagedatasize(), 100000u);
    EXPECT_TRUE(message::checkmaxmessagedatasize(90000));
    EXPECT_FALSE(message::checkmaxmessagedatasize(100001));
    EXPECT_GT(message::fluxendtime(), 0);
    uclock::step(299 * uclock::ns_per_sec);
    EXPECT_TRUE(message::checkmaxmessagedatasize(100000));
    uclock::step(uclock::ns_per_sec);
    EXPECT_TRUE(message::checkmaxmessagedatasize(65412));  // never looks at the window
    EXPECT_GT(message::fluxendtime(), 0);
    EXPECT_FALSE(message::checkmaxmessagedatasize(90000));
    EXPECT_EQ(message::fluxendtime(), 0);
    EXPECT_EQ(message::fluxmaxmessagedatasize(), 0u);
}

TEST_F(MaxSize, SmallerSizeWindowAndTimesPast2038) {
    uclock::set_wall(int64_t(4102444800) * uclock::ns_per_sec);  // 2100-01-01
    EXPECT_TRUE(message::changingmaxmessagedatasize(1000));
    EXPECT_EQ(message::fluxmaxmessagedatasize(), 65412u);
    EXPECT_EQ(message::fluxendtime(), int64_t(4102444800) + 300);
    EXPECT_FALSE(message::checkmaxmessagedatasize(65413));
    message::setmaxmessagedatasize(1000);
    EXPECT_TRUE(message::checkmaxmessagedatasize(2000));
    // An ended but unclosed window does not stop a new one.
    uclock::step(301 * uclock::ns_per_sec);
    EXPECT_TRUE(message::changingmaxmessagedatasize(5000));
}

// ---- message queue over messages

TEST_F(MaxSize, QueueRefusesOversizedDataAndHandsOutLocalFailures) {
    msgqueue q(1, 1, 1);
    message big(5);
    big.data().newmem(70000);
    log_capture log;
    try {
        q.enqueue(big);
        ADD_FAILURE() << "accepted";
    } catch (const server_exception& e) {
        EXPECT_EQ(e.code(), 19u);
    }
    message exempt(346);
    exempt.data() = big.data();
    q.enqueue(exempt);
    message low = message::low(7), high = message::high(8);
    q.enqueue(low);
    q.enqueue(high);
    message out;
    bool term = false;
    EXPECT_EQ(q.timed_dequeue(out, term, 1).requestcode(), 8);
    EXPECT_EQ(q.timed_dequeue(out, term, 1).requestcode(), 346);
    EXPECT_EQ(q.timed_dequeue(out, term, 1).requestcode(), 7);
    uclock::use_autostep();
    q.timed_dequeue(out, term, 10);
    EXPECT_FALSE(term);
    EXPECT_EQ(out.kind(), 3);
    EXPECT_FALSE(out.isok());
    EXPECT_NE(out.flags() & msgflag::E, 0u);
}

}  // namespace
