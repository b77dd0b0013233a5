// Debug log files and the sink settings of the debug context.
//
// `logfile` is a destination of the debug context's finished lines (a debug::sink): either a file
// opened by name that it owns, appends to unbuffered and rotates by size, or a wrapper around a
// stream somebody else owns (the user-message channel's log, for a redirection).
//
// Rotation of an owned file moves it to name.001 (older ones up to name.NNN, see below) and opens
// the name again, empty. A size limit of 0 never rotates; a file named "pelanfs.log" (any case)
// never rotates. The count limit is the number of log files kept, as the `rotatelogcount` help
// says ("0..count-1 logfiles"): the current file plus count-1 numbered ones, at least one.
//
// Names come from flags, flag files and work orders: a name with a "..", a control character or
// no file part is refused (logfile_name_ok) and nothing is opened.
//
// Threads: the debug context calls write_text/flush under its output lock; the limits may be
// changed from any thread.
#pragma once

#include <atomic>
#include <cstdio>

#include "diag/debug.h"
#include "diag/safemalloc.h"
#include "strings/ustring.h"

class logfile : public debug::sink {
public:
    QV_TAGGED_NEW("logfile")

    // Wraps a stream owned elsewhere; `channel_log` marks the user-message channel's log stream,
    // which is written only while the channel exists.
    explicit logfile(FILE* stream, bool channel_log = false);
    // Owns the file `name` (opened at once); size limit in bytes (0 = never rotate).
    explicit logfile(const ustring& name, int size_limit = 0, int count_limit = 1);
    ~logfile() override;
    logfile(const logfile&) = delete;
    logfile& operator=(const logfile&) = delete;

    // A finished line (or several, cut at newlines, each continuation line led by the first
    // line's stamp, tag and thread name). Rotates first when the text would pass the size limit.
    void write_text(const char* text, size_t len) override;
    void flush() override;

    // Opens the file when closed; when open, rotates it (unless the size limit is 0). False when
    // the file cannot be opened: later lines are dropped until a reopen succeeds.
    bool reopen();

    const ustring& name() const { return name_; }
    bool is_open() const { return stream_ != nullptr; }
    bool owns_file() const { return owns_; }
    long long bytes_written() const { return written_; }

    void set_size_limit(int bytes) { size_limit_ = bytes; }
    void set_count_limit(int count) { count_limit_ = count; }
    void set_rotate(bool on) { rotate_ = on; }
    int size_limit() const { return size_limit_; }
    int count_limit() const { return count_limit_; }
    // Numbered files a rotation keeps beside the current one.
    int kept_files() const;
    // The name of the numbered file n (1 = newest): name + ".%03d".
    ustring numbered_name(int n) const;

private:
    void rotate_files();
    void put(const char* p, size_t n);

    ustring name_;
    int report_token_ = 0;  // this file's registration for fault reports (0: none)
    bool owns_;
    bool channel_log_ = false;
    std::atomic<bool> rotate_{true};
    std::atomic<int> size_limit_;
    std::atomic<int> count_limit_;
    FILE* stream_ = nullptr;
    long long written_ = 0;
};

// Whether a log file name taken from outside input may be used: not empty, no control
// characters, no ".." path element, and a file part after the last separator.
bool logfile_name_ok(const char* name);

// Log files are opened, moved and removed through the UTF-8 file wrappers (strings/
// wchar_wrappers.h): a name in the system's Windows form ("C:\\logs\\x.log") reaches the file
// behind it once the platform's name mapping is installed (the application base installs it).
// Mode "a", "a+" or "r" as for fopen; null (errno set) when the file cannot be opened.
FILE* open_log_stream(const ustring& name, const char* mode);
// Moves a log file to a new name, replacing a file of that name; 0 or -1 (errno set).
int move_log_file(const ustring& from, const ustring& to);
// 0 or -1 (errno set).
int remove_log_file(const ustring& name);

// The debug context's sink settings (one context per process; tests reset them).
namespace debuglog {

// Rotation settings for the next debug log file attached by name.
struct rotation {
    int size = 26214400;  // 0x1900000 bytes
    int count = 100;
};
rotation& settings();

}  // namespace debuglog

// The debug context's setters defined here (declared in diag/debug.h):
//   debug::set_logfile(d, name): attaches a new owned debug log file with the rotation settings
//     (console echo off); the file attached before is closed and deleted. False (and nothing
//     changed) for a refused name.
//   debug::redirect(d, stream, channel_log): with a stream, the debug lines go into it in place
//     of the debug log file ("Debug output redirected"); with null, "Debug output redirect end",
//     the redirection is deleted and console echo comes back.
//   debug::redirected(d): whether the debug lines currently go into a wrapped stream.
//   debug::set_rotate_size / set_rotate_count: the rotation settings, passed on to the attached
//     file; debug::set_rotate: the attached file's rotate switch, passed on to the server log.
//   debug::set_log_time(d, format, zone); debug::set_line_tag(d, text) makes the tag
//     "{text} ", debug::set_process_tag(d, text) "{Ptext} "; debug::clear_prefix(d).
