#include "files/filesys.h"

#include <sys/stat.h>

#include <cerrno>

#include "diag/debug.h"
#include "diag/uexception.h"
#include "strings/wchar_wrappers.h"

namespace filesys {

void mv(const ustring& source, const ustring& destination) {
    if (source.empty() || destination.empty()) {
        debug::error(debug::current(), "filesys::mv %s %s", source.c_str(), destination.c_str());
        throw unix_exception(EPERM);
    }
    // The destination is probed by its status, never opened: opening a FIFO waits for a reader
    // and opening a device may act on it.
    ustring target = destination;
    struct stat st;
    if (ustat(destination, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            target = destination.path_concat(source.basename());
        else
            throw unix_exception(EEXIST);  // never replaced, whatever its kind
    }
    if (urename(source, target) != 0) throw unix_exception();
}

void mkdir(const ustring& path) {
    if (umkdir(path) < 0) throw unix_exception();
}

void unlink(const ustring& path) {
    if (uunlink(path) < 0) throw unix_exception();
}

std::vector<ustring> list(const ustring&) {
    QV_ASSERT(false);
    return {};
}

void link(const ustring&, const ustring&) { throw unix_exception(ENOSYS); }
void symlink(const ustring&, const ustring&) { throw unix_exception(ENOSYS); }
void chown(const ustring&, int, int) { throw unix_exception(ENOSYS); }
void mknod(const ustring&, int, int) { throw unix_exception(ENOSYS); }
void punch_holes(const ustring&) { throw unix_exception(ENOSYS); }

}  // namespace filesys
