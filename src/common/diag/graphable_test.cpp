#include "diag/graphable.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "diag/debug.h"
#include "strings/ustring.h"

namespace {

// Counts destructions so a test can see that an object died exactly once.
struct probe : countptr {
    explicit probe(int* deaths) : deaths_(deaths) {}
    ~probe() override { ++*deaths_; }
    int* deaths_;
};
using probep = refcounter<probe>;

// Collects error lines of a private debug context.
class Counting : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = new debug("test", false, false, true);
        ctx_->set_line_callback(
            [](void* user, unsigned, const char* text, size_t len) {
                static_cast<std::vector<std::string>*>(user)->emplace_back(text, len);
            },
            &lines_);
        prev_ = debug::set_current(ctx_);
    }
    void TearDown() override {
        debug::set_current(prev_);
        delete ctx_;
    }
    debug* ctx_ = nullptr;
    debug* prev_ = nullptr;
    std::vector<std::string> lines_;
    int deaths_ = 0;
};

TEST_F(Counting, NullHandleIsEmpty) {
    probep a(nullptr);
    probep b(a);
    EXPECT_FALSE(a);
    EXPECT_TRUE(!b);
    EXPECT_TRUE(a == b);
}

TEST_F(Counting, LastHandleDeletesExactlyOnce) {
    probe* p = new probe(&deaths_);
    EXPECT_EQ(p->refcount(), 0);
    {
        probep a(p);
        EXPECT_EQ(p->refcount(), 1);
        {
            probep b(a);
            EXPECT_EQ(p->refcount(), 2);
            a.release();
            EXPECT_FALSE(a);
            EXPECT_EQ(deaths_, 0);
        }
        EXPECT_EQ(deaths_, 1);
    }
    EXPECT_EQ(deaths_, 1);
}

TEST_F(Counting, AssignmentKeepsCountsRight) {
    probep a(new probe(&deaths_));
    probep b(a);
    a = b;  // same object
    a = a;  // itself
    EXPECT_EQ(a->refcount(), 2);
    probep c(new probe(&deaths_));
    b = c;  // b leaves the first object for the second
    EXPECT_EQ(a->refcount(), 1);
    EXPECT_EQ(c->refcount(), 2);
    a.assign_ptr(c.get());  // the first object loses its last handle
    EXPECT_EQ(deaths_, 1);
    a.assign_ptr(a.get());
    EXPECT_EQ(c->refcount(), 3);
}

// An object reachable only through the one that a handle drops must survive the reassignment.
TEST_F(Counting, AssigningAnObjectOwnedByTheOldOneIsSafe) {
    struct owner : countptr {
        probep inner;
    };
    refcounter<countptr> h(new owner);
    probe* inner = new probe(&deaths_);
    static_cast<owner*>(h.get())->inner = inner;
    h.assign_ptr(inner);  // drops the owner, whose destruction drops its reference to inner
    EXPECT_EQ(deaths_, 0);
    EXPECT_EQ(inner->refcount(), 1);
}

// The count lives in a base that does not start the object: handles still count and delete right.
TEST_F(Counting, CountInANonLeadingBase) {
    struct lead {
        virtual ~lead() = default;
        int64_t pad[3] = {};
    };
    struct multi : lead, probe {
        explicit multi(int* d) : probe(d) {}
    };
    multi* m = new multi(&deaths_);
    ASSERT_NE(static_cast<void*>(m), static_cast<void*>(static_cast<countptr*>(m)));
    {
        refcounter<multi> a(m);
        refcounter<probe> b(a);  // derived-to-base handle
        EXPECT_EQ(a.get(), m);
        EXPECT_EQ(m->refcount(), 2);
    }
    EXPECT_EQ(deaths_, 1);
}

TEST_F(Counting, TooManyDelrefsIsReportedAndKeepsTheObject) {
    probe p(&deaths_);
    EXPECT_EQ(p.delref(), -1);
    EXPECT_EQ(deaths_, 0);
    ASSERT_EQ(lines_.size(), 1u);
    char expect[64];
    snprintf(expect, sizeof expect, "too many delrefs count=-1 this=%p", static_cast<void*>(&p));
    EXPECT_NE(lines_[0].find(expect), std::string::npos) << lines_[0];
    p.addref();  // balance, so the stack object is left at 0
}

TEST_F(Counting, HandlesAcrossThreads) {
    probep shared(new probe(&deaths_));
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([shared] {
            for (int i = 0; i < 10000; ++i) {
                probep copy(shared);
                probep other;
                other = copy;
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(shared->refcount(), 1);
    shared.release();
    EXPECT_EQ(deaths_, 1);
}

TEST_F(Counting, BaseComponentKeyIsAnInternalErrorAndZero) {
    container c;
    EXPECT_EQ(c.key(), 0);
    EXPECT_FALSE(c.is_active());
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_NE(lines_[0].find("false"), std::string::npos) << lines_[0];
    EXPECT_EQ(c.qnext, nullptr);
    EXPECT_EQ(c.qprev, nullptr);
}

TEST(LockedInt, OperationsReturnNewOrOldValue) {
    lockedint v(5);
    EXPECT_EQ(v.increment(), 6);
    EXPECT_EQ(v.postincrement(), 6);
    EXPECT_EQ(v.decrement(), 6);
    EXPECT_EQ(v.postdecrement(), 6);
    EXPECT_EQ(v.exchange(42), 5);
    EXPECT_EQ(v.value(), 42);
}

}  // namespace

namespace {

// A node with one optional reference, for graph dumps.
struct gnode : countptr {
    explicit gnode(const char* name) : name_(name) {}
    void nodename(ustring& out) const override { out = name_; }
    void label(ustring& out) const override { out = ustring("L") + name_; }
    void edges(graphcontext& ctx) override {
        if (next) writeedge(ctx, next, "red", "next");
    }
    const char* name_;
    gnode* next = nullptr;
};

std::string dump(graphable& g) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    g.dumpgraph(f, "root");
    fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

TEST(Graph, CycleIsWrittenOnceInPostOrder) {
    gnode a("A"), b("B");
    a.next = &b;
    b.next = &a;
    EXPECT_EQ(dump(a),
              "digraph G {\n"
              "\troot -> A;\n"
              "\tB -> A [label=\"next\", color=red];\n"
              "\tB [label=\"LB\",style=filled,color=white];\n"
              "\tA -> B [label=\"next\", color=red];\n"
              "\tA [label=\"LA\",style=filled,color=white];\n"
              "}\n");
}

TEST(Graph, BaseNodesAreNamedByAddress) {
    countptr x, y;
    ustring nx, ny, lab, col;
    x.nodename(nx);
    y.nodename(ny);
    x.label(lab);
    x.color(col);
    EXPECT_NE(nx, ny);
    EXPECT_EQ(nx, ustring::format("G%p", static_cast<void*>(&x)));
    EXPECT_EQ(lab, ustring("???"));
    EXPECT_EQ(col, ustring("white"));
}

}  // namespace
