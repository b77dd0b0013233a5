// flagnametable: the name index of a flag table, finding a flag by exact name or unique prefix.
//
// 128 chains, chosen by the name's first byte ANDed with 0x7F (bytes c and c + 0x80 share a
// chain; the empty name lies in chain 0). Each chain is sorted ascending by the names compared
// as C texts (unsigned bytes, a beginning of a name before the name). One element per name: the
// name (a flag's own name or an alias, without leading dashes), the flag object, and whether the
// name is an alias. The index owns its elements and their name texts; it never frees a flag.
//
// `exact` selects the equality of set and remove: false (the default) is the stored name's own
// virtual equality (letter case ignored for plain ustring names), true is ustring::operator==.
// find_prefix ignores it: a lookup is always case-sensitive.
//
// No lock: a lookup only reads one chain, set and remove change it. A caller that adds or
// removes names while other threads look names up serialises those calls itself.
#pragma once

#include <cstdint>

#include "diag/safemalloc.h"
#include "strings/ustring.h"

class baseflag;

class flagnametable {
public:
    static constexpr int nchains = 128;

private:
    // One name, one allocation.
    struct element {
        QV_TAGGED_NEW("assocelem")

        ustring name;
        baseflag* flag;
        bool alias;  // false for the name the flag was registered under
        element* next;
    };

public:
    flagnametable() noexcept = default;
    ~flagnametable() { clear(); }
    flagnametable(const flagnametable&) = delete;
    flagnametable& operator=(const flagnametable&) = delete;

    bool exact = false;

    // Adds name -> flag. Walking the name's chain from its head up to the first name that sorts
    // after it, an element equal to the name (under `exact`) gets the new flag and alias flag and
    // the answer is true (a duplicate); otherwise a new element goes in at that place and the
    // answer is false.
    bool set(const ustring& name, baseflag* flag, bool alias);

    // The flag named name, or the one whose name begins with it. count receives the number of
    // distinct matches: 0 not found, 1 found, more than 1 ambiguous (the pointer is then the
    // last match, so check count first). An exact name wins at once over longer names beginning
    // with it; a flag's own name and its alias sharing the prefix count once when they are the
    // first two matches.
    baseflag* find_prefix(const ustring& name, int32_t& count) const;

    // The flag of the element that set(name, ...) would replace (equal under `exact`), or null.
    baseflag* find_equal(const ustring& name) const;

    // Removes every element of the name's chain equal to name under `exact`, stopping at the
    // first name that sorts after it; the number removed.
    int32_t remove(const ustring& name);

    // Removes every element (names released, flags untouched).
    void clear() noexcept;

    // Calls f(name, flag, alias) for every element, chain 0 to 127, each chain in order.
    template <class F>
    void for_each(F&& f) const {
        for (const element* head : chains_)
            for (const element* e = head; e != nullptr; e = e->next) f(e->name, e->flag, e->alias);
    }

private:
    static unsigned chain_of(const ustring& name) noexcept { return name.first_char() & 0x7Fu; }
    bool matches(const element* e, const ustring& name) const;

    element* chains_[nchains] = {};
};
