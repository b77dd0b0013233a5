// Opening and creating below a restore destination without ever leaving it.
//
// The destination folder (`root`, a Windows path) is found the host's way; every element below it
// is resolved by the kernel from the folder's descriptor with openat2 and RESOLVE_BENEATH (and no
// magic links), so a symbolic link that leads out of the folder, an absolute link and ".." above
// it are refused instead of followed: nothing restored lands outside the destination, whatever
// links the destination already holds. Names below the root are matched exactly (no
// case-insensitive fallback). Every descriptor is close-on-exec.
//
// Errors are Windows codes in the thread's last error: ERROR_CANT_ACCESS_FILE for a path that
// does not lie below the root or would leave it, ERROR_INVALID_NAME for an element Windows
// refuses, others from errno.
//
// Threads: any.
#pragma once

#include "platform/wintypes.h"
#include "strings/ustring.h"

constexpr DWORD ERROR_CANT_ACCESS_FILE = 1920;

namespace platform {

// The descriptor of `path` opened with the open(2) `flags` and `mode` beneath `root` (the root
// itself when the two name the same folder); -1 with the last error.
int open_beneath(const ustring& root, const ustring& path, int flags, unsigned mode = 0666);
// The folder `path` made beneath `root` (its parent opened beneath, then mkdirat); false with the
// last error (ERROR_ALREADY_EXISTS when something is there).
bool mkdir_beneath(const ustring& root, const ustring& path);
// Whether `path` lies below `root` and resolves beneath it (the last element need not exist).
bool resolves_beneath(const ustring& root, const ustring& path);

}  // namespace platform
