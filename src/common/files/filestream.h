// filestream: one Windows file read or written from start to end, through the backup stream
// interface (BackupRead / BackupWrite: the file's security, data, alternate streams and reparse
// data as WIN32_STREAM_ID records, moved unchanged), through ReadFile / WriteFile, or in raw
// encrypted form through an encryptedfile.
//
// The backup side opens an existing file with create() (fileref::newfilestream); the restore side
// makes the target from a directory element with restorecreate() (DIRELEM::createforrestore, and
// DIRELEM::rename beside a busy target) and writes it with writefilenext (a filenull chunk is a run
// of zeros skipped as a hole). Below the element's restore root the target is opened for writing
// only when it resolves beneath the root (platform/beneath.h) and its last element is never
// followed, so nothing is written through a link out of the destination. Every I/O failure is the user message
// "I/O error: Unable to %s "%s" (%s)." at its class, recorded in errlevel (has_error); a device or
// disk error while writing is fatal and ends the run with EXIT_MISC. A failed or short read is an
// error, never zeros or an early end: a read returns fewer bytes than asked only at the end of the
// data. Lengths and positions are 64-bit.
//
// mapifilestream is the kind for mailbox items: this host has no message store, so opening one
// fails with ERROR_CALL_NOT_IMPLEMENTED and the stream stays closed with an error recorded.
//
// Threads: one worker at a time; the offset forms read and write take the stream's lock so that
// their seek and transfer are not split.
#pragma once

#include <cstdint>
#include <mutex>

#include "files/filebase.h"
#include "paths/upath.h"
#include "platform/wintypes.h"

class DIRELEM;
class encryptedfile;
class fileref;

class filestreambase : public filebase {
public:
    QV_TAGGED_NEW("filestreambase")
};

class filestream : public filestreambase {
public:
    QV_TAGGED_NEW("filestream")

    // Open modes of fileopen: 0 reads; otherwise these bits.
    enum : uint32_t { mode_write = 0x2, mode_create = 0x100, mode_truncate = 0x200 };
    // Open flags: open the target of a reparse point rather than the point; when reading, let
    // others write too.
    enum : uint32_t { open_follow = 1, open_share_write = 2 };
    static constexpr int32_t no_error = 0x7FFFFFFF;

    filestream();
    ~filestream() override;

    // ---- opening
    virtual void restorecreate(DIRELEM& element, bool incremental, bool use_backup_calls, bool set_short_name,
                               bool& security_lost, uint32_t open_file_policy, bool& rename);
    virtual void create(const upath& path, int64_t size, bool exclusive, bool use_backup_calls, bool encrypted,
                        uint32_t flags);
    bool fileopen(uint32_t mode, bool& in_use, uint32_t flags);
    bool filecreate(DIRELEM& element, bool incremental, bool set_short_name, bool& security_lost, bool& was_open);


    // ---- transfers (handle: the stream's own)
    uint32_t read(HANDLE h, void* buf, uint32_t n, int64_t off);  // 0xFFFFFFFF on failure
    int32_t read2(HANDLE h, void* buf, uint32_t n);               // -1 on failure (the stream closes)
    uint32_t write(HANDLE h, const void* buf, uint32_t n, int64_t off);
    int32_t write2(HANDLE h, const void* buf, uint32_t n);
    bool seek(HANDLE h, int64_t off);
    bool setsize(HANDLE h, int64_t size);
    // 0, or -1 when a closing step failed.
    int32_t closestream();
    bool isremote() const;
    // Records and reports an I/O error of the thread's last error; level no_error classifies it
    // (a device or disk error is fatal when may_abort and x15 bit 0x80 is clear).
    void ioerror(const char* verb, bool may_abort, int32_t level);
    bool isopen() const;

    // ---- filebase
    ustring desc() const override { return "filestream"; }
    uint32_t size() const override;
    fileoffset size64() const override { return fileoffset(fsize); }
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
    void getslice64(fileoffset off, uint32_t n, void* dst) override;
    void setslice64(fileoffset off, uint32_t n, const void* src) override;
    using filebase::setslice64;
    unsigned char* getptr(uint32_t off) override;
    int32_t readfilenext(uint32_t n, void* dst) override;
    int32_t writefilenext(const fileref& data) override;
    bool getdatarange(filerange& range) override {
        range = filerange();
        return false;
    }
    bool has_error(int level) const override { return level >= errlevel; }
    bool statusflag() const override { return false; }
    bool retryable() const override { return false; }
    void close() override { closestream(); }

    const upath& path() const { return fpath; }
    int64_t position() const { return pos; }
    int32_t error_level() const { return errlevel; }
    HANDLE handle() const { return fh; }

protected:
    // The message and class of a failed step (errlevel set, fatal reported to the run stage).
    void report(const char* verb, int32_t level);
    void classify_write_error(const char* verb);

    int64_t pos = 0;
    bool use_backup_calls = false;
    void* context = nullptr;
    uint8_t source_fs = 0;
    int32_t errlevel = no_error;
    upath fpath;
    upath restore_root;  // a restore target: every open for writing resolves beneath it
    int32_t mode = 0;
    HANDLE fh = INVALID_HANDLE_VALUE;
    encryptedfile* efile = nullptr;
    bool encrypted = false;
    int64_t fsize = 0;
    std::mutex lock;
};

class mapifilestream : public filestream {
public:
    QV_TAGGED_NEW("mapifilestream")
    // Opens a mailbox item's message stream for reading or writing (never, on this host).
    mapifilestream(const ustring& path, bool write);
    ustring desc() const override { return "mapifilestream"; }
    int32_t readfilenext(uint32_t n, void* dst) override;
    int32_t writefilenext(const fileref& data) override;
};
