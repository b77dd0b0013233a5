// Pipe files: kinds of filebase that turn writes at any offset into one forward-only stream.
//
// filepipebase takes chunks of an output stream with their stream offsets in any order
// (setslice64), keeps the early ones in a map ordered by offset and hands each to its kind's dump
// exactly when the output has reached it. One lock per pipe is held across the whole of
// setslice64, every dump included, so writers on several threads are serialised and dump never
// runs twice at once. Chunks are held by reference, never copied.
//
// Soundness of the order: a chunk that starts behind the output position (a repeated or
// overlapping offset) is an error of the pipe: it is logged and dropped, never written later at
// the wrong place. A dropped chunk, or one still pending at commit, makes commit fail and
// has_error true.
//
// Conversion: in Mac OS X mode, chunks marked as backup-stream data are cut to the data fork
// (paths/macosx_filter.h); in NTFS mode they go through the backup-stream decoder
// (files/filestream_codec.h), which keeps only the file's data (a damaged stream fails the pipe).
// Input and output offsets then differ and the pipe keeps both ends.
//
// Kinds (each implements desc, dump and target_error):
//   filepipe       a C stream (a file, a pipe, standard output)
//   filepipesock   a descriptor: a socket (send, MSG_NOSIGNAL) or a file or pipe descriptor
//   filepipedump   a consumer object (filepipedump_base)
//   filerefpipe    the archive stream writers' pipe (they supply dump)
//   fileteeout     two other files at once (no ordering of its own)
// Writes continue after partial writes, interrupted calls are retried, and a closed peer is an
// error of the kind (never SIGPIPE). A non-contiguous chunk is written piece by piece.
#pragma once

#include <atomic>
#include <vector>
#include <cstdio>
#include <map>

#include "files/fileref.h"
#include "files/filestream_codec.h"
#include "paths/macosx_filter.h"
#include "platform/winsync.h"

class filepipebase : public filebase {
public:
    QV_TAGGED_NEW("filepipebase")

    filepipebase(bool ntfs, bool mac);
    ~filepipebase() override;

    // ---- not supported by a stream: internal error, nothing done ----
    bool contiguous() const override { return false; }
    unsigned char* getbuf() override;
    const unsigned char* getconstbuf() const override;
    void hashdata(lowhash& h) override;
    void getdata(void* dst) override;
    void setdata(const void* src) override;
    void clear() override;
    void getslice(uint32_t off, uint32_t n, void* dst) override;
    void setslice(uint32_t off, uint32_t n, const void* src) override;
    void zeroslice(uint32_t off, uint32_t n) override;
    unsigned char* getptr(uint32_t off) override;

    // Bytes pending (received, not yet put out).
    fileoffset offset() const override;
    // Bytes put out so far.
    fileoffset tailoffset() const override;

    // The write entry: see the header comment.
    void setslice64(fileoffset off, const fileref& data, bool backupstream) override;
    void setslice64(fileoffset off, const fileref& data) override { setslice64(off, data, false); }
    // A buffer is copied into a memory file first (the pipe keeps chunks by reference).
    void setslice64(fileoffset off, uint32_t n, const void* src) override;
    void append(const fileref& data) override;
    void append(const void* p, uint32_t n) override;
    using filebase::append;
    void noterange(fileoffset off, fileoffset n) override;

    void signalNtfsSourceToNonNtfsTarget(bool on) override;
    void signalMacOSXSourceToNonMacOSXTarget(bool on) override;

    // The order errors of the pipe or a failure of the kind's target.
    bool has_error(int msgclass) const override;
    // False when a chunk was dropped or is still pending, or the target failed.
    bool commit() override;

    // Writes one in-order chunk to the target.
    virtual void dump(const fileref& data) = 0;

    int64_t maxbytes() const { return maxbytes_; }

protected:
    // Whether the kind's target has failed.
    virtual bool target_error() const = 0;
    // Checks for chunks left pending (each one an error of the pipe); true when the pipe put out
    // everything it was given.
    bool complete();
    // Marks the pipe failed.
    void fail() { failed_.store(true); }
    ustring path;  // names the target in messages

private:
    struct pipeelem {
        fileref data;
        bool backupstream;
    };
    void process_list();
    // Writes one chunk through the conversion modes.
    void put(fileoffset off, const pipeelem& e);
    fileoffset expected_for(bool backupstream) const;

    mutable CRITICAL_SECTION lock_;
    std::multimap<int64_t, pipeelem> list_;  // equal offsets keep their arrival order
    int64_t dataend_ = 0;
    int64_t endin_ = 0;   // input stream consumed
    int64_t endout_ = 0;  // bytes put out
    int64_t curbytes_ = 0;
    int64_t maxbytes_ = 0;
    int64_t warnlevel_ = 0;
    bool ntfs_ = false;
    bool mac_ = false;
    bool last_backupstream_ = false;
    macosx_filter macfilter_;
    StreamtransformBackupRead decoder_;
    Streambuffer decodebuffer_;
    std::atomic<bool> failed_{false};
};

// Output to a C stream.
namespace filepipe_detail {
class sigpipe_guard;  // files/filepipe.cpp
}

class filepipe : public filepipebase {
public:
    QV_TAGGED_NEW("filepipe")

    // outfile may be null (the pipe then has an error from the start); closeit closes it at the
    // end, else it is flushed.
    filepipe(FILE* outfile, bool ntfs, bool mac, bool closeit);
    ~filepipe() override;

    ustring desc() const override { return ustring("filepipe"); }
    bool commit() override;
    void dump(const fileref& data) override;
    int32_t writefile(uint32_t n, fileoffset off, const void* src) override;
    int32_t readfile(uint32_t n, fileoffset off, void* dst) override;
    int32_t readfilenext(uint32_t n, void* dst) override;

protected:
    bool target_error() const override { return error_.load(); }

private:
    static constexpr size_t own_buffer = 65536;
    bool put(filepipe_detail::sigpipe_guard& g, const void* p, size_t n);
    bool flush_own(filepipe_detail::sigpipe_guard& g);

    FILE* outfile_;
    bool closeit_;
    std::atomic<bool> error_;
    std::vector<unsigned char> wbuf_;  // small pieces not yet written (see put)
};

// Output to a descriptor: a socket when is_socket, else a file or pipe descriptor.
class filepipesock : public filepipebase {
public:
    QV_TAGGED_NEW("filepipesock")

    // fd < 0 gives a pipe with an error from the start. closeit: commit closes the descriptor
    // (a socket is shut down for sending first); without it the pipe counts as committed.
    filepipesock(int fd, bool is_socket, bool ntfs, bool mac, bool closeit);
    ~filepipesock() override;

    ustring desc() const override { return ustring("filepipesock"); }
    bool commit() override;
    void dump(const fileref& data) override;
    int32_t writefile(uint32_t n, fileoffset off, const void* src) override;
    int32_t writefilenext(const fileref& data) override;
    int32_t readfile(uint32_t n, fileoffset off, void* dst) override;
    int32_t readfilenext(uint32_t n, void* dst) override;

protected:
    bool target_error() const override { return error_.load(); }

private:
    bool write_all(const void* p, size_t n);
    bool write_file(const fileref& data);
    std::atomic<bool> error_;
    bool is_commited_;
    int fd_;
    bool is_socket_;
    bool closeit_;
};

// The consumer of a filepipedump: dump returns a negative value on failure.
class filepipedump_base {
public:
    virtual ~filepipedump_base() = default;
    virtual int dump(const fileref& data) = 0;
};

class filepipedump : public filepipebase {
public:
    QV_TAGGED_NEW("filepipedump")

    explicit filepipedump(filepipedump_base* consumer);  // takes the consumer over
    ~filepipedump() override;

    ustring desc() const override { return ustring("filepipedump"); }
    void dump(const fileref& data) override;
    bool commit() override { return complete() && !error_.load(); }

protected:
    bool target_error() const override { return error_.load(); }

private:
    filepipedump_base* consumer_;
    std::atomic<bool> error_{false};
};

// The pipe of the archive stream writers: they supply dump and their own reads and writes; the
// kind reports no target error of its own, only the order errors of the pipe.
class filerefpipe : public filepipebase {
public:
    QV_TAGGED_NEW("filerefpipe")

    filerefpipe(bool ntfs, bool mac) : filepipebase(ntfs, mac) {}
    ustring desc() const override { return ustring("filerefpipe"); }
    // True when every chunk was put out in order.
    bool commit() override;

protected:
    bool target_error() const override { return false; }
};

// Two outputs at once; each orders its own chunks.
class fileteeout : public filepipebase {
public:
    QV_TAGGED_NEW("fileteeout")

    fileteeout(fileref primary, fileref secondary);
    ~fileteeout() override;

    ustring desc() const override;
    void setslice64(fileoffset off, const fileref& data, bool backupstream) override;
    using filepipebase::setslice64;
    int32_t writefile(uint32_t n, fileoffset off, const void* src) override;
    int32_t readfile(uint32_t n, fileoffset off, void* dst) override;
    int32_t readfilenext(uint32_t n, void* dst) override;
    bool commit() override;
    bool has_error(int msgclass) const override;
    fileoffset offset() const override { return primary_.offset(); }
    fileoffset tailoffset() const override { return primary_.isnull() ? fileoffset(0) : primary_->tailoffset(); }
    void dump(const fileref& data) override;
    void signalNtfsSourceToNonNtfsTarget(bool on) override;
    void signalMacOSXSourceToNonMacOSXTarget(bool on) override;

protected:
    bool target_error() const override { return false; }

private:
    fileref primary_;
    fileref secondary_;
};
