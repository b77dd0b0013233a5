// platerror: a platform error value: one error code and the kind of source it came from, with
// the text the system's messages quote ("code 5: Access is denied").
//
// Build one on the stack right after the failing call (the kind constructor reads the calling
// thread's last error or errno at once), ask for text, drop it. Never thrown; copied freely.
//
// text: program exit codes (0 and 0x20000001 to 0x20000040) as "code %lu: <exit-code message>";
// errno values by the C library's message (strerror_r); every other code by the seam's one
// system message table (win_error_message); trailing '.', CR and LF removed; "No error
// description string" when no text is known; "code 0x%lx: ..." for a negative code (an HRESULT),
// else "code %ld: ...". Any thread.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"
#include "strings/ustring.h"

class platerror {
public:
    enum kind_t : uint32_t {
        PLATERR_WIN32 = 0,   // the thread's last Windows error
        PLATERR_SOCKET = 1,  // the thread's last socket error (kept in the same last error)
        PLATERR_CODE = 2,    // a code given by the caller: Windows error, HRESULT or exit code
        PLATERR_ERRNO = 3,   // the C run time's errno
    };
    enum : int { kind_windows = PLATERR_CODE };

    // The calling thread's last Windows error.
    platerror();
    // Captures the code of that kind now: last error, last socket error, errno; -1 for
    // PLATERR_CODE (no code given).
    explicit platerror(kind_t kind);
    // A given code (kind PLATERR_CODE).
    platerror(int32_t code);  // NOLINT: codes convert
    platerror(DWORD code) : platerror(static_cast<int32_t>(code)) {}  // NOLINT
    platerror(DWORD code, int kind) : code_(static_cast<int32_t>(code)), kind_(static_cast<uint32_t>(kind)) {}
    virtual ~platerror() = default;

    int32_t code() const { return code_; }
    uint32_t kind() const { return kind_; }
    // The description; may be called any number of times.
    virtual ustring text() const;

private:
    int32_t code_;
    uint32_t kind_;
};
