#include "server/enginehelpers.h"

#include <gtest/gtest.h>

#include "paths/location.h"
#include "platform/uclock.h"
#include "util/sha1.h"

namespace {

TEST(UnknownOffset, NewLocationsStartWithTheValueInForce) {
    EXPECT_EQ(location().aux_value, -1);
    int64_t& stored = set_unknown_offset(0);
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(location().aux_value, 0);
    set_unknown_offset(-1);
    EXPECT_EQ(stored, -1);
    EXPECT_EQ(location().aux_value, -1);
}

TEST(Recency, ThirtyDaysBeforeTheReference) {
    uclock::use_stepped();
    const int32_t R = 1700000000;
    uclock::set_wall(int64_t(R) * uclock::ns_per_sec);
    reset_recent_reference();
    EXPECT_TRUE(is_recent(0));
    EXPECT_FALSE(is_recent(R - 2592000));
    EXPECT_TRUE(is_recent(R - 2591999));
    EXPECT_TRUE(is_recent(R + 100));
    // The reference stays what the first test took.
    uclock::set_wall(int64_t(R + 5000000) * uclock::ns_per_sec);
    EXPECT_TRUE(is_recent(R - 2591999));
    uclock::reset();
    reset_recent_reference();
}

TEST(HashcodeSet, KeepsPendingCodesOnce) {
    hashcode_set s;
    hashcode empty;
    lowhash::hash_buffer(empty, "", 0);
    s.add(empty);
    s.add(hashcode::null);
    s.add(hashcode::allones);
    std::vector<hashcode> out{hashcode::allones};
    EXPECT_FALSE(s.take_all(out));
    EXPECT_TRUE(out.empty());

    hashcode a, b;
    lowhash::hash_buffer(a, "a", 1);
    lowhash::hash_buffer(b, "b", 1);
    s.add(a);
    s.add(a);
    s.add(b);
    s.remove(b);
    hashcode never;
    lowhash::hash_buffer(never, "never", 5);
    s.remove(never);
    ASSERT_TRUE(s.take_all(out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], a);
    EXPECT_FALSE(s.take_all(out));
}

TEST(BidElement, HandlesCountTheirElement) {
    bid_element* e = new bid_element("b1", "p", "10", "");
    {
        bid_elementp h(e);
        bid_elementp h2 = h;
        EXPECT_EQ(e->refcount(), 2);
        EXPECT_STREQ(h2->bid.c_str(), "b1");
        EXPECT_TRUE(h2->networkbytes.empty());
        EXPECT_EQ(h2->xml.get(), nullptr);
    }
}

}  // namespace
