// The reparse-point reader of the Windows platform layer: what kind of reparse point a path is and
// where it leads, from the file's reparse data (QueryReparsePointW).
//
// Threads: any.
#pragma once

#include "platform/wintypes.h"
#include "strings/ustring.h"

// Reparse kinds as the reader reports them (names from reparse_kind_name).
enum reparse_kind : int {
    REPARSE_USER_SYMLINK_DIR = 0,
    REPARSE_USER_DIR_JUNCTION = 1,
    REPARSE_SYSTEM_DIR_JUNCTION = 2,
    REPARSE_NONE = 3,
    REPARSE_USER_MOUNT_POINT = 4,
    REPARSE_USER_SYMLINK_FILE = 5,
    REPARSE_SYSTEM_SYMLINK_DIR = 6,
    REPARSE_DEDUP = 7,
    REPARSE_DFS = 8,
    REPARSE_SIS = 9,
    REPARSE_CLUSTERSHAREDVOL = 10,
    REPARSE_UNKNOWN_MSFT = 11,
    REPARSE_NON_MSFT = 12,
    REPARSE_UNKNOWN = 13,
};

// "REPARSE_USER_SYMLINK_DIR" ... "REPARSE_NON_MSFT"; "REPARSE_UNKNOWN" for any other value.
const char* reparse_kind_name(int kind);

// Reads the reparse point at `path` (the last element not followed). Returns its kind, REPARSE_NONE
// for a file or folder that is no reparse point, or -1 with the last error when the path cannot be
// read. `attributes` gets the file's attribute word; `target` where it points (a mount point's
// target is its "\\?\Volume{GUID}\" path, a link's its target path); `second_target` the absolute
// form of a relative link's target (empty otherwise). `flag` is reserved (0).
int GetReparsePointInfo(const ustring& path, ustring& target, DWORD& attributes, ustring& second_target, int flag = 0);

// The reparse-point options of a restore: the restore mode (reparse points are recreated in modes
// 0 and 1) and the hard-link detection of a backup (off unless set). Set up before worker threads
// read them.
struct reparse_restore_options {
    int mode = 0;
    bool detect_hardlinks = false;
};

class ReparsePoints {
public:
    static void SetRestoreOptions(const reparse_restore_options& o) { options_ = o; }
    static const reparse_restore_options& RestoreOptions() { return options_; }
    // Whether restore recreates a reparse point of this kind in the current mode: the link,
    // junction and mount-point kinds (0, 1, 2, 4, 5, 6) in modes 0 and 1.
    static bool Recreates(int kind);
    // Makes `path` the reparse point of `kind` leading to `target` (a Windows path, or a relative
    // one for a relative link): the empty item is made first (a folder when `directory`), beneath
    // `root` when it is not empty, then the reparse data is set on it. False with the last error.
    static bool CreateReparsePoint(const ustring& root, const ustring& path, bool directory, int kind,
                                   const ustring& target);

private:
    static inline reparse_restore_options options_;
};
