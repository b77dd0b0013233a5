// The debug context and the log entry points.
//
// Every program keeps one `debug` context, reached through debug::current(). All trace lines,
// errors, warnings, informational messages, fatal errors and failed assertions go through the
// static entry points below. Each takes the context first and works when it is null (before the
// context exists or after it is gone): the line then goes to standard error only.
//
// Formats are printf formats in the system's (Windows) dialect. A message may carry its catalogue
// code at its start ("<5008>Logging to %s" or "{5008}..."); a message without one is looked up in
// the message catalogue by its text.
//
// Defaults: a fatal error and a failed assertion are logged and the caller goes on. Only when the
// context is set to stop on fatal / internal errors, or when there is no context at all, do
// debug::fatal and debug::internal_error end the process (exit code 1).
//
// Any thread may call any entry point. Switches, the catalogue, the downgrade list and error
// counting are set while one thread runs (start-up, tests).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "strings/stringlist.h"
#include "strings/ustring.h"

class threadbase;
class logfile;
class output;

class debug {
public:
    // A debug log file opened by name, or a wrapped stream (logs/logfile.h).
    using logfile = ::logfile;

    // Flag bits of the line writer.
    enum : unsigned {
        line_error = 1,    // counts as one error
        line_server = 2,   // also to the server log
        line_stamped = 4,  // time-stamped layout
        line_hold = 8,     // hold in memory until flushed
    };

    // The numbered message catalogue: two tables of texts. Slot i of table 1 is code i; slot i
    // of table 2 is code 5000 + i up to slot 14999, code 40000 + (i - 15000) from slot 15000 on.
    // A null slot or one whose text begins with '#' is a free code.
    struct catalogue {
        const char* const* table1 = nullptr;
        size_t slots1 = 0;
        const char* const* table2 = nullptr;
        size_t slots2 = 0;
    };
    // Installs the catalogue read by contexts constructed afterwards (the tables must outlive
    // them); returns the one installed before. Null installs the empty catalogue.
    static const catalogue* set_catalogue(const catalogue* c);

    // Receives every finished line (time stamp, thread name, message, trailing newline) with the
    // writer flags. Runs before the output lock; a line written from inside the callback does
    // not reach it again.
    using line_callback = void (*)(void* user, unsigned flags, const char* text, size_t len);

    // A destination of finished lines (the debug log file, the server log file). Called under
    // the output lock.
    class sink {
    public:
        virtual ~sink() = default;
        virtual void write_text(const char* text, size_t len) = 0;
        virtual void flush() {}
    };

    // Per-thread record, reached through the context's thread-local slot.
    struct threaddata {
        int thread_id = 0;          // the operating system's id
        int thread_number = 0;      // 0 for the main thread
        threadbase* owner = nullptr;
        ustring name;
        const void* stack = nullptr;  // a local of the thread's entry frame
        const char* alloc_tag = nullptr;
        int doerror_depth = 0;
    };

    // Builds the catalogue map and announces the calling thread (named `progname`) as the main
    // thread. open_log opens the debug log file "client.log" in the current directory (never rotated).
    debug(const char* progname, bool open_log, bool thread_lines, bool debug_lines);
    ~debug();
    debug(const debug&) = delete;
    debug& operator=(const debug&) = delete;

    // The process-wide context. set_current returns the previous one; tests install their own
    // context and put the old one back. A context being destroyed clears the pointer if it is
    // the current one.
    static debug* current();
    static debug* set_current(debug* d);
    // The end of the process's diagnostics, run by the memory manager's bracket (~memman):
    // deletes the current context, then writes the final memory report and switches memory
    // checking off (memman::shutdown). Defined with the memory manager.
    static void shutdown();

    // Trace lines: written when there is no context, debug lines are on, or the format begins
    // with '|' (which stays in the text).
    static void log(debug* d, const char* fmt, ...);
    static void vlog(debug* d, const char* fmt, va_list ap);
    static void trace(debug* d, const char* fmt, ...);
    // Trace line held in memory until flush_held; written only without context or with debug
    // lines on.
    static void log_held(debug* d, const char* fmt, ...);
    static void flush_held(debug* d);

    // Errors: "ERROR: <code> text", counted, with repeat suppression; a code on the downgrade
    // list is written as a warning instead.
    static void error(debug* d, const char* fmt, ...);
    static void verror(debug* d, const char* fmt, va_list ap);
    static void error_marked(debug* d, const char* fmt, ...);

    // Warnings: "WARN: <code> text" with repeat suppression; info: "<code> text".
    static void warning(debug* d, const char* fmt, ...);
    static void warning_code(debug* d, unsigned code, ...);
    static void info(debug* d, const char* fmt, ...);
    static void info_code(debug* d, unsigned code, ...);
    static void write_warning(debug* d, unsigned code, const char* fmt, va_list ap);
    static void write_info(debug* d, unsigned code, const char* fmt, va_list ap);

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

    // Source files whose failed assertions throw (keyed by base name, case-insensitive).
    static bool addsrcfileexception(debug* d, const char* file, int code);
    static bool delsrcfileexception(debug* d, const char* file);
    // The registered code, or 1 when the file is not registered.
    static int srcfile_exception_code(debug* d, const char* file);

    // The catalogue code of a message (0 when none) and the format after it.
    static unsigned split_code(debug* d, const char* fmt, const char** rest, bool* braces);
    // The catalogue text of a code; "(No Error Message)" for a code no slot maps.
    static const char* error_text(debug* d, unsigned code);

    // Appends the decimal codes whose errors are reported as warnings; other entries are refused
    // with an error.
    static void set_downgrade_codes(debug* d, std::span<const std::string_view> codes);
    static void set_downgrade_codes(debug* d, const stringlist& codes);
    // Switches per-code counting on (with a repeat limit, 0 = none) or off.
    static void set_error_counting(debug* d, bool on, int repeat_limit);
    static int count_error(debug* d, unsigned code);
    // Whether errors of this code are reported as warnings.
    static bool is_downgraded(debug* d, unsigned code);
    // The counted codes with their counts, in code order (empty while counting is off).
    static std::vector<std::pair<unsigned, int>> counted_codes(debug* d, bool warnings);
    static int count_warning(debug* d, unsigned code);
    // "code" or "code(count)" per counted code, joined by ", ", in code order.
    static ustring error_counts_text(debug* d, bool warnings);
    static int error_count(debug* d);
    static int warning_count(debug* d);
    static int repeat_limit(debug* d);
    // The counts a log trailer shows: warnings of the context and of the channel; errors of the
    // context and errors and fatal errors of the channel; fatal errors of the channel. Defined
    // with the channel (logs/output.cpp).
    static void combined_counts(debug* d, const output& o, int* warnings, int* errors, int* fatals);

    // A trace text held for later: flush_pending_text writes it through debug::log ("%s") and
    // empties it; with nothing held it writes nothing. Any thread may hold or flush.
    static void hold_pending_text(const ustring& text);
    static void flush_pending_text(debug* d);

    // Thread records: thread_started on the new thread, thread_finished on the ending thread.
    static void thread_started(debug* d, threadbase* owner, const char* name, int number, bool quiet);
    static void thread_finished(debug* d, bool quiet);
    // The calling thread's record, or null when it has none.
    static threaddata* thread_record(debug* d);
    // The name a thread goes by in log lines: its owning thread object's current name when the
    // record has an owner, else the name stored in the record; empty for no record.
    static ustring thread_name(const threaddata* td);

    // The line writer: expands the message and hands the line to every sink.
    static void write_line(debug* d, unsigned flags, const char* fmt, va_list ap);
    // Common writer of errors, fatal and internal errors (name "ERROR", "FATAL", "INTERNAL").
    static void doerror_low(debug* d, const char* name, const char* fmt, va_list ap);
    // Hands an error to the message sender; a no-op until one is installed.
    static void send_error(debug* d, const char* name, const char* fmt, va_list ap);

    // Sinks. Each setter returns what was installed before (ownership of a sink passes both ways).
    line_callback set_line_callback(line_callback cb, void* user, void** old_user = nullptr);
    sink* set_debug_sink(sink* s);
    sink* set_server_sink(sink* s);

    // Sinks by name and the line layout's settings (diag/logfile.cpp, diag/srvlog.cpp; the
    // contracts are in logs/logfile.h and logs/srvlog.h).
    static bool set_logfile(debug* d, const ustring& name);
    static void redirect(debug* d, FILE* stream, bool channel_log = true);
    static bool redirected(debug* d);
    static bool set_servlogfile(debug* d, const ustring& path);
    static void set_rotate_size(debug* d, int bytes);
    static void set_rotate_count(debug* d, int count);
    static void set_rotate(debug* d, bool on);
    static void set_log_time(debug* d, int format, int zone);
    static void set_line_tag(debug* d, const char* text);
    static void set_process_tag(debug* d, const char* text);
    static void clear_prefix(debug* d);

    // The message sender's entry, installed by the program that has one.
    static inline void (*error_sender)(debug* d, const char* name, const char* fmt, va_list ap) = nullptr;

    // The debug flag word and the option words of the common library: bits that switch extra
    // trace lines or changed behaviour of single subsystems on. Written at start-up and by tests,
    // read at each use (never cached) through the helpers below, which answer 0 without a context.
    enum : uint32_t {
        debug_path_trace = 0x4,            // debug_flags: path checks, reparse points, mount paths
        debug_translation_trace = 0x4000,  // debug_flags: volume mappings and path translation
    };
    enum : uint32_t {
        option_any_element_text = 0x400000,  // options: path elements are not checked
    };
    enum : uint32_t {
        option_no_path_translation = 0x40000,  // path_options: native path texts stay untranslated
        option_no_long_form = 0x80000,         // path_options: native path texts never take the long form
    };
    uint32_t debug_flags = 0;
    uint32_t options = 0;
    uint32_t path_options = 0;
    static uint32_t debug_flags_of(const debug* d) { return d != nullptr ? d->debug_flags : 0; }
    static uint32_t options_of(const debug* d) { return d != nullptr ? d->options : 0; }
    static uint32_t path_options_of(const debug* d) { return d != nullptr ? d->path_options : 0; }

    // Switches.
    bool debug_lines = true;
    bool thread_lines = false;
    bool stop_on_fatal = false;
    bool stop_on_internal = false;
    bool no_handlers = false;
    bool flush_every_line = false;
    bool no_console_echo = false;
    // Line layout: tag and prefix are written literally.
    ustring line_tag;
    ustring line_prefix;
    int time_format = 0;
    int time_zone = 0;
    double time_offset = 0;

    const ustring& program_name() const;

    struct impl;

private:
    impl* m_;
};

// Internal invariant check: logged as an internal error, execution goes on (by default).
// Never use it as the only check on outside input.
#define QV_ASSERT(expr) \
    ((expr) ? (void)0 : ::debug::assert_fail(#expr, __FILE__, __LINE__))
// The same on an explicit context.
#define QV_ASSERT_CTX(ctx, expr) \
    ((expr) ? (void)0 : ::debug::assert_check((ctx), false, #expr, __FILE__, __LINE__))
