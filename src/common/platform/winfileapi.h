// Win32-shaped file-name and volume calls of the simulated host.
//
// Each behaves as its Windows namesake for what the system's callers use, over the host
// description and its volumes (host/hostfs.h), and sets the thread's last error as Windows would.
// Names are UTF-16 (char16_t). The attribute word comes from the file itself: the directory and
// reparse-point bits (a Linux symbolic link is a symbolic-link reparse point, a mount folder of the
// host description a mount point), the sparse bit from its holes; the other bits come from the
// volume's metadata store (host/metastore.h, platform/winmeta.h).
//
// Threads: any.
#pragma once

#include "platform/wintypes.h"

constexpr DWORD MAX_PATH = 260;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_SPARSE_FILE = 0x00000200;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Drive types.
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

// Reparse tags and the symbolic-link flag of the reparse data.
constexpr DWORD IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003u;
constexpr DWORD IO_REPARSE_TAG_HSM = 0xC0000004u;
constexpr DWORD IO_REPARSE_TAG_SIS = 0x80000007u;
constexpr DWORD IO_REPARSE_TAG_CSV = 0x80000009u;
constexpr DWORD IO_REPARSE_TAG_DFS = 0x8000000Au;
constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;
constexpr DWORD IO_REPARSE_TAG_DEDUP = 0x80000013u;
constexpr DWORD SYMLINK_FLAG_RELATIVE = 1;
constexpr DWORD MAXIMUM_REPARSE_DATA_BUFFER_SIZE = 16 * 1024;

// The full path of a file name (Windows rules: "/" as "\", "." and ".." taken out without climbing
// above the root, relative names from the current directory; a "\\?\" name unchanged). Returns the
// length written without the terminator, or, when the buffer is too small, the size it needs
// including the terminator (nothing written); 0 with the last error on failure. `file_part`, when
// given, points at the last element in the buffer (null when the path ends in "\").
DWORD GetFullPathNameW(LPCWSTR name, DWORD buffer_length, LPWSTR buffer, LPWSTR* file_part);

// The attribute word of a file or folder (the last element not followed); INVALID_FILE_ATTRIBUTES
// with the last error (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME ...).
DWORD GetFileAttributesW(LPCWSTR name);

// The root of the volume that holds a path ("C:\", "C:\mnt\data\", "\\server\share\"), with its
// trailing "\". ERROR_FILENAME_EXCED_RANGE when the buffer is too small.
BOOL GetVolumePathNameW(LPCWSTR name, LPWSTR buffer, DWORD buffer_length);

// "\\?\Volume{GUID}\" of the volume mounted at a root given with its trailing "\" (a drive, a
// mount folder, a volume or volume device path). ERROR_INVALID_NAME without the trailing "\",
// ERROR_NOT_A_REPARSE_POINT for a folder where no volume is mounted, ERROR_INVALID_PARAMETER for a
// share, ERROR_FILENAME_EXCED_RANGE when the buffer is too small.
BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mount_point, LPWSTR buffer, DWORD buffer_length);

// Label, serial number, longest name (255), file-system flags and name ("NTFS", "ReFS", "CSVFS")
// of the volume at a root given with its trailing "\" (null: the current directory's). Any output
// may be null. ERROR_INVALID_NAME without the trailing "\", ERROR_DIR_NOT_ROOT for a folder that
// is no root, ERROR_BAD_LENGTH when a text buffer is too small.
BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR volume_name, DWORD volume_name_size, LPDWORD serial,
                           LPDWORD max_component_length, LPDWORD fs_flags, LPWSTR fs_name, DWORD fs_name_size);

// The drive type of a root given with its trailing "\" (null: the current directory's);
// DRIVE_NO_ROOT_DIR for anything else. Shares are DRIVE_REMOTE. Sets no error, as on Windows.
UINT GetDriveTypeW(LPCWSTR root);

// The reparse data of the file or folder a path names (the last element not followed), in the
// layout FSCTL_GET_REPARSE_POINT returns: tag (32 bits), data length (16), reserved (16), then for
// symbolic links and mount points the offsets and lengths in bytes of the substitute and print
// names (16 bits each), for symbolic links a flags word (32), and the UTF-16 names (each followed
// by a zero unit), all little-endian. `returned` gets the bytes written. ERROR_NOT_A_REPARSE_POINT
// for an ordinary file, ERROR_INSUFFICIENT_BUFFER when the buffer is too small,
// ERROR_INVALID_REPARSE_DATA for a link whose target lies outside every volume.
BOOL QueryReparsePointW(LPCWSTR name, LPVOID buffer, DWORD buffer_size, LPDWORD returned);
