// Tables derived from tassoc that give a table its own name, fixed construction parameters, a
// replaced operation or operations of their own. Each behaves as the template says unless stated.
//
//   terrormap            message text -> number of the message catalogue; 4001 buckets, no lock
//   errorcountmaptype    message number -> count of reports; 32 buckets, locked
//   casekeyed_assoc<V>   text key -> V with keys that respect letter case
//   dumpdirtable         entry name -> number within a dump-stream directory; buckets chosen by
//                        the creator, no lock; names respect letter case
//   seentab              flags already listed by the usage printer; 32 buckets, locked
//   nsKroLib::asyncassocbase_t / asyncassoc_t
//                        outstanding asynchronous requests by id, with per-kind counts
//   associd, userid, groupid
//                        account id -> account name, with a file form
//
// Tables without a lock are used by one thread, or their owner serialises all access.
#pragma once

#include <cstdint>

#include "diag/debug.h"
#include "diag/graphable.h"
#include "platform/winsync.h"
#include "strings/tassoc.h"
#include "strings/tassoc_instances.h"
#include "strings/tassoc_keys.h"
#include "strings/ustring.h"

class baseflag;
class fileref;

class terrormap : public tassoc<ustring, int> {
public:
    QV_TAGGED_NEW("terrormap")
    terrormap() : tassoc(4001, false) {}
    ~terrormap() override;
};

class errorcountmaptype : public tassoc<scalar<int>, int> {
public:
    QV_TAGGED_NEW("errorcountmaptype")
    errorcountmaptype() : tassoc(32, true) {}
    ~errorcountmaptype() override;
};

// A text-keyed table whose keys respect letter case (README and Readme are two keys, wherever
// they hash; the bucket is still chosen by the case-folding text hash). The base of the dump
// directory table and of the view tables of earlier backups, whose pointer values the table
// never frees.
template <class V>
class casekeyed_assoc : public tassoc<ustring, V> {
public:
    explicit casekeyed_assoc(uint32_t nbuckets, bool locked = false) : tassoc<ustring, V>(nbuckets, locked) {}
    ~casekeyed_assoc() override = default;
    bool keyequal(const typename tassoc<ustring, V>::assocelem* e, const ustring& key) override {
        return e->key == key;
    }
};

class dumpdirtable : public casekeyed_assoc<int> {
public:
    QV_TAGGED_NEW("dumpdirtable")
    explicit dumpdirtable(uint32_t nbuckets) : casekeyed_assoc(nbuckets, false) {}
    ~dumpdirtable() override;
};

class seentab : public tassoc<scalar<baseflag*>, int> {
public:
    seentab() : tassoc(32, true) {}
    ~seentab() override;
};

namespace nsKroLib {

// The dedup engine's table of outstanding asynchronous requests: request id -> element reference.
// Ref is the counted handle of the engine's element (or a pointer to it); the element has an
// integer `msgkind` in 0 .. numkinds-1. asyncassocbase_t is the plain table.
template <class Ref>
class asyncassocbase_t : public tassoc<scalar<unsigned int>, Ref> {
public:
    asyncassocbase_t() : tassoc<scalar<unsigned int>, Ref>(32, true) {}
    ~asyncassocbase_t() override = default;
};

// asyncassoc_t adds per-kind counts that always equal the number of elements of each kind in the
// table: every operation that adds, replaces or removes an element (set, insert, remove_get and
// so remove, pop, clear, purge_bucket and so purge) adjusts them under `guard`.
//
// Lock order: guard first, then the table's lock (inside the template's operations); a count is
// an atomic of its own. The owner reads the counts under guard (lock_counts / unlock_counts) when
// it wants them consistent with one another.
//
// An element whose kind lies outside 0 .. numkinds-1, or an empty reference, is an internal error
// ("val->msgkind >= 0 && val->msgkind < asyncelem::numkinds" when stored, "oldtype->..." when
// removed); it is kept in the table but counted nowhere, and no count outside the five is touched.
template <class Ref>
class asyncassoc_t : public asyncassocbase_t<Ref> {
    using table = tassoc<scalar<unsigned int>, Ref>;
    using key_type = scalar<unsigned int>;

public:
    QV_TAGGED_NEW("asyncassoc")

    static constexpr int numkinds = 5;

    asyncassoc_t() { InitializeCriticalSection(&guard); }
    ~asyncassoc_t() override { DeleteCriticalSection(&guard); }

    void set(const key_type& id, const Ref& val) override {
        counted g(this);
        int kind = checked_kind(val, true);
        Ref old{};
        bool replaced = table::lookup(id, old);
        table::set(id, val);
        if (replaced) adjust(checked_kind(old, false), -1);
        adjust(kind, +1);
    }
    bool insert(const key_type& id, const Ref& val, Ref& existing) override {
        counted g(this);
        if (!table::insert(id, val, existing)) return false;
        adjust(checked_kind(val, true), +1);
        return true;
    }
    bool remove_get(const key_type& id, Ref& out) override {
        counted g(this);
        if (!table::remove_get(id, out)) return false;
        adjust(checked_kind(out, false), -1);
        return true;
    }
    bool pop(key_type& id, Ref& val) override {
        counted g(this);
        if (!table::pop(id, val)) return false;
        adjust(checked_kind(val, false), -1);
        return true;
    }
    void clear() override {
        counted g(this);
        table::clear();
        for (lockedint& c : kindcount) c.exchange(0);
    }
    unsigned purge_bucket(void* context, int32_t bucket) override {
        counted g(this);
        // The elements purgeable removes are not handed out: count the bucket's kinds before and
        // after and take the difference, all under the table's lock (re-entrant), so that the
        // cursor and the bucket cannot move in between.
        typename table::guard held(this->lock);
        int32_t b = bucket == -1 ? static_cast<int32_t>(this->cursor) : bucket;
        int32_t before[numkinds] = {};
        tally(b, before);
        unsigned removed = table::purge_bucket(context, bucket);
        if (removed != 0) {
            int32_t after[numkinds] = {};
            tally(b, after);
            for (int k = 0; k < numkinds; ++k) adjust(k, after[k] - before[k]);
        }
        return removed;
    }

    // The count of one kind (0 for a kind outside the range).
    int32_t count_of(int kind) const {
        return kind >= 0 && kind < numkinds ? kindcount[kind].value() : 0;
    }
    void lock_counts() { EnterCriticalSection(&guard); }
    void unlock_counts() { LeaveCriticalSection(&guard); }

    CRITICAL_SECTION guard;
    lockedint kindcount[numkinds];

private:
    class counted {
    public:
        explicit counted(asyncassoc_t* t) : t_(t) { EnterCriticalSection(&t_->guard); }
        ~counted() { LeaveCriticalSection(&t_->guard); }
        counted(const counted&) = delete;
        counted& operator=(const counted&) = delete;

    private:
        asyncassoc_t* t_;
    };

    // The element's kind, or -1 (reported) when it has none in range.
    static int checked_kind(const Ref& r, bool storing) {
        int kind = r ? static_cast<int>(r->msgkind) : -1;
        if (kind >= 0 && kind < numkinds) return kind;
        ::debug::assert_fail(storing ? "val->msgkind >= 0 && val->msgkind < asyncelem::numkinds"
                                     : "oldtype->msgkind >= 0 && oldtype->msgkind < asyncelem::numkinds",
                             __FILE__, __LINE__);
        return -1;
    }
    void adjust(int kind, int32_t delta) {
        if (kind < 0 || kind >= numkinds || delta == 0) return;
        if (delta > 0)
            for (int32_t i = 0; i < delta; ++i) kindcount[kind].increment();
        else
            for (int32_t i = 0; i > delta; --i) kindcount[kind].decrement();
    }
    // Adds the kinds of one bucket's elements to out (quietly: out-of-range kinds were reported
    // when they were stored).
    void tally(int32_t b, int32_t (&out)[numkinds]) {
        if (b < 0 || static_cast<uint32_t>(b) >= this->nbuckets) return;
        typename table::guard g(this->lock);
        this->for_each_in_bucket(static_cast<uint32_t>(b), [&out](const auto* e) {
            int kind = e->value ? static_cast<int>(e->value->msgkind) : -1;
            if (kind >= 0 && kind < numkinds) ++out[kind];
        });
    }
};

}  // namespace nsKroLib

// Account id -> account name, as directory elements and listings use them. Composite operations
// (remember, enter) lock once per step.
class associd {
public:
    QV_TAGGED_NEW("associd")

    associd() = default;
    virtual ~associd();
    associd(const associd&) = delete;
    associd& operator=(const associd&) = delete;

    // The name of an account id from the operating system.
    virtual ustring resolve(int32_t id) = 0;

    // Stores resolve(id) when the id is not known yet.
    void remember(int32_t id);
    // Stores the name only when the id is not known yet; a known id keeps its name.
    void enter(int32_t id, const ustring& name);
    ustring getname(int32_t id);  // empty when unknown
    void clear();
    // A new memory file of lines "id:name\n" in the table's walk order.
    fileref to_file();
    // Adds the lines of such a file ("id:name", "id" for an empty name; an id that is not a number
    // reads as 0; empty lines are skipped); known ids keep their names. Always true.
    bool from_file(const fileref& file);

    int32_t flag = 1;
    tassoc<scalar<int>, ustring> ids{32, true};
};

// Name resolution from the operating system is not available: resolve reports the internal error
// "false" and answers an empty name. shared() is the process-wide object, made on first use and
// never destroyed.
class userid : public associd {
public:
    ustring resolve(int32_t id) override;
    static userid* shared();
};

class groupid : public associd {
public:
    ustring resolve(int32_t id) override;
    static groupid* shared();
};
