// file: the counted wrapper of one operating-system file descriptor.
//
// A `file` is a handle on a `fileimpl`, which owns the descriptor; copies share it and the last one
// closes it. Paths are Windows-form texts (UTF-8) opened through the UTF-8 file wrappers, so they
// reach the file system through the host's name mapping; every descriptor is close-on-exec. Open
// flags and modes are the C library's (<fcntl.h>).
//
// Failures of the operating system throw unix_exception with the error number: reads, writes,
// appends, seeks, truncation, status and flush. A short write or append throws EIO. Reads return
// the bytes the file holds (fewer only at its end); a failed read throws, it never gives zeros.
// Open and create report failure by their result (errno is left for the caller).
//
// "Not open" is descriptor -1, never 0: an operation on a closed file reports the assertion
// "isopen()" and throws unix_exception(EBADF) without touching any descriptor.
//
// Threads: copies on several threads share one fileimpl; its lock makes each positioned read or
// write (and the position left afterwards) atomic against the others.
#pragma once

#include <cstdint>
#include <mutex>

#include "diag/graphable.h"
#include "strings/ustring.h"

class fileref;

// The status record of file::fstat and file::stat.
struct statinfo {
    uint32_t dev = 0;
    uint32_t ino = 0;  // low 16 bits only
    uint32_t mode = 0;  // type in 0xF000: 0x2000 character device, 0x4000 directory, 0x8000 regular
    int32_t nlink = 0;
    int32_t uid = 0;
    int32_t gid = 0;
    uint64_t rdev = 0;
    uint64_t size = 0;
    uint32_t blksize = 0;  // always 0
    uint32_t blocks = 0;   // always 0
    int64_t atime = 0;
    int64_t mtime = 0;
    int64_t ctime = 0;
    ustring str() const;  // "[dev=%I64x ino=%I64u mode=%o ... ctime=%I64d]"
};

class fileimpl : public countptr {
public:
    QV_TAGGED_NEW("fileimpl")

    fileimpl() = default;
    ~fileimpl() override;

    bool open(const ustring& path, int flags);
    bool create(const ustring& path, int flags, int mode);
    void close();
    bool isopen() const { return fd >= 0; }
    void fstat(statinfo& st);
    int32_t read(uint32_t n, void* dst);
    int32_t pread(uint32_t n, uint64_t off, void* dst);
    int32_t write(const void* src, uint32_t n, uint64_t off);
    int32_t append(const void* src, uint32_t n);
    uint32_t seek(int64_t off, int whence);
    void truncate(int64_t len);
    void preallocate(int64_t len);
    int32_t commit();
    void advise();
    bool sparse();
    void sparsestats();
    ustring str();

    int fd = -1;  // -1: not open
    int flags = 0;
    ustring path;
    uint64_t maxoff = 0;
    bool appending = false;
    std::mutex lock;

private:
    void need_open(const char* op);
    void write_at(int64_t len, unsigned char byte);
    void raise_maxoff(uint64_t v);
};

class file {
public:
    file();
    file(const file& o) = default;
    file& operator=(const file& o) = default;
    // A file never adopts a descriptor: always throws unix_exception(EINVAL).
    explicit file(int fd);
    virtual ~file() = default;

    virtual bool open(const ustring& path, int flags);
    virtual bool create(const ustring& path, int flags, int mode);
    virtual bool isopen() const;
    virtual bool isreadonly() const;  // the access bits of the flags are O_RDONLY
    virtual bool ischr();
    virtual bool isdir();
    virtual bool isreg();
    virtual uint64_t maxoff() const;
    virtual int32_t nlink();
    virtual int64_t mtime();
    virtual uint32_t mode();
    virtual ustring path() const;
    virtual void fstat(statinfo& st);
    // The file's size now (fstat).
    virtual uint64_t length();
    // Positioned reads leave the file position unchanged.
    virtual int32_t pread(uint32_t n, uint64_t off, fileref& data);
    virtual int32_t pread(uint32_t n, uint64_t off, void* dst);
    virtual int32_t read(uint32_t n, fileref& data);
    virtual int32_t read(uint32_t n, void* dst);
    // Positioned writes leave the file position at the offset.
    virtual int32_t write(const fileref& data, uint64_t off);
    virtual int32_t write(const void* src, uint32_t n, uint64_t off);
    virtual int32_t append(const fileref& data);
    virtual int32_t append(const void* src, uint32_t n);
    // The low 32 bits of the new position; maxoff keeps the whole of it.
    virtual uint32_t seek(int64_t off, int whence);
    // Any 64-bit length; a negative one throws EINVAL.
    virtual void truncate(int64_t len);
    // Truncates to 0, then writes every 4096-byte page up to len (0xFF, then 0x00).
    virtual void preallocate(int64_t len);
    // filesys::mv from the path to the new path, then the new path is the file's path.
    virtual void rename(const ustring& newpath);
    // Marks the file sparse; false (with a trace) when closed.
    virtual bool sparse();
    // Logs the allocated bytes of the file beside its size (information message).
    virtual void sparsestats();
    virtual void close();
    virtual int32_t commit();  // fsync; 0
    // Tells the system the file is read sequentially (posix_fadvise).
    virtual void advise();
    virtual ustring str();

    static void stat(const ustring& path, statinfo& st);

private:
    refcounter<fileimpl> winimpl;
};
