#include "strings/avltree.h"

namespace prell {

namespace {

// Rotations with the general balance updates, valid after insertions and removals alike
// (balance = right height - left height).
void rotate_left(AvlNode*& a) noexcept {
    AvlNode* b = a->child[1];
    a->child[1] = b->child[0];
    b->child[0] = a;
    a->balance = int16_t(a->balance - 1 - (b->balance > 0 ? b->balance : 0));
    b->balance = int16_t(b->balance - 1 + (a->balance < 0 ? a->balance : 0));
    a = b;
}

void rotate_right(AvlNode*& a) noexcept {
    AvlNode* b = a->child[0];
    a->child[0] = b->child[1];
    b->child[1] = a;
    a->balance = int16_t(a->balance + 1 - (b->balance < 0 ? b->balance : 0));
    b->balance = int16_t(b->balance + 1 + (a->balance > 0 ? a->balance : 0));
    a = b;
}

}  // namespace

Node* AvlNode::find(uint64_t key, AvlNode* root) noexcept {
    while (root != nullptr) {
        uint64_t k = root->key;
        if (k == key) return root->data;
        root = root->child[k < key ? 1 : 0];
    }
    return nullptr;
}

bool AvlNode::rebalance(AvlNode*& root) noexcept {
    if (root->balance > 1) {
        if (root->child[1]->balance < 0) {
            rotate_right(root->child[1]);
            rotate_left(root);
            return true;
        }
        bool shrinks = root->child[1]->balance != 0;
        rotate_left(root);
        return shrinks;
    }
    if (root->balance < -1) {
        if (root->child[0]->balance > 0) {
            rotate_left(root->child[0]);
            rotate_right(root);
            return true;
        }
        bool shrinks = root->child[0]->balance != 0;
        rotate_right(root);
        return shrinks;
    }
    return false;
}

Node* AvlNode::insert(Node* item, AvlNode*& root, bool& changed) {
    // Iterative: the links passed on the way down, then the balances on the way back up. An AVL
    // tree of 2^64 nodes is under 93 levels high.
    AvlNode** path[128];
    int depth = 0;
    AvlNode** link = &root;
    const uint64_t key = item->key;
    while (AvlNode* c = *link) {
        if (c->key == key) {
            changed = false;
            return c->data;
        }
        path[depth++] = link;
        link = &c->child[c->key < key ? 1 : 0];
    }
    AvlNode* made = new AvlNode(item);
    *link = made;
    changed = true;
    AvlNode* below = made;
    while (depth > 0) {
        AvlNode*& c = *path[--depth];
        c->balance = int16_t(c->balance + (c->child[1] == below ? 1 : -1));
        if (c->balance == 0) {
            changed = false;
            break;
        }
        if (c->balance > 1 || c->balance < -1) {
            rebalance(c);  // a rotation after an insertion restores the old height
            changed = false;
            break;
        }
        below = c;
    }
    return nullptr;
}

Node* AvlNode::remove(uint64_t key, AvlNode*& root, bool& changed, int mode) noexcept {
    changed = false;
    if (root == nullptr) return nullptr;
    int dir;
    if (mode < 0)
        dir = root->child[0] != nullptr ? 0 : -1;
    else if (mode > 0)
        dir = root->child[1] != nullptr ? 1 : -1;
    else if (root->key == key)
        dir = -1;
    else
        dir = root->key < key ? 1 : 0;

    Node* item;
    bool sub_changed;
    if (dir >= 0) {
        item = remove(key, root->child[dir], sub_changed, mode);
        if (item == nullptr) return nullptr;
    } else {
        item = root->data;
        if (root->child[0] != nullptr && root->child[1] != nullptr) {
            // Two children: the smallest node of the right subtree takes this cell.
            root->data = remove(0, root->child[1], sub_changed, -1);
            root->key = root->data->key;
            dir = 1;
        } else {
            AvlNode* gone = root;
            root = gone->child[0] != nullptr ? gone->child[0] : gone->child[1];
            gone->child[0] = gone->child[1] = nullptr;
            delete gone;
            changed = true;
            return item;
        }
    }
    if (sub_changed) {
        root->balance = int16_t(root->balance + (dir ? -1 : 1));
        if (root->balance == 0)
            changed = true;
        else if (root->balance > 1 || root->balance < -1)
            changed = rebalance(root);
    }
    return item;
}

}  // namespace prell
