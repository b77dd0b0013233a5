#include "platform/wintypes.h"

#include <cerrno>

#include <netdb.h>

namespace {

thread_local DWORD t_last_error = ERROR_SUCCESS;

// errno -> Windows code. Where Linux has one errno for several Windows outcomes, the entry gives
// the code Windows reports for the common case (EISDIR: opening a directory as a file is "access
// denied" there); callers that know better (CreateFile's CREATE_NEW -> ERROR_FILE_EXISTS) set the
// precise code themselves.
struct errno_map {
    int err;
    DWORD code;  // 0: none of its own (ERROR_GEN_FAILURE)
    DWORD wsa;   // the Winsock code a socket call reports for it; 0: none
};
constexpr errno_map k_errno_table[] = {
        {EPERM, ERROR_ACCESS_DENIED, 0},
        {ENOENT, ERROR_FILE_NOT_FOUND, 0},
        {EINTR, ERROR_OPERATION_ABORTED, WSAEINTR},
        {EIO, ERROR_IO_DEVICE, 0},
        {ENXIO, ERROR_BAD_UNIT, 0},
        {ENOEXEC, ERROR_BAD_EXE_FORMAT, 0},
        {EBADF, ERROR_INVALID_HANDLE, WSAEBADF},
        {ECHILD, ERROR_WAIT_NO_CHILDREN, 0},
        {EAGAIN, ERROR_RETRY, WSAEWOULDBLOCK},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY, 0},
        {EACCES, ERROR_ACCESS_DENIED, WSAEACCES},
        {EFAULT, ERROR_NOACCESS, WSAEFAULT},
        {EBUSY, ERROR_BUSY, 0},
        {EEXIST, ERROR_ALREADY_EXISTS, 0},
        {EXDEV, ERROR_NOT_SAME_DEVICE, 0},
        {ENODEV, ERROR_BAD_UNIT, 0},
        {ENOTDIR, ERROR_PATH_NOT_FOUND, 0},
        {EISDIR, ERROR_ACCESS_DENIED, 0},
        {EINVAL, ERROR_INVALID_PARAMETER, WSAEINVAL},
        {ENFILE, ERROR_TOO_MANY_OPEN_FILES, 0},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES, WSAEMFILE},
        {ENOTTY, ERROR_INVALID_FUNCTION, 0},
        {ETXTBSY, ERROR_SHARING_VIOLATION, 0},
        {EFBIG, ERROR_FILE_TOO_LARGE, 0},
        {ENOSPC, ERROR_DISK_FULL, 0},
        {ESPIPE, ERROR_SEEK, 0},
        {EROFS, ERROR_WRITE_PROTECT, 0},
        {EMLINK, ERROR_TOO_MANY_LINKS, 0},
        {EPIPE, ERROR_BROKEN_PIPE, WSAESHUTDOWN},
        {EDEADLK, ERROR_POSSIBLE_DEADLOCK, 0},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE, 0},
        {ENOSYS, ERROR_NOT_SUPPORTED, 0},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY, 0},
        {ELOOP, ERROR_CANT_RESOLVE_FILENAME, 0},
        {EOVERFLOW, ERROR_ARITHMETIC_OVERFLOW, 0},
        {EOPNOTSUPP, ERROR_NOT_SUPPORTED, WSAEOPNOTSUPP},
        {EADDRINUSE, ERROR_ADDRESS_ALREADY_ASSOCIATED, WSAEADDRINUSE},
        {ENETUNREACH, ERROR_NETWORK_UNREACHABLE, WSAENETUNREACH},
        {ECONNABORTED, ERROR_CONNECTION_ABORTED, WSAECONNABORTED},
        {ECONNRESET, ERROR_NETNAME_DELETED, WSAECONNRESET},
        {ENOTCONN, ERROR_NOT_CONNECTED, WSAENOTCONN},
        {ETIMEDOUT, ERROR_TIMEOUT, WSAETIMEDOUT},
        {ECONNREFUSED, ERROR_CONNECTION_REFUSED, WSAECONNREFUSED},
        {EHOSTUNREACH, ERROR_HOST_UNREACHABLE, WSAEHOSTUNREACH},
        {EDQUOT, ERROR_DISK_QUOTA_EXCEEDED, 0},
        {ECANCELED, ERROR_CANCELLED, 0},
        {EINPROGRESS, 0, WSAEINPROGRESS},
        {EALREADY, 0, WSAEALREADY},
        {ENOTSOCK, 0, WSAENOTSOCK},
        {EDESTADDRREQ, 0, WSAEDESTADDRREQ},
        {EMSGSIZE, 0, WSAEMSGSIZE},
        {EPROTOTYPE, 0, WSAEPROTOTYPE},
        {ENOPROTOOPT, 0, WSAENOPROTOOPT},
        {EPROTONOSUPPORT, 0, WSAEPROTONOSUPPORT},
        {EAFNOSUPPORT, 0, WSAEAFNOSUPPORT},
        {EADDRNOTAVAIL, 0, WSAEADDRNOTAVAIL},
        {ENETDOWN, 0, WSAENETDOWN},
        {ENETRESET, 0, WSAENETRESET},
        {ENOBUFS, 0, WSAENOBUFS},
        {EISCONN, 0, WSAEISCONN},
        {ESHUTDOWN, 0, WSAESHUTDOWN},
        {EHOSTDOWN, 0, WSAEHOSTDOWN},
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
        {WSAEINTR, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
        {WSAEBADF, "The file handle supplied is not valid."},
        {WSAEACCES, "An attempt was made to access a socket in a way forbidden by its access permissions."},
        {WSAEFAULT, "The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
        {WSAEINVAL, "An invalid argument was supplied."},
        {WSAEMFILE, "Too many open sockets."},
        {WSAEWOULDBLOCK, "A non-blocking socket operation could not be completed immediately."},
        {WSAEINPROGRESS, "A blocking operation is currently executing."},
        {WSAEALREADY, "An operation was attempted on a non-blocking socket that already had an operation in progress."},
        {WSAENOTSOCK, "An operation was attempted on something that is not a socket."},
        {WSAEDESTADDRREQ, "A required address was omitted from an operation on a socket."},
        {WSAEMSGSIZE, "A message sent on a datagram socket was larger than the internal message buffer or some other network limit, or the buffer used to receive a datagram into was smaller than the datagram itself."},
        {WSAEPROTOTYPE, "A protocol was specified in the socket function call that does not support the semantics of the socket type requested."},
        {WSAENOPROTOOPT, "An unknown, invalid, or unsupported option or level was specified in a getsockopt or setsockopt call."},
        {WSAEPROTONOSUPPORT, "The requested protocol has not been configured into the system, or no implementation for it exists."},
        {WSAESOCKTNOSUPPORT, "The support for the specified socket type does not exist in this address family."},
        {WSAEOPNOTSUPP, "The attempted operation is not supported for the type of object referenced."},
        {WSAEAFNOSUPPORT, "An address incompatible with the requested protocol was used."},
        {WSAEADDRINUSE, "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
        {WSAEADDRNOTAVAIL, "The requested address is not valid in its context."},
        {WSAENETDOWN, "A socket operation encountered a dead network."},
        {WSAENETUNREACH, "A socket operation was attempted to an unreachable network."},
        {WSAENETRESET, "The connection has been broken due to keep-alive activity detecting a failure while the operation was in progress."},
        {WSAECONNABORTED, "An established connection was aborted by the software in your host machine."},
        {WSAECONNRESET, "An existing connection was forcibly closed by the remote host."},
        {WSAENOBUFS, "An operation on a socket could not be performed because the system lacked sufficient buffer space or because a queue was full."},
        {WSAEISCONN, "A connect request was made on an already connected socket."},
        {WSAENOTCONN, "A request to send or receive data was disallowed because the socket is not connected and (when sending on a datagram socket using a sendto call) no address was supplied."},
        {WSAESHUTDOWN, "A request to send or receive data was disallowed because the socket had already been shut down in that direction with a previous shutdown call."},
        {WSAETIMEDOUT, "A connection attempt failed because the connected party did not properly respond after a period of time, or established connection failed because connected host has failed to respond."},
        {WSAECONNREFUSED, "No connection could be made because the target machine actively refused it."},
        {WSAEHOSTDOWN, "A socket operation failed because the destination host was down."},
        {WSAEHOSTUNREACH, "A socket operation was attempted to an unreachable host."},
        {WSAHOST_NOT_FOUND, "No such host is known."},
        {WSATRY_AGAIN, "This is usually a temporary error during hostname resolution and means that the local server did not receive a response from an authoritative server."},
        {WSANO_RECOVERY, "A non-recoverable error occurred during a database lookup."},
        {WSANO_DATA, "The requested name is valid, but no data of the requested type was found."},
        {static_cast<DWORD>(E_FAIL), "Unspecified error"},
};

}  // namespace

DWORD GetLastError() { return t_last_error; }

void SetLastError(DWORD code) { t_last_error = code; }

DWORD win_error_from_errno(int err) {
    if (err == 0) return ERROR_SUCCESS;
    for (const errno_map& m : k_errno_table)
        if (m.err == err && m.code != 0) return m.code;
    return ERROR_GEN_FAILURE;
}

DWORD wsa_error_from_errno(int err) {
    if (err == 0) return ERROR_SUCCESS;
    for (const errno_map& m : k_errno_table)
        if (m.err == err && m.wsa != 0) return m.wsa;
    return win_error_from_errno(err);
}

DWORD wsa_error_from_gai(int gai_err, int sys_errno) {
    switch (gai_err) {
        case 0: return ERROR_SUCCESS;
        case EAI_NONAME: return WSAHOST_NOT_FOUND;
        case EAI_AGAIN: return WSATRY_AGAIN;
        case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
        case EAI_NODATA: return WSANO_DATA;
#endif
        case EAI_FAMILY: return WSAEAFNOSUPPORT;
        case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
        case EAI_MEMORY: return WSA_NOT_ENOUGH_MEMORY;
        case EAI_BADFLAGS: return WSAEINVAL;
        case EAI_SYSTEM: return wsa_error_from_errno(sys_errno);
        default: return WSANO_RECOVERY;
    }
}

DWORD set_last_error_from_errno(int err) {
    DWORD code = win_error_from_errno(err);
    t_last_error = code;
    return code;
}

const char* win_error_message(DWORD code) {
    for (const error_text& t : k_text_table)
        if (t.code == code) return t.text;
    return nullptr;
}

const char* win_error_text(DWORD code) {
    const char* text = win_error_message(code);
    return text != nullptr ? text : "Unknown error";
}
