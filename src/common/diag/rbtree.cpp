#include "diag/rbtree.h"

#include <atomic>
#include <string>

#include "diag/debug.h"
#include "platform/uclock.h"

namespace {

// Checks cond and reports the failure under the tree's own expression text.
#define RB_CHECK(cond, text) ((cond) ? (void)0 : ::debug::assert_fail(text, "redblacktree", __LINE__))

// The throttle shared by every tree.
std::atomic<int32_t> total_nodes_{0};
std::atomic<bool> throttle_on_{false};
std::atomic<int32_t> node_limit_{redblacktree::default_node_limit};
std::atomic<int64_t> largest_sleep_{0};

}  // namespace

redblacktree::redblacktree(uint32_t elemsize)
    : pool_("redblacktree-mp", this, elemsize < sizeof(rbnode) ? sizeof(rbnode) : elemsize,
            elemsize < sizeof(rbnode) ? sizeof(rbnode) : elemsize) {
    nil_ = make_nil();
    root_ = nil_;
}

redblacktree::~redblacktree() {
    RB_CHECK(destroyed_, "destroyed");
    RB_CHECK(nodecount_ == 0, "nodecount == 0");
    // A subclass that never called destroy() must not leak its nodes or the sentinel.
    if (!destroyed_) release_everything();
}

void redblacktree::init_node(rbnode* n) noexcept {
    n->pool = this;
    n->color = red;
    n->left = n->right = n->parent = nil_;
}

rbnode* redblacktree::make_nil() {
    auto* n = static_cast<rbnode*>(pool_.allocate(sizeof(rbnode)));
    n->pool = this;
    n->color = black;
    n->left = n->right = n->parent = n;
    return n;
}

// ---- Throttle ----

int64_t redblacktree::throttle_sleep_ms(int64_t total, int32_t limit) {
    if (limit < 1000) limit = 1000;
    if (total <= limit) return 0;
    return (total - limit) / (limit / 1000);
}

void redblacktree::throttle_enable(int32_t limit) {
    if (limit > 0) node_limit_ = limit < 1000 ? 1000 : limit;
    throttle_on_ = true;
}

void redblacktree::throttle_disable() { throttle_on_ = false; }

void redblacktree::throttle_reset() {
    throttle_on_ = false;
    node_limit_ = default_node_limit;
    largest_sleep_ = 0;
}

int32_t redblacktree::total_nodes() { return total_nodes_.load(std::memory_order_relaxed); }

void redblacktree::throttle() {
    if (!throttle_on_.load(std::memory_order_relaxed)) return;
    int32_t total = total_nodes_.load(std::memory_order_relaxed);
    int32_t limit = node_limit_.load(std::memory_order_relaxed);
    if (total <= limit) return;
    int64_t ms = throttle_sleep_ms(total, limit);
    int64_t largest = largest_sleep_.load();
    while (ms > largest) {
        if (largest_sleep_.compare_exchange_weak(largest, ms)) {
            debug::log(debug::current(), "redblacktree totalnodes=%d sleepms=%d", total, int(ms));
            break;
        }
    }
    uclock::sleep_ms(ms);
}

// ---- Lookup and order ----

rbnode* redblacktree::find(const rbnode* key) {
    RB_CHECK(key != nullptr, "key != 0");
    if (key == nullptr) return nullptr;
    if (cache_ != nullptr && compare(key, cache_) == 0) return cache_;
    rbnode* n = root_;
    while (n != nil_ && n != nullptr) {
        int c = compare(key, n);
        if (c == 0) {
            cache_ = n;
            return n;
        }
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

rbnode* redblacktree::first() const {
    if (root_ == nil_ || root_ == nullptr) return nullptr;
    rbnode* n = root_;
    while (n->left != nil_) n = n->left;
    return n;
}

rbnode* redblacktree::last() const {
    if (root_ == nil_ || root_ == nullptr) return nullptr;
    rbnode* n = root_;
    while (n->right != nil_) n = n->right;
    return n;
}

rbnode* redblacktree::next(rbnode* x) const {
    RB_CHECK(x != nil_, "x != t->nil");
    if (x == nil_ || x == nullptr) return nullptr;
    if (x->right != nil_) {
        x = x->right;
        while (x->left != nil_) x = x->left;
        return x;
    }
    rbnode* y = x->parent;
    while (y != nil_ && x == y->right) {
        RB_CHECK(y != nullptr, "y != 0");
        x = y;
        y = y->parent;
    }
    return y == nil_ ? nullptr : y;
}

rbnode* redblacktree::previous(rbnode* x) const {
    RB_CHECK(x != nil_, "x != t->nil");
    if (x == nil_ || x == nullptr) return nullptr;
    if (x->left != nil_) {
        x = x->left;
        while (x->right != nil_) x = x->right;
        return x;
    }
    rbnode* y = x->parent;
    while (y != nil_ && x == y->left) {
        RB_CHECK(y != nullptr, "y != 0");
        x = y;
        y = y->parent;
    }
    return y == nil_ ? nullptr : y;
}

// ---- Balancing ----

void redblacktree::rotate_left(rbnode* x) {
    RB_CHECK(x != nil_, "x != nil");
    RB_CHECK(x->right != nil_, "x->getright() != nil");
    rbnode* y = x->right;
    x->right = y->left;
    if (y->left != nil_) y->left->parent = x;
    y->parent = x->parent;
    if (x->parent == nil_)
        root_ = y;
    else if (x == x->parent->left)
        x->parent->left = y;
    else
        x->parent->right = y;
    y->left = x;
    x->parent = y;
}

void redblacktree::rotate_right(rbnode* y) {
    RB_CHECK(y != nil_, "y != nil");
    RB_CHECK(y->left != nil_, "y->getleft() != nil");
    rbnode* x = y->left;
    y->left = x->right;
    if (x->right != nil_) x->right->parent = y;
    x->parent = y->parent;
    if (y->parent == nil_)
        root_ = x;
    else if (y == y->parent->right)
        y->parent->right = x;
    else
        y->parent->left = x;
    x->right = y;
    y->parent = x;
}

void redblacktree::insert_fixup(rbnode* z) {
    while (z->parent->color == red) {
        rbnode* gp = z->parent->parent;
        if (z->parent == gp->left) {
            rbnode* uncle = gp->right;
            if (uncle->color == red) {
                z->parent->color = black;
                uncle->color = black;
                gp->color = red;
                z = gp;
            } else {
                if (z == z->parent->right) {
                    z = z->parent;
                    rotate_left(z);
                }
                z->parent->color = black;
                z->parent->parent->color = red;
                rotate_right(z->parent->parent);
            }
        } else {
            rbnode* uncle = gp->left;
            if (uncle->color == red) {
                z->parent->color = black;
                uncle->color = black;
                gp->color = red;
                z = gp;
            } else {
                if (z == z->parent->left) {
                    z = z->parent;
                    rotate_right(z);
                }
                z->parent->color = black;
                z->parent->parent->color = red;
                rotate_left(z->parent->parent);
            }
        }
    }
    root_->color = black;
}

void redblacktree::remove_fixup(rbnode* x) {
    while (x != root_ && x->color == black) {
        if (x == x->parent->left) {
            rbnode* w = x->parent->right;
            if (w->color == red) {
                w->color = black;
                x->parent->color = red;
                rotate_left(x->parent);
                w = x->parent->right;
            }
            if (w->left->color == black && w->right->color == black) {
                w->color = red;
                x = x->parent;
            } else {
                if (w->right->color == black) {
                    w->left->color = black;
                    w->color = red;
                    rotate_right(w);
                    w = x->parent->right;
                }
                w->color = x->parent->color;
                x->parent->color = black;
                w->right->color = black;
                rotate_left(x->parent);
                x = root_;
            }
        } else {
            rbnode* w = x->parent->left;
            if (w->color == red) {
                w->color = black;
                x->parent->color = red;
                rotate_right(x->parent);
                w = x->parent->left;
            }
            if (w->right->color == black && w->left->color == black) {
                w->color = red;
                x = x->parent;
            } else {
                if (w->left->color == black) {
                    w->right->color = black;
                    w->color = red;
                    rotate_left(w);
                    w = x->parent->left;
                }
                w->color = x->parent->color;
                x->parent->color = black;
                w->left->color = black;
                rotate_right(x->parent);
                x = root_;
            }
        }
    }
    x->color = black;
}

// ---- Changes ----

bool redblacktree::insert(rbnode* x) {
    RB_CHECK(x != nullptr, "x != 0");
    if (x == nullptr || destroyed_) return false;
    rbnode* y = nil_;
    for (rbnode* n = root_; n != nil_;) {
        y = n;
        int c = compare(x, n);
        if (c == 0) return false;
        n = c < 0 ? n->left : n->right;
    }
    throttle();
    x->parent = y;
    x->left = x->right = nil_;
    x->color = red;
    total_nodes_.fetch_add(1, std::memory_order_relaxed);
    ++nodecount_;
    if (y == nil_) {
        root_ = x;
    } else if (compare(x, y) < 0) {
        RB_CHECK(y->left == nil_, "getleft() == t->nil");
        y->left = x;
    } else {
        RB_CHECK(y->right == nil_, "getright() == t->nil");
        y->right = x;
    }
    insert_fixup(x);
    cache_ = nullptr;
    return true;
}

bool redblacktree::insert_or_replace(rbnode* x) {
    if (insert(x)) return false;
    if (x == nullptr) return false;
    rbnode* present = find(x);
    if (present == nullptr) return false;
    replace_value(present, x);
    free_node(x);
    return true;
}

bool redblacktree::remove(const rbnode* key) {
    rbnode* z = find(key);
    if (z == nullptr) return false;
    rbnode* y = (z->left == nil_ || z->right == nil_) ? z : next(z);
    RB_CHECK(y != nil_ && y != nullptr, "y != nil && y != 0");
    rbnode* x = y->left != nil_ ? y->left : y->right;
    RB_CHECK(x != nullptr, "x != 0");
    x->parent = y->parent;  // x may be nil: the fix-up reads its parent
    if (y->parent == nil_)
        root_ = x;
    else if (y == y->parent->left)
        y->parent->left = x;
    else
        y->parent->right = x;
    if (y != z) {
        RB_CHECK(y != nullptr, "newvalue != 0");
        replace_value(z, y);
    }
    if (y->color == black) remove_fixup(x);
    free_node(y);
    total_nodes_.fetch_sub(1, std::memory_order_relaxed);
    --nodecount_;
    cache_ = nullptr;
    return true;
}

void redblacktree::release_all(rbnode* n) {
    // Iterative post-order: left subtree, right subtree, node, without a deep recursion.
    while (n != nil_ && n != nullptr) {
        if (n->left != nil_) {
            rbnode* l = n->left;
            n->left = nil_;
            n = l;
        } else if (n->right != nil_) {
            rbnode* r = n->right;
            n->right = nil_;
            n = r;
        } else {
            rbnode* up = n->parent;
            free_node(n);
            n = up;
        }
    }
}

void redblacktree::release_everything() {
    if (root_ != nullptr) release_all(root_);
    cache_ = nullptr;
    total_nodes_.fetch_sub(int32_t(nodecount_), std::memory_order_relaxed);
    nodecount_ = 0;
    pool_.release(nil_);
    nil_ = nullptr;
    root_ = nullptr;
    if (pool_.count() != 0) debug::assert_fail("+count == 0", "redblacktree", __LINE__);
}

void redblacktree::clear() {
    if (destroyed_) return;
    release_everything();
    nil_ = make_nil();
    root_ = nil_;
}

void redblacktree::destroy() {
    RB_CHECK(!destroyed_, "! destroyed");
    if (destroyed_) return;
    destroyed_ = true;
    release_everything();
}

// ---- Walks and text ----

int redblacktree::walk(visitor& v, int flags) {
    v.begin(flags);
    if (root_ != nullptr) walk_node(root_, v, flags, 0);
    return v.end();
}

void redblacktree::walk_node(rbnode* n, visitor& v, int flags, int depth) {
    if (n == nil_) return;
    if ((flags & walk_pre) && v.visit(n, walk_pre, depth)) return;
    walk_node(n->left, v, flags, depth + 1);
    if ((flags & walk_in) && v.visit(n, walk_in, depth)) return;
    walk_node(n->right, v, flags, depth + 1);
    if (flags & walk_post) v.visit(n, walk_post, depth);
}

void redblacktree::print(FILE* f) {
    if (root_ != nullptr) print_node(f, root_, 0);
}

void redblacktree::print_node(FILE* f, rbnode* n, int depth) {
    if (n == nil_) return;
    std::string indent(size_t(depth) * 2, ' ');
    ustring text;
    describe(text, n);
    if (f != nullptr)
        std::fprintf(f, "%s%s\n", indent.c_str(), text.c_str());
    else
        debug::log(debug::current(), "%s%s", indent.c_str(), text.c_str());
    print_node(f, n->left, depth + 1);
    print_node(f, n->right, depth + 1);
}

ustring redblacktree::link_text(const rbnode* n) const {
    if (n == nil_) return "nil";
    if (n == nullptr) return "NULL";
    ustring s;
    describe(s, n);
    return s;
}

ustring redblacktree::node_text(const rbnode* node) const {
    RB_CHECK(node->left != nullptr, "left != 0");
    RB_CHECK(node->right != nullptr, "right != 0");
    RB_CHECK(node->parent != nullptr, "parent != 0");
    return ustring::format("left=%s right=%s parent=%s color=%s", link_text(node->left).c_str(),
                           link_text(node->right).c_str(), link_text(node->parent).c_str(),
                           node->color == black ? "black" : "red");
}

ustring redblacktree::node_label(const rbnode* node) const {
    if (node == nullptr) return "nil";
    ustring s;
    label(s, node);
    return s;
}
