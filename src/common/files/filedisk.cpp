#include "files/filedisk.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "diag/debug.h"
#include "diag/uexception.h"
#include "files/fileref.h"
#include "platform/winfile.h"
#include "platform/winsync.h"
#include "strings/utfhelp.h"
#include "util/sha1.h"

namespace {

std::u16string wide(const ustring& s) {
    bool bad = false;
    std::u16string out(s.bytelength() + 1, u'\0');
    size_t n = utfhelp::utf8_to_utf16(s.c_str(), s.bytelength(), out.data(), out.size(), bad);
    out.resize(n);
    return out;
}

constexpr uint32_t write_piece = 0x100000;  // 1 MiB
constexpr uint32_t work_size = 16384;

}  // namespace

// ---- sysfile ----

HANDLE sysfile::open(const ustring& path, uint32_t flags) {
    DWORD access = 0, share = 0, disposition = 0, attrs = FILE_FLAG_BACKUP_SEMANTICS;
    const uint32_t m = flags & 0x1FFFFFFF & ~mode_sequential;
    if ((m & 0x3) == 0) {
        access = GENERIC_READ;
        disposition = OPEN_EXISTING;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        if (flags & mode_sequential) attrs |= FILE_FLAG_SEQUENTIAL_SCAN;
    } else if (m & mode_write) {
        access = GENERIC_READ | GENERIC_WRITE;
        const bool c = (m & mode_create) != 0, t = (m & mode_truncate) != 0;
        disposition = c && t ? CREATE_ALWAYS : c ? OPEN_ALWAYS : t ? TRUNCATE_EXISTING : OPEN_EXISTING;
        if (flags & mode_encrypted) attrs |= FILE_ATTRIBUTE_ENCRYPTED;
    }
    std::u16string w = wide(path);
    HANDLE h = CreateFileW(w.c_str(), access, share, nullptr, disposition, attrs, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        debug::trace(debug::current(), "sysfile::open(): CreateFile() on '%s' returned %u", path.c_str(),
                     static_cast<unsigned>(GetLastError()));
    return h;
}

int32_t sysfile::close(HANDLE h) { return CloseHandle(h) ? 0 : -1; }

int64_t sysfile::read(HANDLE h, void* buf, uint32_t n) {
    DWORD got = 0;
    if (!ReadFile(h, buf, n, &got, nullptr)) return -1;
    return got;
}

bool sysfile::seek(HANDLE h, int64_t off) {
    LARGE_INTEGER d;
    d.QuadPart = off;
    if (SetFilePointerEx(h, d, nullptr, FILE_BEGIN)) return true;
    debug::trace(debug::current(), "WriteFile error %u", static_cast<unsigned>(GetLastError()));
    return false;
}

int64_t sysfile::pread(HANDLE h, void* buf, uint32_t n, int64_t off) {
    OVERLAPPED at;
    at.Offset = static_cast<DWORD>(off);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(off) >> 32);
    DWORD got = 0;
    if (!ReadFile(h, buf, n, &got, &at)) return -1;
    return got;
}

int64_t sysfile::pwrite(HANDLE h, const void* buf, uint32_t n, int64_t off) {
    uint32_t done = 0;
    while (done < n) {
        const uint32_t k = n - done < write_piece ? n - done : write_piece;
        OVERLAPPED at;
        const uint64_t o = static_cast<uint64_t>(off) + done;
        at.Offset = static_cast<DWORD>(o);
        at.OffsetHigh = static_cast<DWORD>(o >> 32);
        DWORD put = 0;
        if (!WriteFile(h, static_cast<const char*>(buf) + done, k, &put, &at)) {
            debug::trace(debug::current(), "WriteFile error %u", static_cast<unsigned>(GetLastError()));
            return -1;
        }
        done += put;
    }
    return done;
}

bool sysfile::setsize(HANDLE h, int64_t size) {
    if (!seek(h, size)) return false;
    const bool ok = SetEndOfFile(h) != 0;
    const DWORD e = GetLastError();
    seek(h, 0);
    SetLastError(e);
    return ok;
}

int64_t sysfile::size(HANDLE h) {
    LARGE_INTEGER s;
    return GetFileSizeEx(h, &s) ? s.QuadPart : -1;
}

// ---- filedisk ----

struct filedisk::use {
    explicit use(filedisk* f) : d(f), g(f->lock) {
        if (!d->keepopen) d->doopen(d->disksize, d->mode == 1 ? uint32_t(sysfile::mode_write) : 0u, false);
    }
    ~use() {
        if (!d->keepopen && d->fdesc != INVALID_HANDLE_VALUE) d->doclose();
    }
    filedisk* d;
    std::lock_guard<std::recursive_mutex> g;
};

filedisk::filedisk(const ustring& path, bool live) : fpath(path) {
    // Files opened this way are read from start to end (hashed, sent, copied).
    doopen(-1, (live ? uint32_t(sysfile::mode_untranslated) : 0u) | uint32_t(sysfile::mode_sequential), false);
}

filedisk::filedisk(const ustring& path, int64_t size, int32_t m, bool exclusive, bool keep)
    : keepopen(keep), fpath(path), mode(m) {
    doopen(size, m == 1 ? uint32_t(sysfile::mode_write | sysfile::mode_create) : 0u, exclusive);
    if (!keepopen && fdesc != INVALID_HANDLE_VALUE) doclose();
    debug::trace(debug::current(), "filedisk::filedisk set size=%s", fileoffset(disksize).str().c_str());
}

filedisk::filedisk(const ustring& path, const DIRELEM& e) : fpath(path), mode(1) {
    restoretime = static_cast<int32_t>(e.get_base_mtime());
    uint32_t flags = sysfile::mode_write | sysfile::mode_create;
    if (e.get_kind() == 4 && (e.get_ntattrs() & FILE_ATTRIBUTE_ENCRYPTED)) flags |= sysfile::mode_encrypted;
    fdesc = sysfile::open(path, flags);
    disksize = static_cast<int64_t>(e.get_nominalsize());
    if (fdesc == INVALID_HANDLE_VALUE)
        errorflag = true;
    else if (!sysfile::setsize(fdesc, disksize))
        errorflag = true;
}

filedisk::~filedisk() {
    if (fdesc == INVALID_HANDLE_VALUE && restoretime != 0 && !errorflag) fdesc = sysfile::open(fpath, sysfile::mode_write);
    if (fdesc != INVALID_HANDLE_VALUE) {
        if (restoretime != 0) {
            uint64_t v = platform::filetime_from_unix(static_cast<uint32_t>(restoretime));
            FILETIME w{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
            SetFileTime(fdesc, nullptr, nullptr, &w);
        }
        CloseHandle(fdesc);
    }
}

void filedisk::doopen(int64_t size, uint32_t flags, bool exclusive) {
    QV_ASSERT(fdesc == INVALID_HANDLE_VALUE);
    fdesc = sysfile::open(fpath, flags);
    if (fdesc == INVALID_HANDLE_VALUE) {
        debug::trace(debug::current(), "filedisk::doopen, fdesc == -1 after open attempt");
        errorflag = true;
    } else if (exclusive) {
        debug::trace(debug::current(), "filedisk::doopen, exclusive %d", exclusive ? 1 : 0);
    }
    if (size == -1) {
        const int64_t s = fdesc != INVALID_HANDLE_VALUE ? sysfile::size(fdesc) : -1;
        disksize = s < 0 ? 0 : s;
    } else {
        disksize = size;
    }
}

void filedisk::doclose() {
    if (errorflag && fdesc == INVALID_HANDLE_VALUE) return;
    QV_ASSERT(fdesc != INVALID_HANDLE_VALUE);
    if (sysfile::close(fdesc) != 0) {
        debug::trace(debug::current(), "filedisk::doclose, sysfile::close returned error %d", -1);
        errorflag = true;
    }
    fdesc = INVALID_HANDLE_VALUE;
}

ustring filedisk::desc() const { return ustring::format("filedisk(%.0f bytes)", static_cast<double>(disksize)); }
uint32_t filedisk::size() const { return fileoffset(disksize).to32(); }

fileoffset filedisk::seek(fileoffset off, int32_t) {
    use u(this);
    return sysfile::seek(fdesc, off) ? off : fileoffset(fileoffset::unknown);
}

unsigned char* filedisk::getbuf() {
    notsupported(__FILE__, __LINE__);
    return nullptr;
}
const unsigned char* filedisk::getconstbuf() const {
    notsupported(__FILE__, __LINE__);
    return nullptr;
}
unsigned char* filedisk::getptr(uint32_t) { return nopointer(__FILE__, __LINE__); }

void filedisk::read_failed(const char* op, int64_t off, uint32_t n, int64_t got) {
    errorflag = true;
    const DWORD e = GetLastError();
    file_error::raise("filedisk::%s \"%s\" offset=%lld length=%u read=%lld error=%u", op, fpath.c_str(),
                      static_cast<long long>(off), n, static_cast<long long>(got), static_cast<unsigned>(e));
}

int32_t filedisk::readfilenext(uint32_t n, void* dst) {
    use u(this);
    const int64_t got = sysfile::read(fdesc, dst, n);
    if (got < 0) {
        errorflag = true;
        debug::error(debug::current(), "filedisk::readfilenext \"%s\" failed, error %u", fpath.c_str(),
                     static_cast<unsigned>(GetLastError()));
        return -1;
    }
    return static_cast<int32_t>(got);
}

void filedisk::getslice64(fileoffset off, uint32_t n, void* dst) {
    use u(this);
    const int64_t got = sysfile::pread(fdesc, dst, n, off);
    if (got != static_cast<int64_t>(n)) read_failed("getslice64", off, n, got);
}

void filedisk::setslice64(fileoffset off, uint32_t n, const void* src) {
    use u(this);
    const int64_t put = sysfile::pwrite(fdesc, src, n, off);
    if (put != static_cast<int64_t>(n)) {
        debug::trace(debug::current(), "filedisk::setslice64 failed requested %u, but wrote %lld", n,
                     static_cast<long long>(put));
        throw unix_exception(ENOMEM);
    }
}

void filedisk::zeroslice(uint32_t off, uint32_t n) {
    use u(this);
    std::vector<unsigned char> zeros(work_size, 0);
    for (uint32_t done = 0; done < n;) {
        const uint32_t k = n - done < work_size ? n - done : work_size;
        if (sysfile::pwrite(fdesc, zeros.data(), k, static_cast<int64_t>(off) + done) != k) {
            debug::trace(debug::current(), "filedisk::zeroslice failed at %u", off + done);
            throw unix_exception(ENOMEM);
        }
        done += k;
    }
}

void filedisk::clear() { zeroslice(0, size()); }

void filedisk::getdata(void* dst) {
    use u(this);
    const uint32_t n = fileoffset(disksize).to32();
    const int64_t got = sysfile::pread(fdesc, dst, n, 0);
    if (got != static_cast<int64_t>(n)) {
        debug::trace(debug::current(), "filedisk::getdata, sysfile::read returned %lld", static_cast<long long>(got));
        read_failed("getdata", 0, n, got);
    }
}

void filedisk::setdata(const void* src) {
    use u(this);
    const uint32_t n = fileoffset(disksize).to32();
    const int64_t put = sysfile::pwrite(fdesc, src, n, 0);
    if (put != static_cast<int64_t>(n)) {
        debug::trace(debug::current(), "filedisk::setdata failed requested %u, but wrote %lld", n,
                     static_cast<long long>(put));
        throw unix_exception(ENOMEM);
    }
}

void filedisk::hashdata(lowhash& h) {
    use u(this);
    std::vector<unsigned char> buf(work_size);
    for (int64_t off = 0;;) {
        const int64_t got = sysfile::pread(fdesc, buf.data(), work_size, off);
        if (got < 0) {
            errorflag = true;
            debug::error(debug::current(), "Cannot read file %s offset %s", fpath.c_str(), fileoffset(off).str().c_str());
            file_error::raise("filedisk::hashdata \"%s\" failed at offset %lld", fpath.c_str(), static_cast<long long>(off));
        }
        if (got == 0) break;
        h.update(buf.data(), static_cast<size_t>(got));
        off += got;
    }
}

void filedisk::append(const void* p, uint32_t n) {
    std::lock_guard<std::recursive_mutex> g(lock);
    setslice64(disksize, n, p);
    disksize += n;
}

void filedisk::append(const fileref& data) {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (data.isnull()) return;
    const int64_t total = data.size64();
    if (data.contiguous()) {
        setslice64(disksize, data.size(), data.getconstbuf());
    } else {
        std::vector<unsigned char> buf(work_size);
        for (int64_t done = 0; done < total;) {
            const uint32_t k = static_cast<uint32_t>(total - done < work_size ? total - done : work_size);
            data->getslice64(done, k, buf.data());
            setslice64(disksize + done, k, buf.data());
            done += k;
        }
    }
    disksize += total;
}
