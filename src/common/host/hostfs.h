// Windows names on the simulated host's volumes: full paths, volume roots, and the walk that turns
// a Windows path into the Linux file behind it.
//
// A Windows path names a root and the elements below it. Roots: a drive letter ("C:\"), a mount
// folder of the host description ("C:\mnt\data\", the longest one that prefixes the path wins), a
// volume ("\\?\Volume{GUID}\"), a volume device ("\\?\GLOBALROOT\Device\HarddiskVolumeN\"), a
// shadow copy ("\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN\", from the state table) or a share
// ("\\server\share\", "\\?\UNC\server\share\"). Each root has a backing directory.
//
// The walk goes element by element below the backing directory without letting the kernel follow
// anything (openat with O_PATH|O_NOFOLLOW from a descriptor of the directory above): the exact name
// first, then a name equal without regard to case (when several are, the one first in byte order).
// A Linux symbolic link is a symbolic-link reparse point: the walk reads it and goes on in Windows
// terms (a relative target from the link's own folder, ".." stopping at the root; an absolute
// target through the volume whose backing directory holds it). A target outside every volume does
// not resolve. So no Windows path reaches a Linux file outside the backing directories.
//
// Texts are UTF-8. A Linux name holding '\' or ':' is written in Windows names with the
// private-use characters U+F05C and U+F03A. Errors are Windows error codes (wintypes.h).
//
// Threads: any thread may call these; results hold the host description they were made from.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/hostdesc.h"
#include "platform/wintypes.h"

namespace host {

// The process's current directory in Windows form (with its trailing "\" only for a root). Until
// set, the Windows form of the Linux working directory, else the root of the first volume.
std::string current_directory();
// Sets it (no check: SetCurrentDirectory checks before it calls this); "" goes back to the default.
void set_current_directory(const std::string& dir);

// GetFullPathName's rules on UTF-8 text: "/" becomes "\", runs of separators become one, "." and
// ".." are taken out (".." never above the root: the drive, the server and share, or the device
// element), a trailing period of an element and trailing periods and spaces of the last element
// are dropped, a trailing separator stays; relative, rooted ("\x") and drive-relative ("C:x")
// paths start from `cwd`. A "\\?\" path is returned unchanged. ERROR_INVALID_NAME for an empty
// path, ERROR_FILENAME_EXCED_RANGE past 32767 characters.
DWORD full_path(const std::string& path, const std::string& cwd, std::string& out);
DWORD full_path(const std::string& path, std::string& out);

// Where a full Windows path lies, from its text and the host description alone.
struct location {
    std::shared_ptr<const description> host;
    const volume* vol = nullptr;  // the volume (a snapshot's source volume; null for another machine's share)
    std::string backing;          // the root's Linux directory ("" for "/")
    std::string anchor;           // the text ".." stops at: "C:\", "\\?\C:\", "\\?\Volume{...}\", "\\server\share\" ...
    std::vector<std::string> below;  // for a mount folder root: its elements after the anchor
    std::vector<std::string> elems;  // the path's elements below the root
    bool long_form = false;          // the path began with "\\?\"
    bool trailing_separator = false;
    unsigned shadow = 0;             // N for a shadow-copy root
    std::string share_root;          // "\\server\share\" when the path was named through a share
    bool remote = false;             // a share of another machine (its own backing directory)

    bool mount_folder() const { return !below.empty(); }
    // The root's text, ending in "\": the anchor and the mount folder's elements.
    std::string root() const;
    // The Windows text of the root and the elements.
    std::string text() const;
};
DWORD locate(const std::shared_ptr<const description>& d, const std::string& full, location& out);

// Names between Windows and Linux: ERROR_INVALID_NAME for a Windows element holding a character
// no Windows name may hold (controls, " * < > ? | / :).
DWORD linux_name(const std::string& element, std::string& out);
std::string windows_name(const std::string& linux_name);

// The Windows form of an absolute Linux path below a volume's backing directory (the drive form,
// else the first mount folder, else the volume GUID form) or a share of another machine; "" when it
// lies outside all of them. Lexical: ".." in the Linux path is taken out first.
std::string windows_path_of(const description& d, const std::string& linux_path);

// A Windows path resolved to its Linux file.
struct resolved {
    location loc;             // of the last path walked (after any link)
    std::string windows;      // that path's text
    std::string linux_path;   // the Linux path of the item ("" never: a root gives its directory)
    bool exists = false;
    bool mount_folder = false;  // the item is a mount folder of the description, not followed
    struct stat st {};          // the item itself (a link is not followed), when it exists
    int parent_fd = -1;         // O_PATH descriptor of the folder holding the item, -1 for a root
    std::string name;           // the item's Linux name in that folder ("" for a root)
    int root_fd = -1;           // O_PATH descriptor of the item when it is a root

    resolved() = default;
    resolved(const resolved&) = delete;
    resolved& operator=(const resolved&) = delete;
    ~resolved();
};

enum resolve_flags : unsigned {
    follow_last = 1,         // a link or mount folder as the last element is followed
    allow_missing_last = 2,  // a missing last element is not an error (exists stays false)
};

// Resolves a Windows path (made full first). Errors: ERROR_INVALID_NAME (bad characters; "." or
// ".." or an empty element in the long form), ERROR_PATH_NOT_FOUND (unknown root, a missing or
// non-folder element on the way, a link to nowhere on the way), ERROR_FILE_NOT_FOUND (missing last
// element or a last link to nowhere), ERROR_CANT_RESOLVE_FILENAME (more than 63 links),
// ERROR_BAD_NETPATH / ERROR_BAD_NET_NAME (unknown server / share), others from errno.
DWORD resolve(const std::string& path, unsigned flags, resolved& out);

// Reparse data of the item a path names (the last element not followed).
constexpr uint32_t IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003u;
constexpr uint32_t IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;
constexpr uint32_t SYMLINK_FLAG_RELATIVE = 1;
struct reparse_data {
    uint32_t tag = 0;
    std::string substitute;  // "\??\C:\dir", "\??\Volume{...}\", or a relative "..\dir"
    std::string print;       // "C:\dir", "" for a volume mount point, or the relative text
    uint32_t flags = 0;      // SYMLINK_FLAG_RELATIVE
};
// ERROR_NOT_A_REPARSE_POINT when the item is neither a link nor a mount folder;
// ERROR_INVALID_REPARSE_DATA for a link whose absolute target lies outside every volume.
DWORD read_reparse(const std::string& path, reparse_data& out);

// The Windows file attributes the file itself gives: FILE_ATTRIBUTE_DIRECTORY, _REPARSE_POINT
// (links, mount folders; a link is a directory when its target resolves to one), else
// FILE_ATTRIBUTE_NORMAL.
uint32_t attributes_of(const resolved& r);

}  // namespace host
