// platerror: a platform error value, a system error code and the kind of code it is, with the
// text the system's messages quote: "code <n>: <system text>".
//
// Windows error codes (kind 2) are the calling thread's last error by default; the text is taken
// when the value is made, so it stays right after later calls change the last error. Any thread.
#pragma once

#include "platform/wintypes.h"

class platerror {
public:
    enum : int { kind_windows = 2 };  // a Windows error code (GetLastError)

    // The calling thread's last error.
    platerror();
    platerror(DWORD code, int kind = kind_windows);
    virtual ~platerror() = default;

    DWORD code() const { return code_; }
    int kind() const { return kind_; }
    // "code %lu: %s" with the code and the system's message text for it.
    virtual const char* text() const { return text_; }

private:
    DWORD code_;
    int kind_;
    char text_[160];
};
