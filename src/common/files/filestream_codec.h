// The decoder of the Windows backup-stream form: what BackupRead produces (WIN32_STREAM_ID
// records: a 20-byte header of stream id, attributes, 64-bit size and name size, the UTF-16 name,
// then the data) turned back into the plain data of the file, for a pipe that writes a file backed
// up from NTFS to a target that is not NTFS.
//
// Streamtransform is fed with put() in pieces cut anywhere and gives its output with available()
// and take(); the Streambuffer holds what is in between (the part of a header not complete yet and
// the output not taken). StreamtransformNtfsStream keeps, with its non-NTFS mode on, only the data
// of the unnamed stream (BACKUP_DATA, and sparse blocks at their offsets, the gap before them as
// zeros); security, alternate streams, reparse data and the rest are dropped. With the mode off it
// passes the stream unchanged. StreamtransformBackupRead is the decoder a pipe holds: it holds the
// NTFS-stream transform and switches its mode.
//
// Every length is checked against what arrives in 64-bit arithmetic: a header whose name is longer
// than a stream name may be or an unknown stream id marks the stream bad (failed() true, nothing
// more is given out), and a sparse block behind the data already given is refused the same way,
// never written back over it.
//
// Threads: one object per stream, used by one thread at a time (the pipe's lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/fileref.h"

class Streambuffer {
public:
    QV_TAGGED_NEW("Streambuffer")
    std::string head;              // the header and name gathered so far
    std::vector<fileref> output;   // decoded pieces not taken yet (bytes, or runs of zeros)
    int64_t output_bytes = 0;
};

class Streamtransform {
public:
    QV_TAGGED_NEW("Streamtransform")
    virtual ~Streamtransform() = default;
    // Appends data to the buffer and runs the transform over it; returns the count taken (all of
    // it, or 0 once the stream is bad).
    virtual int64_t put(Streambuffer& b, const fileref& data) = 0;
    // Decoded bytes ready in the buffer.
    int64_t available(const Streambuffer& b) const { return b.output_bytes; }
    // Removes n decoded bytes (at most what is available) and returns them: one piece, or a
    // concatenation of pieces (not necessarily contiguous).
    fileref take(Streambuffer& b, int64_t n);
    bool failed() const { return bad_; }

protected:
    bool bad_ = false;
};

class StreamtransformNtfsStream : public Streamtransform {
public:
    QV_TAGGED_NEW("StreamtransformNtfsStream")
    explicit StreamtransformNtfsStream(bool nonntfs) : nonntfs_(nonntfs) {}
    int64_t put(Streambuffer& b, const fileref& data) override;
    bool setnonntfs(bool on) {
        const bool was = nonntfs_;
        nonntfs_ = on;
        return was;
    }
    // Bytes of file data given out so far.
    uint64_t data_given() const { return given_; }

private:
    void feed(Streambuffer& b, const unsigned char* p, uint64_t n);
    static void emit(Streambuffer& b, const unsigned char* p, uint64_t n);
    static void emit_zeros(Streambuffer& b, uint64_t n);

    bool nonntfs_;
    bool in_body_ = false;
    uint32_t id_ = 0;
    uint64_t size_ = 0, done_ = 0;
    std::string sparse_head_;
    uint64_t sparse_at_ = 0;
    uint64_t given_ = 0;  // the offset of the next data byte given out
};

class StreamtransformBackupRead : public Streamtransform {
public:
    QV_TAGGED_NEW("StreamtransformBackupRead")
    explicit StreamtransformBackupRead(bool nonntfs) : inner_(nonntfs) {}
    int64_t put(Streambuffer& b, const fileref& data) override {
        const int64_t n = inner_.put(b, data);
        bad_ = inner_.failed();
        return n;
    }
    // Switches the non-NTFS-target mode; returns the previous setting.
    bool setnonntfs(bool on) { return inner_.setnonntfs(on); }

private:
    StreamtransformNtfsStream inner_;
};
