#include "platform/wintypes.h"

#include <cerrno>

namespace {

thread_local DWORD t_last_error = ERROR_SUCCESS;

// errno -> Windows code. Where Linux has one errno for several Windows outcomes, the entry gives
// the code Windows reports for the common case (EISDIR: opening a directory as a file is "access
// denied" there); callers that know better (CreateFile's CREATE_NEW -> ERROR_FILE_EXISTS) set the
// precise code themselves.
struct errno_map {
    int err;
    DWORD code;
};
constexpr errno_map k_errno_table[] = {
        {EPERM, ERROR_ACCESS_DENIED},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {EINTR, ERROR_OPERATION_ABORTED},
        {EIO, ERROR_IO_DEVICE},
        {ENXIO, ERROR_BAD_UNIT},
        {ENOEXEC, ERROR_BAD_EXE_FORMAT},
        {EBADF, ERROR_INVALID_HANDLE},
        {ECHILD, ERROR_WAIT_NO_CHILDREN},
        {EAGAIN, ERROR_RETRY},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EACCES, ERROR_ACCESS_DENIED},
        {EFAULT, ERROR_NOACCESS},
        {EBUSY, ERROR_BUSY},
        {EEXIST, ERROR_ALREADY_EXISTS},
        {EXDEV, ERROR_NOT_SAME_DEVICE},
        {ENODEV, ERROR_BAD_UNIT},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EISDIR, ERROR_ACCESS_DENIED},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENOTTY, ERROR_INVALID_FUNCTION},
        {ETXTBSY, ERROR_SHARING_VIOLATION},
        {EFBIG, ERROR_FILE_TOO_LARGE},
        {ENOSPC, ERROR_DISK_FULL},
        {ESPIPE, ERROR_SEEK},
        {EROFS, ERROR_WRITE_PROTECT},
        {EMLINK, ERROR_TOO_MANY_LINKS},
        {EPIPE, ERROR_BROKEN_PIPE},
        {EDEADLK, ERROR_POSSIBLE_DEADLOCK},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {ENOSYS, ERROR_NOT_SUPPORTED},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
        {EOVERFLOW, ERROR_ARITHMETIC_OVERFLOW},
        {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
        {EADDRINUSE, ERROR_ADDRESS_ALREADY_ASSOCIATED},
        {ENETUNREACH, ERROR_NETWORK_UNREACHABLE},
        {ECONNABORTED, ERROR_CONNECTION_ABORTED},
        {ECONNRESET, ERROR_NETNAME_DELETED},
        {ENOTCONN, ERROR_NOT_CONNECTED},
        {ETIMEDOUT, ERROR_TIMEOUT},
        {ECONNREFUSED, ERROR_CONNECTION_REFUSED},
        {EHOSTUNREACH, ERROR_HOST_UNREACHABLE},
        {EDQUOT, ERROR_DISK_QUOTA_EXCEEDED},
        {ECANCELED, ERROR_CANCELLED},
};

struct error_text {
    DWORD code;
    const char* text;
};
constexpr error_text k_text_table[] = {
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_INVALID_FUNCTION, "Incorrect function."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ERROR_NOT_ENOUGH_MEMORY,
         "Not enough memory resources are available to process this command."},
        {ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format."},
        {ERROR_INVALID_DATA, "The data is invalid."},
        {ERROR_OUTOFMEMORY,
         "Not enough memory resources are available to complete this operation."},
        {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
        {ERROR_NO_MORE_FILES, "There are no more files."},
        {ERROR_WRITE_PROTECT, "The media is write protected."},
        {ERROR_BAD_UNIT, "The system cannot find the device specified."},
        {ERROR_NOT_READY, "The device is not ready."},
        {ERROR_BAD_LENGTH, "The program issued a command but the command length is incorrect."},
        {ERROR_SEEK, "The drive cannot locate a specific area or track on the disk."},
        {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
        {ERROR_SHARING_VIOLATION,
         "The process cannot access the file because it is being used by another process."},
        {ERROR_LOCK_VIOLATION,
         "The process cannot access the file because another process has locked a portion of the "
         "file."},
        {ERROR_HANDLE_EOF, "Reached the end of the file."},
        {ERROR_NOT_SUPPORTED, "The request is not supported."},
        {ERROR_BAD_NETPATH, "The network path was not found."},
        {ERROR_NETNAME_DELETED, "The specified network name is no longer available."},
        {ERROR_BAD_NET_NAME, "The network name cannot be found."},
        {ERROR_FILE_EXISTS, "The file exists."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_BROKEN_PIPE, "The pipe has been ended."},
        {ERROR_BUFFER_OVERFLOW, "The file name is too long."},
        {ERROR_DISK_FULL, "There is not enough space on the disk."},
        {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
        {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
        {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
        {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
        {ERROR_WAIT_NO_CHILDREN, "There are no child processes to wait for."},
        {ERROR_DIR_NOT_ROOT, "The directory is not a subdirectory of the root directory."},
        {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
        {ERROR_BUSY, "The requested resource is in use."},
        {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
        {ERROR_BAD_EXE_FORMAT, "The program is not a valid application."},
        {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
        {ERROR_FILE_TOO_LARGE, "The file size exceeds the limit allowed and cannot be saved."},
        {ERROR_NO_DATA, "The pipe is being closed."},
        {ERROR_MORE_DATA, "More data is available."},
        {ERROR_NO_MORE_ITEMS, "No more data is available."},
        {ERROR_DIRECTORY, "The directory name is invalid."},
        {ERROR_TOO_MANY_POSTS, "Too many posts were made to a semaphore."},
        {ERROR_ARITHMETIC_OVERFLOW, "Arithmetic result exceeded 32 bits."},
        {ERROR_OPERATION_ABORTED, "The I/O operation has been aborted."},
        {ERROR_IO_PENDING, "Overlapped I/O operation is in progress."},
        {ERROR_NOACCESS, "Invalid access to memory location."},
        {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
        {ERROR_POSSIBLE_DEADLOCK, "A potential deadlock condition has been detected."},
        {ERROR_TOO_MANY_LINKS, "An attempt was made to create more links on a file than allowed."},
        {ERROR_NOT_FOUND, "Element not found."},
        {ERROR_CANCELLED, "The operation was canceled by the user."},
        {ERROR_CONNECTION_REFUSED, "The remote computer refused the network connection."},
        {ERROR_ADDRESS_ALREADY_ASSOCIATED, "The network address is already in use."},
        {ERROR_NETWORK_UNREACHABLE, "The network location cannot be reached."},
        {ERROR_HOST_UNREACHABLE, "The remote system is not reachable."},
        {ERROR_CONNECTION_ABORTED, "The network connection was aborted by the local system."},
        {ERROR_RETRY, "The operation could not be completed. A retry should be performed."},
        {ERROR_DISK_QUOTA_EXCEEDED, "The disk quota was exceeded."},
        {ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client."},
        {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
        {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system."},
        {ERROR_NOT_CONNECTED, "This network connection does not exist."},
        {ERROR_NOT_A_REPARSE_POINT, "The file or directory is not a reparse point."},
        {ERROR_INVALID_REPARSE_DATA, "The data present in the reparse point buffer is invalid."},
};

}  // namespace

DWORD GetLastError() { return t_last_error; }

void SetLastError(DWORD code) { t_last_error = code; }

DWORD win_error_from_errno(int err) {
    if (err == 0) return ERROR_SUCCESS;
    for (const errno_map& m : k_errno_table)
        if (m.err == err) return m.code;
    return ERROR_GEN_FAILURE;
}

DWORD set_last_error_from_errno(int err) {
    DWORD code = win_error_from_errno(err);
    t_last_error = code;
    return code;
}

const char* win_error_text(DWORD code) {
    for (const error_text& t : k_text_table)
        if (t.code == code) return t.text;
    return "Unknown error";
}
