// Session tickets: the validity rules on 64-bit times from the process clock.
#include <gtest/gtest.h>

#include "platform/uclock.h"
#include "server/sessionticket.h"
#include "testing/log_capture.h"
#include "util/sha1.h"

namespace {

class ticket : public ::testing::Test {
protected:
    void SetUp() override {
        uclock::use_stepped();
        uclock::set_wall(int64_t{4102444800} * uclock::ns_per_sec);  // 2100-01-01, past 32 bits
        now = sessionticket::now();
    }
    void TearDown() override { uclock::reset(); }
    sessionticket make(const char* path = "/dom/acct_1/x-y.z", int64_t start_off = -60, int64_t end_off = 3600,
                       bool overtime = false, uint64_t sid = 7, const char* perms = "read,backup") const {
        return sessionticket(sid, cidset("client1"), 1234, overtime, path, perms, now + start_off, now + end_off);
    }
    tkmoid server{1234, tmacaddr::zero()};
    int64_t now = 0;
};

TEST_F(ticket, the_rules_in_order) {
    ustring reason;
    EXPECT_TRUE(make().isvalid(server, reason));
    struct {
        sessionticket t;
        const char* reason;
    } cases[] = {
        {make("/a", -60, 3600, false, 0), "bad sessionid"},
        {sessionticket(7, cidset(""), 1234, false, "/a", "read", now - 1, now + 1), "bad clientid"},
        {make("/a:b"), "bad path"},
        {make("/a\\b"), "bad path"},
        {make(""), "bad path"},
        {make("/a", -60, 3600, false, 7, ""), "bad permissions"},
        {make("/a", 10), "bad start time"},
        {make("/a", -7200, -3600, true), "bad end time"},
    };
    for (auto& c : cases) {
        EXPECT_FALSE(c.t.isvalid(server, reason)) << c.reason;
        EXPECT_STREQ(reason.c_str(), c.reason);
    }
    EXPECT_TRUE(make("/a", -60, 0).isvalid(server, reason));  // the end second still passes
    tkmoid other{99, tmacaddr::zero()};
    EXPECT_FALSE(make().isvalid(other, reason));
    EXPECT_STREQ(reason.c_str(), ustring::format("bad kmoid 1234 != %s", other.image().c_str()).c_str());
}

TEST_F(ticket, overtime_keeps_a_ticket_current_after_its_window) {
    EXPECT_TRUE(make().iscurrent());
    EXPECT_FALSE(make("/a", -7200, -3600).iscurrent());
    EXPECT_TRUE(make("/a", -7200, -3600, true).iscurrent());
    sessionticket t = make();
    uclock::step(int64_t{7200} * uclock::ns_per_sec);  // the process clock moves on past the window
    EXPECT_FALSE(t.iscurrent());
}

TEST_F(ticket, a_ticket_from_text_is_empty_and_its_text_stays_out_of_the_log) {
    log_capture log;
    sessionticket t(ustring("<session-ticket id=\"5\" secret=\"TOPSECRET\"/>"));
    EXPECT_EQ(t.sessionid(), 0u);
    EXPECT_EQ(log.count("sessionticket::sessionticket Badly formed xml"), 1);
    EXPECT_EQ(log.count("TOPSECRET"), 0);
    ustring reason;
    EXPECT_FALSE(t.isvalid(server, reason));
    EXPECT_STREQ(reason.c_str(), "bad sessionid");
    EXPECT_TRUE(t.image().empty());
}

TEST(ticket_helpers, istrue_and_the_name_hash) {
    for (const char* yes : {"YES", "True", "1"}) EXPECT_TRUE(sessionticket::istrue(yes)) << yes;
    for (const char* no : {"on", "", "0"}) EXPECT_FALSE(sessionticket::istrue(no)) << no;
    hashcode h;
    lowhash::hash_buffer(h, "x", 1);
    std::string buf = std::string("name") + std::string(reinterpret_cast<const char*>(h.data()), 20);
    hashcode expect;
    lowhash::hash_buffer(expect, buf.data(), buf.size());
    EXPECT_EQ(hash_name_and_hashcode("name", h), expect);
}

}  // namespace
