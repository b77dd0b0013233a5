// The flag name index.
//
// The chains are short (a flag table holds a few hundred names spread over the letters), so a
// lookup is a walk of one sorted list keyed by one byte: no hash is computed and nothing grows.
// The order is the C-text byte order, which lets remove and set stop at the first greater name;
// find_prefix walks its whole chain because the names beginning with a prefix may be followed by
// names that sort between them in another letter case.
#include "strings/flagindex.h"

#include <cstring>


namespace {

// C-text order of the two names, bytes unsigned (strcmp compares as unsigned char).
int ctext_compare(const ustring& a, const ustring& b) { return std::strcmp(a.c_str(), b.c_str()); }

// Whether the C text of prefix is a beginning of the C text of name (case counts).
bool begins_with(const ustring& name, const ustring& prefix) {
    const char* p = prefix.c_str();
    return std::strncmp(name.c_str(), p, std::strlen(p)) == 0;
}

}  // namespace

bool flagnametable::matches(const element* e, const ustring& name) const {
    return exact ? e->name == name : e->name.equal_nocase(name);
}

bool flagnametable::set(const ustring& name, baseflag* flag, bool alias) {
    element** link = &chains_[chain_of(name)];
    for (; *link != nullptr; link = &(*link)->next) {
        element* e = *link;
        if (matches(e, name)) {
            e->flag = flag;
            e->alias = alias;
            return true;
        }
        if (ctext_compare(e->name, name) > 0) break;
    }
    *link = new element{name, flag, alias, *link};
    return false;
}

baseflag* flagnametable::find_prefix(const ustring& name, int32_t& count) const {
    count = 0;
    baseflag* result = nullptr;
    baseflag* last = nullptr;
    for (const element* e = chains_[chain_of(name)]; e != nullptr; e = e->next) {
        if (e->name == name) {
            count = 1;
            return e->flag;
        }
        if (begins_with(e->name, name)) {
            result = e->flag;
            if (!(count == 1 && e->flag == last)) {
                ++count;
                last = e->flag;
            }
        }
    }
    return result;
}

baseflag* flagnametable::find_equal(const ustring& name) const {
    for (const element* e = chains_[chain_of(name)]; e != nullptr; e = e->next) {
        if (matches(e, name)) return e->flag;
        if (ctext_compare(e->name, name) > 0) break;
    }
    return nullptr;
}

int32_t flagnametable::remove(const ustring& name) {
    int32_t removed = 0;
    element** link = &chains_[chain_of(name)];
    while (*link != nullptr) {
        element* e = *link;
        if (matches(e, name)) {
            *link = e->next;
            delete e;
            ++removed;
        } else if (ctext_compare(e->name, name) > 0) {
            break;
        } else {
            link = &e->next;
        }
    }
    return removed;
}

void flagnametable::clear() noexcept {
    for (element*& head : chains_) {
        element* e = head;
        head = nullptr;
        while (e != nullptr) {
            element* next = e->next;
            delete e;
            e = next;
        }
    }
}
