// The user-message channel `output`: messages meant for the operator.
//
// Each message has a class (0 "FATAL", 1 "Error", 2 "Warning", 3 "Info", 4 plain output, 5
// detail, 6 time-stamped detail, 7 "Stats") and a level; a message of level n is written when its
// class's level is at least n (0 switches the class off). The level test comes before any
// formatting, so a suppressed message costs one comparison. A written message goes to the console
// (classes 4 and 5 to standard output, the others to standard error), into the log file with a
// time stamp, to the message callback, and (classes 0 and 1) to the debug context's message
// sender. Coded classes (0-3, 7) carry the message's catalogue code ("<%04d>", or "{%04d}" when it
// was written in braces) and take part in the debug context's repeat counting and suppression.
//
// The message is expanded once; the console, the log and the callback receive the same text, so a
// secret an argument already masks stays masked everywhere.
//
// A log runs from start_log to end_log and is framed by a header and a trailer with the counts of
// warnings, errors and fatal errors. With a size limit (MiB) and a rotation count above 1, a log
// that passes the limit is closed with a "ROTATE" trailer, moved to name_<i>.ext and started again;
// i runs 0 .. count-1 (the count of names the `rotatelogcount` help promises) and at most one
// rotation happens an hour (the process clock).
//
// One channel per process, reached through output::current(). Any thread may write messages; the
// console lock and the log lock are never held together.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>

#include "diag/callback_record.h"
#include "diag/graphable.h"
#include "diag/safemalloc.h"
#include "server/xml_message.h"
#include "strings/ustring.h"

class output {
public:
    QV_TAGGED_NEW("output")

    static constexpr int classes = 8;
    enum : int { FATAL = 0, ERROR = 1, WARNING = 2, INFO = 3, PLAIN = 4, DETAIL = 5, STAMPED = 6, STATS = 7 };

    // Classes 0-6 at level 1, class 7 off; `silent`: every class off.
    explicit output(const char* progname, bool silent = false);
    ~output();
    output(const output&) = delete;
    output& operator=(const output&) = delete;

    // The process-wide channel (set_current returns the previous one; a channel being deleted
    // clears it when it is the current one).
    static output* current();
    static output* set_current(output* o);

    // ---- messages
    void message(int cls, const char* fmt, ...);
    void message_no_newline(int cls, const char* fmt, ...);
    void message_indented(int cls, int level, const char* fmt, ...);
    void message_indented_no_newline(int cls, int level, const char* fmt, ...);
    void message_raw(int cls, const char* fmt, ...);
    // Written whatever class 0's level; then the run stage of the application (uapp::runstage(),
    // the process-wide one when there is no application) records EXIT_ABORT and goes final.
    void fatal(const char* fmt, ...);
    void write_message(int cls, int level, bool newline, const char* fmt, va_list ap, bool raw);
    // Whether a message of this class and level would be written.
    bool enabled(int cls, int level = 1) const {
        return cls >= 0 && cls < classes && level_[cls].load(std::memory_order_relaxed) >= level;
    }

    // ---- the log
    // Opens `name` for appending (ending a log that is open) and writes the header; redirect:
    // the debug lines go into this log too; temporary: the file is deleted by end_log. False with
    // a warning when there is no name, the name is refused or the file cannot be created.
    bool start_log(const ustring& name, bool redirect_debug, bool temporary);
    // Closes the log (with the "END" trailer unless told not to); whether it was open.
    bool end_log(bool without_trailer = false);
    // Into the log only (headers, trailers): the code split off, "%.999s"/"%.888s" read as "%s".
    void write_raw(const char* fmt, ...);
    // Formats into the log (while started), flushes, checks rotation.
    void log_printf(const char* fmt, ...);
    void unbuffered();
    // "One or more I/O error occurred writing to log file %s" once a log write failed.
    bool report_io_errors();
    bool log_started() const { return log_started_; }
    const ustring& log_name() const { return log_name_; }
    // The open log stream (null while none); read it only while no other thread starts or ends the log.
    FILE* log_stream() const { return log_; }

    // ---- settings (set by the client flags)
    void set_level(int cls, int level);
    void set_class_level(int cls, int level) { set_level(cls, level); }
    // Classes 0 .. n at level 1, classes n + 1 .. 7 off; a negative n switches every class off
    // (n is at most 7; the callers give 1, 4 or 5).
    void set_informational_level(int n);
    // Classes 0 .. 6 at the levels given, in class order; class 7 ("Stats") off.
    void record7_fill(int l0, int l1, int l2, int l3, int l4, int l5, int l6);
    // Switches one class off; gives the class.
    int levels_clear(int cls);
    // Two settings of the channel, kept in this order for the caller that reads them back.
    void set_settings(int32_t a, int32_t b) {
        settings_[0] = a;
        settings_[1] = b;
    }
    int32_t setting(int i) const { return i == 0 || i == 1 ? settings_[i].load() : 0; }
    // The channel's option byte (0-255).
    void set_option_byte(uint8_t v) { option_byte_ = v; }
    int option_byte() const { return option_byte_.load(); }
    int level(int cls) const { return cls >= 0 && cls < classes ? level_[cls].load() : 0; }
    int count(int cls) const { return cls >= 0 && cls < classes ? count_[cls].value() : 0; }
    void set_console(bool on) { console_on_ = on; }
    void set_console_timestamp(bool on) { console_stamp_ = on; }
    void set_forward_errors(bool on) { forward_errors_ = on; }
    void set_thread_names(bool on) { thread_names_ = on; }
    // Format 0 default, 1 ISO; zone 0 default, 1 local, 2 UTC.
    void set_time(int format, int zone) { time_format_ = format; time_zone_ = zone; }
    // Rotation: size limit in MiB (0 = never), count of rotated names, least interval in
    // seconds between two rotations.
    void set_rotation(int size_mib, int count, int64_t min_interval_sec = 3600);
    void set_program_name(const char* name);
    const ustring& program_name() const { return progname_; }
    bool xml_mode() const { return xml_mode_; }
    // The version record the header shows.
    struct version_info {
        ustring app_version = "1.0";
        ustring os_name;    // default: the system's name and release
        ustring processor;  // default: the machine type
    };
    void set_version(const version_info& v) { version_ = v; }
    // Console streams (tests point them at files).
    void set_console_streams(FILE* out, FILE* err) { out_ = out; err_ = err; }

    // Message callback: (user, class, level, newline, expanded line). It may write messages on
    // this channel itself: those do not come back to it. The old user data goes to *old_user
    // when a place is given.
    using callback_slot = callback_record<int, int, bool, const char*>;
    using callback = callback_slot::function;
    callback set_callback(callback cb, void* user, void** old_user = nullptr);

    // ---- XML form and error summary (msgxml.cpp)
    static bool xml_mode_allowed(const char* progname);
    // Every "%.999s" and "%.888s" replaced by "%s".
    static ustring strip_precision_markers(const char* fmt);
    // The "errorsummary" element: warnings, errors and fatals, and per-code children while the
    // debug context counts.
    xml_messagep error_summary() const;
    // The XML text of one message (description of a new code, then the log entry); empty when
    // the channel is not in XML mode. Called under the log lock.
    ustring xml_form(int cls, int level, const char* fmt, va_list ap);

private:
    void write_console(int cls, bool raw, const char* text, size_t len);
    bool write_header_locked(const char* kind);
    bool write_trailer_locked(const char* kind);
    void check_rotation_locked();
    void end_redirect_locked();
    void raw_locked(const char* text);
    void stamp(char* buf, size_t size, bool console) const;
    void decide_xml_mode();
    ustring log_header_xml() const;

    FILE* log_ = nullptr;
    std::atomic<int> level_[classes];
    lockedint count_[classes];
    std::atomic<bool> console_on_{true};
    std::atomic<bool> forward_errors_{true};
    std::atomic<bool> log_started_{false};  // changed under the log lock; read without it
    bool temporary_ = false;
    bool redirected_ = false;
    std::atomic<bool> log_write_failed_{false};
    std::atomic<bool> console_write_failed_{false};
    std::atomic<bool> console_stamp_{false};
    ustring log_name_;
    std::atomic<int> time_format_{0};
    std::atomic<int> time_zone_{0};
    bool xml_mode_ = false;
    ustring progname_;
    std::mutex console_lock_;
    std::atomic<bool> thread_names_{false};
    bool line_buffered_ = true;
    char linebuf_[128];
    std::recursive_mutex log_lock_;
    int rot_count_ = 0;
    int rot_size_mib_ = 0;
    int64_t rot_interval_ns_ = 3600LL * 1000000000LL;
    int rot_next_ = 0;
    int64_t rot_last_ns_ = -1;  // process clock of the last rotation; -1 = never
    std::set<unsigned> described_;  // codes already described in XML (under the log lock)
    callback_slot cb_;
    std::atomic<int32_t> settings_[2] = {0, 0};
    std::atomic<uint8_t> option_byte_{0};
    version_info version_;
    FILE* out_ = stdout;
    FILE* err_ = stderr;
};
