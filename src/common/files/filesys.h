// filesys: whole-file operations on path texts (Windows form, UTF-8), through the UTF-8 file
// wrappers and so through the host's name mapping. Every failure throws unix_exception with a C
// library error number; nothing is returned as a status.
#pragma once

#include <vector>

#include "strings/ustring.h"

namespace filesys {

// Moves or renames one file. A destination that is a folder receives the file under its own base
// name; an existing destination of any other kind is never replaced (EEXIST), and one that is not
// a regular file or folder (a FIFO, a device) is never opened, so it cannot block the move. An
// empty text throws EPERM after the error line "filesys::mv %s %s".
void mv(const ustring& source, const ustring& destination);

void mkdir(const ustring& path);   // EEXIST for an existing name
void unlink(const ustring& path);  // ENOENT for a missing file

// The directory listing has no implementation here: the assertion "false", no entries.
std::vector<ustring> list(const ustring& path);

// Operations this platform does not have: each throws unix_exception(ENOSYS) whatever its
// arguments and changes nothing.
[[noreturn]] void link(const ustring& existing, const ustring& newname);
[[noreturn]] void symlink(const ustring& target, const ustring& newname);
[[noreturn]] void chown(const ustring& path, int uid, int gid);
[[noreturn]] void mknod(const ustring& path, int mode, int dev);
[[noreturn]] void punch_holes(const ustring& path);

}  // namespace filesys
