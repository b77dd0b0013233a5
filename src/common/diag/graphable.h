// The root of shared objects: reference counting and its handles.
//
//   graphable  <- countptr  <- component  <- container
//
// `graphable` is the root every shared object derives from (it can describe itself and its
// references as a graph). `countptr` adds the reference count: an object starts at 0, the first
// handle makes it 1, and the release that brings it back to 0 deletes the object on the releasing
// thread. `component` is an element that queues can hold (two link pointers the queues own);
// `container` is a component that is itself an active thing (the base of threadbase).
//
// Owners never keep such an object by raw pointer beyond a call: they hold it through a
// `refcounter<X>` handle, each handle owning exactly one reference. The handle of class X is
// conventionally a class named X with a trailing `p`, derived from refcounter<X> and adding
// nothing (DIRELEMp, flaginfop).
//
// Threads: the count is atomic, so handles on one object may be copied, assigned and dropped on
// several threads at once. A single handle object is not thread-safe (two threads must not assign
// the same handle at once), and the object behind the handle guards its own data.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "diag/safemalloc.h"

// A 32-bit signed integer whose read-modify-write operations are atomic. value() may be read at
// any time; it is a snapshot.
class lockedint {
public:
    lockedint() noexcept : v_(0) {}
    explicit lockedint(int32_t v) noexcept : v_(v) {}
    lockedint(const lockedint&) = delete;
    lockedint& operator=(const lockedint&) = delete;

    int32_t increment() noexcept { return v_.fetch_add(1) + 1; }      // the new value
    int32_t decrement() noexcept { return v_.fetch_sub(1) - 1; }      // the new value
    int32_t postincrement() noexcept { return v_.fetch_add(1); }      // the old value
    int32_t postdecrement() noexcept { return v_.fetch_sub(1); }      // the old value
    int32_t exchange(int32_t v) noexcept { return v_.exchange(v); }  // the old value
    int32_t value() const noexcept { return v_.load(std::memory_order_relaxed); }
    operator int32_t() const noexcept { return value(); }

private:
    std::atomic<int32_t> v_;
};

class ustring;

// Graph description: dumpgraph writes the objects reachable from this one in Graphviz "dot"
// form. A class that holds references overrides edges() and calls writeedge() once per
// reference; label() and color() dress its node. The dump takes no locks: use it on a quiet
// object graph. Write errors of the stream are ignored.
class graphable {
public:
    struct graphcontext;  // one dump in progress: the stream and the objects already written

    graphable() = default;
    graphable(const graphable&) = default;
    graphable& operator=(const graphable&) = default;
    virtual ~graphable();

    virtual void nodename(ustring& out) const;  // "G<address>"
    virtual void label(ustring& out) const;     // "???"
    virtual void color(ustring& out) const;     // "white"
    // Writes this node's references and then its node line, once per dump.
    virtual void writenode(graphcontext& ctx);
    // The whole graph, entered by an edge from the node named source.
    virtual void dumpgraph(FILE* f, const char* source);
    virtual void edges(graphcontext& ctx);
    // The target's subgraph first, then the edge from this node to it.
    virtual void writeedge(graphcontext& ctx, graphable* target, const char* colour,
                           const char* label);
};

class countptr : public graphable {
public:
    countptr() noexcept = default;
    // A copy is a new object: it starts with its own count of 0.
    countptr(const countptr&) noexcept : graphable() {}
    countptr& operator=(const countptr&) noexcept { return *this; }
    ~countptr() override;

    // Takes one reference.
    void addref() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    // Takes n references at once.
    void addrefs(int32_t n) noexcept { count_.fetch_add(n, std::memory_order_relaxed); }
    // Gives the n first references of an object that no other thread can reach yet (its count is
    // 0): a plain store, no atomic operation.
    void first_refs(int32_t n) noexcept { count_.store(n, std::memory_order_relaxed); }
    // Drops n references at once (n at least 1), with delref's ordering; deletes at 0.
    void delrefs(int32_t n) {
        // All but one go without a check (the holder keeps at least one); the last as delref.
        if (n > 1) count_.fetch_sub(n - 1, std::memory_order_release);
        delref();
    }
    // Drops one reference and returns the new count. At 0 the object is deleted (it is gone when
    // this returns). Below 0 the error "too many delrefs count=%d this=%p" is logged and the object
    // is kept.
    int delref();
    // The current count; a snapshot for diagnostics and tests, not a basis for decisions.
    int32_t refcount() const noexcept { return count_.load(std::memory_order_relaxed); }
    // True when the caller's one reference is the only one. Acquire ordering: whatever another
    // holder did before dropping its reference is visible, so the sole holder may then change the
    // object. Only meaningful to a holder whose own reference no other thread can copy meanwhile.
    bool unshared() const noexcept { return count_.load(std::memory_order_acquire) == 1; }

private:
    // Atomic rather than locked: no code looks at the count under a lock, and a lock per object
    // would cost both time and 40 bytes.
    std::atomic<int32_t> count_{0};
};

class component : public countptr {
public:
    QV_TAGGED_NEW("component")

    component() noexcept = default;
    component(const component&) noexcept : countptr() {}
    component& operator=(const component&) noexcept { return *this; }

    // The ordering key of the element in a keyed queue. A class whose objects go into such a queue
    // overrides it; the base reports an internal error and answers 0.
    virtual int64_t key();

    // Links owned by the queue that holds the component; never set by component itself.
    component* qnext = nullptr;
    component* qprev = nullptr;
};

class container : public component {
public:
    virtual bool is_active() { return false; }
    virtual bool is_waitable() { return false; }
};

// A handle on a countptr-derived object: owns one reference while it holds an object.
template <class X>
class refcounter {
public:
    refcounter() noexcept = default;
    refcounter(X* p) noexcept : p_(p) {  // NOLINT: implicit, as in `DIRELEMp e = new DIRELEM;`
        if (p_) counted(p_)->addref();
    }
    // Holds p through a reference the caller owns and hands over (no count is taken).
    enum adopt_t { adopt };
    refcounter(X* p, adopt_t) noexcept : p_(p) {}
    refcounter(const refcounter& o) noexcept : p_(o.p_) {
        if (p_) counted(p_)->addref();
    }
    refcounter(refcounter&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    // A handle on a derived class converts to a handle on its base.
    template <class Y, class = std::enable_if_t<std::is_convertible_v<Y*, X*>>>
    refcounter(const refcounter<Y>& o) noexcept : p_(o.get()) {
        if (p_) counted(p_)->addref();
    }
    virtual ~refcounter() { release(); }

    // Takes the new reference before dropping the old one, so assigning a handle to itself, to a
    // handle on the same object, or to an object that only the old one keeps alive is safe.
    refcounter& operator=(const refcounter& o) noexcept {
        if (p_ != o.p_) assign_ptr(o.p_);
        return *this;
    }
    refcounter& operator=(refcounter&& o) noexcept {
        if (this != &o) {
            X* old = p_;
            p_ = o.p_;
            o.p_ = nullptr;
            if (old) counted(old)->delref();
        }
        return *this;
    }
    refcounter& operator=(X* p) noexcept {
        assign_ptr(p);
        return *this;
    }

    // Holds p instead of the current object (unchanged when p is the object already held).
    void assign_ptr(X* p) noexcept {
        if (p == p_) return;
        if (p) counted(p)->addref();
        X* old = p_;
        p_ = p;
        if (old) counted(old)->delref();
    }
    // Empties the handle, then drops its reference.
    void release() noexcept {
        if (X* old = p_) {
            p_ = nullptr;
            counted(old)->delref();
        }
    }

    X* get() const noexcept { return p_; }
    X* operator->() const noexcept { return p_; }
    X& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool operator!() const noexcept { return p_ == nullptr; }
    template <class Y>
    bool operator==(const refcounter<Y>& o) const noexcept {
        return p_ == o.get();
    }

private:
    // The count may live in a base that does not start the object; the handle keeps the X pointer
    // and reaches the count through the conversion.
    static countptr* counted(X* p) noexcept { return static_cast<countptr*>(p); }

    X* p_ = nullptr;
};
