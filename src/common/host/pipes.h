// Named pipes of the simulated host.
//
// A pipe path "\\.\pipe\NAME" is a Unix-domain stream socket NAME in the host's pipe folder:
// "state/pipe" of the simulated host's folder (host::current()), or without a host folder a folder of this user's own
// ($XDG_RUNTIME_DIR/qv-pipe, else /tmp/qv-pipe-<uid>). The folder is mode 0700 and each socket
// file 0600, and every descriptor is close-on-exec: a pipe is neither inherited by child processes
// nor open to other accounts, whatever security attributes the caller passes.
//
// The server end: CreateNamedPipeW binds and listens (one instance); ConnectNamedPipe accepts, so
// a client that came first is simply pending and is accepted at once; an inbound pipe shuts down
// its writing half, an outbound one its reading half. FlushFileBuffers waits on the process clock
// until the peer has read everything written (the socket's unread count reaches 0).
// _open_osfhandle gives the C run-time descriptor of a pipe handle: once a client is accepted,
// that descriptor is the accepted socket itself. The descriptor belongs to the caller (close it);
// CloseHandle ends the listening socket and removes the socket file.
//
// Threads: any thread; one thread at a time per pipe handle.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"
#include "strings/ustring.h"

constexpr DWORD PIPE_ACCESS_INBOUND = 0x1;
constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x2;
constexpr DWORD PIPE_ACCESS_DUPLEX = 0x3;
constexpr DWORD PIPE_TYPE_BYTE = 0x0;
constexpr DWORD PIPE_WAIT = 0x0;
constexpr DWORD ERROR_PIPE_BUSY = 231;
constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
constexpr DWORD ERROR_PIPE_CONNECTED = 535;

// INVALID_HANDLE_VALUE with the last error set on failure: ERROR_INVALID_NAME (not a pipe path,
// or a name that cannot be a socket file), ERROR_INVALID_PARAMETER (open mode), ERROR_PIPE_BUSY
// (the pipe exists and is served), or the error of the failing system call.
HANDLE CreateNamedPipeW(const char16_t* name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                        DWORD out_buffer_size, DWORD in_buffer_size, DWORD default_timeout,
                        LPSECURITY_ATTRIBUTES sa);
// Waits without limit for a client (overlapped I/O is not supported: pass null). FALSE with
// ERROR_PIPE_CONNECTED when a client is connected already.
BOOL ConnectNamedPipe(HANDLE pipe, void* overlapped);
// Ends the client's connection (its descriptor, when one was handed out, stays open and reads as
// ended).
BOOL DisconnectNamedPipe(HANDLE pipe);
// FlushFileBuffers (platform/winfile.h) on a pipe handle: waits until the client has read all that
// was written. Other handles: ERROR_INVALID_HANDLE.
namespace hostpipes {
BOOL flush_pipe(HANDLE pipe);
}
// The C run-time descriptor of a pipe handle (the same one on every call); -1 for another handle.
int _open_osfhandle(intptr_t handle, int flags);

namespace hostpipes {

// The pipe folder (made on first use, mode 0700); empty when it cannot be made.
std::string folder();
// Tests: use this folder instead ("" goes back to the host's).
void set_folder(const std::string& linux_dir);
// The socket file of a pipe path ("\\.\pipe\NAME", either separator, "pipe" in any case); empty
// when the text is not a pipe path or NAME is empty, ".", "..", holds '/' or would make a socket
// path longer than the system allows.
std::string socket_path(const ustring& pipe_path);

}  // namespace hostpipes
