#include "diag/callback_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using record = callback_record<uintptr_t, uintptr_t, uint8_t, uintptr_t, uintptr_t>;

struct seen {
    std::vector<std::vector<uintptr_t>> calls;
    record* r = nullptr;
    int reenter = 0;  // calls to make from inside
    bool fail = false;
};

void note(void* user, uintptr_t a, uintptr_t b, uint8_t c, uintptr_t d, uintptr_t e) {
    auto* s = static_cast<seen*>(user);
    s->calls.push_back({a, b, c, d, e});
    while (s->reenter > 0) {
        --s->reenter;
        EXPECT_FALSE(s->r->invoke(9, 9, 9, 9, 9));  // the callback is not registered meanwhile
    }
    if (s->fail) throw std::runtime_error("callback failed");
}

void other(void*, uintptr_t, uintptr_t, uint8_t, uintptr_t, uintptr_t) {}

TEST(CallbackRecord, InvokePassesTheValuesWithTheLowByteOfTheThird) {
    record r;
    seen s;
    s.r = &r;
    EXPECT_FALSE(r.invoke(1, 2, 3, 4, 5));  // nothing registered: nothing happens
    r.exchange(&note, &s);
    EXPECT_TRUE(r.invoke(1, 2, static_cast<uint8_t>(0x1234), 4, 5));
    ASSERT_EQ(s.calls.size(), 1u);
    EXPECT_EQ(s.calls[0], (std::vector<uintptr_t>{1, 2, 0x34, 4, 5}));
}

TEST(CallbackRecord, ACallFromInsideFindsNoCallbackAndTheCallbackStaysRegistered) {
    record r;
    seen s;
    s.r = &r;
    r.exchange(&note, &s);
    s.reenter = 2;
    EXPECT_TRUE(r.invoke(1, 1, 1, 1, 1));
    EXPECT_EQ(s.calls.size(), 1u);  // the inner calls did not re-enter
    EXPECT_TRUE(r.invoke(2, 2, 2, 2, 2));
    EXPECT_EQ(s.calls.size(), 2u);
    // A callback that throws is registered again all the same.
    s.fail = true;
    EXPECT_THROW(r.invoke(3, 3, 3, 3, 3), std::runtime_error);
    s.fail = false;
    EXPECT_TRUE(r.invoke(4, 4, 4, 4, 4));
    EXPECT_EQ(s.calls.size(), 4u);
}

TEST(CallbackRecord, ExchangeGivesTheOldCallbackAndUserData) {
    record r;
    seen s1, s2;
    void* old_user = &s2;
    EXPECT_EQ(r.exchange(&note, &s1, &old_user), nullptr);
    EXPECT_EQ(old_user, nullptr);
    EXPECT_EQ(r.exchange(&other, &s2, &old_user), &note);
    EXPECT_EQ(old_user, &s1);
    EXPECT_EQ(r.exchange(nullptr, nullptr), &other);  // no place given: fine
    EXPECT_FALSE(r.invoke(0, 0, 0, 0, 0));
}

TEST(CallbackRecord, ConcurrentInvokesAreSerialised) {
    record r;
    seen s;
    s.r = &r;
    r.exchange(&note, &s);  // note appends to one vector: unserialised calls would race
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&r, t] {
            for (int i = 0; i < 500; ++i) EXPECT_TRUE(r.invoke(t, i, 0, 0, 0));
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(s.calls.size(), 8u * 500u);
}

}  // namespace
