#include "strings/avltree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace {

struct counted : prell::Node {
    static inline int deleted = 0;
    explicit counted(uint64_t k) : Node(k) {}
    ~counted() override { ++deleted; }
};

// Height of a cell tree, checking order, balance factors and the key bounds on the way.
int check(const prell::AvlNode* c, std::vector<uint64_t>& inorder) {
    if (c == nullptr) return 0;
    int l = check(c->child[0], inorder);
    inorder.push_back(c->data->key);
    int r = check(c->child[1], inorder);
    EXPECT_EQ(c->balance, r - l);
    EXPECT_LE(std::abs(r - l), 1);
    return 1 + std::max(l, r);
}

TEST(AvlTree, EmptyTreeFindsNothing) {
    prell::avl_tree<> t;
    EXPECT_EQ(t.find(1), nullptr);
    EXPECT_FALSE(t.contains(0));
    EXPECT_EQ(t.insert_node(nullptr), nullptr);
}

TEST(AvlTree, InsertKeyTwiceGivesTheSameNode) {
    prell::avl_tree<> t;
    prell::Node* a = t.insert_key(7);
    EXPECT_EQ(t.insert_key(7), a);
    EXPECT_EQ(t.find_or_add(7), a);
    std::vector<uint64_t> keys;
    check(t.root(), keys);
    EXPECT_EQ(keys, std::vector<uint64_t>{7});
}

TEST(AvlTree, InsertNodeWithAPresentKeyLeavesTheNodeToTheCaller) {
    counted::deleted = 0;
    {
        prell::avl_tree<counted> t;
        counted* first = new counted(4);
        EXPECT_EQ(t.insert_node(first), nullptr);
        counted second(4);
        EXPECT_EQ(t.insert(&second), first);
    }
    EXPECT_EQ(counted::deleted, 2);  // the tree's node, then the caller's
}

TEST(AvlTree, AscendingKeysStayBalancedAndUnsignedOrdered) {
    prell::avl_tree<> t;
    for (uint32_t k = 1; k <= 1000; ++k) t.insert_key(k);
    t.insert_key(4294967295u);
    std::vector<uint64_t> keys;
    int height = check(t.root(), keys);
    EXPECT_LE(height, 14);
    std::vector<uint64_t> want(1000);
    std::iota(want.begin(), want.end(), 1);
    want.push_back(4294967295u);
    EXPECT_EQ(keys, want);
    EXPECT_TRUE(t.contains(4294967295u));
    EXPECT_FALSE(t.contains(1001));
}

TEST(AvlTree, CellRemovalByKeyAndByEndKeepsTheBalance) {
    prell::AvlNode* root = nullptr;
    std::vector<prell::Node> nodes;
    nodes.reserve(500);
    std::vector<uint64_t> ks(500);
    std::iota(ks.begin(), ks.end(), 0);
    std::mt19937 rng(7);
    std::shuffle(ks.begin(), ks.end(), rng);
    bool changed;
    for (uint64_t k : ks) {
        nodes.emplace_back(k);
        ASSERT_EQ(prell::AvlNode::insert(&nodes.back(), root, changed), nullptr);
    }
    // The root of three: the other two stay findable.
    std::vector<uint64_t> left(ks);
    std::shuffle(left.begin(), left.end(), rng);
    for (size_t i = 0; i < 300; ++i) {
        prell::Node* n = prell::AvlNode::remove(left[i], root, changed, 0);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->key, left[i]);
        EXPECT_EQ(prell::AvlNode::remove(left[i], root, changed, 0), nullptr);
    }
    std::vector<uint64_t> keys;
    check(root, keys);
    std::vector<uint64_t> want(left.begin() + 300, left.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(keys, want);
    EXPECT_EQ(prell::AvlNode::remove(0, root, changed, -1)->key, want.front());
    EXPECT_EQ(prell::AvlNode::remove(0, root, changed, +1)->key, want.back());
    keys.clear();
    check(root, keys);
    EXPECT_EQ(keys.size(), want.size() - 2);
    delete root;  // cells only; the nodes are the vector's
}

TEST(AvlTree, RemovingTheRootOfThree) {
    prell::AvlNode* root = nullptr;
    prell::Node a(1), b(2), c(3);
    bool changed;
    for (prell::Node* n : {&a, &b, &c}) prell::AvlNode::insert(n, root, changed);
    EXPECT_EQ(root->data, &b);
    EXPECT_EQ(prell::AvlNode::remove(2, root, changed, 0), &b);
    EXPECT_EQ(prell::AvlNode::find(1, root), &a);
    EXPECT_EQ(prell::AvlNode::find(3, root), &c);
    std::vector<uint64_t> keys;
    check(root, keys);
    delete root;
}

TEST(AvlTree, DestructionDeletesEachNodeOnce) {
    counted::deleted = 0;
    {
        prell::avl_tree<counted> t;
        for (uint32_t k = 0; k < 2000; ++k) t.insert_key(k * 7919u % 2003u);
    }
    EXPECT_EQ(counted::deleted, 2000);
}

}  // namespace
