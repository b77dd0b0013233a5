#include "files/filestream_pipe.h"

#include <algorithm>
#include <vector>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "paths/direlem.h"

namespace {
bool sparse_trace() { return (xflag[11] & 16384u) != 0; }
constexpr uint64_t max_run = 2147483647u;
}  // namespace

filepipestream::filepipestream(DIRELEM& e, bool incremental, bool use_backup_calls, bool set_short_name, bool ntfs,
                               bool mac, bool& security_lost, uint32_t policy, bool& rename, int32_t threshold)
    : filepipebase(ntfs, mac), sparsethreshold_(threshold) {
    if (e.get_kind() == 9) {
        target_ = new mapifilestream(e.fullpath().getstring("\\"), true);
    } else {
        target_ = new filestream;
        target_->restorecreate(e, incremental, use_backup_calls, set_short_name, security_lost, policy, rename);
    }
    path = e.fullpath().getstring();
    // Every byte of a backup stream or a raw encrypted image belongs to a record: no holes there.
    tracker_.on = threshold > 0 && !use_backup_calls && e.get_kind() != 9 && !e.nt_encrypted();
    tracker_.min_trailing = threshold > 0 ? static_cast<uint64_t>(threshold) : 0;
}

filepipestream::~filepipestream() {
    if (tracker_.pending > 0 && target_->isopen()) {
        if (sparse_trace())
            debug::trace(debug::current(), "Sparse: Creating end of file %I64d bytes (threshold=%d) '%s'",
                         static_cast<long long>(tracker_.pending), static_cast<int>(sparsethreshold_), path.c_str());
        const uint64_t n = tracker_.pending;
        tracker_.pending = 0;
        write_zeros(n - 1);
        fileref last;
        last.newmem(1);
        last->clear();
        target_->writefilenext(last);
    }
    delete target_;
}

void filepipestream::write(const fileref& data) {
    if (data.isnull() || data.size64().offset == 0) return;
    target_->writefilenext(data);
}

void filepipestream::write_zeros(uint64_t n) {
    while (n > 0) {
        const uint64_t k = std::min(n, max_run);
        fileref run;
        if (k >= static_cast<uint64_t>(sparsethreshold_)) {
            run.newnull(static_cast<uint32_t>(k));
        } else {
            run.newmem(static_cast<uint32_t>(k));
            run->clear();
        }
        write(run);
        n -= k;
    }
}

void filepipestream::dump(const fileref& data) {
    if (data.isnull()) return;
    const int64_t size = data.size64().offset;
    if (size <= 0) return;
    if (!tracker_.on || !data.contiguous()) {
        if (tracker_.pending > 0) {
            const uint64_t n = tracker_.pending;
            tracker_.pending = 0;
            write_zeros(n);
        }
        write(data);
        return;
    }
    const auto* p = data.getconstbuf();
    const uint32_t n = static_cast<uint32_t>(size);
    const uint64_t before = tracker_.pending;
    const uint32_t front = zerorun(p, n, true);
    tracker_.pending += front;
    if (front == n) {
        if (tracker_.flush != 0 && tracker_.pending >= tracker_.flush) {
            const uint64_t k = tracker_.pending;
            tracker_.pending = 0;
            write_zeros(k);
        }
        return;
    }
    const uint32_t back = zerorun(p, n, false);
    QV_ASSERT(static_cast<int64_t>(front) + back < size);
    if (before > 0 || back >= tracker_.min_trailing) {
        const uint64_t run = tracker_.pending;
        if (sparse_trace())
            debug::trace(debug::current(),
                         run >= static_cast<uint64_t>(sparsethreshold_)
                             ? "Sparse: SPARSE WRITE zeros=%I64d >= %d, data.size=%.0f, newdata.size=%.0f '%s'"
                             : "Sparse: Zeros Write zeros=%I64d < %d, data.size=%.0f, newdata.size=%.0f '%s'",
                         static_cast<long long>(run), static_cast<int>(sparsethreshold_), static_cast<double>(n),
                         static_cast<double>(n - front - back), path.c_str());
        tracker_.pending = back;
        write_zeros(run);
        write(data.slice(front, n - front - back));
        return;
    }
    tracker_.pending = 0;
    write(data);
}
