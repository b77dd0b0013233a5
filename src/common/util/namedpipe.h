// namedpipe: the server end of a named pipe through which the engine exchanges a byte stream with
// another process.
//
// Made with a direction (1 inbound: the engine reads; 2 outbound: the engine writes; 3 both) and
// a name, it creates the pipe "\\.\pipe\<last component of the name>" (a generated name when the
// name is empty) and a C run-time descriptor over it; connect waits for the peer, after which the
// descriptor reads or writes the peer's stream. disconnect first waits until the peer has read
// everything, then ends the connection. Made from a path alone, it is an inbound pipe object that
// creates nothing and has no handle: connect answers false, destruction closes nothing.
//
// The pipe is never inheritable and never open to other accounts (host/pipes.h). Failures are
// messages of class Error on the user-message channel with the system's error text.
//
// Threads: a namedpipe belongs to one thread; connect blocks it until a client comes.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"
#include "strings/ustring.h"

class namedpipe {
public:
    enum : int32_t { inbound = 1, outbound = 2, both = 3 };

    // Creates the pipe; the directory text is not used (every pipe lives in "\\.\pipe").
    namedpipe(int32_t direction, const ustring& directory, const ustring& name);
    // An inbound pipe object for an existing path; nothing is created.
    explicit namedpipe(const ustring& path);
    ~namedpipe();
    namedpipe(const namedpipe&) = delete;
    namedpipe& operator=(const namedpipe&) = delete;

    // Waits for a client; true once one is connected (a client that came first counts).
    bool connect();
    // Waits until the client has read everything, then disconnects; always leaves the pipe not
    // connected.
    void disconnect();

    // "\\.\pipe\namedpipe-process<thread id>-ordinal<n>-datetime<YYYYMMDD_hhmmss>.pipe" (UTC).
    static ustring makename();

    int32_t direction() const { return direction_; }
    const ustring& path() const { return path_; }
    bool connected() const { return connected_; }
    int descriptor() const { return descriptor_; }
    bool created() const { return created_; }
    HANDLE handle() const { return handle_; }

private:
    int32_t direction_ = 0;
    ustring path_;
    bool connected_ = false;
    int descriptor_ = -1;
    bool created_ = false;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};
