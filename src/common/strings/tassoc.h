// tassoc<K,V>: the hash table of the system (key to value), a shared counted object.
//
// The bucket count is fixed at construction (no rehashing); each bucket is a singly linked chain
// of elements, newest first. Each element is one tagged allocation ("assocelem") holding copies
// of the key and the value; the table owns them. Copy and release follow K and V (a ustring
// shares its body, a counted handle holds a reference, a plain pointer is never freed here).
//
// Keys: the bucket is tassoc_key<K>::hash(key) modulo the bucket count; inside the bucket the
// virtual keyequal(element, key) decides, so a derived table can replace the equality (never the
// hash). Text keys (ustring and its subclasses) compare through the stored key's own virtual
// equality, which for ustring ignores letter case. Their hash therefore folds case as well, so
// that keys which the equality calls equal always share a bucket, whatever the bucket count.
//
// Storage: the lock is part of the table (no allocation of its own). A table of at most
// lazy_bucket_limit buckets starts in the small form: no chain heads of its own (it points at a
// shared array of empty heads that nothing writes to), its elements, at most small_limit of them,
// in one chain in walk order (by bucket, each bucket newest first). The element that would pass
// small_limit, or a pop, next_unmarked or purge_bucket, gives it its own heads for good (the
// bucket form). Both forms hold the same elements in the same walk order.
//
// Locking: built locked (the default), every operation holds the table's own re-entrant critical
// section for its whole run, including the calls of keyequal, purgeable and a visitor's
// visit, which may therefore use the same table on the same thread (but must not remove the
// element they were given or others of the chain being walked). remove, purge and keys take no
// lock of their own; they call locking operations. A table built without a lock does no
// synchronisation: its users serialise all access. `count` may be read without the lock.
//
// Walk orders: foreach, collect_keys and keys go through buckets 0..n-1, each chain newest
// first. pop, next_unmarked and purge_bucket(-1) share one bucket cursor that persists between
// calls (clear keeps it), so draining or a generation walk costs about one pass in total.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "diag/blockarena.h"
#include "diag/debug.h"
#include "diag/graphable.h"
#include "diag/safemalloc.h"
#include "diag/ulock.h"
#include "platform/winsync.h"
#include "strings/ustring.h"

// Hash of a text key that ignores letter case exactly as ustring::equal_nocase does: texts that
// equal_nocase finds equal hash alike (see strings/tassoc.cpp). The value is cached in the text's
// body, so a key looked up again costs one load.
uint32_t tassoc_hash_nocase_compute(const ustring& s);
inline uint32_t tassoc_hash_nocase(const ustring& s) {
    if (const stringbase* b = s.body()) {
        const uint32_t h = b->foldhash.load(std::memory_order_relaxed);
        if (h != 0) return h;
    }
    return tassoc_hash_nocase_compute(s);
}

// What tassoc needs of a key type: hash (unsigned 32-bit, from the key alone) and the default
// equality of keyequal (stored key on the left). Specialise for key types that need more.
template <class K, class = void>
struct tassoc_key {
    // Key types with their own hash() and == (hashcode, scalar<T>, the identifier types).
    static uint32_t hash(const K& k) { return static_cast<uint32_t>(k.hash()); }
    static bool equal(const K& stored, const K& probe) { return stored == probe; }
};

// Text keys: the stored key's virtual equality decides, the hash ignores case.
template <class K>
struct tassoc_key<K, std::enable_if_t<std::is_base_of_v<ustring, K>>> {
    static uint32_t hash(const K& k) { return tassoc_hash_nocase(k); }
    static bool equal(const K& stored, const K& probe) { return stored.equal_nocase(probe); }
};

// Plain integers and pointers: the complement of the low 32 bits, full-width equality.
template <class K>
struct tassoc_key<K, std::enable_if_t<std::is_integral_v<K> || std::is_pointer_v<K>>> {
    static uint32_t hash(K k) {
        if constexpr (std::is_pointer_v<K>)
            return ~static_cast<uint32_t>(reinterpret_cast<uintptr_t>(k));
        else
            return ~static_cast<uint32_t>(k);
    }
    static bool equal(K stored, K probe) { return stored == probe; }
};

template <class K, class V>
class tassoc : public countptr {
public:
    // One element: key and value copies, generation mark, chain link.
    struct assocelem {
        K key;
        V value;
        int32_t mark = 0;  // 0 when added; changed only by next_unmarked
        uint32_t hash;     // the key's hash: keys with other hashes are never equal, so a search
                           // calls keyequal only where the hashes agree
        bool in_arena = false;  // a block of the table's arena (else of the memory manager)
        assocelem* next = nullptr;

        template <class KK, class VV>
        assocelem(KK&& k, VV&& v, uint32_t h) : key(std::forward<KK>(k)), value(std::forward<VV>(v)), hash(h) {}
    };

    // The visitor of foreach: visit gets the stored key and value (valid during the call only).
    class iterator {
    public:
        virtual ~iterator() = default;
        virtual void visit(const K& key, const V& value) = 0;
    };

    // nbuckets must be at least 1 (0 is an internal error and counts as 1).
    explicit tassoc(uint32_t nbuckets = 32, bool locked = true);
    ~tassoc() override;
    tassoc(const tassoc&) = delete;
    tassoc& operator=(const tassoc&) = delete;

    // Whether the element's key matches the probe key (element's key on the left).
    virtual bool keyequal(const assocelem* e, const K& key) { return tassoc_key<K>::equal(e->key, key); }

    // key -> value: replaces the value of a present key (its mark and place stay), else adds.
    virtual void set(const K& key, const V& value);
    // Adds key -> value and answers true when the key is absent (existing untouched); when it is
    // present copies the stored value into existing, changes nothing and answers false.
    virtual bool insert(const K& key, const V& value, V& existing);
    virtual bool remove(const K& key);
    // Removes the key and hands its value out; when absent, out = V() and false.
    virtual bool remove_get(const K& key, V& out);
    // The key's value into out and true; when absent false and out untouched.
    virtual bool lookup(const K& key, V& out);
    // The key's value, or V() when absent.
    virtual V get(const K& key);
    virtual bool contains(const K& key);
    // Removes every element; the cursor stays.
    virtual void clear();
    // Removes one element (newest of the bucket at the cursor) and hands it out; false when
    // empty (the cursor is then where it was).
    virtual bool pop(K& key, V& value);
    // Hands out, without removing, one element whose mark is below generation and sets its mark
    // to generation; false when none is left.
    virtual bool next_unmarked(K& key, V& value, int32_t generation);
    // The purge predicate; the template's removes nothing.
    virtual bool purgeable(void* context, const K& key, const V& value) { return false; }
    // Removes the elements of one bucket (-1: the bucket at the cursor, which moves on by one)
    // that purgeable accepts; returns how many.
    virtual unsigned purge_bucket(void* context, int32_t bucket);
    // purge_bucket over every bucket, each under the lock separately.
    virtual unsigned purge(void* context);
    // Appends a copy of every key.
    virtual void collect_keys(std::vector<K>& out);
    virtual std::vector<K> keys();
    // Calls visit for every element; returns how many were visited. An exception from visit
    // leaves foreach with the lock released and the table unchanged.
    virtual unsigned foreach(iterator& it);

    uint32_t bucket_count() const noexcept { return nbuckets; }
    bool locked() const noexcept { return lock != nullptr; }

    // Number of elements; readable without the lock.
    std::atomic<uint32_t> count{0};

protected:
    // Holds the table's lock for one operation; nothing for a table without lock.
    using guard = optional_critsec_guard;

    static uint32_t hash_of(const K& key) { return tassoc_key<K>::hash(key); }
    // h % nbuckets, by a multiplication with a constant made once for the fixed bucket count
    // (Lemire's fastmod: exact for every 32-bit h and count), not a division per lookup.
    uint32_t bucket_of(uint32_t h) const {
        return static_cast<uint32_t>((static_cast<unsigned __int128>(fastmod_m * h) * nbuckets) >> 64);
    }
    // keyequal, called directly when this table is a plain tassoc (no class can have replaced the
    // equality), through the virtual call otherwise. The kind is found on first use, after
    // construction; with the lock held (or the users' own serialisation).
    bool key_matches(const assocelem* e, const K& key) {
        if (eqmode == eq_unknown) [[unlikely]]
            find_eqmode();
        return eqmode == eq_plain ? tassoc_key<K>::equal(e->key, key) : keyequal(e, key);
    }
    [[gnu::noinline]] void find_eqmode() {
        eqmode = typeid(*this) == typeid(tassoc) ? eq_plain : eq_virtual;
    }
    // The element with the key (of hash h), or null; with the lock held. Inlined into every
    // lookup: a short loop whose loads independent lookups overlap.
    [[gnu::always_inline]] assocelem* find(uint32_t h, const K& key) {
        for (assocelem* e = small() ? small_list : buckets[bucket_of(h)]; e != nullptr; e = e->next)
            if (e->hash == h && key_matches(e, key)) return e;
        return nullptr;
    }
    // The link that points at the element with the key (of hash h), or the null link ending the
    // chain the key belongs to; with the lock held.
    assocelem** find_link(uint32_t h, const K& key) {
        assocelem** link = small() ? &small_list : &buckets[bucket_of(h)];
        for (; *link != nullptr; link = &(*link)->next)
            if ((*link)->hash == h && key_matches(*link, key)) break;
        return link;
    }
    // True in the small form (see the header).
    bool small() const noexcept { return buckets == empty_heads; }
    // Calls f(element) for every element in walk order; f must not change the table. With the
    // lock held.
    template <class F>
    void for_each_element(F&& f) const {
        if (small()) {
            for (assocelem* e = small_list; e != nullptr; e = e->next) f(e);
            return;
        }
        for (uint32_t i = 0; i < nbuckets; ++i)
            for (assocelem* e = buckets[i]; e != nullptr; e = e->next) f(e);
    }
    // Calls f(element) for the elements of bucket b, newest first; f must not change the table.
    template <class F>
    void for_each_in_bucket(uint32_t b, F&& f) const {
        if (small()) {
            for (assocelem* e = small_list; e != nullptr; e = e->next)
                if (bucket_of(e->hash) == b) f(e);
            return;
        }
        for (assocelem* e = buckets[b]; e != nullptr; e = e->next) f(e);
    }
    // Moves the element *link points at to the head of its chain (the newest of its bucket).
    void move_to_chain_head(assocelem** link) {
        assocelem* e = *link;
        *link = e->next;
        link_at_chain_head(e, bucket_of(e->hash));
    }
    // Turns every chain around (each bucket's elements then walk oldest first).
    void reverse_chains() {
        if (count.load(std::memory_order_relaxed) == 0) return;
        if (!small()) {
            for (uint32_t b = 0; b < nbuckets; ++b) buckets[b] = reversed(buckets[b], nullptr);
            return;
        }
        // The small chain is a run per bucket: each run is turned around in place.
        assocelem** link = &small_list;
        while (*link != nullptr) {
            const uint32_t b = bucket_of((*link)->hash);
            assocelem* end = *link;
            while (end != nullptr && bucket_of(end->hash) == b) end = end->next;
            assocelem* first = *link;
            *link = reversed(first, end);
            link = &first->next;  // the run's first element is now its last
        }
    }
    // A new element linked at the head of its bucket; with the lock held. The second form takes
    // the value over.
    void add(uint32_t h, const K& key, const V& value) { add_element(h, key, value); }
    void add(uint32_t h, const K& key, V&& value) { add_element(h, key, std::move(value)); }
    void add(uint32_t h, K&& key, V&& value) { add_element(h, std::move(key), std::move(value)); }
    template <class KK, class VV>
    void add_element(uint32_t h, KK&& key, VV&& value) {
        if (small() && count.load(std::memory_order_relaxed) >= small_limit) to_bucket_form();
        const bool from_arena = arena != nullptr && arena->is_open();
        void* mem = from_arena ? arena->allocate(sizeof(assocelem))
                               : safemalloc_or_throw(sizeof(assocelem), "assocelem", 0);
        assocelem* e;
        try {
            e = new (mem) assocelem(std::forward<KK>(key), std::forward<VV>(value), h);
        } catch (...) {
            if (from_arena)
                arena->release_block();
            else
                safefree(mem, 0);
            throw;
        }
        e->in_arena = from_arena;
        link_at_chain_head(e, bucket_of(h));
        count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    // Destroys an unlinked element (value, then key) and frees it; with the lock held.
    void destroy(assocelem* e) {
        const bool from_arena = e->in_arena;
        e->~assocelem();
        if (from_arena)
            arena->release_block();
        else
            safefree(e, 0);
        count.store(count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    }
    void advance_cursor() { cursor = (cursor + 1) % nbuckets; }

    // Tables up to this many buckets start in the small form, which holds up to small_limit
    // elements.
    static constexpr uint32_t lazy_bucket_limit = 64;
    static constexpr uint32_t small_limit = 8;

    CRITICAL_SECTION* lock = nullptr;  // the table's own lock (lock_storage), or null
    uint32_t nbuckets;                 // fixed at construction, at least 1
    uint64_t fastmod_m = 0;            // ~0 / nbuckets + 1, for bucket_of
    enum : int8_t { eq_unknown, eq_plain, eq_virtual } eqmode = eq_unknown;  // see key_matches
    assocelem** buckets = nullptr;     // nbuckets chain heads ("scalar<T>[]") or empty_heads
    uint32_t cursor = 0;               // shared by pop, next_unmarked, purge_bucket(-1)
    // Where elements (and the chain heads) come from while it is open; set only by a derived table
    // that lives in a block of this arena itself (so the arena outlives the table), before the
    // first add. Each element taken from it gives its block back when destroyed.
    blockarena* arena = nullptr;
    bool heads_in_arena = false;       // the chain heads are a block of arena
    // Bit b set for each bucket b < 64 that was given an element since the last clear (a bucket
    // emptied by a removal may keep its bit): clear visits only these.
    uint64_t occupied = 0;
    assocelem* small_list = nullptr;   // the elements in the small form, in walk order

private:
    // The chain heads of every table in the small form; always null, never written (a table
    // writes heads only once it has its own).
    static inline assocelem* empty_heads[lazy_bucket_limit] = {};

    // Destroys every element; with the lock held (or in the destructor).
    void clear_elements();
    // The chain from first up to (not including) end turned around, ending in end.
    static assocelem* reversed(assocelem* first, assocelem* end) {
        assocelem* out = end;
        while (first != end) {
            assocelem* next = first->next;
            first->next = out;
            out = first;
            first = next;
        }
        return out;
    }
    // Links e as the newest element of bucket b.
    void link_at_chain_head(assocelem* e, uint32_t b) {
        if (small()) {
            // Before the first element of a bucket at or after b.
            assocelem** link = &small_list;
            while (*link != nullptr && bucket_of((*link)->hash) < b) link = &(*link)->next;
            e->next = *link;
            *link = e;
            return;
        }
        e->next = buckets[b];
        buckets[b] = e;
        if (b < 64) occupied |= uint64_t{1} << b;
    }
    // Gives a small table its own heads and spreads its chain over them (order kept).
    void to_bucket_form() {
        if (!small()) return;
        own_buckets();
        assocelem* e = small_list;
        small_list = nullptr;
        assocelem** tail = nullptr;
        uint32_t at = nbuckets;  // the bucket tail belongs to
        while (e != nullptr) {
            assocelem* next = e->next;
            const uint32_t b = bucket_of(e->hash);
            if (b != at) {
                tail = &buckets[b];
                at = b;
                if (b < 64) occupied |= uint64_t{1} << b;
            }
            e->next = nullptr;
            *tail = e;
            tail = &e->next;
            e = next;
        }
    }
    // The table's own chain heads in place of the shared empty ones; with the lock held.
    void own_buckets() {
        const uint64_t bytes = uint64_t{sizeof(assocelem*)} * nbuckets;
        heads_in_arena = arena != nullptr && arena->is_open();
        void* mem = heads_in_arena ? arena->allocate(bytes) : safemalloc_or_throw(bytes, "scalar<T>[]", 1);
        auto** heads = static_cast<assocelem**>(mem);
        for (uint32_t i = 0; i < nbuckets; ++i) heads[i] = nullptr;
        buckets = heads;
    }

    CRITICAL_SECTION lock_storage;  // initialised only for a locked table
};

template <class K, class V>
tassoc<K, V>::tassoc(uint32_t nb, bool locked) : nbuckets(nb) {
    QV_ASSERT(nb >= 1);
    if (nbuckets == 0) nbuckets = 1;
    // A power of two (the usual 32) needs no division.
    fastmod_m = (nbuckets & (nbuckets - 1)) == 0 ? (~uint64_t{0} >> __builtin_ctz(nbuckets)) + 1
                                                 : ~uint64_t{0} / nbuckets + 1;
    if (nbuckets <= lazy_bucket_limit)
        buckets = empty_heads;
    else
        own_buckets();  // before the lock, so a failure leaves nothing to undo
    if (locked) {
        lock = &lock_storage;
        InitializeCriticalSection(lock);
    }
}

template <class K, class V>
tassoc<K, V>::~tassoc() {
    // The table's own clear, not a derived table's replacement, and without the lock: a table
    // being destroyed is no longer reachable by any other thread.
    clear_elements();
    if (buckets != empty_heads) {
        if (heads_in_arena)
            arena->release_block();
        else
            safefree(buckets, 1);
    }
    buckets = nullptr;
    if (lock != nullptr) {
        DeleteCriticalSection(lock);
        lock = nullptr;
    }
}

template <class K, class V>
void tassoc<K, V>::set(const K& key, const V& value) {
    uint32_t h = hash_of(key);
    guard g(lock);
    if (assocelem* e = find(h, key))
        e->value = value;
    else
        add(h, key, value);
}

template <class K, class V>
bool tassoc<K, V>::insert(const K& key, const V& value, V& existing) {
    uint32_t h = hash_of(key);
    guard g(lock);
    if (assocelem* e = find(h, key)) {
        existing = e->value;
        return false;
    }
    add(h, key, value);
    return true;
}

template <class K, class V>
bool tassoc<K, V>::remove(const K& key) {
    V scratch{};
    return remove_get(key, scratch);
}

template <class K, class V>
bool tassoc<K, V>::remove_get(const K& key, V& out) {
    uint32_t h = hash_of(key);
    guard g(lock);
    assocelem** link = find_link(h, key);
    if (assocelem* e = *link) {
        out = std::move(e->value);
        *link = e->next;
        destroy(e);
        return true;
    }
    out = V{};
    return false;
}

template <class K, class V>
bool tassoc<K, V>::lookup(const K& key, V& out) {
    uint32_t h = hash_of(key);
    guard g(lock);
    if (assocelem* e = find(h, key)) {
        out = e->value;
        return true;
    }
    return false;
}

template <class K, class V>
V tassoc<K, V>::get(const K& key) {
    uint32_t h = hash_of(key);
    guard g(lock);
    if (assocelem* e = find(h, key)) return e->value;
    return V{};
}

template <class K, class V>
bool tassoc<K, V>::contains(const K& key) {
    uint32_t h = hash_of(key);
    guard g(lock);
    return find(h, key) != nullptr;
}

template <class K, class V>
void tassoc<K, V>::clear() {
    guard g(lock);
    clear_elements();
}

template <class K, class V>
void tassoc<K, V>::clear_elements() {
    if (buckets == nullptr) return;
    if (small()) {
        // Again while a destructor of a value added to the table meanwhile.
        while (small_list != nullptr) {
            assocelem* e = small_list;
            small_list = nullptr;
            while (e != nullptr) {
                assocelem* next = e->next;
                destroy(e);
                e = next;
            }
        }
        if (small()) {
            count.store(0, std::memory_order_relaxed);
            return;
        }
    }
    assocelem** const heads = buckets;
    const uint32_t n = nbuckets;
    if (n <= 64) {
        // Only the buckets that were ever given an element (re-read at each step: a destructor
        // that adds to the table again is cleared as well).
        while (occupied != 0) {
            const uint32_t i = static_cast<uint32_t>(__builtin_ctzll(occupied));
            occupied &= occupied - 1;
            assocelem* e = heads[i];
            heads[i] = nullptr;
            while (e != nullptr) {
                assocelem* next = e->next;
                destroy(e);
                e = next;
            }
        }
        count.store(0, std::memory_order_relaxed);
        return;
    }
    // Stops after the last element: a small table in a large bucket array ends early. Empty
    // heads are only read (the heads and their count stay put while elements are destroyed).
    for (uint32_t i = 0; i < n && count.load(std::memory_order_relaxed) != 0; ++i) {
        assocelem* e = heads[i];
        if (e == nullptr) continue;
        heads[i] = nullptr;
        while (e != nullptr) {
            assocelem* next = e->next;
            destroy(e);
            e = next;
        }
    }
    count.store(0, std::memory_order_relaxed);
}

template <class K, class V>
bool tassoc<K, V>::pop(K& key, V& value) {
    guard g(lock);
    if (small()) {
        if (small_list == nullptr) return false;
        to_bucket_form();
    }
    for (uint32_t seen = 0; seen < nbuckets; ++seen) {
        if (assocelem* e = buckets[cursor]) {
            key = std::move(e->key);
            value = std::move(e->value);
            buckets[cursor] = e->next;
            destroy(e);
            return true;
        }
        advance_cursor();
    }
    return false;
}

template <class K, class V>
bool tassoc<K, V>::next_unmarked(K& key, V& value, int32_t generation) {
    guard g(lock);
    if (small()) {
        if (small_list == nullptr) return false;
        to_bucket_form();
    }
    for (uint32_t seen = 0; seen < nbuckets; ++seen) {
        for (assocelem* e = buckets[cursor]; e != nullptr; e = e->next) {
            if (e->mark < generation) {
                e->mark = generation;
                key = e->key;
                value = e->value;
                return true;
            }
        }
        advance_cursor();
    }
    return false;
}

template <class K, class V>
unsigned tassoc<K, V>::purge_bucket(void* context, int32_t bucket) {
    guard g(lock);
    uint32_t before = count.load(std::memory_order_relaxed);
    uint32_t b;
    if (bucket == -1) {
        b = cursor;
        advance_cursor();
    } else {
        QV_ASSERT(bucket >= 0 && static_cast<uint32_t>(bucket) < nbuckets);
        if (bucket < 0 || static_cast<uint32_t>(bucket) >= nbuckets) return 0;
        b = static_cast<uint32_t>(bucket);
    }
    if (small()) {
        if (small_list == nullptr) return 0;
        to_bucket_form();
    }
    for (assocelem** link = &buckets[b]; *link != nullptr;) {
        assocelem* e = *link;
        if (purgeable(context, e->key, e->value)) {
            *link = e->next;
            destroy(e);
        } else {
            link = &e->next;
        }
    }
    return before - count.load(std::memory_order_relaxed);
}

template <class K, class V>
unsigned tassoc<K, V>::purge(void* context) {
    unsigned total = 0;
    for (uint32_t b = 0; b < nbuckets; ++b) total += purge_bucket(context, static_cast<int32_t>(b));
    return total;
}

template <class K, class V>
void tassoc<K, V>::collect_keys(std::vector<K>& out) {
    guard g(lock);
    for_each_element([&out](const assocelem* e) { out.push_back(e->key); });
}

template <class K, class V>
std::vector<K> tassoc<K, V>::keys() {
    std::vector<K> out;
    out.reserve(1);
    collect_keys(out);
    return out;
}

template <class K, class V>
unsigned tassoc<K, V>::foreach(iterator& it) {
    guard g(lock);
    unsigned n = 0;
    // A visit may add to the table; one that gives a small table its heads moves the walk on to
    // the bucket form, after the element just visited (whose chain then holds the rest of its
    // bucket).
    bool in_small = small();
    uint32_t i = 0;
    assocelem* e = in_small ? small_list : buckets[0];
    for (;;) {
        while (e != nullptr) {
            it.visit(e->key, e->value);
            ++n;
            if (in_small && !small()) {
                in_small = false;
                i = bucket_of(e->hash);
            }
            e = e->next;  // read after the visit returned
        }
        if (in_small || ++i >= nbuckets) break;
        e = buckets[i];
    }
    return n;
}
