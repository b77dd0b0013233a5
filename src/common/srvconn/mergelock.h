// persistentlock: a named lock the backup server keeps, taken around a merge of partial backups so
// that two clients never merge the same backup at once.
//
// The lock is named by the SHA-1 of its name (the caller's prefix followed by the backup number in
// decimal) and travels as REQUESTLOCK requests in the store's request form: kind 1 takes, kind 0
// releases, the hash in header bytes 12-31, no data. While another client holds it the server
// answers MSG_ERR_TIMEOUT or MSG_ERR_LOCKED with the holder's XML; lockit then tells the user who
// holds it and tries again every 30 seconds (a wait on the run's cancel event, so a cancelled run
// wakes it at once) until it gets the lock, the run stage leaves "running", or the server refuses.
// An empty response waits the same round before the next try. Any failure leaves the lock failed
// for good: lockit and unlock then refuse at once.
//
// The detailed trace lines ("merge tracing") are written when bit 0x800 of xflag[merge_trace_word]
// is set. One thread uses a lock; it holds no mutex.
#pragma once

#include <cstdint>

#include "srvconn/pstore.h"
#include "strings/ustring.h"
#include "util/hashcode.h"

class persistentlock {
public:
    static constexpr int merge_trace_word = 1;
    static constexpr uint32_t merge_trace_bit = 0x800;
    static constexpr unsigned round_ms = 30000;

    // Over the connection of the engine's first server connection; a null connection leaves the
    // lock failed. Never throws.
    persistentlock(const persistentobj::connectionp& conn, const ustring& prefix, uint64_t bid);

    // True when the lock is held on return.
    bool lockit();
    // True when the server confirmed the release.
    bool unlock();

    bool failed() const noexcept { return error_; }
    bool locked() const noexcept { return locked_; }
    uint64_t attempts() const noexcept { return attempts_; }
    const hashcode& lockhash() const noexcept { return hash_; }
    const ustring& name() const noexcept { return name_; }

private:
    message request(uint8_t kind) const;

    bool error_ = false;
    persistentobj::connectionp conn_;
    hashcode hash_;
    bool locked_ = false;
    uint64_t attempts_ = 0;
    ustring name_;
};
