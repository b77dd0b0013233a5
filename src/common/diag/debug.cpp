#include "diag/debug.h"

#include <pthread.h>
#include <strings.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "diag/graphable.h"
#include "logs/logfile.h"
#include "diag/safemalloc.h"
#include "diag/threadbase.h"
#include "diag/timers.h"
#include "diag/uexception.h"
#include "platform/winsync.h"
#include "strings/ufmt.h"

namespace {

// ---- text assembly without heap churn: a stack buffer that spills to the heap only when needed.

class textbuf {
public:
    textbuf() { buf_[0] = 0; }
    textbuf(const textbuf&) = delete;
    textbuf& operator=(const textbuf&) = delete;

    const char* c_str() const { return p_; }
    size_t size() const { return len_; }

    void append(const char* s, size_t n) {
        reserve(len_ + n);
        memcpy(p_ + len_, s, n);
        len_ += n;
        p_[len_] = 0;
    }
    void append(const char* s) { append(s, strlen(s)); }
    void append(std::string_view s) { append(s.data(), s.size()); }
    void append(const ustring& s) { append(s.c_str(), static_cast<size_t>(s.bytelength())); }
    void append(char c) { append(&c, 1); }

    // Appends the expansion of fmt (the system's printf dialect) with ap; ap is not consumed.
    void vappendf(const char* fmt, va_list ap) {
        va_list ap2;
        va_copy(ap2, ap);
        int n = ufmt::vformat(p_ + len_, cap_ - len_, fmt, ap2);
        va_end(ap2);
        if (n < 0) return;
        if (len_ + static_cast<size_t>(n) >= cap_) {
            reserve(len_ + static_cast<size_t>(n));
            va_copy(ap2, ap);
            ufmt::vformat(p_ + len_, cap_ - len_, fmt, ap2);
            va_end(ap2);
        }
        len_ += static_cast<size_t>(n);
    }
    void appendf(const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        vappendf(fmt, ap);
        va_end(ap);
    }

private:
    void reserve(size_t n) {
        if (n < cap_) return;
        size_t cap = cap_ * 2 > n + 1 ? cap_ * 2 : n + 1;
        // Copy before the old block goes: p_ may point into it.
        std::unique_ptr<char[]> grown(new char[cap]);
        memcpy(grown.get(), p_, len_ + 1);
        heap_ = std::move(grown);
        p_ = heap_.get();
        cap_ = cap;
    }

    char buf_[1024];
    std::unique_ptr<char[]> heap_;
    char* p_ = buf_;
    size_t cap_ = sizeof buf_;
    size_t len_ = 0;
};

// ---- case-insensitive text keys for the catalogue map and the source-file list.

// A recursive lock of the platform seam with its scope guard.
class section {
public:
    section() { InitializeCriticalSection(&cs_); }
    ~section() { DeleteCriticalSection(&cs_); }
    section(const section&) = delete;
    section& operator=(const section&) = delete;
    void lock() { EnterCriticalSection(&cs_); }
    void unlock() { LeaveCriticalSection(&cs_); }

private:
    CRITICAL_SECTION cs_;
};
using section_guard = std::lock_guard<section>;

struct nocase_hash {
    size_t operator()(std::string_view s) const {
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : s) {
            h ^= static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            h *= 1099511628211ull;
        }
        return static_cast<size_t>(h);
    }
};
struct nocase_equal {
    bool operator()(std::string_view a, std::string_view b) const {
        return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
    }
};
struct nocase_less {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

const debug::catalogue empty_catalogue{};
std::atomic<const debug::catalogue*> g_catalogue{&empty_catalogue};
std::atomic<debug*> g_current{nullptr};

// Table 2 covers 5000..19999 in its first 15000 slots and 40000.. after them.
constexpr unsigned table2_low = 5000;
constexpr size_t table2_split = 15000;
constexpr unsigned table2_high = 40000;

bool free_slot(const char* text) { return text == nullptr || text[0] == 0 || text[0] == '#'; }

const char* base_name(const char* file) {
    const char* slash = strrchr(file, '\\');
    return slash ? slash + 1 : file;
}

int os_thread_id() { return static_cast<int>(syscall(SYS_gettid)); }

// The record kept for a thread while the context announced it (tagged allocation).
struct tagged_threaddata : debug::threaddata {
    QV_TAGGED_NEW("threaddata")
};

// Depth of doerror_low for calls without a context.
thread_local int t_orphan_depth = 0;

constexpr const char* suppressed_note = " - Message reported %d times, further occurences will be suppressed";

}  // namespace

struct debug::impl {
    ustring progname;
    // Thread-local slot of this context.
    pthread_key_t tls{};
    threaddata main_td;  // stands in for a thread without a record

    // Catalogue map: text -> code, keys point into the installed tables.
    const catalogue* cat = &empty_catalogue;
    std::unordered_map<std::string_view, unsigned, nocase_hash, nocase_equal> codes;

    // Counting (maps present only while counting is on).
    int repeat_limit = 0;
    std::unique_ptr<std::map<unsigned, int>> error_counts;
    std::unique_ptr<std::map<unsigned, int>> warning_counts;
    std::vector<unsigned> downgrade;

    lockedint errors;
    lockedint warnings;

    section srcfile_lock;
    std::map<std::string, int, nocase_less> srcfiles;

    // Sinks.
    section cb_lock;
    line_callback cb = nullptr;
    void* cb_user = nullptr;
    section out_lock;
    std::unique_ptr<sink> debug_sink;
    std::unique_ptr<sink> server_sink;
    std::vector<std::string> held;  // oldest first

    void build_catalogue(const catalogue* c) {
        cat = c;
        codes.clear();
        for (size_t i = 0; i < c->slots1 && c->table1; ++i)
            if (!free_slot(c->table1[i])) codes[c->table1[i]] = static_cast<unsigned>(i);
        for (size_t i = 0; i < c->slots2 && c->table2; ++i)
            if (!free_slot(c->table2[i])) codes[c->table2[i]] = slot2_code(i);
    }
    static unsigned slot2_code(size_t i) {
        return i < table2_split ? table2_low + static_cast<unsigned>(i)
                                : table2_high + static_cast<unsigned>(i - table2_split);
    }
    // The code of a whole text, or 0.
    unsigned lookup(std::string_view text) const {
        auto it = codes.find(text);
        return it == codes.end() ? 0 : it->second;
    }
};

// ---- construction and the process-wide pointer

const debug::catalogue* debug::set_catalogue(const catalogue* c) {
    return g_catalogue.exchange(c ? c : &empty_catalogue);
}

debug::debug(const char* progname, bool open_log, bool thread_lines_on, bool debug_lines_on)
    : m_(new impl) {
    m_->progname = progname ? progname : "";
    pthread_key_create(&m_->tls, nullptr);
    m_->main_td.thread_id = os_thread_id();
    m_->main_td.name = m_->progname;
    m_->build_catalogue(g_catalogue.load());
    thread_lines = thread_lines_on;
    debug_lines = debug_lines_on;
    // The debug log "client.log" in the current directory, never rotated.
    if (open_log) set_debug_sink(new logfile(ustring("client.log"), 0, 1));
    thread_started(this, nullptr, m_->progname.c_str(), 0, false);
}

debug::~debug() {
    thread_finished(this, false);
    debug* self = this;
    g_current.compare_exchange_strong(self, nullptr);
    pthread_key_delete(m_->tls);
    delete m_;
}

debug* debug::current() { return g_current.load(std::memory_order_acquire); }
debug* debug::set_current(debug* d) { return g_current.exchange(d, std::memory_order_acq_rel); }
const ustring& debug::program_name() const { return m_->progname; }

// ---- sinks

debug::line_callback debug::set_line_callback(line_callback cb, void* user, void** old_user) {
    section_guard g(m_->cb_lock);
    line_callback old = m_->cb;
    if (old_user) *old_user = m_->cb_user;
    m_->cb = cb;
    m_->cb_user = user;
    return old;
}

debug::sink* debug::set_debug_sink(sink* s) {
    section_guard g(m_->out_lock);
    no_console_echo = s != nullptr;
    sink* old = m_->debug_sink.release();
    m_->debug_sink.reset(s);
    return old;
}

debug::sink* debug::set_server_sink(sink* s) {
    section_guard g(m_->out_lock);
    sink* old = m_->server_sink.release();
    m_->server_sink.reset(s);
    return old;
}

// ---- the line writer

static void write_stderr(const char* text, size_t len) {
    fwrite(text, 1, len, stderr);
    if (len == 0 || text[len - 1] != '\n') fputc('\n', stderr);
}

// The time stamp of a line: UTC (zone 0) or local time (zone 1), ISO form with milliseconds
// (format 1) or the "yyyy/mm/dd-hh:mm:ss.fffff" form.
static void append_stamp(textbuf& out, const debug& d) {
    const double t = timer::now() + d.time_offset;
    char stamp[64];
    if (d.time_format == 1 || !(t >= 0 && t < 1e12)) {
        out.append(timer::format_log_time(t, stamp, sizeof stamp, d.time_format, d.time_zone));
        return;
    }
    // Lines of one second share everything up to the fraction: each thread keeps the last
    // second's text and writes only the five fraction digits itself.
    struct cached {
        int64_t second = -1;
        int zone = -1;
        char text[32] = "";
        size_t len = 0;
    };
    thread_local cached c;
    const int64_t second = static_cast<int64_t>(t);
    if (second != c.second || d.time_zone != c.zone) {
        timer::format_log_time(static_cast<double>(second), stamp, sizeof stamp, 0, d.time_zone);
        const char* dot = strrchr(stamp, '.');
        c.len = dot ? static_cast<size_t>(dot - stamp) + 1 : 0;
        if (c.len == 0 || c.len >= sizeof c.text) {
            out.append(timer::format_log_time(t, stamp, sizeof stamp, 0, d.time_zone));
            return;
        }
        memcpy(c.text, stamp, c.len);
        c.second = second;
        c.zone = d.time_zone;
    }
    int frac = static_cast<int>((t - static_cast<double>(second)) * 100000);
    char digits[5];
    for (int i = 4; i >= 0; --i, frac /= 10) digits[i] = static_cast<char>('0' + frac % 10);
    out.append(c.text, c.len);
    out.append(digits, 5);
}

void debug::write_line(debug* d, unsigned flags, const char* fmt, va_list ap) {
    textbuf line;
    if (!d) {
        line.vappendf(fmt, ap);
        write_stderr(line.c_str(), line.size());
        fflush(stderr);
        return;
    }
    impl* m = d->m_;
    if (flags & line_error) m->errors.increment();

    // Everything but the message is literal text: a '%' in a thread name, tag or prefix is never
    // expanded.
    threaddata* td = thread_record(d);
    const ustring thread_name = debug::thread_name(td);
    char stats[64] = "";
    if (memman::active() && memman::peak_bytes() != 0)
        snprintf(stats, sizeof stats, " {%9zu} {%9zu}", static_cast<size_t>(memman::inuse_bytes()),
                 static_cast<size_t>(memman::peak_bytes()));
    if (flags & line_stamped) {
        append_stamp(line, *d);
        line.append(' ');
        line.append(d->line_tag);
        line.append('[');
        line.append(thread_name);
        line.append(']');
        line.append(stats);
        line.append(' ');
        line.append(d->line_prefix);
        line.append(' ');
        line.vappendf(fmt, ap);
    } else {
        line.vappendf(fmt, ap);
        line.append(" [");
        line.append(thread_name);
        line.append(']');
        line.append(stats);
        line.append(' ');
        line.append(d->line_prefix);
    }
    if (line.size() == 0 || line.c_str()[line.size() - 1] != '\n') line.append('\n');

    {
        // The callback is taken away while it runs, so its own lines do not come back to it.
        section_guard g(m->cb_lock);
        if (line_callback cb = m->cb) {
            void* user = m->cb_user;
            m->cb = nullptr;
            cb(user, flags, line.c_str(), line.size());
            m->cb = cb;
        }
    }

    section_guard g(m->out_lock);
    if (flags & line_hold) {
        m->held.emplace_back(line.c_str(), line.size() < 4095 ? line.size() : 4095);
        return;
    }
    if (!d->no_console_echo) {
        fwrite(line.c_str(), 1, line.size(), stderr);
        if (d->flush_every_line) fflush(stderr);
    }
    if (m->debug_sink) {
        m->debug_sink->write_text(line.c_str(), line.size());
        if (d->flush_every_line) m->debug_sink->flush();
    }
    if ((flags & line_server) && m->server_sink) {
        m->server_sink->write_text(line.c_str(), line.size());
        if (d->flush_every_line) m->server_sink->flush();
    }
}

void debug::flush_held(debug* d) {
    if (!d) return;
    impl* m = d->m_;
    section_guard g(m->out_lock);
    for (auto it = m->held.rbegin(); it != m->held.rend(); ++it) {
        if (!d->no_console_echo) fwrite(it->data(), 1, it->size(), stderr);
        if (m->debug_sink) m->debug_sink->write_text(it->data(), it->size());
    }
    m->held.clear();
}

// Runs `stmt` with `ap` holding the arguments after `last` (the variadic entry points all
// forward to their argument-list forms this way).
#define WITH_ARGS(last, stmt) \
    do {                      \
        va_list ap;           \
        va_start(ap, last);   \
        stmt;                 \
        va_end(ap);           \
    } while (0)

// ---- trace lines

void debug::vlog(debug* d, const char* fmt, va_list ap) {
    if (d && !d->debug_lines && fmt[0] != '|') return;
    write_line(d, line_stamped, fmt, ap);
}

void debug::log(debug* d, const char* fmt, ...) {
    WITH_ARGS(fmt, vlog(d, fmt, ap));
}

namespace {
struct pending_trace {
    std::mutex lock;
    ustring text;  // under lock
};
pending_trace& pending() {
    static pending_trace p;
    return p;
}
}  // namespace

void debug::hold_pending_text(const ustring& text) {
    pending_trace& p = pending();
    std::lock_guard<std::mutex> g(p.lock);
    p.text = text;
}

void debug::flush_pending_text(debug* d) {
    pending_trace& p = pending();
    ustring text;
    {
        std::lock_guard<std::mutex> g(p.lock);
        if (p.text.empty()) return;
        text = p.text;
        p.text = ustring();
    }
    log(d, "%s", text.c_str());
}

void debug::trace(debug* d, const char* fmt, ...) {
    WITH_ARGS(fmt, vlog(d, fmt, ap));
}

void debug::log_held(debug* d, const char* fmt, ...) {
    if (d && !d->debug_lines) return;
    WITH_ARGS(fmt, write_line(d, line_stamped | line_hold, fmt, ap));
}

// ---- codes and the catalogue

unsigned debug::split_code(debug* d, const char* fmt, const char** rest, bool* braces) {
    *rest = fmt;
    if (braces) *braces = false;
    if (!d) return 0;
    size_t len = strlen(fmt);
    if (len > 3 && (fmt[0] == '<' || fmt[0] == '{')) {
        const char* close = strchr(fmt, fmt[0] == '<' ? '>' : '}');
        if (close && close - fmt > 1) {
            std::string_view digits(fmt + 1, static_cast<size_t>(close - fmt - 1));
            bool all_digits = true;
            for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
            long value = strtol(fmt + 1, nullptr, 10);
            if (value > 0 || (value == 0 && all_digits)) {
                *rest = close + 1;
                if (braces) *braces = fmt[0] == '{';
                return static_cast<unsigned>(value);
            }
        }
    }
    if (unsigned code = d->m_->lookup(std::string_view(fmt, len))) return code;
    if (!memchr(fmt, '\n', len)) return 0;
    textbuf flat;
    for (const char* p = fmt; *p; ++p)
        if (*p != '\n') flat.append(*p);
    return d->m_->lookup(std::string_view(flat.c_str(), flat.size()));
}

const char* debug::error_text(debug* d, unsigned code) {
    if (!d) return "(No Error Message - this == NULL)";
    const catalogue* c = d->m_->cat;
    const char* text = nullptr;
    bool mapped = false;
    if (code >= 1 && code < c->slots1) {
        text = c->table1[code];
        mapped = true;
    } else if (code >= table2_low && code < table2_low + table2_split &&
               code - table2_low < c->slots2) {
        text = c->table2[code - table2_low];
        mapped = true;
    } else if (code >= table2_high && table2_split + (code - table2_high) < c->slots2) {
        text = c->table2[table2_split + (code - table2_high)];
        mapped = true;
    }
    if (!mapped) return "(No Error Message)";
    return text ? text : "";
}

// ---- counting

void debug::set_error_counting(debug* d, bool on, int limit) {
    if (!d) return;
    if (on) {
        if (!d->m_->error_counts) d->m_->error_counts = std::make_unique<std::map<unsigned, int>>();
        if (!d->m_->warning_counts)
            d->m_->warning_counts = std::make_unique<std::map<unsigned, int>>();
    } else {
        d->m_->error_counts.reset();
        d->m_->warning_counts.reset();
    }
    d->m_->repeat_limit = limit;
}

static int bump(std::map<unsigned, int>* counts, unsigned code) {
    if (!counts) return 0;
    return ++(*counts)[code];
}

bool debug::is_downgraded(debug* d, unsigned code) {
    if (!d) return false;
    for (unsigned c : d->m_->downgrade)
        if (c == code) return true;
    return false;
}

std::vector<std::pair<unsigned, int>> debug::counted_codes(debug* d, bool warnings) {
    std::vector<std::pair<unsigned, int>> out;
    const auto* counts = d ? (warnings ? d->m_->warning_counts : d->m_->error_counts).get() : nullptr;
    if (counts) out.assign(counts->begin(), counts->end());
    return out;
}

int debug::count_error(debug* d, unsigned code) { return d ? bump(d->m_->error_counts.get(), code) : 0; }
int debug::count_warning(debug* d, unsigned code) {
    return d ? bump(d->m_->warning_counts.get(), code) : 0;
}

ustring debug::error_counts_text(debug* d, bool warnings) {
    if (!d) return ustring();
    textbuf out;
    const auto* counts = (warnings ? d->m_->warning_counts : d->m_->error_counts).get();
    if (!counts) return ustring();
    char item[32];
    for (const auto& [code, n] : *counts) {
            if (out.size() != 0) out.append(", ");
        if (n == 1)
            snprintf(item, sizeof item, "%d", static_cast<int>(code));
        else
            snprintf(item, sizeof item, "%d(%d)", static_cast<int>(code), n);
        out.append(item);
    }
    return ustring(out.c_str(), static_cast<int>(out.size()));
}

int debug::error_count(debug* d) { return d ? d->m_->errors.value() : 0; }
int debug::warning_count(debug* d) { return d ? d->m_->warnings.value() : 0; }
int debug::repeat_limit(debug* d) { return d ? d->m_->repeat_limit : 0; }

void debug::set_downgrade_codes(debug* d, std::span<const std::string_view> codes) {
    if (!d) return;
    for (std::string_view c : codes) {
        bool ok = !c.empty();
        unsigned long value = 0;
        for (char ch : c) {
            ok = ok && ch >= '0' && ch <= '9';
            value = value * 10 + static_cast<unsigned long>(ch - '0');
        }
        if (!ok || value > 0xffffffffUL) {
            error(d, "<7792>Downgrade error-code list must be in decimal value");
            continue;
        }
        d->m_->downgrade.push_back(static_cast<unsigned>(value));
    }
}

void debug::set_downgrade_codes(debug* d, const stringlist& codes) {
    for (int32_t i = 0; i < codes.size(); ++i) {
        const ustring& c = codes[static_cast<unsigned>(i)];
        const std::string_view one[] = {std::string_view(c.c_str(), static_cast<size_t>(c.bytelength()))};
        set_downgrade_codes(d, one);
    }
}

// Appends the suppression note once the repeat limit is reached; false when the line must be
// dropped (the limit was passed).
static bool apply_repeat_limit(textbuf& fmt, int n, int limit) {
    if (limit <= 0) return true;
    if (n > limit) return false;
    if (n == limit) fmt.appendf(suppressed_note, limit);
    return true;
}

// ---- errors, warnings, info

void debug::doerror_low(debug* d, const char* name, const char* fmt, va_list ap) {
    // The recursion guard: an error raised while this thread writes an error is refused.
    threaddata* td = d ? thread_record(d) : nullptr;
    if (d && !td) td = &d->m_->main_td;
    int& depth = td ? td->doerror_depth : t_orphan_depth;
    if (depth > 0) {
        fputs("doerror_low recursion detected\n", stderr);
        return;
    }
    ++depth;
    struct leave {
        int& depth;
        ~leave() { --depth; }
    } guard{depth};

    const char* rest = fmt;
    unsigned code = split_code(d, fmt, &rest, nullptr);
    if (code == 0) code = 1;

    textbuf line;
    if (strcmp(name, "ERROR") == 0) {
        if (d) {
            for (unsigned c : d->m_->downgrade) {
                if (c != code) continue;
                d->m_->warnings.increment();
                write_warning(d, code, rest, ap);
                return;
            }
        }
        line.appendf("%s: <%04d> ", name, code);
        line.append(rest);
        if (!apply_repeat_limit(line, count_error(d, code), repeat_limit(d))) return;
    } else {
        line.appendf("%s ERROR: <%04d> ", name, code);
        line.append(rest);
    }
    write_line(d, line_error | line_server | line_stamped, line.c_str(), ap);
    if (d && d->m_->errors.value() < 100) send_error(d, name, rest, ap);
}

void debug::send_error(debug* d, const char* name, const char* fmt, va_list ap) {
    if (error_sender) error_sender(d, name, fmt, ap);
}

void debug::verror(debug* d, const char* fmt, va_list ap) { doerror_low(d, "ERROR", fmt, ap); }

void debug::error(debug* d, const char* fmt, ...) {
    WITH_ARGS(fmt, verror(d, fmt, ap));
}

void debug::error_marked(debug* d, const char* fmt, ...) {
    WITH_ARGS(fmt, verror(d, fmt, ap));
}

void debug::write_warning(debug* d, unsigned code, const char* fmt, va_list ap) {
    textbuf line;
    line.appendf("WARN: <%04d> ", code);
    line.append(fmt);
    if (!apply_repeat_limit(line, count_warning(d, code), repeat_limit(d))) return;
    write_line(d, line_server | line_stamped, line.c_str(), ap);
}

void debug::write_info(debug* d, unsigned code, const char* fmt, va_list ap) {
    textbuf line;
    line.appendf("<%04d> ", code);
    line.append(fmt);
    write_line(d, line_server | line_stamped, line.c_str(), ap);
}

void debug::warning(debug* d, const char* fmt, ...) {
    if (d) d->m_->warnings.increment();
    const char* rest = fmt;
    unsigned code = split_code(d, fmt, &rest, nullptr);
    WITH_ARGS(fmt, write_warning(d, code, rest, ap));
}

void debug::warning_code(debug* d, unsigned code, ...) {
    if (d) d->m_->warnings.increment();
    WITH_ARGS(code, write_warning(d, code, error_text(d, code), ap));
}

void debug::info(debug* d, const char* fmt, ...) {
    const char* rest = fmt;
    unsigned code = split_code(d, fmt, &rest, nullptr);
    WITH_ARGS(fmt, write_info(d, code, rest, ap));
}

void debug::info_code(debug* d, unsigned code, ...) {
    WITH_ARGS(code, write_info(d, code, error_text(d, code), ap));
}

// ---- fatal errors, internal errors and assertions

[[noreturn]] static void stop_process(debug* d) {
    memman::report(false);
    fflush(stderr);
    // Without the program's own fault handlers the abnormal-termination path lets a debugger or
    // the system's crash reporting take the process.
    if (d && d->no_handlers) abort();
    exit(1);
}

void debug::vfatal(debug* d, const char* fmt, va_list ap) {
    doerror_low(d, "FATAL", fmt, ap);
    if (d && !d->stop_on_fatal) return;
    stop_process(d);
}

void debug::fatal(debug* d, const char* fmt, ...) {
    WITH_ARGS(fmt, vfatal(d, fmt, ap));
}

void debug::fatal_marked(debug* d, const char* fmt, ...) {
    WITH_ARGS(fmt, vfatal(d, fmt, ap));
}

void debug::vinternal_error(debug* d, const char* fmt, va_list ap) {
    if (d && !d->stop_on_internal) {
        doerror_low(d, "INTERNAL", fmt, ap);
        return;
    }
    doerror_low(d, "FATAL", fmt, ap);
    stop_process(d);
}

void debug::internal_error(debug* d, const char* fmt, ...) {
    WITH_ARGS(fmt, vinternal_error(d, fmt, ap));
}

void debug::internal_check(debug* d, bool cond, const char* fmt, ...) {
    if (cond) return;
    WITH_ARGS(fmt, vinternal_error(d, fmt, ap));
}

void debug::assert_check(debug* d, bool cond, const char* expr, const char* file, int line) {
    if (cond) return;
    int code = srcfile_exception_code(d, file);
    if (code == 1) {
        char buf[1024];
        snprintf(buf, sizeof buf, "assert error (%s), %s line %d", expr, file, line);
        internal_error(d, "%s", buf);
        return;
    }
    error_marked(d, "assert exception (%s), %s line %d", expr, file, line);
    throw server_exception(static_cast<uint32_t>(code));
}

void debug::assert_fail(const char* expr, const char* file, int line) {
    assert_check(current(), false, expr, file, line);
}

bool debug::addsrcfileexception(debug* d, const char* file, int code) {
    if (!d) return false;
    std::string key = base_name(file);
    bool added;
    int kept;
    {
        section_guard g(d->m_->srcfile_lock);
        auto [it, inserted] = d->m_->srcfiles.emplace(key, code);
        added = inserted;
        kept = it->second;
    }
    if (added)
        log(d, "debug::addsrcfileexception added file=%s msgerr=%d", key.c_str(), kept);
    else
        log(d, "debug::addsrcfileexception already present file=%s msgerr=%d", key.c_str(), kept);
    return added;
}

bool debug::delsrcfileexception(debug* d, const char* file) {
    if (!d) return false;
    std::string key = base_name(file);
    bool removed;
    {
        section_guard g(d->m_->srcfile_lock);
        removed = d->m_->srcfiles.erase(key) != 0;
    }
    if (removed)
        log(d, "debug::delsrcfileexception removed file=%s", key.c_str());
    else
        log(d, "debug::delsrcfileexception not present file=%s", key.c_str());
    return removed;
}

int debug::srcfile_exception_code(debug* d, const char* file) {
    if (!d) return 1;
    section_guard g(d->m_->srcfile_lock);
    if (d->m_->srcfiles.empty()) return 1;
    auto it = d->m_->srcfiles.find(base_name(file));
    return it == d->m_->srcfiles.end() ? 1 : it->second;
}

// ---- thread records

debug::threaddata* debug::thread_record(debug* d) {
    if (!d) return nullptr;
    return static_cast<threaddata*>(pthread_getspecific(d->m_->tls));
}

ustring debug::thread_name(const threaddata* td) {
    if (td == nullptr) return ustring();
    // The owner renames itself under its own lock; take a copy through it.
    if (td->owner != nullptr) return td->owner->getname();
    return td->name;
}

void debug::thread_started(debug* d, threadbase* owner, const char* name, int number, bool quiet) {
    if (!d) return;
    int stack_marker = 0;
    auto* td = new tagged_threaddata;
    td->thread_id = os_thread_id();
    td->thread_number = number;
    td->owner = owner;
    td->name = name ? name : "";
    td->stack = &stack_marker;
    if (auto* old = static_cast<tagged_threaddata*>(pthread_getspecific(d->m_->tls))) delete old;
    pthread_setspecific(d->m_->tls, td);
    if (d->thread_lines && d->debug_lines && !quiet)
        log(d, "Startup, pid=%d tid=%d stack=%p td=%p", td->thread_id, number, td->stack,
            static_cast<void*>(td));
}

void debug::thread_finished(debug* d, bool quiet) {
    if (!d) return;
    auto* td = static_cast<tagged_threaddata*>(pthread_getspecific(d->m_->tls));
    if (!td) return;
    if (d->thread_lines && !quiet) log(d, "Thread finished %s\n", thread_name(td).c_str());
    pthread_setspecific(d->m_->tls, nullptr);
    delete td;
}
