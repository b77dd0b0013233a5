#include "platform/winfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/hostfs.h"
#include "host/kobject.h"
#include "host/pipes.h"
#include "platform/winfile_object.h"
#include "platform/winfileapi.h"
#include "platform/winsync.h"
#include "strings/utfhelp.h"

namespace platform {

file_object::~file_object() { ::close(fd); }

DWORD file_object::key(host::meta_key& out) const {
    {
        std::lock_guard<std::mutex> g(mu_);
        if (replaced_) {
            out = replaced_key_;
            return ERROR_SUCCESS;
        }
    }
    return host::metastore::key_of(fd, out);
}

void file_object::set_replaced(const host::meta_key& k) {
    std::lock_guard<std::mutex> g(mu_);
    replaced_ = true;
    replaced_key_ = k;
}

file_object* lookup_file(HANDLE h, kref& ref) {
    ref = handle_lookup(h);
    auto* f = dynamic_cast<file_object*>(ref.get());
    if (f == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return f;
}

namespace {

using utfhelp::utf16_of;
using utfhelp::utf8_of;

class mapping_object final : public kobject {
public:
    QV_TAGGED_NEW("mapping_object")
    mapping_object(file_object* f, uint64_t n, bool w) : file(f), size(n), writable(w) { file->addref(); }
    ~mapping_object() override { file->release(); }
    file_object* const file;
    const uint64_t size;
    const bool writable;
};

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

BOOL fail_errno() {
    set_last_error_from_errno(errno);
    return FALSE;
}

// The views of all mappings, base to length.
std::mutex views_mu;
std::map<const void*, size_t>& views() {
    static auto* v = new std::map<const void*, size_t>;
    return *v;
}

// Share modes as open-file-description locks on bytes far past any file's data: one byte for each
// access (read, write, delete) an open handle holds and one for each share it refuses (shared read
// locks, so the descriptor must be readable: a write-only handle is opened read-write when it can
// be). The check and the taking of the locks are one step within the process. Locks of one description never
// conflict with each other and go with its last descriptor, so a closed handle frees its share.
constexpr off_t share_base = 0x7FFFFFFF00000000LL;
enum : int { slot_read = 0, slot_write = 1, slot_delete = 2, slot_deny = 3 };
std::mutex share_gate;

bool ofd_lock(int fd, short type, off_t at) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = share_base + at;
    l.l_len = 1;
    int r;
    do r = ::fcntl(fd, F_OFD_SETLK, &l);
    while (r < 0 && errno == EINTR);
    return r == 0;
}

// True when another description holds a lock on the slot.
bool ofd_held(int fd, off_t at) {
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = share_base + at;
    l.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return false;
    return l.l_type != F_UNLCK;
}

// ERROR_SUCCESS, or ERROR_SHARING_VIOLATION when an open handle of the file refuses what this one
// asks or asks what this one refuses.
DWORD take_share(int fd, DWORD access, DWORD share) {
    const bool want[3] = {(access & (GENERIC_READ | 0x1u)) != 0, (access & (GENERIC_WRITE | 0x2u | 0x4u)) != 0,
                          (access & 0x10000u) != 0};
    const bool deny[3] = {(share & FILE_SHARE_READ) == 0, (share & FILE_SHARE_WRITE) == 0,
                          (share & FILE_SHARE_DELETE) == 0};
    std::lock_guard<std::mutex> g(share_gate);
    DWORD e = ERROR_SUCCESS;
    for (int k = 0; k < 3 && e == ERROR_SUCCESS; ++k) {
        if (want[k] && ofd_held(fd, slot_deny + k)) e = ERROR_SHARING_VIOLATION;
        if (deny[k] && ofd_held(fd, k)) e = ERROR_SHARING_VIOLATION;
    }
    if (e == ERROR_SUCCESS) {
        for (int k = 0; k < 3; ++k) {
            if (want[k]) ofd_lock(fd, F_RDLCK, k);
            if (deny[k]) ofd_lock(fd, F_RDLCK, slot_deny + k);
        }
    }
    return e;
}

}  // namespace

uint64_t filetime_from_unix(int64_t seconds) { return static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL; }
int64_t unix_from_filetime(uint64_t ft) { return static_cast<int64_t>(ft / 10000000ULL) - 11644473600LL; }

bool advise_sequential(HANDLE h) {
    kref ref;
    file_object* f = lookup_file(h, ref);
    return f != nullptr && ::posix_fadvise(f->fd, 0, 0, POSIX_FADV_SEQUENTIAL) == 0;
}

}  // namespace platform

using platform::file_object;
using platform::mapping_object;

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                   HANDLE) {
    if (name == nullptr || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    host::resolved r;
    const bool open_link = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    if (DWORD e = host::resolve(platform::utf8_of(name), (open_link ? 0u : host::follow_last) | host::allow_missing_last, r)) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    if (r.exists && S_ISLNK(r.st.st_mode)) {
        // A link opened as itself: an O_PATH descriptor for the metadata and reparse calls.
        if (disposition == CREATE_NEW) {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        int fd = ::openat(r.parent_fd, r.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            set_last_error_from_errno(errno);
            return INVALID_HANDLE_VALUE;
        }
        auto* obj = new file_object(fd, access);
        obj->backing = r.loc.backing;
        obj->windows = r.windows;
        obj->serial = r.loc.vol != nullptr ? r.loc.vol->serial : 0;
        obj->link = true;
        SetLastError(ERROR_SUCCESS);
        return platform::handle_open(obj);
    }
    // Windows refuses to write a read-only file.
    if (r.exists && S_ISREG(r.st.st_mode) && (access & GENERIC_WRITE) != 0) {
        host::meta_key k;
        host::meta_record m;
        if (host::metastore::key_at(r.parent_fd, r.name, k) == ERROR_SUCCESS &&
            host::metastore::load(r.loc.backing, k, m) == ERROR_SUCCESS && (m.attributes & 1u) != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
    }
    const bool want_write = (access & GENERIC_WRITE) != 0;
    const bool want_read = (access & GENERIC_READ) != 0 || !want_write;
    bool truncate = false;
    int of = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    of |= want_write ? (want_read ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (r.exists) {
        if (disposition == CREATE_NEW) {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        if (S_ISDIR(r.st.st_mode)) {
            if ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0 || want_write) {
                SetLastError(ERROR_ACCESS_DENIED);
                return INVALID_HANDLE_VALUE;
            }
            of = O_CLOEXEC | O_RDONLY | O_DIRECTORY;
        } else if (!S_ISREG(r.st.st_mode)) {
            of |= O_NONBLOCK;  // a FIFO or device never holds the open up
        }
        if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
            if (!want_write) {
                SetLastError(ERROR_ACCESS_DENIED);
                return INVALID_HANDLE_VALUE;
            }
            truncate = S_ISREG(r.st.st_mode);  // after the share check: a refused open changes nothing
        }
    } else {
        if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        of |= O_CREAT | O_EXCL;
    }
    if ((of & O_ACCMODE) == O_WRONLY && !(r.exists && !S_ISREG(r.st.st_mode))) of = (of & ~O_ACCMODE) | O_RDWR;
    int fd = r.parent_fd >= 0 ? ::openat(r.parent_fd, r.name.c_str(), of, 0666)
                              : ::openat(r.root_fd, ".", (of & ~(O_CREAT | O_EXCL)), 0666);
    if (fd < 0 && errno == EACCES && want_write && !want_read && r.parent_fd >= 0)
        fd = ::openat(r.parent_fd, r.name.c_str(), (of & ~O_ACCMODE) | O_WRONLY, 0666);
    if (fd < 0) {
        if (errno == ELOOP) errno = EACCES;
        set_last_error_from_errno(errno);
        return INVALID_HANDLE_VALUE;
    }
    if (of & O_NONBLOCK) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (DWORD e = platform::take_share(fd, access, share)) {
            ::close(fd);
            SetLastError(e);
            return INVALID_HANDLE_VALUE;
        }
    }
    if (truncate && ::ftruncate(fd, 0) != 0) {
        const int e = errno;
        ::close(fd);
        set_last_error_from_errno(e);
        return INVALID_HANDLE_VALUE;
    }
    if (flags & FILE_FLAG_SEQUENTIAL_SCAN) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Windows reports an existing file replaced or opened by CREATE_ALWAYS / OPEN_ALWAYS.
    SetLastError(r.exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                           : ERROR_SUCCESS);
    const DWORD err = GetLastError();
    // A new file keeps the attribute bits it was created with (read-only, hidden, system, ...).
    const DWORD kept = flags & 0x0000B127u;  // the bits a creation sets, sparse and encryption aside
    const DWORD encrypted = flags & 0x4000u;
    if (!r.exists && (kept | encrypted) != 0) {
        host::meta_key k;
        if (host::metastore::key_of(fd, k) == ERROR_SUCCESS)
            host::metastore::update(r.loc.backing, k, [&](host::meta_record& m) {
                m.attributes |= kept | encrypted;
                return true;
            });
    }
    auto* obj = new file_object(fd, access);
    obj->backing = r.loc.backing;
    obj->windows = r.windows;
    obj->serial = r.loc.vol != nullptr ? r.loc.vol->serial : 0;
    HANDLE h = platform::handle_open(obj);
    SetLastError(err);
    return h;
}

BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD count, LPDWORD done, OVERLAPPED* at) {
    if (done) *done = 0;
    platform::kref ref;
    file_object* f = platform::lookup_file(h, ref);
    if (f == nullptr) return FALSE;
    if (buffer == nullptr && count != 0) return platform::fail(ERROR_INVALID_PARAMETER);
    const uint64_t off = at ? (static_cast<uint64_t>(at->OffsetHigh) << 32 | at->Offset) : 0;
    DWORD got = 0;
    while (got < count) {
        ssize_t r = at ? ::pread(f->fd, static_cast<char*>(buffer) + got, count - got, static_cast<off_t>(off + got))
                       : ::read(f->fd, static_cast<char*>(buffer) + got, count - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (done) *done = got;
            return platform::fail_errno();
        }
        if (r == 0) break;
        got += static_cast<DWORD>(r);
    }
    if (done) *done = got;
    if (at) at->InternalHigh = got;
    return TRUE;
}

BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, LPDWORD done, OVERLAPPED* at) {
    if (done) *done = 0;
    platform::kref ref;
    file_object* f = platform::lookup_file(h, ref);
    if (f == nullptr) return FALSE;
    if (buffer == nullptr && count != 0) return platform::fail(ERROR_INVALID_PARAMETER);
    const uint64_t off = at ? (static_cast<uint64_t>(at->OffsetHigh) << 32 | at->Offset) : 0;
    DWORD put = 0;
    while (put < count) {
        ssize_t r = at ? ::pwrite(f->fd, static_cast<const char*>(buffer) + put, count - put,
                                  static_cast<off_t>(off + put))
                       : ::write(f->fd, static_cast<const char*>(buffer) + put, count - put);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (done) *done = put;
            return platform::fail_errno();
        }
        if (r == 0) {
            if (done) *done = put;
            return platform::fail(ERROR_DISK_FULL);
        }
        put += static_cast<DWORD>(r);
    }
    if (done) *done = put;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* new_position, DWORD method) {
    platform::kref ref;
    file_object* f = platform::lookup_file(h, ref);
    if (f == nullptr) return FALSE;
    if (method > FILE_END) return platform::fail(ERROR_INVALID_PARAMETER);
    const int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(f->fd, static_cast<off_t>(distance.QuadPart), whence);
    if (r < 0) return errno == EINVAL ? platform::fail(ERROR_NEGATIVE_SEEK) : platform::fail_errno();
    if (new_position) new_position->QuadPart = r;
    return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG low, LONG* high, DWORD method) {
    LARGE_INTEGER d;
    if (high != nullptr) {
        d.LowPart = static_cast<DWORD>(low);
        d.HighPart = *high;
    } else {
        d.QuadPart = low;  // sign-extended, as Windows takes a lone low word
    }
    LARGE_INTEGER pos;
    if (!SetFilePointerEx(h, d, &pos, method)) return INVALID_SET_FILE_POINTER;
    if (high != nullptr) *high = pos.HighPart;
    SetLastError(ERROR_SUCCESS);
    return pos.LowPart;
}

BOOL SetEndOfFile(HANDLE h) {
    platform::kref ref;
    file_object* f = platform::lookup_file(h, ref);
    if (f == nullptr) return FALSE;
    if ((f->access & GENERIC_WRITE) == 0) return platform::fail(ERROR_ACCESS_DENIED);
    off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0) return platform::fail_errno();
    int r;
    do r = ::ftruncate(f->fd, pos);
    while (r < 0 && errno == EINTR);
    return r == 0 ? TRUE : platform::fail_errno();
}

BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size) {
    platform::kref ref;
    file_object* f = platform::lookup_file(h, ref);
    if (f == nullptr) return FALSE;
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return platform::fail_errno();
    if (size) size->QuadPart = st.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE h, LPDWORD high) {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(h, &s)) return INVALID_FILE_SIZE;
    if (high) *high = static_cast<DWORD>(s.HighPart);
    SetLastError(ERROR_SUCCESS);
    return s.LowPart;
}

DWORD GetFileType(HANDLE h) {
    platform::kref ref;
    file_object* f = platform::lookup_file(h, ref);
    if (f == nullptr) return FILE_TYPE_UNKNOWN;
    struct stat st;
    if (::fstat(f->fd, &st) != 0) {
        platform::fail_errno();
        return FILE_TYPE_UNKNOWN;
    }
    SetLastError(ERROR_SUCCESS);
    if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
    return FILE_TYPE_DISK;
}

BOOL FlushFileBuffers(HANDLE h) {
    platform::kref ref;
    file_object* f = platform::lookup_file(h, ref);
    if (f == nullptr) return hostpipes::flush_pipe(h);  // a named pipe, else ERROR_INVALID_HANDLE
    return ::fsync(f->fd) == 0 ? TRUE : platform::fail_errno();
}

namespace {
void to_ft(const timespec& ts, FILETIME* out) {
    if (!out) return;
    uint64_t v = platform::filetime_from_unix(ts.tv_sec) + static_cast<uint64_t>(ts.tv_nsec) / 100;
    out->dwLowDateTime = static_cast<DWORD>(v);
    out->dwHighDateTime = static_cast<DWORD>(v >> 32);
}
timespec from_ft(const FILETIME* in) {
    timespec ts{};
    if (!in) {
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    uint64_t v = (static_cast<uint64_t>(in->dwHighDateTime) << 32) | in->dwLowDateTime;
    ts.tv_sec = platform::unix_from_filetime(v);
    ts.tv_nsec = static_cast<long>(v % 10000000ULL) * 100;
    return ts;
}
}  // namespace

BOOL GetFileTime(HANDLE h, FILETIME* creation, FILETIME* access, FILETIME* write) {
    platform::kref ref;
    file_object* f = platform::lookup_file(h, ref);
    if (f == nullptr) return FALSE;
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return platform::fail_errno();
    if (creation != nullptr) {
        uint64_t ft = 0;
        if (!platform::creation_time(f, st, ft)) return FALSE;
        creation->dwLowDateTime = static_cast<DWORD>(ft);
        creation->dwHighDateTime = static_cast<DWORD>(ft >> 32);
    }
    to_ft(st.st_atim, access);
    to_ft(st.st_mtim, write);
    return TRUE;
}

BOOL SetFileTime(HANDLE h, const FILETIME* creation, const FILETIME* access, const FILETIME* write) {
    platform::kref ref;
    file_object* f = platform::lookup_file(h, ref);
    if (f == nullptr) return FALSE;
    if ((access != nullptr || write != nullptr) && !f->link) {
        timespec ts[2] = {from_ft(access), from_ft(write)};
        if (::futimens(f->fd, ts) != 0) return platform::fail_errno();
    }
    if (creation != nullptr) {
        const uint64_t v = (static_cast<uint64_t>(creation->dwHighDateTime) << 32) | creation->dwLowDateTime;
        if (v != 0 && !platform::set_creation_time(f, v)) return FALSE;
    }
    return TRUE;
}

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD max_high, DWORD max_low,
                          LPCWSTR name) {
    platform::kref ref;
    file_object* f = platform::lookup_file(file, ref);
    if (f == nullptr) return nullptr;
    if (name != nullptr || (protect != PAGE_READONLY && protect != PAGE_READWRITE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool writable = protect == PAGE_READWRITE;
    if (writable && (f->access & GENERIC_WRITE) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    struct stat st;
    if (::fstat(f->fd, &st) != 0) {
        platform::fail_errno();
        return nullptr;
    }
    uint64_t size = (static_cast<uint64_t>(max_high) << 32) | max_low;
    if (size == 0) size = static_cast<uint64_t>(st.st_size);
    if (size == 0) {
        SetLastError(ERROR_FILE_INVALID);  // nothing to map
        return nullptr;
    }
    if (size > static_cast<uint64_t>(st.st_size)) {
        // Pages past the end of a file fault when touched: a read-only mapping must fit the file,
        // a writable one makes the file its size first.
        if (!writable) {
            SetLastError(ERROR_FILE_INVALID);
            return nullptr;
        }
        int r;
        do r = ::ftruncate(f->fd, static_cast<off_t>(size));
        while (r < 0 && errno == EINTR);
        if (r != 0) {
            platform::fail_errno();
            return nullptr;
        }
    }
    return platform::handle_open(new mapping_object(f, size, writable));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T count) {
    platform::kref ref = platform::handle_lookup(mapping);
    auto* m = dynamic_cast<mapping_object*>(ref.get());
    if (m == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const bool write = (access & FILE_MAP_WRITE) != 0;
    if (write && !m->writable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const uint64_t off = (static_cast<uint64_t>(offset_high) << 32) | offset_low;
    if (off >= m->size || (off % static_cast<uint64_t>(::sysconf(_SC_PAGESIZE))) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    uint64_t n = count == 0 ? m->size - off : count;
    if (n > m->size - off) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The file may have shrunk since the mapping was made: never map past its end.
    struct stat st;
    if (::fstat(m->file->fd, &st) != 0 || off + n > static_cast<uint64_t>(st.st_size)) {
        SetLastError(ERROR_FILE_INVALID);
        return nullptr;
    }
    void* p = ::mmap(nullptr, n, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, m->file->fd,
                     static_cast<off_t>(off));
    if (p == MAP_FAILED) {
        SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : win_error_from_errno(errno));
        return nullptr;
    }
    std::lock_guard<std::mutex> g(platform::views_mu);
    platform::views()[p] = n;
    return p;
}

BOOL FlushViewOfFile(const void* base, SIZE_T count) {
    std::lock_guard<std::mutex> g(platform::views_mu);
    auto& v = platform::views();
    auto it = v.upper_bound(base);
    if (it == v.begin()) return platform::fail(ERROR_INVALID_ADDRESS);
    --it;
    const char* start = static_cast<const char*>(it->first);
    const char* p = static_cast<const char*>(base);
    if (p >= start + it->second) return platform::fail(ERROR_INVALID_ADDRESS);
    size_t n = count == 0 ? static_cast<size_t>(start + it->second - p) : count;
    if (n > static_cast<size_t>(start + it->second - p)) n = static_cast<size_t>(start + it->second - p);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const char* aligned = start + ((p - start) / static_cast<ptrdiff_t>(page)) * static_cast<ptrdiff_t>(page);
    return ::msync(const_cast<char*>(aligned), n + static_cast<size_t>(p - aligned), MS_SYNC) == 0 ? TRUE
                                                                                                 : platform::fail_errno();
}

BOOL UnmapViewOfFile(const void* base) {
    size_t n;
    {
        std::lock_guard<std::mutex> g(platform::views_mu);
        auto& v = platform::views();
        auto it = v.find(base);
        if (it == v.end()) return platform::fail(ERROR_INVALID_ADDRESS);
        n = it->second;
        v.erase(it);
    }
    return ::munmap(const_cast<void*>(base), n) == 0 ? TRUE : platform::fail_errno();
}

BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD returned,
                     OVERLAPPED*) {
    if (returned) *returned = 0;
    platform::kref ref;
    file_object* f = platform::lookup_file(h, ref);
    if (f == nullptr) return FALSE;
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return platform::fail_errno();
    switch (code) {
    case FSCTL_GET_REPARSE_POINT:
        return platform::reparse_get(f, out, out_size, returned);
    case FSCTL_SET_REPARSE_POINT:
        return platform::reparse_set(f, in, in_size);
    case FSCTL_DELETE_REPARSE_POINT:
        return platform::reparse_delete(f, in, in_size);
    case FSCTL_SET_SPARSE: {
        if (!S_ISREG(st.st_mode)) return platform::fail(ERROR_INVALID_PARAMETER);
        if ((f->access & GENERIC_WRITE) == 0) return platform::fail(ERROR_ACCESS_DENIED);
        // The mark is kept, so a file without holes yet reports FILE_ATTRIBUTE_SPARSE_FILE.
        host::meta_key k;
        if (DWORD e = f->key(k)) return platform::fail(e);
        if (DWORD e = host::metastore::update(f->backing, k, [](host::meta_record& m) {
                if (m.attributes & FILE_ATTRIBUTE_SPARSE_FILE) return false;
                m.attributes |= FILE_ATTRIBUTE_SPARSE_FILE;
                return true;
            }))
            return platform::fail(e);
        return TRUE;
    }
    case FSCTL_SET_ZERO_DATA: {
        if (in == nullptr || in_size < sizeof(FILE_ZERO_DATA_INFORMATION)) return platform::fail(ERROR_INVALID_PARAMETER);
        if ((f->access & GENERIC_WRITE) == 0) return platform::fail(ERROR_ACCESS_DENIED);
        FILE_ZERO_DATA_INFORMATION z;
        std::memcpy(&z, in, sizeof z);
        const int64_t from = z.FileOffset.QuadPart, to = z.BeyondFinalZero.QuadPart;
        if (from < 0 || to < from) return platform::fail(ERROR_INVALID_PARAMETER);
        const int64_t end = to < st.st_size ? to : st.st_size;
        if (end <= from) return TRUE;
        if (::fallocate(f->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, end - from) == 0) return TRUE;
        if (errno != EOPNOTSUPP) return platform::fail_errno();
        // No holes on this file system: write the zeros.
        static const char zeros[65536] = {};
        for (int64_t at = from; at < end;) {
            const size_t k = static_cast<size_t>(end - at < 65536 ? end - at : 65536);
            ssize_t r = ::pwrite(f->fd, zeros, k, at);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return r < 0 ? platform::fail_errno() : platform::fail(ERROR_DISK_FULL);
            at += r;
        }
        return TRUE;
    }
    case FSCTL_QUERY_ALLOCATED_RANGES: {
        if (in == nullptr || in_size < sizeof(FILE_ALLOCATED_RANGE_BUFFER)) return platform::fail(ERROR_INVALID_PARAMETER);
        FILE_ALLOCATED_RANGE_BUFFER q;
        std::memcpy(&q, in, sizeof q);
        const int64_t from = q.FileOffset.QuadPart, len = q.Length.QuadPart;
        if (from < 0 || len < 0 || len > INT64_MAX - from) return platform::fail(ERROR_INVALID_PARAMETER);
        if (out == nullptr && out_size != 0) return platform::fail(ERROR_INVALID_PARAMETER);
        const int64_t end = from + len < st.st_size ? from + len : st.st_size;
        const DWORD room = out_size / sizeof(FILE_ALLOCATED_RANGE_BUFFER);
        DWORD n = 0;
        for (int64_t pos = from; pos < end;) {
            off_t data = ::lseek(f->fd, pos, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) break;
                return platform::fail_errno();
            }
            if (data >= end) break;
            off_t hole = ::lseek(f->fd, data, SEEK_HOLE);
            if (hole < 0 || hole > end) hole = end;
            if (n == room) {
                if (returned) *returned = n * static_cast<DWORD>(sizeof(FILE_ALLOCATED_RANGE_BUFFER));
                return platform::fail(ERROR_MORE_DATA);
            }
            FILE_ALLOCATED_RANGE_BUFFER r;
            r.FileOffset.QuadPart = data;
            r.Length.QuadPart = hole - data;
            std::memcpy(static_cast<char*>(out) + n * sizeof r, &r, sizeof r);
            ++n;
            pos = hole;
        }
        if (returned) *returned = n * static_cast<DWORD>(sizeof(FILE_ALLOCATED_RANGE_BUFFER));
        return TRUE;
    }
    default:
        return platform::fail(ERROR_INVALID_FUNCTION);
    }
}

// ---- Raw encrypted files ----

namespace {
struct raw_context {
    HANDLE file = INVALID_HANDLE_VALUE;
    bool import = false;
};
constexpr char raw_magic[8] = {'Q', 'V', 'E', 'F', 'S', 'R', 'A', 'W'};
}  // namespace

DWORD OpenEncryptedFileRawW(LPCWSTR name, ULONG flags, void** context) {
    if (context == nullptr) return ERROR_INVALID_PARAMETER;
    *context = nullptr;
    const bool import = (flags & CREATE_FOR_IMPORT) != 0;
    HANDLE h = import ? CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr)
                      : CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    auto* c = new raw_context;
    c->file = h;
    c->import = import;
    *context = c;
    return ERROR_SUCCESS;
}

DWORD ReadEncryptedFileRaw(PFE_EXPORT_FUNC cb, void* cbctx, void* context) {
    auto* c = static_cast<raw_context*>(context);
    if (c == nullptr || c->import || cb == nullptr) return ERROR_INVALID_PARAMETER;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(c->file, &size)) return GetLastError();
    BYTE head[16];
    std::memcpy(head, raw_magic, 8);
    for (int i = 0; i < 8; ++i) head[8 + i] = static_cast<BYTE>(static_cast<uint64_t>(size.QuadPart) >> (8 * i));
    if (DWORD r = cb(head, cbctx, sizeof head)) return r;
    std::vector<BYTE> buf(65536);
    for (int64_t at = 0; at < size.QuadPart;) {
        OVERLAPPED o;
        o.Offset = static_cast<DWORD>(at);
        o.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(at) >> 32);
        DWORD got = 0;
        if (!ReadFile(c->file, buf.data(), static_cast<DWORD>(buf.size()), &got, &o)) return GetLastError();
        if (got == 0) return ERROR_INVALID_DATA;  // the file shrank under the export
        if (DWORD r = cb(buf.data(), cbctx, got)) return r;
        at += got;
    }
    return ERROR_SUCCESS;
}

DWORD WriteEncryptedFileRaw(PFE_IMPORT_FUNC cb, void* cbctx, void* context) {
    auto* c = static_cast<raw_context*>(context);
    if (c == nullptr || !c->import || cb == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> buf(65536);
    std::vector<BYTE> head;
    uint64_t size = 0, written = 0;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(c->file, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(c->file)) return GetLastError();
    for (;;) {
        ULONG n = static_cast<ULONG>(buf.size());
        if (DWORD r = cb(buf.data(), cbctx, &n)) return r;
        if (n == 0) break;
        if (n > buf.size()) return ERROR_INVALID_PARAMETER;
        size_t from = 0;
        while (head.size() < 16 && from < n) head.push_back(buf[from++]);
        if (head.size() < 16) continue;
        if (written == 0 && size == 0) {
            if (std::memcmp(head.data(), raw_magic, 8) != 0) return ERROR_INVALID_DATA;
            for (int i = 0; i < 8; ++i) size |= static_cast<uint64_t>(head[8 + i]) << (8 * i);
        }
        const uint64_t k = n - from;
        if (k > size - written) return ERROR_INVALID_DATA;  // more bytes than the image announced
        OVERLAPPED o;
        o.Offset = static_cast<DWORD>(written);
        o.OffsetHigh = static_cast<DWORD>(written >> 32);
        DWORD put = 0;
        if (k != 0 && !WriteFile(c->file, buf.data() + from, static_cast<DWORD>(k), &put, &o)) return GetLastError();
        written += k;
    }
    if (head.size() < 16 || written != size) return ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
}

void CloseEncryptedFileRaw(void* context) {
    auto* c = static_cast<raw_context*>(context);
    if (c == nullptr) return;
    CloseHandle(c->file);
    delete c;
}
