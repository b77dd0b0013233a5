#include "files/filepipeasync.h"

#include "diag/debug.h"
#include "logs/output.h"
#include "platform/uclock.h"

// ================================ writerthread ================================

writerthread::writerthread(fileref file, filepipeasync* owner)
    : threadbase(ustring("writerthread")), file_(std::move(file)), owner_(owner) {}

writerthread::~writerthread() { wait(); }

void writerthread::body() {
    QV_ASSERT(owner_ != nullptr);
    debug::log(debug::current(), "writerthread::body() starting");
    filepipeasync::record r;
    while (owner_->take(r)) {
        const int64_t size = r.data.isnull() ? 0 : r.data.size64().offset;
        try {
            if (!file_.isnull()) file_->setslice64(r.off, r.data, r.backupstream);
        } catch (const std::exception& e) {
            debug::error(debug::current(), "writerthread::body() write refused: %s", e.what());
        }
        r.data.clear();
        owner_->done(size);
    }
    owner_->finished();
    debug::log(debug::current(), "writerthread::body() exiting");
}

// ================================ filepipeasync ================================

filepipeasync::filepipeasync(fileref& writer, int32_t maxmb)
    : filepipebase(false, false), writer_(std::move(writer)), maxmb_(maxmb) {
    QV_ASSERT(!writer_.isnull());
    if (maxmb_ < 1) maxmb_ = 1;
    if (maxmb_ > 2047) maxmb_ = 2047;
    debug::log(debug::current(), "filepipeasync:: Creating %s, maxmb=%d", desc().c_str(), maxmb_);
    thread_ = new writerthread(writer_, this);
    thread_->start();
}

filepipeasync::~filepipeasync() { commit(); }

ustring filepipeasync::desc() const { return ustring::format("filepipeasync(%s, %d)", writer_.image().c_str(), maxmb_); }

int32_t filepipeasync::readfile(uint32_t, fileoffset, void*) {
    notsupported(__FILE__, __LINE__);
    return 0;
}

int32_t filepipeasync::readfilenext(uint32_t, void*) {
    notsupported(__FILE__, __LINE__);
    return 0;
}

void filepipeasync::dump(const fileref&) { notsupported(__FILE__, __LINE__); }

void filepipeasync::setslice64(fileoffset off, const fileref& data, bool backupstream) {
    const int64_t size = data.isnull() ? 0 : data.size64().offset;
    const int64_t limit = static_cast<int64_t>(maxmb_) * 1048576;
    std::unique_lock<std::mutex> lk(mu_);
    if (end_) {
        // Queued after commit: nothing would ever write it.
        debug::error(debug::current(), "filepipeasync::setslice64 after commit, chunk at %s dropped", off.str().c_str());
        return;
    }
    if (bytesqueued_ > 0 && bytesqueued_ + size > limit) {
        ++stats_.blocked;
        const int64_t t0 = uclock::now();
        producer_waiting_ = true;
        room_cv_.wait(lk, [&] { return thread_done_ || bytesqueued_ == 0 || bytesqueued_ + size <= limit; });
        producer_waiting_ = false;
        stats_.blockedsecs += static_cast<double>(uclock::now() - t0) / uclock::ns_per_sec;
    }
    bytesqueued_ += size;
    stats_.maxqueued = std::max(stats_.maxqueued, bytesqueued_);
    queue_.push_back(record{off, data, backupstream});
    // The writer waits only on an empty queue, and both sides decide under the one mutex: a
    // notification is needed only when the writer is waiting.
    if (writer_waiting_) work_cv_.notify_one();
}

bool filepipeasync::take(record& r) {
    std::unique_lock<std::mutex> lk(mu_);
    if (queue_.empty() && !end_) {
        writer_waiting_ = true;
        work_cv_.wait(lk, [&] { return !queue_.empty() || end_; });
        writer_waiting_ = false;
    }
    if (queue_.empty()) return false;  // ended and everything written
    r = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void filepipeasync::done(int64_t size) {
    std::lock_guard<std::mutex> g(mu_);
    stats_.written += size;
    bytesqueued_ -= size;
    QV_ASSERT(bytesqueued_ >= 0);
    if (producer_waiting_) room_cv_.notify_all();
}

void filepipeasync::finished() {
    std::lock_guard<std::mutex> g(mu_);
    thread_done_ = true;
    room_cv_.notify_all();
}

filepipeasync::statistics filepipeasync::stats() const {
    std::lock_guard<std::mutex> g(mu_);
    return stats_;
}

bool filepipeasync::commit() {
    if (committed_) return true;
    committed_ = true;
    debug::log(debug::current(), "filepipeasync::commit %s", desc().c_str());
    {
        std::lock_guard<std::mutex> g(mu_);
        end_ = true;
        work_cv_.notify_all();
    }
    if (thread_ != nullptr) {
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
    bool result = writer_.commit();
    if (writer_.has_error(2)) {
        if (output* o = output::current()) o->message(output::ERROR, "Output write error occurred");
        result = false;
    }
    statistics s = stats();
    if (output* o = output::current())
        o->message(output::STATS, "Buffered output complete: Wrote %s bytes, maxqueued=%0.2f MB, blocked %d times (%0.2f secs)",
                   fileoffset(s.written).str().c_str(), static_cast<double>(s.maxqueued) / 1048576.0, s.blocked,
                   s.blockedsecs);
    return result;
}

fileref& fileref::newfilepipeasync(fileref& writer, int32_t maxmb) {
    attach(new filepipeasync(writer, maxmb));
    return *this;
}
