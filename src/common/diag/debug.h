// The debug context and the log entry points.
//
// Every program keeps one `debug` context, reached through debug::current(). All trace lines,
// errors, warnings, informational messages, fatal errors and failed assertions go through the
// static entry points below. Each takes the context first and works when it is null (before the
// context exists or after it is gone): the line then goes to standard error only.
//
// Formats are printf formats in the system's (Windows) dialect.
//
// Defaults: a fatal error and a failed assertion are logged and the caller goes on. Only when the
// context is set to stop on fatal / internal errors, or when there is no context at all, do
// debug::fatal and debug::internal_error end the process (exit code 1).
//
// Any thread may call any entry point.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

class debug {
public:
    // Flag bits of the line writer.
    enum : unsigned {
        line_error = 1,    // counts as one error
        line_server = 2,   // also to the server log
        line_stamped = 4,  // time-stamped layout
        line_hold = 8,     // hold in memory until flushed
    };

    // Receives every finished line (without its trailing newline handling changed); used by the
    // log files and by tests. Called under the output lock.
    using line_callback = void (*)(void* user, unsigned flags, const char* text, size_t len);

    debug(const char* progname, bool open_log, bool thread_lines, bool debug_lines);
    ~debug();
    debug(const debug&) = delete;
    debug& operator=(const debug&) = delete;

    // The process-wide context. set_current returns the previous one; tests install their own
    // context and put the old one back.
    static debug* current();
    static debug* set_current(debug* d);

    // Trace lines: written when there is no context, debug lines are on, or the format begins
    // with '|'.
    static void log(debug* d, const char* fmt, ...);
    static void vlog(debug* d, const char* fmt, va_list ap);
    static void trace(debug* d, const char* fmt, ...);
    static void log_held(debug* d, const char* fmt, ...);

    // Errors: "ERROR: <code> text", counted, with repeat suppression.
    static void error(debug* d, const char* fmt, ...);
    static void verror(debug* d, const char* fmt, va_list ap);
    static void error_marked(debug* d, const char* fmt, ...);

    // Warnings: "WARN: <code> text"; info: "<code> text".
    static void warning(debug* d, const char* fmt, ...);
    static void warning_code(debug* d, unsigned code, ...);
    static void info(debug* d, const char* fmt, ...);
    static void info_code(debug* d, unsigned code, ...);

    // "FATAL ERROR: <code> text"; returns unless the process must stop (see above).
    static void fatal(debug* d, const char* fmt, ...);
    static void vfatal(debug* d, const char* fmt, va_list ap);
    static void fatal_marked(debug* d, const char* fmt, ...);

    // "INTERNAL ERROR: <code> text", or fatal when the context stops on internal errors.
    static void internal_error(debug* d, const char* fmt, ...);
    static void vinternal_error(debug* d, const char* fmt, va_list ap);
    static void internal_check(debug* d, bool cond, const char* fmt, ...);

    // Assertions. A failure in a source file registered with addsrcfileexception logs an error and
    // throws a server_exception with the registered code; elsewhere it is an internal error.
    static void assert_check(debug* d, bool cond, const char* expr, const char* file, int line);
    static void assert_fail(const char* expr, const char* file, int line);

    // Switches (not thread-safe against concurrent writers; set them at start-up or in tests).
    bool debug_lines = true;
    bool thread_lines = false;
    bool stop_on_fatal = false;
    bool stop_on_internal = false;
    bool no_handlers = false;
    bool flush_every_line = false;
    bool no_console_echo = false;

    void set_line_callback(line_callback cb, void* user);

    // The line writer: formats and hands the line to every sink (flags: line_* above).
    static void write_line(debug* d, unsigned flags, const char* fmt, va_list ap);
    // Common writer of errors, fatal and internal errors (name "ERROR", "FATAL", "INTERNAL").
    static void doerror_low(debug* d, const char* name, const char* fmt, va_list ap);

    static int error_count(debug* d);
    static int warning_count(debug* d);

private:
    struct impl;
    impl* m_;
};

// Internal invariant check: logged as an internal error, execution goes on (by default).
// Never use it as the only check on outside input.
#define QV_ASSERT(expr) \
    ((expr) ? (void)0 : ::debug::assert_fail(#expr, __FILE__, __LINE__))
