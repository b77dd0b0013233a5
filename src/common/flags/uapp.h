// uapp: the base of every program's application object.
//
// It keeps the program's arguments, name and version record and brings a process up in a fixed
// order (setup): memory-manager mode, run-time settings and fault handlers, the TLS library, the
// debug context and the user-message channel. The program's main operation `run` is entered
// through saferun, which turns escaped exceptions and faults into an exit code; the program then
// leaves through exit_process, which maps the code to the process status (util/exitcodes.h).
//
// One object per program, built early in main on the main thread and destroyed last (its memman
// member's destructor ends the diagnostics: debug::shutdown). The process-wide application
// pointer is written only by that thread and read by any.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "diag/safemalloc.h"
#include "flags/runstage.h"
#include "server/versioninfo.h"
#include "strings/ustring.h"

class uapp {
public:
    // Tool ids of the programs of this system.
    enum : int { tool_qvtar = 2, tool_qvagent = 8, tool_pelanfs = 14, tool_qvhypervvss = 38, tool_qvhypervglr = 39 };
    // The value the program's static initialisation leaves in static_setup_marker.
    static constexpr uint32_t static_setup_done = 0x12A5345A;

    using version_record = versioninfo;

    // Nothing but the memman bracket (the mount program calls init_memman itself).
    uapp();
    uapp(int argc, char** argv);
    // Stores them; the program's constructor then calls setup or setup_from.
    uapp(int tool_id, int version_type, int argc, char** argv);
    // Store what is given, then setup_from(name, version_type) at once.
    uapp(const char* name, int version_type, int argc, char** argv);
    uapp(const char* name, int version_type);
    virtual ~uapp();
    uapp(const uapp&) = delete;
    uapp& operator=(const uapp&) = delete;

    // The program's main operation; its exit code.
    virtual uint32_t run() = 0;
    // The run stage the program uses (the process-wide one here).
    virtual RunStage& runstage() { return RunStage::process(); }

    // Program name := name (or the tool table's name of the tool id) after its last '\' and
    // before its last '.'; then setup.
    void setup_from(const char* name, int version_type);
    // The start-up sequence (see the file comment).
    void setup(const ustring& name, int version_type);
    // Memory-manager mode from "MEMMAN" and "--memman=", fault handlers, binary standard streams.
    void init_memman(const char* name);
    // "name,pool,count,value" (pool "t" = true); anything else is refused on standard error.
    static void set_memman_trigger(const ustring& text);

    // Runs `run` and records its code. Escaped exceptions and hardware faults are logged and give
    // EXIT_UNHANDLEDEXCEPTION unless another code was recorded; with rethrow they are thrown on.
    uint32_t saferun(bool rethrow);
    // Ends the process with the status of the code (its low number for a code 0x20000000 + n).
    [[noreturn]] static void exit_process(uint32_t code);
    // A fatal error: reports the message, records EXIT_ABORT (unless a more severe code is
    // recorded), moves the run stage to final and ends the process with the recorded code.
    [[noreturn]] static void fatal(const char* fmt, ...);

    // Termination with an exit code through the application's run stage, then the cancel event.
    static void cancel(uint32_t exit_code);
    // The console cancel handler: an interrupt (SIGINT or SIGTERM) asks for termination with
    // EXIT_ABORT ("uapp cancel", not logged) and sets the cancel event. The signal handler only
    // writes a byte to a close-on-exec pipe; a watcher thread makes the request, so nothing that
    // takes a lock runs in the handler. Idempotent; remove puts the previous handlers back.
    static void install_cancel_handler();
    static void remove_cancel_handler();
    // Whether this environment formats and parses 64-bit integers in the system's dialect.
    static bool check_64bit_io();
    // "NOSIGHANDLERS" (read at every call) lists this program's name (comma-separated, any case).
    bool nosighandlers() const;
    // The fault handlers, unless nosighandlers.
    void install_handlers();
    // An error through the debug context and the user-message channel, or to standard error and
    // standard output when neither exists.
    static void report(const char* fmt, ...);

    // Tool id -> program name ("" for 0, 1 and ids outside 2-49) and name -> id (0 when unknown;
    // a path and an extension are cut off, case ignored).
    static ustring toolname(int id);
    static int toolid(const ustring& name);
    // The version text of a version type ("NO_VERSION", "7.2.1-32", "7.2.101-32", "VERSION_NOT_SET").
    static const char* version_text(int version_type);

    // The application object, or null.
    static uapp* current();
    // The code the last saferun recorded.
    static uint32_t recorded_exit_code();
    // Set by the program's static initialisation (static_setup_done); tests may clear it.
    static uint32_t static_setup_marker;

    const ustring& program_name() const { return program_name_; }
    int tool_id() const { return tool_id_; }
    const version_record& version() const { return version_; }
    int argc() const { return argc_; }
    char** argv() const { return argv_; }

private:
    int tool_id_ = 0;
    int argc_ = 0;
    char** argv_ = nullptr;
    memman memman_;
    version_record version_;
    ustring program_name_;
    bool tls_ready_ = false;
};

// A message on the user-message channel (class 0 fatal, 1 error, 2 warning, 3 info, 4-6 plain and
// detail, 7 statistics) at an indentation level. Until the channel exists the message goes to the
// debug context by its class.
void user_message(int cls, const char* fmt, ...);
void user_message_indented(int cls, int level, const char* fmt, ...);
void user_vmessage(int cls, int level, const char* fmt, va_list ap);

// The levels of the user-message channel's classes as the set-up and the client's flags choose
// them: a message of a class is shown when its level is at most the class's level. Defaults:
// classes 0-2 at 1, 3-7 at 0. Process-wide; reset() puts the defaults back (tests).
namespace channel_modes {
void set_class_level(int cls, int level);
int class_level(int cls);
bool console();            // messages also on standard output
bool console_timestamp();  // with a time stamp there
// The acts of the output-mode flags by flag name ("quiet", "noinformationals", "nowarnings",
// "nostdout", "showtimestamp", "debug") with the new value; other names do nothing.
void apply(const char* flagname, bool value);
// The acts of the level flags: "verbose" sets class 5, "informationals" class 3.
void level(const char* flagname, int value);
// Raises class 3 to at least the level.
void raise_info(int level);
void reset();
}  // namespace channel_modes
