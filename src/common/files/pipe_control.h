// pipe_control: lays the entries of an archive stream into one output, usually a pipe file.
//
// It keeps the stream's current offset (curroffset), writes each entry's header through the
// format's fillheader, and reserves the ranges where the entry's file data, alternate data and
// stub data go, handing the caller slices of the output at those offsets. The caller fills the
// slices later, in any order and from any thread; the pipe file beneath puts the bytes out in
// stream order. Entries are padded to the format's block size; the stream ends with two zero
// blocks (padd_end). Subclasses (one per archive format) supply the headers.
//
// Threads: addfile runs under the object's lock, so entries are laid out one at a time and
// curroffset only moves forward; reserved_bytes_pending reads it without the lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "diag/graphable.h"
#include "files/fileref.h"
#include "platform/winsync.h"

class DIRELEM;

class pipe_control : public countptr {
public:
    QV_TAGGED_NEW("pipe_control")

    enum : int32_t { format_okttar = 4 };
    enum : int32_t { LNKTYPE = 1, SYMTYPE = 2 };

    // Takes the output over (the handle is left empty).
    pipe_control(fileref& output, int32_t blocksize, int32_t format);
    ~pipe_control() override;

    // The output: "" standard output; a blank followed by a Windows path a disk file (filedisk,
    // false when it cannot be opened); any other path a file or FIFO opened for writing. With
    // asyncmb > 0 a filepipeasync of that many MiB goes in front of a stream output.
    virtual bool init_fileref(const ustring& path, int32_t asyncmb, int32_t timeout, bool closeit);
    // Adds a second output (a file or FIFO path); "" changes nothing.
    virtual bool open_output(const ustring& tee);
    // Lays out one entry; the slices receive the reserved ranges.
    virtual bool addfile(const DIRELEM* de, const ustring& path, fileref& dataslice, fileref& altslice,
                         fileref& stubslice, fileref& extents, int32_t ftype, const ustring& linkname,
                         fileoffset startoffset);
    // Pads the last entry and writes the two end blocks; the final curroffset (also in total).
    virtual fileoffset padd_end(fileoffset& total);
    // Bytes laid out but not yet written.
    virtual int64_t reserved_bytes_pending();
    virtual bool has_error();
    // The entry's header, and how many bytes of file, alternate and stub data follow it.
    virtual bool fillheader(fileref& header, fileoffset& filesize, fileoffset& altdatasize, fileoffset& stubdatasize,
                            const DIRELEM* de, const ustring& path, int32_t ftype, const ustring& linkname,
                            fileoffset startoffset) = 0;
    // Whether the element's data is converted on the way out (NTFS backup-stream or Mac OS X
    // data); none until directory elements carry their stream flags here.
    virtual void conversion_modes(const DIRELEM* de, bool& ntfs, bool& mac) const;

    void set_curroffset(fileoffset v);
    void add_to_curroffset(fileoffset n, const char* label);
    void fillblock();
    void fillblock_okttar();
    bool is_okttar() const { return format == format_okttar; }
    fileoffset curroffset() const { return fileoffset(curroffset_.load()); }

    fileref output;
    int32_t blocksize;
    int32_t format;
    bool nonregular = true;
    bool noconvert = false;
    int32_t lastextra = 0;

private:
    void write_zeros(int64_t n);
    std::atomic<int64_t> curroffset_{0};
    CRITICAL_SECTION lock_;
};

// The counted handle of a pipe_control.
class pipe_controlp {
public:
    pipe_controlp() = default;
    explicit pipe_controlp(pipe_control* p) : p_(p) {
        if (p_) p_->addref();
    }
    pipe_controlp(const pipe_controlp& o) : pipe_controlp(o.p_) {}
    pipe_controlp& operator=(const pipe_controlp& o) {
        if (o.p_) o.p_->addref();
        if (p_) p_->delref();
        p_ = o.p_;
        return *this;
    }
    ~pipe_controlp() {
        if (p_) p_->delref();
    }
    pipe_control* get() const { return p_; }
    pipe_control* operator->() const { return p_; }
    bool isnull() const { return p_ == nullptr; }

private:
    pipe_control* p_ = nullptr;
};
