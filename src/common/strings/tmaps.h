// tmaps<K,V,Compare>: the ordered map of the system, the ordered counterpart of tassoc.
//
// A shared counted object (countptr) mapping keys to values in the order of Compare, kept in the
// standard ordered map (a balanced search tree). Its table operations are virtual, so a derived
// table can replace single ones. Keys are found by Compare alone; keyequal is the table's key
// equality offered to derived tables (the stored key's own: case-blind for ustring keys), which
// the operations here never call. Copies out of the map follow V (a counted handle takes one
// reference per copy); an absent value reads as V{} (an empty handle).
//
// No lock: one thread at a time, or the owner guards it. Only the reference count is thread-safe.
//
// Keys of the system: ustring under compareUstrings (plain byte order, with case) and
// composite_key under its own less-than. The tables of directory elements derive from
// tmaps<ustring, DIRELEMp, compareUstrings> and tmaps<composite_key, DIRELEMp,
// std::less<composite_key>>.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "diag/graphable.h"
#include "diag/tagged_allocator.h"
#include "strings/tassoc.h"
#include "strings/ustring.h"

// Plain byte order of two texts, with case, up to the first zero byte (strcmp order); the empty
// string sorts first.
struct compareUstrings {
    bool operator()(const ustring& a, const ustring& b) const noexcept {
        return std::strcmp(a.c_str(), b.c_str()) < 0;
    }
};

// A number and a name: ordered by number (unsigned), then by name. The left operand's
// casesensitive flag decides how the names compare: byte order with case when set, the case-blind
// order of ustring otherwise. Equality follows the same rule.
struct composite_key {
    uint64_t number = 0;
    ustring name;
    bool casesensitive = false;

    composite_key() = default;
    composite_key(uint64_t n, const ustring& s, bool cs) : number(n), name(s), casesensitive(cs) {}

    bool operator<(const composite_key& o) const {
        if (number != o.number) return number < o.number;
        return casesensitive ? compareUstrings()(name, o.name) : name.less_nocase(o.name);
    }
    bool operator==(const composite_key& o) const {
        if (number != o.number) return false;
        return casesensitive ? std::strcmp(name.c_str(), o.name.c_str()) == 0 : name.equal_nocase(o.name);
    }
};

template <>
struct vector_tag<composite_key> {
    static constexpr const char* name = "composite_key<>";
};

template <class K, class V, class Compare = std::less<K>>
class tmaps : public countptr {
public:
    QV_TAGGED_NEW("tmaps")

    using key_vector = std::vector<K, tagged_allocator<K>>;

    // The visitor of foreach.
    class iterator {
    public:
        virtual ~iterator() = default;
        virtual void visit(const K& key, const V& value) = 0;
    };

    tmaps() = default;
    ~tmaps() override = default;
    tmaps(const tmaps&) = delete;
    tmaps& operator=(const tmaps&) = delete;

    virtual bool keyequal(const K& a, const K& b) const { return tassoc_key<K>::equal(a, b); }

    // Stores the value under the key (inserting the key when absent); returns the stored value.
    virtual const V& set(const K& key, const V& value) {
        V& slot = map[key];
        slot = value;
        return slot;
    }
    // True when the key was present (and is now gone).
    virtual bool remove(const K& key) { return map.erase(key) != 0; }
    // When present: copies the value out, erases the element, true. Else false, out unchanged.
    virtual bool remove_get(const K& key, V& out) {
        auto it = map.find(key);
        if (it == map.end()) return false;
        out = std::move(it->second);
        map.erase(it);
        return true;
    }
    // Copies the value out when present; out unchanged otherwise.
    virtual bool lookup(const K& key, V& out) const {
        auto it = map.find(key);
        if (it == map.end()) return false;
        out = it->second;
        return true;
    }
    virtual V get(const K& key) const {
        auto it = map.find(key);
        return it == map.end() ? V{} : it->second;
    }
    virtual bool contains(const K& key) const { return map.find(key) != map.end(); }
    virtual void clear() { map.clear(); }
    // Takes out the largest / smallest key and its value; false (outputs unchanged) when empty.
    virtual bool pop_last(K& key, V& value) {
        if (map.empty()) return false;
        return take(std::prev(map.end()), key, value);
    }
    virtual bool pop_first(K& key, V& value) {
        if (map.empty()) return false;
        return take(map.begin(), key, value);
    }
    // Every key in ascending order, in a new vector.
    virtual key_vector keys() const {
        key_vector out;
        out.reserve(1);
        collect_keys(out);
        return out;
    }
    virtual void collect_keys(key_vector& out) const {
        for (const auto& kv : map) out.push_back(kv.first);
    }
    // Calls the visitor with every key and value in ascending order; returns how many. The next
    // element is found after visit returns: a visitor must not erase the element it is given.
    virtual uint32_t foreach(iterator& v) const {
        uint32_t n = 0;
        for (auto it = map.begin(); it != map.end(); ++it, ++n) {
            K key = it->first;
            V value = it->second;
            v.visit(key, value);
        }
        return n;
    }

    uint32_t size() const noexcept { return static_cast<uint32_t>(map.size()); }

    std::map<K, V, Compare> map;

private:
    template <class It>
    bool take(It it, K& key, V& value) {
        key = it->first;
        value = std::move(it->second);
        map.erase(it);
        return true;
    }
};
