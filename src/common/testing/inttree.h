// Test helper: a red-black tree of 64-bit keys with a 64-bit value per node, for the tree's tests
// and benchmarks.
#pragma once

#include "diag/rbtree.h"

struct intnode : rbnode {
    int64_t key;
    int64_t value;
};

class inttree : public redblacktree {
public:
    ~inttree() override { destroy(); }

    int compare(const rbnode* a, const rbnode* b) const override {
        int64_t x = static_cast<const intnode*>(a)->key, y = static_cast<const intnode*>(b)->key;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    void describe(ustring& out, const rbnode* n) const override {
        out = ustring::format("%I64d", static_cast<const intnode*>(n)->key);
    }
    void label(ustring& out, const rbnode* n) const override { describe(out, n); }
    // A removal moves the successor's whole record into the node found.
    void replace_value(rbnode* node, rbnode* from) override {
        auto* to = static_cast<intnode*>(node);
        auto* src = static_cast<const intnode*>(from);
        to->key = src->key;
        to->value = src->value;
    }
    void free_node(rbnode* n) override { release_node(n); }

    intnode* add(int64_t key, int64_t value = 0) {
        intnode* n = make_node<intnode>();
        n->key = key;
        n->value = value;
        return n;
    }
    intnode* get(int64_t key) {
        intnode probe{};
        probe.key = key;
        return static_cast<intnode*>(find(&probe));
    }
    bool drop(int64_t key) {
        intnode probe{};
        probe.key = key;
        return remove(&probe);
    }
};
