// The ways of going over a tassoc table, and the visitors of this library.
//
//   visitor walk   table.foreach(visitor): visit(key, value) for every element, the table locked
//                  from the first element to the last (buckets 0..n-1, each chain newest first).
//                  The cheapest walk, but it blocks the table: visitors stay short, may read the
//                  same table on the same thread, must not remove from it. There is no stop
//                  signal; a visitor with its answer ignores the remaining calls or throws (the
//                  exception leaves foreach with the lock released and the table unchanged).
//   generation     generation_walker: each pass hands out every element once, one locked call per
//                  element, so the caller works on copies outside the lock and the table may
//                  change between calls (an element added during a pass is handed out in it; one
//                  whose value set replaced is not handed out again; a removed one is not).
//   draining       drain(table, f): pop until empty; f gets each key and value, removed.
//   key snapshot   table.keys(): copies of all keys taken in one locked step, for the caller to
//                  look up again at leisure (a key removed meanwhile reads as absent).
//
// Visitors are short-lived objects on the caller's stack, built for one walk, never shared.
#pragma once

#include <cstdint>

#include "strings/tassoc.h"
#include "strings/tassoc_keys.h"
#include "strings/ustring.h"

// A walker of one table by generations. Its number starts at 0 and grows by one per pass; marks
// only grow, so each pass hands out every element present whose mark is below the new number.
// Walkers that share a table must share one number line (two walkers passing the same number
// divide the elements between them): give them one walker.
template <class K, class V>
class generation_walker {
public:
    explicit generation_walker(tassoc<K, V>& table) noexcept : table_(table) {}

    // One pass: f(key, value) with copies of each element handed out, called without the table's
    // lock. Returns the number handed out.
    template <class F>
    unsigned pass(F&& f) {
        ++generation_;
        K key{};
        V value{};
        unsigned n = 0;
        while (table_.next_unmarked(key, value, generation_)) {
            f(key, value);
            ++n;
        }
        return n;
    }

    int32_t generation() const noexcept { return generation_; }

private:
    tassoc<K, V>& table_;
    int32_t generation_ = 0;
};

// Removes the elements one by one (from the table's cursor, newest first in each bucket) and
// hands each out to f, outside the lock, until a call finds every bucket empty; elements added
// meanwhile are drained too. Returns the number removed.
template <class K, class V, class F>
unsigned drain(tassoc<K, V>& table, F&& f) {
    K key{};
    V value{};
    unsigned n = 0;
    while (table.pop(key, value)) {
        f(key, value);
        ++n;
    }
    return n;
}

// Writes a table of account ids and names as lines "%d:%s\n" (id in signed decimal, then the
// name; an empty name gives "id:") to a file, in the visitor walk's order. File is the counted
// file handle type (its append_string appends a text's bytes); the owner makes the handle on an
// empty memory file, walks, and keeps a copy of `file` afterwards.
template <class File>
class dumpcallback : public tassoc<scalar<int>, ustring>::iterator {
public:
    explicit dumpcallback(const File& f) : file(f) {}

    void visit(const scalar<int>& id, const ustring& name) override {
        file.append_string(ustring::format("%d:%s\n", static_cast<int>(id), name.c_str()));
    }

    File file;
};

// Tests whether an XML element carries every wanted attribute (a table of name to value) with
// the wanted value, letter case ignored in names and values. Walk the wanted table with foreach,
// then read `matching`. Handle is the element's counted holder (xml_messagep); it may be empty
// (then no element matches), and the caller keeps the element alive during the walk. An empty
// wanted table leaves `matching` true.
template <class Handle>
class associter : public tassoc<ustring, ustring>::iterator {
public:
    explicit associter(const Handle& candidate) noexcept : target(candidate) {}
    associter(const Handle&&) = delete;  // the holder must outlive the walk

    void visit(const ustring& name, const ustring& wanted) override {
        if (!matching) return;  // once false, never true again
        if (!target || !target->contains(name)) {
            matching = false;
            return;
        }
        if (!target->getattr(name).equal_nocase(wanted)) matching = false;
    }

    const Handle& target;
    bool matching = true;
};
