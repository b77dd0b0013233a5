// filedisk: random access to a file on a local or network disk as a filebase, over sysfile, a few
// static operations on Windows file handles (platform/winfile.h).
//
// A filedisk keeps its file open between operations or opens and closes it around each one (so
// that many of them can exist without holding handles). Reads are positioned reads of whole
// ranges: a read that fails, or that ends before the range does, is an error (errorflag is set, the
// error logged and file_error thrown); no byte that the file did not give is presented as data.
// readfilenext returns the bytes read (fewer only at the end of the file) and -1 on failure.
// Short writes throw unix_exception(ENOMEM) as they always did.
//
// Threads: every data operation holds the object's lock.
#pragma once

#include <mutex>

#include "files/filebase.h"
#include "paths/direlem.h"
#include "platform/wintypes.h"

class sysfile {
public:
    enum : uint32_t {
        mode_write = 0x2,
        mode_create = 0x100,
        mode_truncate = 0x200,
        mode_encrypted = 0x20000000,
        mode_untranslated = 0x40000000,  // reads: the path as given, not through snapshot mappings
        mode_sequential = 0x10000000,    // reads: the file is read from start to end
    };
    // INVALID_HANDLE_VALUE on failure (traced).
    static HANDLE open(const ustring& path, uint32_t mode);
    static int32_t close(HANDLE h);  // 0, or -1
    // Bytes read (fewer only at the end of the file), or -1.
    static int64_t read(HANDLE h, void* buf, uint32_t n);
    static bool seek(HANDLE h, int64_t off);
    static int64_t pread(HANDLE h, void* buf, uint32_t n, int64_t off);
    // All n bytes in pieces of at most 1 MiB, or -1 when a piece fails.
    static int64_t pwrite(HANDLE h, const void* buf, uint32_t n, int64_t off);
    static bool setsize(HANDLE h, int64_t size);
    static int64_t size(HANDLE h);  // -1 on failure
};

class filedisk : public filebase {
public:
    QV_TAGGED_NEW("filedisk")

    // An existing file opened for reading and kept open (live: the path is not translated).
    filedisk(const ustring& path, bool live);
    // Mode 1: opened or created for writing; otherwise opened for reading. size -1: the file's.
    filedisk(const ustring& path, int64_t size, int32_t mode, bool exclusive, bool keepopen);
    // A restore target created for writing from a directory element, pre-sized to its size.
    filedisk(const ustring& path, const DIRELEM& element);
    ~filedisk() override;

    void doopen(int64_t size, uint32_t flags, bool exclusive);
    void doclose();

    ustring desc() const override;
    uint32_t size() const override;
    fileoffset size64() const override { return disksize; }
    bool contiguous() const override { return false; }
    bool canseek() const override { return true; }
    fileoffset seek(fileoffset off, int32_t how) override;
    unsigned char* getbuf() override;
    const unsigned char* getconstbuf() const override;
    unsigned char* getptr(uint32_t off) override;
    int32_t readfilenext(uint32_t n, void* dst) override;
    void getslice(uint32_t off, uint32_t n, void* dst) override { getslice64(off, n, dst); }
    void setslice(uint32_t off, uint32_t n, const void* src) override { setslice64(off, n, src); }
    void getslice64(fileoffset off, uint32_t n, void* dst) override;
    void setslice64(fileoffset off, uint32_t n, const void* src) override;
    using filebase::setslice64;
    void zeroslice(uint32_t off, uint32_t n) override;
    void clear() override;
    void getdata(void* dst) override;
    void setdata(const void* src) override;
    void hashdata(lowhash& h) override;
    void append(const void* p, uint32_t n) override;
    void append(const fileref& data) override;
    using filebase::append;
    bool has_error(int) const override { return errorflag; }
    // The file as an output (pipe_control's disk output): true when no operation on it failed.
    bool commit() override { return !errorflag; }
    bool statusflag() const override { return false; }
    bool retryable() const override { return false; }

    ustring path() const { return fpath; }

private:
    // Opens around one operation when the file is not kept open.
    struct use;
    [[noreturn]] void read_failed(const char* op, int64_t off, uint32_t n, int64_t got);

    bool keepopen = true;
    bool errorflag = false;
    ustring fpath;
    int32_t mode = 0;
    int32_t restoretime = 0;
    HANDLE fdesc = INVALID_HANDLE_VALUE;
    int64_t disksize = 0;
    std::recursive_mutex lock;
};
