#include "strings/prell_shared_ptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct tracked {
    static inline int alive = 0;
    static inline int deleted = 0;
    explicit tracked(int v = 0) : value(v) { ++alive; }
    tracked(const tracked& o) : value(o.value) { ++alive; }
    virtual ~tracked() {
        --alive;
        ++deleted;
    }
    int value;
};

struct base2 {
    virtual ~base2() = default;
    int b = 7;
};
// base2 lies at an offset inside derived.
struct derived : tracked, base2 {
    derived() : tracked(3) {}
};

struct thrower {
    thrower() { throw std::runtime_error("no"); }
};

struct counting_deleter {
    int* calls;
    bool* got_null;
    void operator()(tracked*& p) const {
        ++*calls;
        *got_null = p == nullptr;
        delete p;
        p = nullptr;
    }
};

class SharedPtr : public ::testing::Test {
protected:
    void SetUp() override { tracked::alive = tracked::deleted = 0; }
};

TEST_F(SharedPtr, NullPointerHasNoBlockAndCopiesChangeNothing) {
    prell::shared_ptr<tracked> p(static_cast<tracked*>(nullptr));
    EXPECT_EQ(p.control_block(), nullptr);
    prell::shared_ptr<tracked> q = p;
    q.reset();
    p.reset();
    EXPECT_EQ(p.get(), nullptr);
    EXPECT_EQ(tracked::deleted, 0);
}

TEST_F(SharedPtr, LastHolderDestroysOnceAndSharedAssignmentsKeepTheCount) {
    prell::shared_ptr<tracked> a(new tracked(1));
    prell::shared_ptr<tracked> b = a;
    EXPECT_EQ(a.use_count(), 2);
    a = a;  // self-assignment
    b = a;  // same block
    EXPECT_EQ(a.use_count(), 2);
    a.reset();
    EXPECT_EQ(tracked::alive, 1);
    EXPECT_EQ(b->value, 1);
    b.reset();
    EXPECT_EQ(tracked::alive, 0);
    EXPECT_EQ(tracked::deleted, 1);
}

TEST_F(SharedPtr, AssignmentDropsTheOldObject) {
    prell::shared_ptr<tracked> a(new tracked(1));
    prell::shared_ptr<tracked> b(new tracked(2));
    a = b;
    EXPECT_EQ(tracked::deleted, 1);
    EXPECT_EQ(a->value, 2);
    EXPECT_EQ(b.use_count(), 2);
}

TEST_F(SharedPtr, CustomDeleterRunsOnceEvenForNull) {
    int calls = 0;
    bool got_null = false;
    {
        prell::shared_ptr<tracked> p(nullptr, counting_deleter{&calls, &got_null});
        ASSERT_NE(p.control_block(), nullptr);
        EXPECT_NE(p.get_deleter(), nullptr);
        prell::shared_ptr<tracked> q = p;
    }
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(got_null);
    {
        prell::shared_ptr<tracked> p(new tracked, counting_deleter{&calls, &got_null});
        auto* d = static_cast<counting_deleter*>(p.get_deleter());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->calls, &calls);
    }
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(got_null);
    EXPECT_EQ(tracked::alive, 0);
    EXPECT_EQ(tracked::deleted, 1);  // by the deleter, not again by the block
}

TEST_F(SharedPtr, ArrayDeleterAndDeleterQueries) {
    prell::shared_ptr<unsigned char> bytes(new unsigned char[16], prell::array_deleter<unsigned char>());
    bytes.get()[15] = 1;
    EXPECT_NE(bytes.get_deleter(), nullptr);
    EXPECT_EQ(prell::shared_ptr<tracked>(new tracked).get_deleter(), nullptr);
    EXPECT_EQ(prell::make_shared<tracked>(4).get_deleter(), nullptr);
}

TEST_F(SharedPtr, MakeSharedHoldsTheObjectInsideTheBlock) {
    auto p = prell::make_shared<tracked>(5);
    auto* block = p.control_block();
    const char* lo = reinterpret_cast<const char*>(block);
    const char* obj = reinterpret_cast<const char*>(p.get());
    EXPECT_TRUE(obj > lo && obj < lo + sizeof(prell::shared_ptr<tracked>::combined_control));
    auto copy = prell::make_shared<tracked>(*p);  // copy construction
    EXPECT_EQ(copy->value, 5);
    p.release();
    EXPECT_EQ(p.get(), nullptr);
    EXPECT_EQ(tracked::alive, 1);
    EXPECT_THROW(prell::make_shared<thrower>(), std::runtime_error);
}

TEST_F(SharedPtr, ConversionToASecondBaseAdjustsThePointer) {
    prell::shared_ptr<derived> d(new derived);
    prell::shared_ptr<base2> b = d;
    EXPECT_EQ(b.get(), static_cast<base2*>(d.get()));
    EXPECT_EQ(b->b, 7);
    prell::shared_ptr<tracked> t;
    t = d;
    EXPECT_EQ(d.use_count(), 3);
    d.reset();
    t.reset();
    EXPECT_EQ(tracked::alive, 1);
    b.reset();  // deleted through the block's own T* (derived), exactly once
    EXPECT_EQ(tracked::alive, 0);
    prell::shared_ptr<derived> empty;
    prell::shared_ptr<base2> eb = empty;
    EXPECT_EQ(eb.get(), nullptr);
}

TEST_F(SharedPtr, CopiesOnManyThreadsDestroyOnce) {
    prell::shared_ptr<tracked> p(new tracked);
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([q = p] {
            for (int i = 0; i < 10000; ++i) {
                prell::shared_ptr<tracked> c = q;
                c.reset();
            }
        });
    p.reset();
    for (auto& t : ts) t.join();
    EXPECT_EQ(tracked::deleted, 1);
}

}  // namespace
