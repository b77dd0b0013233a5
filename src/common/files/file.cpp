#include "files/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "diag/debug.h"
#include "diag/uexception.h"
#include "files/filesys.h"
#include "files/fileref.h"
#include "strings/wchar_wrappers.h"
#include "util/ustrerror.h"

namespace {

void fill(statinfo& s, const struct stat& st) {
    s.dev = static_cast<uint32_t>(st.st_dev);
    s.ino = static_cast<uint32_t>(st.st_ino & 0xFFFF);
    s.mode = static_cast<uint32_t>(st.st_mode);
    s.nlink = static_cast<int32_t>(st.st_nlink);
    s.uid = static_cast<int32_t>(st.st_uid);
    s.gid = static_cast<int32_t>(st.st_gid);
    s.rdev = static_cast<uint32_t>(st.st_rdev);
    s.size = static_cast<uint64_t>(st.st_size);
    s.blksize = 0;
    s.blocks = 0;
    s.atime = st.st_atime;
    s.mtime = st.st_mtime;
    s.ctime = st.st_ctime;
}

// Reads until n bytes came or the file ends; an interrupted call is repeated, a failure throws.
size_t pread_full(int fd, void* dst, size_t n, uint64_t off) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, static_cast<char*>(dst) + done, n - done, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw unix_exception();
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

size_t read_full(int fd, void* dst, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, static_cast<char*>(dst) + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw unix_exception();
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

// Writes all n bytes (partial writes continue, interrupted calls repeat). -1 with errno on failure;
// fewer than n only when the system stopped taking bytes without an error.
ssize_t write_full(int fd, const void* src, size_t n, int64_t off) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = off < 0 ? ::write(fd, static_cast<const char*>(src) + done, n - done)
                            : ::pwrite(fd, static_cast<const char*>(src) + done, n - done,
                                       static_cast<off_t>(off + static_cast<int64_t>(done)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

ustring errtext(int e) {
    ustring t;
    safe_strerror(t, e);
    return t;
}

}  // namespace

ustring statinfo::str() const {
    return ustring::format(
        "[dev=%llx ino=%llu mode=%o nlink=%lld uid=%d gid=%d rdev=%lld size=%llu blksize=%llu blocks=%llu atime=%lld "
        "mtime=%lld ctime=%lld]",
        static_cast<unsigned long long>(dev), static_cast<unsigned long long>(ino), mode, static_cast<long long>(nlink),
        uid, gid, static_cast<long long>(rdev), static_cast<unsigned long long>(size),
        static_cast<unsigned long long>(blksize), static_cast<unsigned long long>(blocks), static_cast<long long>(atime),
        static_cast<long long>(mtime), static_cast<long long>(ctime));
}

// ---- fileimpl ----

fileimpl::~fileimpl() { close(); }

void fileimpl::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    appending = false;
}

void fileimpl::need_open(const char* op) {
    if (fd >= 0) return;
    QV_ASSERT(isopen());
    debug::trace(debug::current(), "fileimpl::%s on a closed file %s", op, path.c_str());
    throw unix_exception(EBADF);
}

void fileimpl::raise_maxoff(uint64_t v) {
    if (v > maxoff) maxoff = v;
}

bool fileimpl::open(const ustring& p, int fl) {
    close();
    int d = uopen(p, fl, 0660);  // close-on-exec
    if (d < 0) return false;
    struct stat st;
    if (::fstat(d, &st) != 0) {
        int e = errno;
        ::close(d);
        errno = e;
        return false;
    }
    fd = d;
    flags = fl;
    appending = (fl & O_APPEND) != 0;
    path = p;
    maxoff = static_cast<uint64_t>(st.st_size);
    return true;
}

bool fileimpl::create(const ustring& p, int fl, int mode) {
    close();
    int d = uopen(p, fl | O_CREAT, mode);
    if (d < 0) {
        int e = errno;
        debug::trace(debug::current(), "fileimpl::create %s, errno=%d %s", p.c_str(), e, errtext(e).c_str());
        errno = e;
        return false;
    }
    struct stat st;
    if (::fstat(d, &st) != 0) st.st_size = 0;
    fd = d;
    flags = fl | O_CREAT;
    appending = (fl & O_APPEND) != 0;
    path = p;
    maxoff = static_cast<uint64_t>(st.st_size);
    return true;
}

void fileimpl::fstat(statinfo& s) {
    if (fd < 0) {
        debug::trace(debug::current(), "fileimpl::fstat not open %s", path.c_str());
        QV_ASSERT(false);
        return;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) throw unix_exception();
    fill(s, st);
}

int32_t fileimpl::read(uint32_t n, void* dst) {
    need_open("read");
    std::lock_guard<std::mutex> g(lock);
    return static_cast<int32_t>(read_full(fd, dst, n));
}

int32_t fileimpl::pread(uint32_t n, uint64_t off, void* dst) {
    need_open("pread");
    return static_cast<int32_t>(pread_full(fd, dst, n, off));
}

int32_t fileimpl::write(const void* src, uint32_t n, uint64_t off) {
    need_open("write");
    std::lock_guard<std::mutex> g(lock);
    ssize_t r = write_full(fd, src, n, static_cast<int64_t>(off));
    if (r < 0) {
        int e = errno;
        debug::trace(debug::current(), "fileimpl::write error openflags=0x%x", flags);
        throw unix_exception(e);
    }
    if (static_cast<uint32_t>(r) != n) {
        debug::trace(debug::current(), "fileimpl::write throw unix_exception EIO len=%u res=%u offset=%llu", n,
                     static_cast<unsigned>(r), static_cast<unsigned long long>(off));
        throw unix_exception(EIO);
    }
    ::lseek(fd, static_cast<off_t>(off), SEEK_SET);  // the position is left at the offset
    raise_maxoff(off + n);
    return static_cast<int32_t>(n);
}

int32_t fileimpl::append(const void* src, uint32_t n) {
    need_open("append");
    std::lock_guard<std::mutex> g(lock);
    ssize_t r;
    if (appending) {
        r = write_full(fd, src, n, -1);
    } else {
        if (::lseek(fd, 0, SEEK_END) < 0) throw unix_exception();
        r = write_full(fd, src, n, -1);
    }
    if (r < 0) {
        int e = errno;
        debug::trace(debug::current(), "fileimpl::append throw unix_exception errno=%d (%s)", e, errtext(e).c_str());
        throw unix_exception(e);
    }
    if (static_cast<uint32_t>(r) != n) {
        debug::trace(debug::current(), "fileimpl::append throw unix_exception EIO len=%u res=%u", n,
                     static_cast<unsigned>(r));
        throw unix_exception(EIO);
    }
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= 0) raise_maxoff(static_cast<uint64_t>(end));
    return static_cast<int32_t>(n);
}

uint32_t fileimpl::seek(int64_t off, int whence) {
    need_open("seek");
    std::lock_guard<std::mutex> g(lock);
    off_t r = ::lseek(fd, static_cast<off_t>(off), whence);
    if (r < 0) throw unix_exception();
    raise_maxoff(static_cast<uint64_t>(r));
    return static_cast<uint32_t>(r);
}

void fileimpl::truncate(int64_t len) {
    need_open("truncate");
    if (len < 0) throw unix_exception(EINVAL);
    std::lock_guard<std::mutex> g(lock);
    int r;
    do r = ::ftruncate(fd, static_cast<off_t>(len));
    while (r < 0 && errno == EINTR);
    if (r < 0) throw unix_exception();
    maxoff = static_cast<uint64_t>(len);
}

void fileimpl::write_at(int64_t len, unsigned char byte) {
    for (int64_t end = 4096;; end += 4096) {
        int64_t at = (end < len ? end : len) - 1;
        std::lock_guard<std::mutex> g(lock);
        ssize_t r = write_full(fd, &byte, 1, at);
        if (r < 0) throw unix_exception();
        if (r != 1) {
            debug::trace(debug::current(), "fileimpl::write throw unix_exception EIO len=1 res=%d offset=%lld",
                         static_cast<int>(r), static_cast<long long>(at));
            throw unix_exception(EIO);
        }
        raise_maxoff(static_cast<uint64_t>(at) + 1);
        if (end >= len) break;
    }
}

void fileimpl::preallocate(int64_t len) {
    need_open("preallocate");
    truncate(0);
    if (len <= 0) return;
    write_at(len, 0xFF);
    write_at(len, 0x00);
}

int32_t fileimpl::commit() {
    need_open("commit");
    if (::fsync(fd) < 0) throw unix_exception();
    return 0;
}

void fileimpl::advise() {
    need_open("advise");
    int e = ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (e != 0) throw unix_exception(e);
}

bool fileimpl::sparse() {
    if (fd < 0) {
        debug::trace(debug::current(), "fileimpl::sparse() %s not open", path.c_str());
        return false;
    }
    // Every file of the backing file systems may hold holes; nothing to switch on.
    return true;
}

void fileimpl::sparsestats() {
    if (fd < 0) {
        debug::trace(debug::current(), "fileimpl::sparsestats() %s not open", path.c_str());
        return;
    }
    std::lock_guard<std::mutex> g(lock);
    int64_t total = 0;
    const off_t size = static_cast<off_t>(maxoff);
    off_t pos = 0;
    while (pos < size) {
        off_t data = ::lseek(fd, pos, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO)
                debug::trace(debug::current(), "fileimpl::sparsestats() %s failed with %#x", path.c_str(), errno);
            break;
        }
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        if (hole > size) hole = size;
        total += hole - data;
        pos = hole;
    }
    debug::info(debug::current(), "Sparse I/O statistics: %s total allocations: %lld, file size: %llu\n", path.c_str(),
                static_cast<long long>(total), static_cast<unsigned long long>(maxoff));
}

ustring fileimpl::str() {
    const char* name = path.empty() ? "<no file name>" : path.c_str();
    ustring head = ustring::format("[%s fd=%d flags=%d maxoff=%llu appending=%d", name, fd < 0 ? 0 : fd, flags,
                                   static_cast<unsigned long long>(maxoff), appending ? 1 : 0);
    if (fd < 0 && path.empty()) return head + "]";
    try {
        statinfo s;
        if (fd >= 0)
            fstat(s);
        else
            file::stat(path, s);
        return head + " stat=" + s.str() + "]";
    } catch (const unix_exception& e) {
        return head + " exception=" + e.text() + "]";
    }
}

// ---- file ----

file::file() : winimpl(new fileimpl) {}

file::file(int) : winimpl(new fileimpl) { throw unix_exception(EINVAL); }

#define WIMPL (QV_ASSERT(winimpl), winimpl.get())

bool file::open(const ustring& p, int flags) { return WIMPL->open(p, flags); }
bool file::create(const ustring& p, int flags, int mode) { return WIMPL->create(p, flags, mode); }
bool file::isopen() const { return WIMPL->isopen(); }
bool file::isreadonly() const { return (WIMPL->flags & O_ACCMODE) == O_RDONLY; }
bool file::ischr() {
    statinfo s;
    WIMPL->fstat(s);
    return (s.mode & 0xF000) == 0x2000;
}
bool file::isdir() {
    statinfo s;
    WIMPL->fstat(s);
    return (s.mode & 0xF000) == 0x4000;
}
bool file::isreg() {
    statinfo s;
    WIMPL->fstat(s);
    return (s.mode & 0xF000) == 0x8000;
}
uint64_t file::maxoff() const { return WIMPL->maxoff; }
int32_t file::nlink() {
    statinfo s;
    WIMPL->fstat(s);
    return s.nlink;
}
int64_t file::mtime() {
    statinfo s;
    WIMPL->fstat(s);
    return s.mtime;
}
uint32_t file::mode() {
    statinfo s;
    WIMPL->fstat(s);
    return s.mode;
}
ustring file::path() const { return WIMPL->path; }
void file::fstat(statinfo& st) { WIMPL->fstat(st); }
uint64_t file::length() {
    fileimpl* i = WIMPL;
    if (!i->isopen()) {
        QV_ASSERT(i->isopen());
        throw unix_exception(EBADF);
    }
    struct stat st;
    if (::fstat(i->fd, &st) != 0) throw unix_exception();
    return static_cast<uint64_t>(st.st_size);
}

int32_t file::pread(uint32_t n, uint64_t off, void* dst) { return WIMPL->pread(n, off, dst); }
int32_t file::read(uint32_t n, void* dst) { return WIMPL->read(n, dst); }

int32_t file::pread(uint32_t n, uint64_t off, fileref& data) {
    if (data.contiguous() && data.size() >= n && data.getbuf() != nullptr) return WIMPL->pread(n, off, data.getbuf());
    fileref tmp;
    tmp.newmem(n);
    int32_t got = WIMPL->pread(n, off, tmp.getbuf());
    // The handle holds exactly the bytes read: never a tail of bytes the file did not give.
    if (static_cast<uint32_t>(got) < n) {
        fileref part;
        part.newmem_copy(tmp.getconstbuf(), static_cast<uint32_t>(got));
        tmp = part;
    }
    data = tmp;
    return got;
}

int32_t file::read(uint32_t n, fileref& data) {
    if (data.contiguous() && data.size() >= n && data.getbuf() != nullptr) return WIMPL->read(n, data.getbuf());
    fileref tmp;
    tmp.newmem(n);
    int32_t got = WIMPL->read(n, tmp.getbuf());
    if (static_cast<uint32_t>(got) < n) {
        fileref part;
        part.newmem_copy(tmp.getconstbuf(), static_cast<uint32_t>(got));
        tmp = part;
    }
    data = tmp;
    return got;
}

int32_t file::write(const void* src, uint32_t n, uint64_t off) { return WIMPL->write(src, n, off); }

int32_t file::write(const fileref& data, uint64_t off) {
    if (data.isnull()) return 0;
    if (data.contiguous()) return WIMPL->write(data.getconstbuf(), data.size(), off);
    const uint32_t total = data.size();
    std::vector<unsigned char> buf(16384);
    int32_t done = 0;
    for (uint32_t at = 0; at < total;) {
        uint32_t k = total - at < buf.size() ? total - at : static_cast<uint32_t>(buf.size());
        data->getslice(at, k, buf.data());
        done += WIMPL->write(buf.data(), k, off + at);
        at += k;
    }
    return done;
}

int32_t file::append(const void* src, uint32_t n) { return WIMPL->append(src, n); }

int32_t file::append(const fileref& data) {
    fileref tdata = data;
    if (!tdata.isnull() && !tdata.contiguous()) tdata.tomemory();
    if (tdata.isnull()) return WIMPL->append("", 0);
    QV_ASSERT(tdata.contiguous());
    return WIMPL->append(tdata.getconstbuf(), tdata.size());
}

uint32_t file::seek(int64_t off, int whence) { return WIMPL->seek(off, whence); }
void file::truncate(int64_t len) { WIMPL->truncate(len); }
void file::preallocate(int64_t len) { WIMPL->preallocate(len); }

void file::rename(const ustring& newpath) {
    fileimpl* i = WIMPL;
    filesys::mv(i->path, newpath);
    i->path = newpath;
}

bool file::sparse() { return WIMPL->sparse(); }
void file::sparsestats() { WIMPL->sparsestats(); }
void file::close() { WIMPL->close(); }
int32_t file::commit() { return WIMPL->commit(); }
void file::advise() { WIMPL->advise(); }
ustring file::str() { return WIMPL->str(); }

void file::stat(const ustring& path, statinfo& s) {
    struct stat st;
    if (ustat(path, &st) != 0) throw unix_exception();
    fill(s, st);
}
