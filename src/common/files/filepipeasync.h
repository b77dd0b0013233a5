// filepipeasync: a pipe file whose writes are done by a thread of its own.
//
// setslice64 only queues the chunk (by reference); the thread `writerthread` hands the chunks, in
// arrival order, to another pipe file (the writer), which puts them in stream order and writes
// them. The queue is bounded by maxmb MiB: a producer that runs ahead waits until the writer has
// made room (a chunk larger than the bound alone is queued at once into an empty queue). Producer
// and writer share one mutex; each waits on a condition variable with a predicate, so no wake-up
// is lost.
//
// Threads: one producer at a time calls setslice64, then commit; the writer's own setslice64 runs
// on the writer thread only. Write failures show in the writer's has_error and in commit.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "diag/threadbase.h"
#include "files/filepipe.h"

class filepipeasync;

// The thread of a filepipeasync: writes the queued chunks to the file it holds a reference to.
class writerthread : public threadbase {
public:
    QV_TAGGED_NEW("writerthread")

    writerthread(fileref file, filepipeasync* owner);
    ~writerthread() override;
    void body() override;

private:
    fileref file_;
    filepipeasync* owner_;  // not owned; outlives the thread
};

class filepipeasync : public filepipebase {
public:
    QV_TAGGED_NEW("filepipeasync")

    // Takes the writer over (the handle is left empty); maxmb below 2,048.
    filepipeasync(fileref& writer, int32_t maxmb);
    ~filepipeasync() override;

    ustring desc() const override;
    void setslice64(fileoffset off, const fileref& data, bool backupstream) override;
    using filepipebase::setslice64;
    fileoffset offset() const override { return writer_.offset(); }
    fileoffset tailoffset() const override { return writer_.isnull() ? fileoffset(0) : writer_->tailoffset(); }
    bool has_error(int msgclass) const override { return writer_.has_error(msgclass); }
    int32_t writefile(uint32_t n, fileoffset off, const void* src) override { return writer_.writefile(n, off, src); }
    int32_t readfile(uint32_t n, fileoffset off, void* dst) override;
    int32_t readfilenext(uint32_t n, void* dst) override;
    void dump(const fileref& data) override;
    // Ends the queue, waits for the thread, and answers the writer's commit; a second call
    // answers true.
    bool commit() override;

    struct statistics {
        int64_t written = 0;  // bytes handed to the writer
        int64_t maxqueued = 0;
        int32_t blocked = 0;  // times the producer waited
        double blockedsecs = 0;
    };
    statistics stats() const;

protected:
    bool target_error() const override { return false; }

private:
    friend class writerthread;
    struct record {
        fileoffset off;
        fileref data;
        bool backupstream;
    };
    // Writer side: the next record, or false once the queue is ended and empty.
    bool take(record& r);
    void done(int64_t size);
    void finished();

    fileref writer_;
    int32_t maxmb_;
    mutable std::mutex mu_;
    std::condition_variable work_cv_;  // the writer waits for records or the end
    std::condition_variable room_cv_;  // the producer waits for room
    std::deque<record> queue_;
    bool end_ = false;
    bool thread_done_ = false;
    bool writer_waiting_ = false;    // the writer waits on work_cv_ (under mu_)
    bool producer_waiting_ = false;  // the producer waits on room_cv_ (under mu_)
    int64_t bytesqueued_ = 0;
    statistics stats_;
    writerthread* thread_ = nullptr;
    bool committed_ = false;
};
