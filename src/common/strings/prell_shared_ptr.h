// prell::shared_ptr<T>: shared ownership of an object that is not itself reference-counted.
//
// The count lives in a control block beside the object: a separate block holding the pointer
// (built from a T*), a combined block holding the object itself (prell::make_shared: one
// allocation), or a block pairing the pointer with a custom deleter. The last holder to let go
// destroys the block, and the block destroys the object. There are no weak references.
//
// Control blocks come from the general heap (standard new/delete), not from the tagged memory
// manager; the object of a separate block is deleted with T's own delete expression (so a class
// with tagged allocation goes back to the memory manager).
//
// Threads: the count is atomic, so copies held by different threads may be copied and dropped
// freely and exactly one thread sees the count reach 0. One pointer variable is not protected:
// two threads must not assign the same variable at once. The object itself is not guarded.
//
// A pointer built from a null T* has no control block, unless it was given a deleter: then the
// block exists and the deleter is called with null when the last holder goes.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "diag/graphable.h"

namespace prell {

namespace impl_details {

// Base of every control block: the count of the shared pointers that refer to it.
class control {
public:
    control() noexcept : count(1) {}
    virtual ~control() = default;
    control(const control&) = delete;
    control& operator=(const control&) = delete;

    // The address of the block's deleter, or null for blocks without one.
    virtual void* get_deleter() noexcept { return nullptr; }

    // Takes one reference.
    void addref() noexcept { count.increment(); }
    // Drops one reference; deletes the block (and with it the object) at 0.
    void delref() noexcept {
        if (count.decrement() == 0) delete this;
    }

    lockedint count;  // holders of this block; 1 when built
};

}  // namespace impl_details

// Releases an array allocated with new[] and nulls the pointer.
template <class T>
struct array_deleter {
    void operator()(T*& p) const noexcept {
        delete[] p;
        p = nullptr;
    }
};

template <class T>
class shared_ptr {
public:
    using control = impl_details::control;

    // Holds the object's pointer and deletes the object with the block.
    class separate_control : public control {
    public:
        explicit separate_control(T* p) noexcept : ptr(p) {}
        ~separate_control() override {
            if (ptr != nullptr) delete ptr;
        }
        T* ptr;
    };

    // Holds the object itself, built in place from the arguments of make_shared.
    class combined_control : public control {
    public:
        template <class... A>
        explicit combined_control(A&&... a) : object(std::forward<A>(a)...) {}
        T object;
    };

    // Pairs the pointer with a deleter; the deleter releases the object and nulls the pointer,
    // so the separate block's destructor that follows deletes nothing.
    template <class D>
    class custom_del_control : public separate_control {
    public:
        custom_del_control(T* p, const D& d) : separate_control(p), deleter(d) {}
        ~custom_del_control() override {
            deleter(this->ptr);
            // A deleter that takes its argument by value cannot null it; it has released the
            // object all the same.
            this->ptr = nullptr;
        }
        void* get_deleter() noexcept override { return &deleter; }
        D deleter;
    };

    shared_ptr() noexcept = default;
    explicit shared_ptr(T* p) : ptr_(p), control_(p != nullptr ? new separate_control(p) : nullptr) {}
    // Always makes a block, even for a null p: the deleter runs when the last holder goes.
    template <class D>
    shared_ptr(T* p, const D& d) : ptr_(p), control_(new custom_del_control<D>(p, d)) {}

    shared_ptr(const shared_ptr& o) noexcept : ptr_(o.ptr_), control_(o.control_) {
        if (control_ != nullptr) control_->addref();
    }
    shared_ptr(shared_ptr&& o) noexcept : ptr_(o.ptr_), control_(o.control_) {
        o.ptr_ = nullptr;
        o.control_ = nullptr;
    }
    // From a pointer to a derived class U (also one whose T part lies at an offset inside U).
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    shared_ptr(const shared_ptr<U>& o) noexcept : ptr_(o.get()), control_(o.control_block()) {
        if (control_ != nullptr) control_->addref();
    }
    ~shared_ptr() { release(); }

    shared_ptr& operator=(const shared_ptr& o) noexcept { return assign_from(o.ptr_, o.control_); }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    shared_ptr& operator=(const shared_ptr<U>& o) noexcept {
        return assign_from(o.get(), o.control_block());
    }
    shared_ptr& operator=(shared_ptr&& o) noexcept {
        if (this != &o) {
            control* c = o.control_;
            T* p = o.ptr_;
            o.control_ = nullptr;
            o.ptr_ = nullptr;
            assign(p, c);  // hands over the reference o held
        }
        return *this;
    }

    // The primitive under every change: takes over one reference of c that the caller already
    // holds, drops this pointer's reference on its old block, then stores p. When c is the old
    // block the count still loses the one reference the caller added.
    void assign(T* p, control* c) noexcept {
        control* old = control_;
        if (c != old) control_ = c;
        if (old != nullptr) old->delref();
        ptr_ = p;
    }
    void reset() noexcept { assign(nullptr, nullptr); }
    // Empties the pointer; the block goes when this was its last holder.
    void release() noexcept {
        control* c = control_;
        control_ = nullptr;
        if (c != nullptr) c->delref();
        ptr_ = nullptr;
    }

    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    std::add_lvalue_reference_t<T> operator*() const noexcept { return *ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    // The control block (null when there is none) and its count, for owners and tests.
    control* control_block() const noexcept { return control_; }
    int32_t use_count() const noexcept { return control_ != nullptr ? control_->count.value() : 0; }
    // The deleter given at construction, or null (no block, or a block without deleter).
    void* get_deleter() const noexcept {
        return control_ != nullptr ? control_->get_deleter() : nullptr;
    }

    template <class U>
    bool operator==(const shared_ptr<U>& o) const noexcept {
        return ptr_ == o.get();
    }

    template <class U, class... A>
    friend shared_ptr<U> make_shared(A&&... a);

private:
    shared_ptr& assign_from(T* p, control* c) noexcept {
        if (c == control_) {
            ptr_ = p;  // same block (or both empty): no count changes
            return *this;
        }
        if (c != nullptr) c->addref();
        assign(p, c);
        return *this;
    }

    T* ptr_ = nullptr;
    control* control_ = nullptr;
};

// One allocation holding the count and the object, built from the arguments. When T's
// constructor throws, the block is freed and the exception passes on.
template <class T, class... A>
shared_ptr<T> make_shared(A&&... a) {
    auto* c = new typename shared_ptr<T>::combined_control(std::forward<A>(a)...);
    shared_ptr<T> r;
    r.ptr_ = &c->object;
    r.control_ = c;
    return r;
}

}  // namespace prell
