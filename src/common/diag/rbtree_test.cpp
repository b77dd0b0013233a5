#include "diag/rbtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "platform/uclock.h"
#include "testing/inttree.h"
#include "testing/log_capture.h"

namespace {

// Records the nodes it releases (until the base destructor takes over).
class inttree_rec : public inttree {
public:
    void free_node(rbnode* n) override {
        released.push_back(n);
        inttree::free_node(n);
    }

    std::vector<int64_t> keys() {
        std::vector<int64_t> out;
        for (rbnode* n = first(); n != nullptr; n = next(n)) out.push_back(static_cast<intnode*>(n)->key);
        return out;
    }
    // Black height of a subtree; checks the red rule and parent links on the way.
    int check(rbnode* n, rbnode* parent) {
        if (is_nil(n)) return 1;
        EXPECT_EQ(n->parent, parent);
        if (n->color == red) {
            EXPECT_EQ(n->left->color, black);
            EXPECT_EQ(n->right->color, black);
        }
        int l = check(n->left, n), r = check(n->right, n);
        EXPECT_EQ(l, r);
        return l + (n->color == black ? 1 : 0);
    }
    rbnode* root_node() {
        struct grab : visitor {
            rbnode* root = nullptr;
            bool visit(rbnode* n, int, int depth) override {
                if (depth == 0) root = n;
                return true;
            }
        } g;
        walk(g, walk_pre);
        return g.root;
    }
    void check_all() {
        rbnode* r = root_node();
        if (r != nullptr) {
            EXPECT_EQ(r->color, black);
            check(r, r->parent);
        }
    }

    std::vector<rbnode*> released;
};

TEST(RedBlackTree, InsertFindRemoveKeepTheInvariantsAgainstAReferenceSet) {
    inttree_rec t;
    std::set<int64_t> ref;
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
        int64_t k = rng() % 1000;
        if (rng() % 3 == 0) {
            EXPECT_EQ(t.drop(k), ref.erase(k) == 1);
        } else {
            intnode* n = t.add(k);
            bool fresh = ref.insert(k).second;
            EXPECT_EQ(t.insert(n), fresh);
            if (!fresh) t.free_node(n);  // refused nodes stay the caller's
        }
    }
    t.check_all();
    EXPECT_EQ(t.keys(), std::vector<int64_t>(ref.begin(), ref.end()));
    EXPECT_EQ(t.size(), ref.size());
    EXPECT_EQ(t.pool().count(), int32_t(ref.size()) + 1);  // the nodes and nil
}

TEST(RedBlackTree, InsertOrReplaceKeepsTheOldNodeWithTheNewValue) {
    inttree_rec t;
    intnode* old = t.add(5, 1);
    EXPECT_TRUE(t.insert(old));
    intnode* dup = t.add(5, 2);
    EXPECT_FALSE(t.insert(dup));
    EXPECT_EQ(t.get(5)->value, 1);  // unchanged
    EXPECT_TRUE(t.insert_or_replace(dup));
    EXPECT_EQ(t.get(5), old);
    EXPECT_EQ(old->value, 2);
    ASSERT_EQ(t.released.size(), 1u);
    EXPECT_EQ(t.released[0], dup);
    EXPECT_FALSE(t.insert_or_replace(t.add(6, 3)));
    EXPECT_EQ(t.size(), 2u);
}

TEST(RedBlackTree, RemovingANodeWithTwoChildrenReleasesItsSuccessor) {
    inttree_rec t;
    for (int k : {20, 10, 30, 25, 35}) t.insert(t.add(k, k * 10));
    intnode* found = t.get(20);
    intnode* successor = t.get(25);
    ASSERT_TRUE(found->left != nullptr && !t.is_nil(found->left) && !t.is_nil(found->right));
    EXPECT_TRUE(t.drop(20));
    ASSERT_EQ(t.released.size(), 1u);
    EXPECT_EQ(t.released[0], successor);
    EXPECT_EQ(t.get(25), found);  // the found node now holds the successor's record
    EXPECT_EQ(found->value, 250);
    EXPECT_FALSE(t.drop(20));
    t.check_all();
}

TEST(RedBlackTree, EndsAndNeighbours) {
    inttree_rec t;
    EXPECT_EQ(t.first(), nullptr);
    EXPECT_EQ(t.last(), nullptr);
    for (int k : {2, 1, 3}) t.insert(t.add(k));
    EXPECT_EQ(t.next(t.last()), nullptr);
    EXPECT_EQ(t.previous(t.first()), nullptr);
    EXPECT_EQ(t.previous(t.get(3)), t.get(2));
    EXPECT_TRUE(redblacktree::less(t.get(1), t.get(2)));
    EXPECT_TRUE(redblacktree::notequal(t.get(1), t.get(2)));
}

TEST(RedBlackTree, WalkFlagsAndSkips) {
    inttree_rec t;
    for (int k : {4, 2, 6, 1, 3, 5, 7}) t.insert(t.add(k));
    struct rec : redblacktree::visitor {
        std::vector<std::pair<int, int>> seen;
        int skip_pre = -1, skip_in = -1, began = 0;
        void begin(int flags) override { began = flags; }
        bool visit(rbnode* n, int flag, int) override {
            int k = int(static_cast<intnode*>(n)->key);
            seen.emplace_back(k, flag);
            return (flag == 1 && k == skip_pre) || (flag == 2 && k == skip_in);
        }
        int end() override { return int(seen.size()); }
    };
    rec in;
    EXPECT_EQ(t.walk(in, redblacktree::walk_in), 7);
    EXPECT_EQ(in.began, 2);
    std::vector<int> order;
    for (auto& p : in.seen) order.push_back(p.first);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));

    rec skip;
    skip.skip_pre = 2;  // the whole left subtree
    skip.skip_in = 4;   // the root's right side and its post visit
    t.walk(skip, redblacktree::walk_pre | redblacktree::walk_in | redblacktree::walk_post);
    EXPECT_EQ(skip.seen, (std::vector<std::pair<int, int>>{{4, 1}, {2, 1}, {4, 2}}));
}

TEST(RedBlackTree, ClearAndPrint) {
    log_capture log;
    inttree_rec t;
    for (int k : {2, 1, 3}) t.insert(t.add(k));
    t.print(nullptr);
    EXPECT_EQ(log.count("  3"), 1);
    FILE* f = std::tmpfile();
    t.print(f);
    std::rewind(f);
    char buf[64] = {};
    std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_STREQ(buf, "2\n  1\n  3\n");
    EXPECT_EQ(t.node_text(t.get(2)), ustring("left=1 right=3 parent=nil color=black"));
    EXPECT_TRUE(t.node_label(nullptr) == "nil");
    int32_t before = redblacktree::total_nodes();
    t.clear();
    EXPECT_EQ(redblacktree::total_nodes(), before - 3);
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.pool().count(), 1);
    EXPECT_TRUE(t.insert(t.add(9)));
    EXPECT_EQ(log.count("INTERNAL"), 0);
}

TEST(RedBlackTree, ThrottleSleepsOnTheClockPastTheLimit) {
    EXPECT_EQ(redblacktree::throttle_sleep_ms(15015000, 15000000), 1);
    EXPECT_EQ(redblacktree::throttle_sleep_ms(15000000, 15000000), 0);
    EXPECT_EQ(redblacktree::throttle_sleep_ms(1500, 10), 500);  // limits under 1,000 count as 1,000

    log_capture log;
    inttree_rec t;
    int32_t base = redblacktree::total_nodes();
    redblacktree::throttle_enable(1000);
    uclock::use_autostep();
    int64_t t0 = uclock::now();
    for (int k = 0; k < 1000 - base + 3; ++k) t.insert(t.add(k));
    int64_t slept = uclock::now() - t0;
    uclock::reset();
    redblacktree::throttle_reset();
    EXPECT_EQ(slept, (1 + 2) * uclock::ns_per_ms);  // totals 1001 and 1002 sleep 1 and 2 ms
    EXPECT_EQ(log.count("redblacktree totalnodes=1002 sleepms=2"), 1);
    EXPECT_EQ(log.count("sleepms=1"), 1);
}

TEST(MemPool, CountsElementsAndMarksTheirOwner) {
    log_capture log;
    mempoolowner owner;
    void* b = nullptr;
    {
        mempool p("test-mp", &owner, 32, 32);
        void* a = p.allocate();
        b = p.allocate(16);
        EXPECT_EQ(mempool::owner_of(a), &owner);
        EXPECT_EQ(p.count(), 2);
        p.release(a);
        void* big = p.allocate(64);  // reported, and still large enough
        EXPECT_EQ(log.count("chksize == 0 || chksize <= elemsize"), 1);
        static_cast<char*>(big)[63] = 1;
        p.release(big);
        p.release(nullptr);
        EXPECT_EQ(p.count(), 1);
    }  // b still out: reported
    EXPECT_EQ(log.count("+count == 0"), 1);
    safefree(b, 0);
}

}  // namespace
