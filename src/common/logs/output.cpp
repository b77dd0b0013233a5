#include "logs/output.h"

#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "diag/debug.h"
#include "logs/diagsvc.h"
#include "logs/logfile.h"
#include "diag/timers.h"
#include "flags/runstage.h"
#include "flags/uapp.h"
#include "platform/uclock.h"
#include "strings/datetime.h"
#include "strings/ufmt.h"
#include "util/exitcodes.h"

namespace {

std::atomic<output*> g_output{nullptr};

constexpr const char* class_label[output::classes] = {"FATAL", "Error", "Warning", "Info", "", "", "", "Stats"};
constexpr bool class_coded[output::classes] = {true, true, true, true, false, false, false, true};
constexpr const char* dashes =
    "--------------------------------------------------------------------------------------------------------";
static_assert(std::char_traits<char>::length(dashes) == 104);

// A text built on the stack, spilling to the heap only for long messages.
class linebuf {
public:
    void append(const char* s, size_t n) { s_.append(s, n); }
    void append(const char* s) { s_.append(s); }
    void append(const ustring& s) { s_.append(s.c_str(), static_cast<size_t>(s.bytelength())); }
    // Appends text that must reach the formatter literally ('%' doubled).
    void literal(const char* s) {
        for (; *s; ++s) {
            if (*s == '%') s_.push_back('%');
            s_.push_back(*s);
        }
    }
    void literal(const ustring& s) { literal(s.c_str()); }
    void appendf(const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        vappendf(fmt, ap);
        va_end(ap);
    }
    void vappendf(const char* fmt, va_list ap) {
        char small[1024];
        va_list ap2;
        va_copy(ap2, ap);
        int n = ufmt::vformat(small, sizeof small, fmt, ap2);
        va_end(ap2);
        if (n < 0) return;
        if (static_cast<size_t>(n) < sizeof small) {
            s_.append(small, static_cast<size_t>(n));
            return;
        }
        size_t at = s_.size();
        s_.resize(at + static_cast<size_t>(n) + 1);
        va_copy(ap2, ap);
        ufmt::vformat(s_.data() + at, static_cast<size_t>(n) + 1, fmt, ap2);
        va_end(ap2);
        s_.resize(at + static_cast<size_t>(n));
    }
    const char* c_str() const { return s_.c_str(); }
    size_t size() const { return s_.size(); }
    bool ends_with_newline() const { return !s_.empty() && s_.back() == '\n'; }
    std::string& str() { return s_; }

private:
    std::string s_;
};

bool write_all(FILE* f, const char* p, size_t n) { return fwrite(p, 1, n, f) == n; }

ustring default_os_name() {
    utsname u{};
    if (uname(&u) != 0) return "Linux";
    return ustring::format("%s %s", u.sysname, u.release);
}

ustring default_processor() {
    utsname u{};
    return uname(&u) == 0 ? ustring(u.machine) : ustring();
}

ustring zone_name() {
    time_t now = static_cast<time_t>(uclock::wall() / uclock::ns_per_sec);
    tm t{};
    localtime_r(&now, &t);
    return t.tm_zone ? ustring(t.tm_zone) : ustring("UTC");
}

}  // namespace

output::output(const char* progname, bool silent) {
    for (int c = 0; c < classes; ++c) level_[c] = silent || c == STATS ? 0 : 1;
    version_.os_name = default_os_name();
    version_.processor = default_processor();
    set_program_name(progname);
}

output::~output() {
    end_log(false);
    output* self = this;
    g_output.compare_exchange_strong(self, nullptr);
}

output* output::current() { return g_output.load(std::memory_order_acquire); }
output* output::set_current(output* o) { return g_output.exchange(o, std::memory_order_acq_rel); }

void output::set_program_name(const char* name) {
    progname_ = name ? name : "";
    decide_xml_mode();
}

void output::set_level(int cls, int level) {
    if (cls >= 0 && cls < classes) level_[cls] = level;
}

void output::set_informational_level(int n) {
    for (int c = 0; c < classes; ++c) level_[c] = c <= n ? 1 : 0;
}

void output::set_rotation(int size_mib, int count, int64_t min_interval_sec) {
    std::lock_guard<std::recursive_mutex> g(log_lock_);
    rot_size_mib_ = size_mib;
    rot_count_ = count;
    rot_interval_ns_ = min_interval_sec * uclock::ns_per_sec;
    if (rot_count_ > 0 && rot_next_ >= rot_count_) rot_next_ = 0;
}

void debug::combined_counts(debug* d, const output& o, int* warnings, int* errors, int* fatals) {
    const int fatal = o.count(output::FATAL);
    *warnings = warning_count(d) + o.count(output::WARNING);
    *errors = error_count(d) + o.count(output::ERROR) + fatal;
    *fatals = fatal;
}

void output::record7_fill(int l0, int l1, int l2, int l3, int l4, int l5, int l6) {
    const int v[classes] = {l0, l1, l2, l3, l4, l5, l6, 0};
    for (int c = 0; c < classes; ++c) level_[c] = v[c];
}

int output::levels_clear(int cls) {
    set_level(cls, 0);
    return cls;
}

output::callback output::set_callback(callback cb, void* user, void** old_user) {
    return cb_.exchange(cb, user, old_user);
}

// ---- message entry points (the level test comes before any other work)

#define OUTPUT_ARGS(stmt) \
    do {                  \
        va_list ap;       \
        va_start(ap, fmt); \
        stmt;             \
        va_end(ap);       \
    } while (0)

void output::message(int cls, const char* fmt, ...) {
    if (!enabled(cls)) return;
    OUTPUT_ARGS(write_message(cls, 1, true, fmt, ap, false));
}

void output::message_no_newline(int cls, const char* fmt, ...) {
    if (!enabled(cls)) return;
    OUTPUT_ARGS(write_message(cls, 1, false, fmt, ap, false));
}

void output::message_indented(int cls, int level, const char* fmt, ...) {
    if (!enabled(cls, level)) return;
    OUTPUT_ARGS(write_message(cls, level, true, fmt, ap, false));
}

void output::message_indented_no_newline(int cls, int level, const char* fmt, ...) {
    if (!enabled(cls, level)) return;
    OUTPUT_ARGS(write_message(cls, level, false, fmt, ap, false));
}

void output::message_raw(int cls, const char* fmt, ...) {
    if (!enabled(cls)) return;
    OUTPUT_ARGS(write_message(cls, 1, true, fmt, ap, true));
}

void output::fatal(const char* fmt, ...) {
    level_[FATAL] = 1;
    OUTPUT_ARGS(write_message(FATAL, 0, false, fmt, ap, false));
    // The application's run stage: a program that keeps its own must see the abort.
    uapp* app = uapp::current();
    RunStage& rs = app != nullptr ? app->runstage() : RunStage::process();
    rs.startTermination(EXIT_ABORT, "Fatal error encountered", true);
    rs.setStageFinal("Fatal error encountered", true);
}

// The time stamp before a console or log line: with the default settings the local date and
// time; otherwise the log-time form in UTC (zone 2) or local time.
void output::stamp(char* buf, size_t size, bool) const {
    int fmt = time_format_, zone = time_zone_;
    if (fmt == 0 && zone == 0) {
        snprintf(buf, size, "%s", datetime::now().to_string(false).c_str());
        return;
    }
    timer::format_log_time(timer::now(), buf, size, fmt, zone == 2 ? 2 : 1);
}

void output::write_message(int cls, int level, bool newline, const char* fmt, va_list ap, bool raw) {
    if (cls < 0 || cls >= classes || level_[cls] < level) return;
    debug* d = debug::current();

    bool braces = false;
    const char* rest = fmt;
    unsigned code = debug::split_code(d, fmt, &rest, &braces);
    ustring stripped;
    if (strstr(rest, "%.999s") || strstr(rest, "%.888s")) {
        stripped = strip_precision_markers(rest);
        rest = stripped.c_str();
    }

    const char* thread_name = nullptr;
    if (cls == STAMPED || thread_names_) {
        debug::threaddata* td = debug::thread_record(d);
        if (td && !td->name.empty()) thread_name = td->name.c_str();
    }

    // The composed format: literal pieces ('%' doubled), then the message's own format.
    linebuf line;
    auto indent_and_thread = [&] {
        for (int i = 1; i < level; ++i) line.append("- ");
        if (thread_name) {
            line.append("[");
            line.literal(thread_name);
            line.append("] ");
        }
    };
    if (class_coded[cls]) {
        int n = 0;
        if ((cls == FATAL || cls == ERROR) && debug::is_downgraded(d, code)) cls = WARNING;
        if (cls == FATAL || cls == ERROR)
            n = debug::count_error(d, code);
        else if (cls == WARNING)
            n = debug::count_warning(d, code);
        const int limit = debug::repeat_limit(d);
        if (limit > 0 && n > limit) {
            count_[cls].increment();
            return;
        }
        line.literal(progname_);
        line.append(" ");
        line.append(class_label[cls]);
        char codetext[24];
        snprintf(codetext, sizeof codetext, braces ? " {%04u}: " : " <%04u>: ", code);
        line.append(codetext);
        indent_and_thread();
        line.append(rest);
        if (limit > 0 && n == limit)
            line.appendf(" - Message reported %d times, further occurences will be suppressed.", limit);
    } else if (cls == STAMPED) {
        char ts[64];
        timer::format_log_time(timer::now(), ts, sizeof ts, time_format_, time_zone_);
        line.literal(ts);  // "%s %s %s": stamp, thread prefix, text (the text keeps its own layout)
        line.append(" ");
        if (thread_name) {
            line.append("[");
            line.literal(thread_name);
            line.append("] ");
        }
        line.append(" ");
        line.append(rest);
    } else {
        line.append(rest);
    }
    if (line.size() > 4095) line.str().resize(4095);
    if (newline && !line.ends_with_newline()) line.append("\n", 1);
    count_[cls].increment();

    // Expanded once: every destination gets the same text.
    linebuf text;
    text.vappendf(line.c_str(), ap);

    if (console_on_) write_console(cls, raw, text.c_str(), text.size());
    if (log_started_.load(std::memory_order_acquire)) {  // the stream itself is read under the lock
        std::lock_guard<std::recursive_mutex> g(log_lock_);
        if (log_started_ && log_) {
            if (xml_mode_ && cls <= INFO) {
                ustring x = xml_form(cls, level, fmt, ap);
                if (!x.empty() && !write_all(log_, x.c_str(), static_cast<size_t>(x.bytelength())))
                    log_write_failed_ = true;
            }
            bool ok = true;
            if (cls != PLAIN && cls != STAMPED) {
                char ts[64];
                stamp(ts, sizeof ts, false);
                ok = fprintf(log_, "%s ", ts) >= 0;
            }
            ok = write_all(log_, text.c_str(), text.size()) && ok;
            ok = fflush(log_) == 0 && ok;
            if (!ok) log_write_failed_ = true;
            check_rotation_locked();
        }
    }
    cb_.invoke(cls, level, newline, text.c_str());
    if (forward_errors_ && (cls == FATAL || cls == ERROR)) {
        std::string fwd = class_label[cls];
        fwd += ": ";
        fwd += text.c_str();
        for (const char* word : {"FATAL", "ERROR"}) {
            for (size_t at = fwd.find(word); at != std::string::npos; at = fwd.find(word, at + 5))
                for (size_t k = 0; k < 5; ++k) fwd[at + k] = static_cast<char>(fwd[at + k] | 0x20);
        }
        diagsvc::send_text(d, fwd.c_str());
    }
}

void output::write_console(int cls, bool, const char* text, size_t len) {
    FILE* f = cls == PLAIN || cls == DETAIL ? out_ : err_;
    std::lock_guard<std::mutex> g(console_lock_);
    bool ok = true;
    if (f == err_ && console_stamp_) {
        char ts[64];
        stamp(ts, sizeof ts, true);
        ok = fprintf(f, "%s ", ts) >= 0;
    }
    ok = write_all(f, text, len) && ok;
    ok = fflush(f) == 0 && ok;
    if (!ok) console_write_failed_ = true;
}

// ---- the log

void output::raw_locked(const char* text) {
    if (!log_) return;
    if (!write_all(log_, text, strlen(text))) log_write_failed_ = true;
}

void output::write_raw(const char* fmt, ...) {
    std::lock_guard<std::recursive_mutex> g(log_lock_);
    if (!log_) return;
    const char* rest = fmt;
    debug::split_code(debug::current(), fmt, &rest, nullptr);
    ustring plain = strip_precision_markers(rest);
    linebuf text;
    OUTPUT_ARGS(text.vappendf(plain.c_str(), ap));
    raw_locked(text.c_str());
}

void output::log_printf(const char* fmt, ...) {
    std::lock_guard<std::recursive_mutex> g(log_lock_);
    if (!log_started_ || !log_) return;
    linebuf text;
    OUTPUT_ARGS(text.vappendf(fmt, ap));
    raw_locked(text.c_str());
    fflush(log_);
    check_rotation_locked();
}

void output::unbuffered() {
    std::lock_guard<std::recursive_mutex> g(log_lock_);
    if (!log_) return;
    setvbuf(log_, nullptr, _IONBF, 0);
    line_buffered_ = false;
}

bool output::report_io_errors() {
    if (!log_write_failed_) return false;
    message(ERROR, "One or more I/O error occurred writing to log file %s", log_name_.c_str());
    return true;
}

void output::end_redirect_locked() {
    if (!redirected_) return;
    debug::redirect(debug::current(), nullptr);
    redirected_ = false;
}

bool output::write_header_locked(const char* kind) {
    if (line_buffered_)
        setvbuf(log_, linebuf_, _IOLBF, sizeof linebuf_);
    else
        setvbuf(log_, nullptr, _IONBF, 0);
    ustring xml = log_header_xml();
    raw_locked(xml.c_str());
    raw_locked("\n");
    write_raw("<2817>\n%s\n", dashes);
    ustring when = datetime::now().to_string(false);
    ustring zone = zone_name();
    const ustring& proc = version_.processor;
    if (proc.empty() || strcasecmp(proc.c_str(), "Unknown") == 0)
        write_raw("----- %.999s %s log %.888s %s  [%s %s]\n", kind, progname_.c_str(), when.c_str(),
                  zone.c_str(), version_.app_version.c_str(), version_.os_name.c_str());
    else
        write_raw("-----  %.999s %s log %.888s %s  [%s %s-%s]\n", kind, progname_.c_str(), when.c_str(),
                  zone.c_str(), version_.app_version.c_str(), version_.os_name.c_str(), proc.c_str());
    raw_locked(dashes);
    raw_locked("\n\n");
    fflush(log_);
    log_started_ = true;
    return true;
}

bool output::write_trailer_locked(const char* kind) {
    if (!log_) return false;
    int warnings = 0, errors = 0, fatals = 0;
    debug::combined_counts(debug::current(), *this, &warnings, &errors, &fatals);
    ustring when = datetime::now().to_string(false);
    ustring zone = zone_name();
    raw_locked("\n");
    raw_locked(dashes);
    raw_locked("\n");
    write_raw("----- %.999s %s log %.888s %s  (%d %.999s, %d %.999s, %d %.999s)\n", kind, progname_.c_str(),
              when.c_str(), zone.c_str(), warnings, warnings == 1 ? "warning" : "warnings", errors,
              errors == 1 ? "error" : "errors", fatals, fatals == 1 ? "fatal error" : "fatal errors");
    raw_locked(dashes);
    raw_locked("\n\n");
    return fflush(log_) == 0;
}

bool output::start_log(const ustring& name, bool redirect_debug, bool temporary) {
    if (name.empty()) {
        message(WARNING, "No log filename specified.\n");
        return false;
    }
    std::unique_lock<std::recursive_mutex> g(log_lock_);
    if (log_) {
        end_redirect_locked();
        write_trailer_locked("END");
        fclose(log_);
        log_ = nullptr;
        log_started_ = false;
    }
    log_name_ = name;
    // The name may come from a flag file or a work order: refuse what could escape.
    FILE* f = logfile_name_ok(name.c_str()) ? open_log_stream(name, "a") : nullptr;
    if (!f) {
        g.unlock();
        message(WARNING, "Cannot create log %s", name.c_str());
        return false;
    }
    log_ = f;
    bool ok = write_header_locked("START");
    temporary_ = temporary;
    if (redirect_debug) debug::redirect(debug::current(), log_, true);
    redirected_ = redirect_debug;
    return ok;
}

bool output::end_log(bool without_trailer) {
    std::unique_lock<std::recursive_mutex> g(log_lock_);
    log_started_ = false;
    bool was_open = log_ != nullptr;
    if (log_) {
        end_redirect_locked();
        if (!without_trailer) write_trailer_locked("END");
        fclose(log_);
        log_ = nullptr;
    }
    if (temporary_ && !log_name_.empty()) {
        temporary_ = false;
        ustring name = log_name_;
        g.unlock();
        message_indented(INFO, 3, "Deleting temporary log file %s", name.c_str());
        if (remove_log_file(name) != 0) message(ERROR, "Error deleting temporary log file %s", name.c_str());
    }
    return was_open;
}

// name.ext -> name_<index>.ext (the extension is what follows the last '.' of the file part).
static ustring rotated_name(const ustring& name, int index) {
    std::string s = name.c_str();
    size_t sep = s.find_last_of("/\\");
    size_t dot = s.rfind('.');
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) dot = s.size();
    return ustring((s.substr(0, dot) + "_" + std::to_string(index) + s.substr(dot)).c_str());
}

void output::check_rotation_locked() {
    if (!log_ || !log_started_ || log_name_.empty() || rot_size_mib_ <= 0 || rot_count_ <= 1) return;
    long pos = ftell(log_);
    if (pos < static_cast<long>(rot_size_mib_) * 1048576L) return;
    const int64_t now = uclock::now();
    if (rot_last_ns_ >= 0 && now - rot_last_ns_ < rot_interval_ns_) return;
    end_redirect_locked();
    rot_last_ns_ = now;
    if (!write_trailer_locked("ROTATE")) return;
    ustring target = rotated_name(log_name_, rot_next_);
    fclose(log_);
    log_ = nullptr;
    int moved = move_log_file(log_name_, target);
    int move_errno = errno;
    log_ = open_log_stream(log_name_, "a");
    int open_errno = errno;
    if (log_) {
        bool redirect = redirected_;
        redirected_ = false;
        write_header_locked("ROTATE");
        if (redirect) {
            debug::redirect(debug::current(), log_, true);
            redirected_ = true;
        }
    }
    if (moved != 0) {
        ustring msg = ustring::format("Unable to rename log file '%s' to '%s' - %s", log_name_.c_str(),
                                      target.c_str(), strerror(move_errno));
        if (log_)
            write_raw("%.999s\n", msg.c_str());
        else
            fprintf(stderr, "%s\n", msg.c_str());
        return;
    }
    if (!log_) {
        log_started_ = false;
        fprintf(stderr, "%s\n",
                ustring::format("Cannot recreate log %s - %s", log_name_.c_str(), strerror(open_errno)).c_str());
        return;
    }
    // rotatelogcount promises count names: 0 .. count-1.
    if (++rot_next_ >= rot_count_) rot_next_ = 0;
}
