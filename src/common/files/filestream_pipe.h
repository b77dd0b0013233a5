// filepipestream: the pipe file of one restored file. Chunks arrive at their offsets in any order
// (filepipebase orders them) and go, in order, to the file's filestream (or, for a mailbox item,
// its mapifilestream), which the pipe creates from the directory element and owns.
//
// With a sparse threshold above 0, and when the file is written plainly (not through BackupWrite,
// not in raw encrypted form, where every byte belongs to a record), a zero-run tracker sits in
// front of the target: zeros at the ends of chunks are counted instead of written, and a run of at
// least the threshold goes to the target as a null file (a hole the stream seeks over); a shorter
// run is written as zeros. Zeros left at the end are put out when the pipe is destroyed: all but
// one byte as a run, then one real zero byte, so the file reaches its full length.
//
// Threads: the pipe's lock (filepipebase) covers every dump.
#pragma once

#include <cstdint>

#include "files/filepipe.h"
#include "files/filestream.h"

class DIRELEM;

class filepipestream : public filepipebase {
public:
    QV_TAGGED_NEW("filepipestream")

    filepipestream(DIRELEM& element, bool incremental, bool use_backup_calls, bool set_short_name, bool ntfs, bool mac,
                   bool& security_lost, uint32_t open_file_policy, bool& rename, int32_t sparsethreshold);
    ~filepipestream() override;

    ustring desc() const override { return "filepipestream"; }
    uint32_t size() const override { return target_->size(); }
    fileoffset size64() const override { return target_->size64(); }
    void getslice(uint32_t off, uint32_t n, void* dst) override { target_->getslice(off, n, dst); }
    void dump(const fileref& data) override;

    filestream& target() { return *target_; }
    // The zero bytes counted and not yet put out.
    uint64_t zeros_pending() const { return tracker_.pending; }

protected:
    bool target_error() const override { return target_->has_error(1); }

private:
    // The zero-run tracker: a flush threshold (0: never while chunks come), the least trailing
    // zeros worth keeping back, and the zero bytes pending.
    struct zero_tracker {
        bool on = false;
        uint64_t flush = 0;
        uint64_t min_trailing = 0;
        uint64_t pending = 0;
    };
    void write_zeros(uint64_t n);
    void write(const fileref& data);

    filestream* target_ = nullptr;  // owned
    int32_t sparsethreshold_ = 0;
    zero_tracker tracker_;
};
