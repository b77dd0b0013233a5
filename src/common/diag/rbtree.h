// redblacktree: an abstract, intrusive red-black tree of fixed-size nodes.
//
// A subclass says how two nodes compare, how a node reads as text, how one node's value is
// copied into another and how a node is released; the tree balances, finds (with a one-entry
// cache of the last node found), walks in order and prints. Nodes come from the pool the tree
// embeds ("redblacktree-mp", 80-byte elements unless the subclass asks for more): the first 40
// bytes are the rbnode header, the subclass's value follows (see make_node). Each node's first
// word leads back to its tree.
//
// Removal splices out the node found or, when it has two children, its in-order successor:
// replace_value then moves the successor's value into the node found and the successor is the
// node released. A caller must therefore not keep pointers to nodes across a remove.
// replace_value takes over from's value (from is released right after); a value that the node
// held before is the subclass's to drop inside replace_value.
//
// Process-wide, every tree counts its nodes into one total; with the throttle on, an insertion
// sleeps (on the process clock) while the total exceeds the limit, to slow growth down.
//
// No lock: the owner serialises access to a tree. The total and the pool counts are atomic.
// A subclass's destructor calls destroy(); broken invariants are internal errors and the
// operation goes on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <new>
#include <type_traits>

#include "diag/mempool.h"
#include "strings/ustring.h"

struct rbnode {
    mempoolowner* pool;  // the owner written by the pool: the tree
    rbnode* left;
    rbnode* right;
    rbnode* parent;
    int32_t color;  // 1 black, 0 red
};

class redblacktree : public mempoolowner {
public:
    enum : int32_t { red = 0, black = 1 };
    enum : int { walk_pre = 1, walk_in = 2, walk_post = 4 };
    static constexpr uint32_t default_element_size = 80;
    static constexpr int32_t default_node_limit = 15000000;

    // Called on every node of a walk. visit answers true to skip: at walk_pre the node's subtree,
    // at walk_in the rest of the node (its right subtree and walk_post).
    class visitor {
    public:
        virtual ~visitor() = default;
        virtual void begin(int flags) {}
        virtual bool visit(rbnode* node, int flag, int depth) = 0;
        virtual int end() { return 0; }
    };

    explicit redblacktree(uint32_t elemsize = default_element_size);
    ~redblacktree() override;
    redblacktree(const redblacktree&) = delete;
    redblacktree& operator=(const redblacktree&) = delete;

    virtual int compare(const rbnode* a, const rbnode* b) const = 0;
    virtual void describe(ustring& out, const rbnode* node) const = 0;
    virtual void label(ustring& out, const rbnode* node) const = 0;
    virtual void replace_value(rbnode* node, rbnode* from) = 0;
    // Releases a node and its value; a subclass ends with release_node.
    virtual void free_node(rbnode* node) = 0;

    // A new node of type T (an rbnode followed by the value, at most the element size), built in
    // a pool element: red, its links on nil. A larger T is an internal error (and still fits).
    template <class T>
    T* make_node() {
        static_assert(std::is_base_of_v<rbnode, T> && std::is_trivially_destructible_v<T>,
                      "tree nodes are rbnode records");
        void* mem = pool_.allocate(sizeof(T));
        T* n = new (mem) T();
        init_node(n);
        return n;
    }
    // Returns a node's element to the pool.
    void release_node(rbnode* node) noexcept { pool_.release(node); }

    // The node equal to key, or null.
    rbnode* find(const rbnode* key);
    // Links x; false (x not linked, still the caller's) when an equal node exists.
    bool insert(rbnode* x);
    // Links x, or when an equal node exists moves x's value into it and frees x: true then.
    bool insert_or_replace(rbnode* x);
    // Removes the node equal to key (see above for the node released); false when none.
    bool remove(const rbnode* key);

    rbnode* next(rbnode* x) const;
    rbnode* previous(rbnode* x) const;
    rbnode* first() const;
    rbnode* last() const;

    // Calls v.begin(flags), walks from the root at depth 0, returns v.end().
    int walk(visitor& v, int flags);
    // Releases every node; the tree is empty and usable again.
    void clear();
    // Marks the tree destroyed and releases every node and the sentinel.
    void destroy();

    // One line per node, pre-order, indented two spaces per level: to the stream, or to the log
    // when f is null.
    void print(FILE* f);
    // "left=%s right=%s parent=%s color=%s": each link as "nil", "NULL" or its describe text.
    ustring node_text(const rbnode* node) const;
    // The graph label of a node: the tree's label, "nil" for null.
    ustring node_label(const rbnode* node) const;

    uint32_t size() const noexcept { return nodecount_; }
    bool is_nil(const rbnode* n) const noexcept { return n == nil_; }
    const mempool& pool() const noexcept { return pool_; }

    // Through the nodes' own tree.
    static redblacktree* tree_of(const rbnode* n) noexcept {
        return static_cast<redblacktree*>(n->pool);
    }
    static bool less(const rbnode* a, const rbnode* b) { return tree_of(a)->compare(a, b) < 0; }
    static bool equal(const rbnode* a, const rbnode* b) { return tree_of(a)->compare(a, b) == 0; }
    static bool notequal(const rbnode* a, const rbnode* b) { return !equal(a, b); }

    // The throttle over all trees: enable with a limit (0 or less keeps the current one; limits
    // under 1,000 are raised to 1,000), disable, and back to the start state for tests.
    static void throttle_enable(int32_t limit);
    static void throttle_disable();
    static void throttle_reset();
    static int32_t total_nodes();
    // The sleep an insertion takes at a total: (total - limit) / (limit / 1000) ms, 0 at or under
    // the limit.
    static int64_t throttle_sleep_ms(int64_t total, int32_t limit);

private:
    void init_node(rbnode* n) noexcept;
    rbnode* make_nil();
    void rotate_left(rbnode* x);
    void rotate_right(rbnode* y);
    void insert_fixup(rbnode* z);
    void remove_fixup(rbnode* x);
    void release_all(rbnode* n);
    void release_everything();
    void throttle();
    void walk_node(rbnode* n, visitor& v, int flags, int depth);
    void print_node(FILE* f, rbnode* n, int depth);
    ustring link_text(const rbnode* n) const;

    mempool pool_;
    rbnode* root_ = nullptr;
    rbnode* cache_ = nullptr;  // the last node found
    uint32_t nodecount_ = 0;
    bool destroyed_ = false;
    rbnode* nil_ = nullptr;  // black sentinel, its links on itself
};
