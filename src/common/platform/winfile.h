// Win32-shaped calls on open files: CreateFileW and the handle calls the file kinds make (reads
// and writes, the file pointer, size, end of file, times, flush) and file mappings.
//
// A path resolves through the host's walk (host/hostfs.h): the item is opened with openat from the
// descriptor of its folder, never by a Linux path built from the Windows one, and the last element
// is not followed by the kernel. Every descriptor is close-on-exec. Errors are Windows codes in the
// thread's last error.
//
// Share modes hold between all handles of a regular file, across processes: a handle's accesses
// and the shares it refuses are open-file-description locks (fcntl F_OFD_SETLK) on bytes far past
// any data, so a conflicting open fails with ERROR_SHARING_VIOLATION (changing nothing: a refused
// CREATE_ALWAYS truncates nothing) and closing the handle frees them.
//
// ReadFile and WriteFile with an OVERLAPPED record read or write at its offset (pread, pwrite)
// and leave the file pointer alone; without one they work at the file pointer. Both carry on over
// partial transfers and interrupted calls; a read returns fewer bytes only at the end of the file.
//
// A mapping never reaches past the end of its file: a read-only mapping larger than the file is
// refused (ERROR_FILE_INVALID), a writable one grows the file to its size first, and a view is at
// most the mapping's size. Sizes are 64-bit throughout.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD FILE_SHARE_WRITE = 2;
constexpr DWORD FILE_SHARE_DELETE = 4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x00004000u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD ERROR_FILE_INVALID = 1006;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_INVALID_ADDRESS = 487;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct OVERLAPPED {
    ULONG_PTR Internal = 0;
    ULONG_PTR InternalHigh = 0;
    DWORD Offset = 0;
    DWORD OffsetHigh = 0;
    HANDLE hEvent = nullptr;
};

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE template_file);
BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD count, LPDWORD done, OVERLAPPED* at);
BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, LPDWORD done, OVERLAPPED* at);
DWORD SetFilePointer(HANDLE h, LONG low, LONG* high, DWORD method);
BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* new_position, DWORD method);
BOOL SetEndOfFile(HANDLE h);
DWORD GetFileSize(HANDLE h, LPDWORD high);
BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size);
BOOL FlushFileBuffers(HANDLE h);
// FILE_TYPE_DISK for files and folders, FILE_TYPE_CHAR for character devices, FILE_TYPE_PIPE for
// FIFOs and sockets; FILE_TYPE_UNKNOWN with the last error for a handle of no file.
constexpr DWORD FILE_TYPE_UNKNOWN = 0;
constexpr DWORD FILE_TYPE_DISK = 1;
constexpr DWORD FILE_TYPE_CHAR = 2;
constexpr DWORD FILE_TYPE_PIPE = 3;
DWORD GetFileType(HANDLE h);
// Null times stay as they are. The creation time is the one stored in the volume's metadata
// store, else the file's birth time (else its last-write time); setting it stores it.
BOOL GetFileTime(HANDLE h, FILETIME* creation, FILETIME* access, FILETIME* write);
BOOL SetFileTime(HANDLE h, const FILETIME* creation, const FILETIME* access, const FILETIME* write);

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD max_high, DWORD max_low,
                          LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T count);
BOOL FlushViewOfFile(const void* base, SIZE_T count);
BOOL UnmapViewOfFile(const void* base);

// File-system controls on an open file. Sparse files: every file of the backing file systems may
// hold holes, so FSCTL_SET_SPARSE succeeds without changing the file; FSCTL_QUERY_ALLOCATED_RANGES
// lists the data ranges (SEEK_DATA / SEEK_HOLE) inside the input range, as many as the output holds,
// with ERROR_MORE_DATA when more follow; FSCTL_SET_ZERO_DATA frees the range (a hole punched,
// the size kept).
// Reparse points: FSCTL_GET_REPARSE_POINT gives the reparse buffer (tag, data length, reserved, then
// the data; ERROR_MORE_DATA with the part that fits, ERROR_NOT_A_REPARSE_POINT for a file without
// one). FSCTL_SET_REPARSE_POINT sets one (the tag with its data length; tags of other vendors carry a
// 16-byte GUID after the reserved word): a symbolic link or junction becomes a Linux symbolic link
// in place of the empty folder or file (relative on the same volume, else absolute; a target
// outside every volume gives a link that leads nowhere), its buffer kept in the metadata store;
// any other tag is kept in the store alone. FSCTL_DELETE_REPARSE_POINT (the tag, a zero length)
// removes it: a Linux link becomes an empty folder or file again. ERROR_IO_REPARSE_TAG_MISMATCH when
// the tag differs, ERROR_INVALID_REPARSE_DATA for a buffer whose lengths disagree, ERROR_DIR_NOT_EMPTY
// for a folder with entries. Other codes: ERROR_INVALID_FUNCTION.
constexpr DWORD FSCTL_SET_SPARSE = 0x000900C4u;
constexpr DWORD FSCTL_SET_ZERO_DATA = 0x000980C8u;
constexpr DWORD FSCTL_QUERY_ALLOCATED_RANGES = 0x000940CFu;
constexpr DWORD FSCTL_SET_REPARSE_POINT = 0x000900A4u;
constexpr DWORD FSCTL_GET_REPARSE_POINT = 0x000900A8u;
constexpr DWORD FSCTL_DELETE_REPARSE_POINT = 0x000900ACu;
constexpr DWORD ERROR_IO_REPARSE_TAG_MISMATCH = 4394;
struct FILE_ALLOCATED_RANGE_BUFFER {
    LARGE_INTEGER FileOffset;
    LARGE_INTEGER Length;
};
struct FILE_ZERO_DATA_INFORMATION {
    LARGE_INTEGER FileOffset;
    LARGE_INTEGER BeyondFinalZero;
};
BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD returned,
                     OVERLAPPED* overlapped);

// The backup stream of a file: a sequence of WIN32_STREAM_ID records, each a 20-byte header (stream
// id, attributes, 64-bit size, name size in bytes; little-endian), the UTF-16 name, then the size's
// bytes. BackupRead gives, in order: BACKUP_SECURITY_DATA (the stored or default descriptor; only
// when process_security is set), BACKUP_DATA (the file's bytes; files only), BACKUP_ALTERNATE_DATA
// for each alternate stream (named ":name:$DATA"), BACKUP_REPARSE_DATA (the reparse buffer of a
// reparse point). Reads may cut the stream anywhere; 0 bytes read marks its end. The file is read
// as it is when the first call comes: a file that shrinks under the read is ERROR_HANDLE_EOF, never
// zeros. BackupWrite takes the same records in any cut: data at the running offset, sparse blocks
// (BACKUP_SPARSE_BLOCK: a 64-bit offset, then bytes) at theirs, the descriptor (process_security set)
// and alternate streams into the metadata store, reparse data as FSCTL_SET_REPARSE_POINT would;
// extended attributes, object ids, property and transaction data are taken and dropped. Every
// length is checked against what arrives: a stream id the host does not know, a name that is no
// stream name, a descriptor or reparse buffer that is not sound is ERROR_INVALID_DATA (a bad
// owner or group ERROR_INVALID_OWNER / ERROR_INVALID_PRIMARY_GROUP). The context is made by the
// first call and freed by a call with `abort` set (the count is then ignored).
constexpr DWORD BACKUP_DATA = 1;
constexpr DWORD BACKUP_EA_DATA = 2;
constexpr DWORD BACKUP_SECURITY_DATA = 3;
constexpr DWORD BACKUP_ALTERNATE_DATA = 4;
constexpr DWORD BACKUP_LINK = 5;
constexpr DWORD BACKUP_PROPERTY_DATA = 6;
constexpr DWORD BACKUP_OBJECT_ID = 7;
constexpr DWORD BACKUP_REPARSE_DATA = 8;
constexpr DWORD BACKUP_SPARSE_BLOCK = 9;
constexpr DWORD BACKUP_TXFS_DATA = 10;
constexpr DWORD STREAM_NORMAL_ATTRIBUTE = 0;
constexpr DWORD STREAM_CONTAINS_SECURITY = 2;
constexpr DWORD STREAM_SPARSE_ATTRIBUTE = 8;
BOOL BackupRead(HANDLE h, LPVOID buffer, DWORD count, LPDWORD done, BOOL abort, BOOL process_security,
                LPVOID* context);
BOOL BackupWrite(HANDLE h, const void* buffer, DWORD count, LPDWORD done, BOOL abort, BOOL process_security,
                 LPVOID* context);

// Raw access to encrypted files. The host encrypts nothing: the raw form of a file is an image of
// our own, the 8 bytes "QVEFSRAW", the file's size as 8 bytes little-endian, then its bytes. Export
// hands the image to the callback in pieces of at most 64 KiB and stops with the callback's value
// when it is not 0; import takes pieces from the callback until it gives none, checks the image
// (ERROR_INVALID_DATA for a bad header or a size that disagrees with the bytes) and writes the file.
constexpr ULONG CREATE_FOR_IMPORT = 1;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr ULONG OVERWRITE_HIDDEN = 4;
using PFE_EXPORT_FUNC = DWORD (*)(const BYTE* data, void* callback_context, ULONG length);
using PFE_IMPORT_FUNC = DWORD (*)(BYTE* data, void* callback_context, ULONG* length);
DWORD OpenEncryptedFileRawW(LPCWSTR name, ULONG flags, void** context);
DWORD ReadEncryptedFileRaw(PFE_EXPORT_FUNC export_callback, void* callback_context, void* context);
DWORD WriteEncryptedFileRaw(PFE_IMPORT_FUNC import_callback, void* callback_context, void* context);
void CloseEncryptedFileRaw(void* context);

namespace platform {
// Seconds since 1970 and FILETIME (100-nanosecond units since 1601).
uint64_t filetime_from_unix(int64_t seconds);
int64_t unix_from_filetime(uint64_t ft);
// Hints that the file is read from start to end (posix_fadvise); false for a handle of no file.
bool advise_sequential(HANDLE h);
}  // namespace platform
