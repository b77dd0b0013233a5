// prell::avl_tree<N>: an ordered set of keyed nodes, kept height-balanced as an AVL tree.
//
// A prell::Node carries an unsigned 64-bit key; classes with data derive from it. The tree owns
// its nodes: inserting hands a node over, and destroying the tree deletes every node through its
// virtual destructor. Keys are unique and compare as unsigned numbers.
//
// The cells of the tree (prell::AvlNode, one per node) and the nodes the tree makes itself come
// from the general heap. The cell operations are free of the tree class and work on a root
// pointer passed by reference, so other owners can keep a bare cell tree.
//
// No lock: the owner serialises access.
#pragma once

#include <cstdint>
#include <type_traits>

namespace prell {

class Node {
public:
    explicit Node(uint64_t k = 0) noexcept : key(k) {}
    virtual ~Node() = default;
    uint64_t key;
};

// One cell: the node it holds (not owned) and its key, the two subtrees (child[0] smaller keys, child[1]
// larger) and the balance factor (height of the right subtree minus the left; -1..1 at rest).
// Deleting a cell deletes its subtree of cells, never the nodes.
class AvlNode {
public:
    explicit AvlNode(Node* d) noexcept : data(d), key(d->key) {}
    virtual ~AvlNode() {
        delete child[0];
        delete child[1];
    }
    AvlNode(const AvlNode&) = delete;
    AvlNode& operator=(const AvlNode&) = delete;

    // The node with the key, or null.
    static Node* find(uint64_t key, AvlNode* root) noexcept;
    // Links item in a new cell: null when inserted, else the node already stored under its key
    // (item is then not taken). changed: the subtree grew in height.
    static Node* insert(Node* item, AvlNode*& root, bool& changed);
    // Unlinks and frees one cell and returns its node, or null: mode -1 the smallest key, +1 the
    // largest, 0 the given key. changed: the subtree shrank in height.
    static Node* remove(uint64_t key, AvlNode*& root, bool& changed, int mode) noexcept;
    // Restores the balance of a root at -2 or +2 by single or double rotation; true when the
    // subtree's height dropped.
    static bool rebalance(AvlNode*& root) noexcept;

    Node* data;
    // data's key, kept in the cell so that a descent reads one cache line per level rather than
    // two (cell, then node). Nodes' keys must not change while they are in a tree.
    uint64_t key;
    AvlNode* child[2] = {nullptr, nullptr};
    int16_t balance = 0;
};

template <class N = Node>
class avl_tree {
    static_assert(std::is_base_of_v<Node, N>, "avl_tree holds prell::Node objects");

public:
    avl_tree() noexcept = default;
    avl_tree(const avl_tree&) = delete;
    avl_tree& operator=(const avl_tree&) = delete;
    // Deletes every node, then the cells. (No rebalancing on the way out: a walk is linear where
    // removing root by root would cost a logarithmic removal per node.)
    virtual ~avl_tree() {
        delete_nodes(root_);
        delete root_;
    }

    // Hands the node over: null when it went in, else the node already stored under its key
    // (the given node then stays the caller's). A null node inserts nothing.
    virtual N* insert_node(N* node) {
        if (node == nullptr) return nullptr;
        bool changed;
        return static_cast<N*>(AvlNode::insert(node, root_, changed));
    }
    // The tree's node for the key, made with that key when there was none.
    virtual N* insert_key(uint32_t key) {
        N* made = new N(uint64_t{key});
        N* present = insert_node(made);
        if (present == nullptr) return made;
        delete made;
        return present;
    }
    virtual N* find(uint32_t key) const { return static_cast<N*>(AvlNode::find(key, root_)); }
    bool contains(uint32_t key) const { return AvlNode::find(key, root_) != nullptr; }

    // The same operations under the names the log output uses.
    N* insert(N* node) { return insert_node(node); }
    N* find_or_add(uint32_t key) { return insert_key(key); }

    const AvlNode* root() const noexcept { return root_; }

private:
    static void delete_nodes(AvlNode* c) {
        while (c != nullptr) {
            delete_nodes(c->child[0]);
            delete c->data;
            c->data = nullptr;
            c = c->child[1];
        }
    }

    AvlNode* root_ = nullptr;
};

}  // namespace prell
