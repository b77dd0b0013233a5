// object_cache<K,V>: a small cache of recently used objects, found by key, that keeps at most
// five entries and drops the least recently used one to make room.
//
// A shared counted object (countptr) with its own lock: get, put and clear run under it, so the
// threads of one owner may share the cache. Values are counted handles (the container reader
// keeps open files, object_cache<ustring, fileref>): an entry dropped while a caller still holds
// its value leaves the object alive for that caller. Keys are found by the virtual keyequal
// (case-blind for ustring keys), walking the entries in insertion order; recency lives only in
// the stamps. With so few entries, linear search and eviction are the chosen means.
#pragma once

#include <cstdint>
#include <vector>

#include "diag/debug.h"
#include "diag/graphable.h"
#include "diag/tagged_allocator.h"
#include "diag/ulock.h"
#include "platform/winsync.h"
#include "strings/tassoc.h"

template <class K, class V>
struct cacheitem {
    K key;
    V value;
    uint64_t stamp;  // the cache clock at the entry's last use
};

template <class K, class V>
struct vector_tag<cacheitem<K, V>> {
    static constexpr const char* name = "cacheitem<>";
};

template <class K, class V>
class object_cache : public countptr {
public:
    QV_TAGGED_NEW("object_cache")

    using item = cacheitem<K, V>;

    object_cache() {
        QV_ASSERT(maxentries_ > 0);
        // Without its lock (allocation failed) the cache still works, unguarded.
        mutex_ = static_cast<CRITICAL_SECTION*>(safemalloc_mayfail(sizeof(CRITICAL_SECTION), "mtex", 0));
        if (mutex_ != nullptr) InitializeCriticalSection(mutex_);
        entries_.reserve(maxentries_);
    }
    ~object_cache() override {
        clear();
        if (mutex_ != nullptr) {
            DeleteCriticalSection(mutex_);
            safefree(mutex_, 0);
        }
    }
    object_cache(const object_cache&) = delete;
    object_cache& operator=(const object_cache&) = delete;

    virtual bool keyequal(const item& entry, const K& key) const {
        return tassoc_key<K>::equal(entry.key, key);
    }

    // On a hit: marks the entry used, copies its value out, true. Else false, out unchanged.
    bool get(const K& key, V& out) {
        optional_critsec_guard g(mutex_);
        item* e = find(key);
        if (e == nullptr) return false;
        e->stamp = clock_++;
        out = e->value;
        return true;
    }
    // Replaces the value of the key's entry, or adds an entry after dropping the least recently
    // used one when the cache is full.
    void put(const K& key, const V& value) {
        optional_critsec_guard g(mutex_);
        if (item* e = find(key)) {
            e->value = value;
            e->stamp = clock_++;
            return;
        }
        evict();
        entries_.push_back(item{key, value, clock_++});
    }
    // Drops every entry (each value releases its reference).
    void clear() {
        optional_critsec_guard g(mutex_);
        entries_.clear();
    }

    size_t size() const noexcept { return entries_.size(); }
    uint64_t maxentries() const noexcept { return maxentries_; }

private:
    item* find(const K& key) {
        for (item& e : entries_)
            if (keyequal(e, key)) return &e;
        return nullptr;
    }
    // Leaves room for exactly one more entry: drops the oldest stamp (the later entry on a tie).
    void evict() {
        while (!entries_.empty() && entries_.size() >= maxentries_) {
            size_t victim = 0;
            for (size_t i = 1; i < entries_.size(); ++i)
                if (entries_[i].stamp <= entries_[victim].stamp) victim = i;
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(victim));
        }
    }

    uint64_t clock_ = 0;
    const uint64_t maxentries_ = 5;
    std::vector<item, tagged_allocator<item>> entries_;
    CRITICAL_SECTION* mutex_ = nullptr;
};
