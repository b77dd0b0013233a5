#include "files/filemap.h"

#include <cstring>

#include "diag/debug.h"
#include "platform/winfile.h"
#include "platform/winsync.h"
#include "strings/utfhelp.h"

namespace {

std::u16string wide(const ustring& s) {
    bool bad = false;
    std::u16string out(s.bytelength() + 1, u'\0');
    size_t n = utfhelp::utf8_to_utf16(s.c_str(), s.bytelength(), out.data(), out.size(), bad);
    out.resize(n);
    return out;
}

}  // namespace

filemap::filemap(const ustring& p, int64_t size) : path(p) { open(size, 0, 0, false, false); }

filemap::filemap(const ustring& p, const DIRELEM& e, bool k) : path(p) {
    const bool encrypted = e.get_kind() == 4 && (e.get_ntattrs() & FILE_ATTRIBUTE_ENCRYPTED) != 0;
    open(static_cast<int64_t>(e.get_nominalsize()), 1, static_cast<int32_t>(e.get_base_mtime()), k, encrypted);
}

void filemap::open(int64_t size, int32_t m, int32_t t, bool k, bool encrypted) {
    QV_ASSERT(m == 1 || t == 0);
    mode = m;
    mtime = t;
    keep = k;
    len = 0;
    buffer = nullptr;
    if (size < 0 || size > 0x7FFFFFFF) {
        // Mapped whole or not at all: a memory file cannot hold this size.
        debug::error(debug::current(), "Cannot map file %s (%d)\n", path.c_str(), static_cast<int>(ERROR_FILE_TOO_LARGE));
        failed = true;
        return;
    }
    len = static_cast<int32_t>(size);
    const std::u16string w = wide(path);
    if (mode == 1) {
        fh = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, keep ? OPEN_ALWAYS : CREATE_ALWAYS,
                         FILE_FLAG_BACKUP_SEMANTICS | (encrypted ? FILE_ATTRIBUTE_ENCRYPTED : 0), nullptr);
        if (fh == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            debug::error(debug::current(), "Cannot create file %s (%d)\n", path.c_str(), static_cast<int>(e));
            retry = e == ERROR_SHARING_VIOLATION;
            failed = true;
            return;
        }
        if (size == 0) return;
        LARGE_INTEGER before{};
        if (keep) GetFileSizeEx(fh, &before);
        LARGE_INTEGER at;
        at.QuadPart = size;
        if (!SetFilePointerEx(fh, at, nullptr, FILE_BEGIN) || !SetEndOfFile(fh)) {
            failed = true;
            return;
        }
        if (!map_whole(size, true)) return;
        if (keep && before.QuadPart == 0) std::memset(buffer, 0, static_cast<size_t>(size));
        return;
    }
    if (size == 0) return;
    fh = CreateFileW(w.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (fh == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        debug::error(debug::current(), "Cannot open file %s (%d)\n", path.c_str(), static_cast<int>(e));
        retry = e == ERROR_SHARING_VIOLATION;
        failed = true;
        return;
    }
    map_whole(size, false);
}

bool filemap::map_whole(int64_t size, bool writable) {
    mh = CreateFileMappingW(fh, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY, 0, static_cast<DWORD>(size), nullptr);
    if (mh == nullptr) {
        debug::error(debug::current(), "Cannot create file map %s (%d)\n", path.c_str(), static_cast<int>(GetLastError()));
        failed = true;
        return false;
    }
    void* v = MapViewOfFile(mh, writable ? FILE_MAP_WRITE | FILE_MAP_READ : FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
    if (v == nullptr) {
        const DWORD e = GetLastError();
        debug::error(debug::current(), "Cannot map file %s (%d)\n", path.c_str(), static_cast<int>(e));
        retry = e == ERROR_NOT_ENOUGH_MEMORY;
        failed = true;
        return false;
    }
    buffer = static_cast<unsigned char*>(v);
    return true;
}

filemap::~filemap() {
    if (buffer != nullptr) {
        if (mode == 1 && !FlushViewOfFile(buffer, 0)) failed = true;
        if (!UnmapViewOfFile(buffer)) failed = true;
        buffer = nullptr;
    }
    if (mh != nullptr && !CloseHandle(mh)) failed = true;
    if (mtime != 0 && fh != INVALID_HANDLE_VALUE) {
        uint64_t v = platform::filetime_from_unix(static_cast<uint32_t>(mtime));
        FILETIME w{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
        SetFileTime(fh, nullptr, nullptr, &w);
    }
    if (fh != INVALID_HANDLE_VALUE && !CloseHandle(fh)) failed = true;
}

bool filemap::commit() { return buffer != nullptr && FlushViewOfFile(buffer, 0); }

int32_t filemap::readfile(uint32_t, fileoffset, void*) {
    debug::error(debug::current(), "Windows version of filemap does not support dual access\n");
    return -1;
}

int32_t filemap::writefile(uint32_t, fileoffset, const void*) {
    debug::error(debug::current(), "Windows version of filemap does not support dual access\n");
    return -1;
}

filefilemap::filefilemap(file* f) : fd(f) { QV_ASSERT(false); }
