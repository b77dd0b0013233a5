// Win32-shaped calls on the Windows metadata of files: attributes, times and file information,
// security descriptors, 8.3 names, directory listings and the listing of alternate data streams.
//
// What Linux files carry comes from the file itself (the directory bit, a symbolic link as a
// symbolic-link reparse point, sparse files from their holes, sizes, times, the link count, the
// inode as the file index, the birth time as the creation time); the rest lives in the volume's
// metadata store (host/metastore.h): the other attribute bits, a creation time set later, the
// security descriptor, the reparse buffer of any tag, the 8.3 name and the alternate streams. A
// file without a stored descriptor reports secdesc::default_descriptor(). Hard links share all of
// it and a rename keeps it. The reparse controls on open files (FSCTL_GET_REPARSE_POINT and the
// others) are DeviceIoControl's (winfile.h).
//
// Names are UTF-16 (char16_t); errors are Windows codes in the thread's last error.
// Threads: any.
#pragma once

#include "platform/winfile.h"
#include "platform/winfileapi.h"
#include "platform/wintypes.h"

constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x00000040;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x00000800;
constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x00001000;
constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x00002000;
constexpr DWORD ERROR_INVALID_OWNER = 1307;
constexpr DWORD ERROR_INVALID_PRIMARY_GROUP = 1308;
constexpr DWORD ERROR_INVALID_SID = 1337;

enum GET_FILEEX_INFO_LEVELS : int { GetFileExInfoStandard = 0 };

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;  // the reparse tag of a reparse point
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

enum STREAM_INFO_LEVELS : int { FindStreamInfoStandard = 0 };
struct WIN32_FIND_STREAM_DATA {
    LARGE_INTEGER StreamSize;
    WCHAR cStreamName[MAX_PATH + 36];
};

// The attributes, times and size of a file or folder (the last element not followed: a link
// reports itself, size 0). Only GetFileExInfoStandard.
BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info);
// Sets the read-only, hidden, system, archive, temporary, offline and not-content-indexed bits
// (FILE_ATTRIBUTE_NORMAL alone clears them); the other bits of the word are ignored, as on Windows.
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes);
// Attributes, times, the volume's serial number, size, link count and file index (the inode).
BOOL GetFileInformationByHandle(HANDLE h, BY_HANDLE_FILE_INFORMATION* info);

// The parts of a file's security descriptor that `info` selects (OWNER_/GROUP_/DACL_/
// SACL_SECURITY_INFORMATION, secdesc.h), self-relative. ERROR_INSUFFICIENT_BUFFER with `needed`
// set when `length` is too small.
BOOL GetFileSecurityW(LPCWSTR name, DWORD info, LPVOID descriptor, DWORD length, LPDWORD needed);
// Replaces the selected parts of the stored descriptor with those of a self-relative descriptor;
// ERROR_INVALID_SECURITY_DESCR when it is not sound. The descriptor lies in the caller's memory
// and is read as far as its own offsets and lengths reach.
BOOL SetFileSecurityW(LPCWSTR name, DWORD info, const void* descriptor);
// The same on an open file.
BOOL GetKernelObjectSecurity(HANDLE h, DWORD info, LPVOID descriptor, DWORD length, LPDWORD needed);
BOOL SetKernelObjectSecurity(HANDLE h, DWORD info, const void* descriptor);

// Sets the 8.3 name of an open file ("" removes it). ERROR_INVALID_PARAMETER for a name that is no
// 8.3 name; ERROR_ALREADY_EXISTS when another entry of the folder has it as its long or short name.
BOOL SetFileShortNameW(HANDLE h, LPCWSTR short_name);

// Lists a folder: the pattern's last element may hold '*' and '?' (matched without regard to case,
// against the long and the 8.3 name); a folder other than a root lists "." and ".." first. The
// last element is not followed. ERROR_FILE_NOT_FOUND when nothing matches; FindNextFileW ends with
// ERROR_NO_MORE_FILES.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// The data streams of a file: "::$DATA" (the unnamed stream; files only), then ":name:$DATA" for
// each alternate stream. ERROR_HANDLE_EOF when there is none; FindNextStreamW ends the same way.
// The handle is closed with FindClose.
HANDLE FindFirstStreamW(LPCWSTR name, STREAM_INFO_LEVELS level, LPVOID data, DWORD flags);
BOOL FindNextStreamW(HANDLE find, LPVOID data);
