// callback_record: one registered callback with its user data, guarded by a re-entrant lock.
//
// invoke() calls the callback, when one is registered, under the lock; while it runs the callback
// is unregistered, so a call made from inside the callback (on the same thread: the lock is
// re-entrant) finds no callback and does nothing, and the callback never re-enters itself. Other
// threads that invoke or exchange wait until the callback returns. The callback is registered
// again when it returns (or throws).
#pragma once

#include <mutex>

template <class... Args>
class callback_record {
public:
    using function = void (*)(void* user, Args... args);

    callback_record() = default;
    callback_record(const callback_record&) = delete;
    callback_record& operator=(const callback_record&) = delete;

    // Installs cb and user; the old user data goes to *old_user when a place is given. Gives the
    // old callback.
    function exchange(function cb, void* user, void** old_user = nullptr) {
        std::lock_guard<std::recursive_mutex> g(lock_);
        function old = cb_;
        if (old_user != nullptr) *old_user = user_;
        cb_ = cb;
        user_ = user;
        return old;
    }

    // Whether a callback was called.
    bool invoke(Args... args) {
        std::lock_guard<std::recursive_mutex> g(lock_);
        function cb = cb_;
        if (cb == nullptr) return false;
        cb_ = nullptr;
        struct reregister {
            callback_record* r;
            function cb;
            ~reregister() { r->cb_ = cb; }
        } again{this, cb};
        cb(user_, args...);
        return true;
    }

private:
    std::recursive_mutex lock_;
    function cb_ = nullptr;
    void* user_ = nullptr;
};
