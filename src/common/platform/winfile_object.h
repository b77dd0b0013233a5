// The object behind a file HANDLE of CreateFileW, shared by the sources of the file calls
// (winfile.cpp, winmeta.cpp, winbackup.cpp); nothing outside the platform folder includes it.
//
// The descriptor is fixed for the handle's life. A handle opened on a symbolic link with
// FILE_FLAG_OPEN_REPARSE_POINT holds an O_PATH descriptor of the link (no data calls). The
// metadata calls find the file's record through `backing` (the volume's backing directory) and the
// key of the descriptor, unless the item was replaced by a link of its own (FSCTL_SET_REPARSE_POINT
// and FSCTL_DELETE_REPARSE_POINT swap the item), after which `replaced_key` names its record.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>

#include "host/hostfs.h"
#include "host/kobject.h"
#include "host/metastore.h"

namespace platform {

class file_object final : public kobject {
public:
    QV_TAGGED_NEW("file_object")
    file_object(int d, DWORD acc) : fd(d), access(acc) {}
    ~file_object() override;
    const int fd;
    const DWORD access;
    std::string backing;   // the volume's backing directory ("" for "/")
    std::string windows;   // the Windows path the handle was opened by
    DWORD serial = 0;      // the volume's serial number
    std::atomic<bool> link{false};  // the item is a symbolic link (an O_PATH descriptor, or swapped in)

    // The key of the handle's record (the descriptor's, or the replacement's).
    DWORD key(host::meta_key& out) const;
    void set_replaced(const host::meta_key& k);

private:
    mutable std::mutex mu_;
    bool replaced_ = false;
    host::meta_key replaced_key_;
};

// The attribute word of a resolved item: the file's own bits and the stored ones.
DWORD attributes(const host::resolved& r);

// The reparse controls of DeviceIoControl (winmeta.cpp).
BOOL reparse_get(file_object* f, LPVOID out, DWORD out_size, LPDWORD returned);
BOOL reparse_set(file_object* f, const void* in, DWORD in_size);
BOOL reparse_delete(file_object* f, const void* in, DWORD in_size);

// The creation time of an open file (stored, else its birth time, else its last-write time) and
// its setting; false with the last error set.
bool creation_time(file_object* f, const struct stat& st, uint64_t& filetime);
bool set_creation_time(file_object* f, uint64_t filetime);

// The file object of a handle (the reference keeps it alive), or null with ERROR_INVALID_HANDLE.
file_object* lookup_file(HANDLE h, kref& ref);

}  // namespace platform
