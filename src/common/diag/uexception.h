// The system's exception classes and stack backtraces.
//
// Every exception class of the system derives from `uexception`, whose only operation is its
// message text. Hardware faults (access violations, bad instructions, arithmetic traps) are named
// by a Windows exception code and reported with the backtrace of the faulting point.
//
// A fault ends the process. Under win_sexception::run_guarded the report names the guard ("<label>
// - Windows structured exception NAME in threadID N" and the numbered frames) and the process ends
// with the application's code (fault_status); outside any guard the unhandled-fault report
// ("Unhandled exception NAME [0xCODE], stack trace:") is written and the signal takes its default
// course. Either report is written from the fault handler with async-signal-safe calls only
// (write(2) to standard error and to the debug log's descriptor, symbol names through dladdr, no
// allocation, no lock of ours): the frames between the fault and the guard may hold any lock (the
// allocator's, the log's) and never release it, and the data they were changing is half done.
#pragma once

#include <cstdint>

#include "strings/stringlist.h"
#include "strings/ustring.h"

class uexception {
public:
    virtual ~uexception() = default;
    virtual ustring message() const { return ustring(); }
};

// An error of the backup server's protocol (a server error code).
class server_exception : public uexception {
public:
    explicit server_exception(uint32_t code) : code_(code) {}
    // The error code of a reply (the server message's header error byte); a null handle is first
    // given a fresh body, whose code is 0. A template, so this layer needs no message type.
    template <class Reply>
        requires requires(const Reply& m) { m.error(); m.requestcode(); }
    explicit server_exception(const Reply& m) : code_(m.error()) {}
    uint32_t code() const { return code_; }
    // "server_exception(NAME)" with the code's name from the server error table; a code the table
    // does not name reads "error (N)".
    ustring message() const override;
    // True for MSG_ERR_AUTH_FAIL (5), MSG_ERR_NOTAVAILABLE (28) and MSG_ERR_PRIVATE (30).
    bool access_refused() const { return code_ == 5 || code_ == 28 || code_ == 30; }

    // The name of a server error code (null: no name); installed by the server protocol layer
    // when its tables are linked in.
    static inline const char* (*code_name)(uint32_t code) = nullptr;

private:
    uint32_t code_;
};

// A failed C run-time call: the error number and its description.
class unix_exception : public uexception {
public:
    unix_exception();  // from the current errno
    explicit unix_exception(int err);
    int error_number() const { return err_; }
    const ustring& text() const { return text_; }
    // "Unix exception " + text + "\n" + the base message.
    ustring message() const override;

private:
    int err_;
    ustring text_;
};

class named_exception : public uexception {
public:
    explicit named_exception(const ustring& name) : name_(name) {}
    const ustring& name() const { return name_; }
    // name + " exception\n" + the base message.
    ustring message() const override;

private:
    ustring name_;
};

// Windows exception codes of the faults this system reports.
enum : uint32_t {
    EXC_GUARD_PAGE = 0x80000001,
    EXC_DATATYPE_MISALIGNMENT = 0x80000002,
    EXC_BREAKPOINT = 0x80000003,
    EXC_SINGLE_STEP = 0x80000004,
    EXC_ACCESS_VIOLATION = 0xC0000005,
    EXC_IN_PAGE_ERROR = 0xC0000006,
    EXC_INVALID_HANDLE = 0xC0000008,
    EXC_ILLEGAL_INSTRUCTION = 0xC000001D,
    EXC_NONCONTINUABLE_EXCEPTION = 0xC0000025,
    EXC_INVALID_DISPOSITION = 0xC0000026,
    EXC_ARRAY_BOUNDS_EXCEEDED = 0xC000008C,
    EXC_FLT_DENORMAL_OPERAND = 0xC000008D,
    EXC_FLT_DIVIDE_BY_ZERO = 0xC000008E,
    EXC_FLT_INEXACT_RESULT = 0xC000008F,
    EXC_FLT_INVALID_OPERATION = 0xC0000090,
    EXC_FLT_OVERFLOW = 0xC0000091,
    EXC_FLT_STACK_CHECK = 0xC0000092,
    EXC_FLT_UNDERFLOW = 0xC0000093,
    EXC_INT_DIVIDE_BY_ZERO = 0xC0000094,
    EXC_INT_OVERFLOW = 0xC0000095,
    EXC_PRIV_INSTRUCTION = 0xC0000096,
    EXC_STACK_OVERFLOW = 0xC00000FD,
    EXC_QUENDEL_TRACE = 0xC000FFFF,  // raised by the system itself to take a backtrace
};

// The name of an exception code ("ACCESS_VIOLATION"); "- unknown exception code -" otherwise.
const char* exception_code_name(uint32_t code);

namespace win_exception {
// At most this many frames are reported.
constexpr int max_frames = 101;
// Formats raw return addresses, innermost first: "name()+0xoff [0xaddr]" when the symbol is
// known, else "0xaddr".
stringlist ubacktrace(void* const* frames, int count);
}  // namespace win_exception

// A hardware fault as a value: its code, record and thread. Faults themselves end the process
// (see the file comment); the class keeps the record's operations (backtrace, report) for code
// that builds one, and for the application frame's handlers of a thrown one.
class win_sexception {
public:
    // What the fault handler records: the code, the faulting address and the raw frames.
    struct pointers {
        uint32_t code = 0;
        int signal = 0;
        void* fault_address = nullptr;
        int frame_count = 0;
        void* frames[win_exception::max_frames] = {};
    };

    win_sexception(uint32_t code, const pointers& p, uint32_t thread_id)
        : code_(code), pointers_(p), thread_id_(thread_id) {}

    uint32_t code() const { return code_; }
    uint32_t thread_id() const { return thread_id_; }
    const pointers& record() const { return pointers_; }

    // Builds the exception for the calling thread and throws it.
    [[noreturn]] static void translate(uint32_t code, const pointers& p);
    // The backtrace of the faulting point, innermost first.
    stringlist backtrace() const;
    // Logs "<label> - Windows structured exception <name> in threadID <id>" and the numbered
    // frames as errors.
    void report(const char* label, int level) const;
    // The backtrace of the calling point (its caller first).
    static stringlist ubacktraceme();
    // Minidumps are a Windows facility; on this platform the result is always false.
    bool write_minidump(const char* path) const;

    // Runs fn. A fault inside it (on this thread) is reported under the label (see the file
    // comment) and ends the process with the status fault_status gives; nothing after the fault
    // runs in this process. Guards nest; the innermost names the report.
    template <class F>
    static void run_guarded(F&& fn, const char* label = "win_sexception::run_guarded()");

    // Installs the process's fault handlers (idempotent). Faults outside run_guarded, and C++
    // exceptions that nothing catches, go to the unhandled-fault report; the process then ends.
    static void install_handlers();

    // The 8-bit status a process ends with after a guarded fault. The application frame installs
    // its own (the code its run stage recorded, else EXIT_UNHANDLEDEXCEPTION); it runs in the
    // fault handler, so it must be async-signal-safe. Null: 25, the status of
    // EXIT_UNHANDLEDEXCEPTION.
    static inline int (*fault_status)() = nullptr;

    // The debug log file's descriptor, to which fault reports also go (standard error always
    // gets them). The handler writes to a close-on-exec copy taken here, so a later close of fd
    // leaves it valid. Returns a token for clear_report_file; -1 registers nothing and clears.
    static int set_report_file(int fd);
    // Clears the registration of that token, unless another one replaced it since.
    static void clear_report_file(int token);

    // One armed guard of the calling thread (internal to run_guarded).
    struct guard_frame {
        const char* label;
        guard_frame* previous;
        explicit guard_frame(const char* label);
        ~guard_frame();
        guard_frame(const guard_frame&) = delete;
        guard_frame& operator=(const guard_frame&) = delete;
    };

private:
    uint32_t code_;
    pointers pointers_;
    uint32_t thread_id_;
};

template <class F>
void win_sexception::run_guarded(F&& fn, const char* label) {
    guard_frame frame(label);
    fn();
}

// The report of a fault nothing guarded, outside a fault handler (a C++ exception nothing
// caught): "Unhandled exception NAME [0xCODE], stack trace:" and the numbered frames, to the debug
// log when there is one, else to standard error. Returns 1: the process ends.
int unhandled_exception_filter(const win_sexception::pointers& p);
