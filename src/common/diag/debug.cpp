#include "diag/debug.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

struct debug::impl {
    std::mutex out_lock;
    line_callback cb = nullptr;
    void* cb_user = nullptr;
    std::atomic<int> errors{0};
    std::atomic<int> warnings{0};
};

namespace {

std::atomic<debug*> g_current{nullptr};

// Formats into `buf`, growing into `heap` only when the stack buffer is too small.
const char* format_text(char* buf, size_t cap, std::string& heap, const char* fmt, va_list ap) {
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(buf, cap, fmt, ap2);
    va_end(ap2);
    if (n < 0) return "";
    if (static_cast<size_t>(n) < cap) return buf;
    heap.resize(static_cast<size_t>(n) + 1);
    va_copy(ap2, ap);
    vsnprintf(heap.data(), heap.size(), fmt, ap2);
    va_end(ap2);
    heap.resize(static_cast<size_t>(n));
    return heap.c_str();
}

}  // namespace

debug::debug(const char*, bool, bool thread_lines_on, bool debug_lines_on) : m_(new impl) {
    thread_lines = thread_lines_on;
    debug_lines = debug_lines_on;
}

debug::~debug() {
    debug* self = this;
    g_current.compare_exchange_strong(self, nullptr);
    delete m_;
}

debug* debug::current() { return g_current.load(std::memory_order_acquire); }
debug* debug::set_current(debug* d) { return g_current.exchange(d, std::memory_order_acq_rel); }

void debug::set_line_callback(line_callback cb, void* user) {
    std::lock_guard<std::mutex> g(m_->out_lock);
    m_->cb = cb;
    m_->cb_user = user;
}

int debug::error_count(debug* d) { return d ? d->m_->errors.load() : 0; }
int debug::warning_count(debug* d) { return d ? d->m_->warnings.load() : 0; }

void debug::write_line(debug* d, unsigned flags, const char* fmt, va_list ap) {
    impl* m = d ? d->m_ : nullptr;
    char buf[1024];
    std::string heap;
    const char* text = format_text(buf, sizeof buf, heap, fmt, ap);
    size_t len = strlen(text);
    if (m) {
        if (flags & debug::line_error) m->errors.fetch_add(1);
        std::lock_guard<std::mutex> g(m->out_lock);
        if (m->cb) m->cb(m->cb_user, flags, text, len);
        if (d->no_console_echo) return;
    }
    fwrite(text, 1, len, stderr);
    if (len == 0 || text[len - 1] != '\n') fputc('\n', stderr);
}

static void write_linef(debug* d, unsigned flags, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    debug::write_line(d, flags, fmt, ap);
    va_end(ap);
}

void debug::vlog(debug* d, const char* fmt, va_list ap) {
    if (d && !d->debug_lines && fmt[0] != '|') return;
    write_line(d, line_stamped, fmt, ap);
}

void debug::log(debug* d, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog(d, fmt, ap);
    va_end(ap);
}

void debug::trace(debug* d, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog(d, fmt, ap);
    va_end(ap);
}

void debug::log_held(debug* d, const char* fmt, ...) {
    if (d && !d->debug_lines) return;
    va_list ap;
    va_start(ap, fmt);
    write_line(d, line_stamped | line_hold, fmt, ap);
    va_end(ap);
}

void debug::doerror_low(debug* d, const char* name, const char* fmt, va_list ap) {
    char text[1024];
    std::string heap;
    const char* body = format_text(text, sizeof text, heap, fmt, ap);
    if (strcmp(name, "ERROR") == 0)
        write_linef(d, 7, "%s: <%04d> %s", name, 1, body);
    else
        write_linef(d, 7, "%s ERROR: <%04d> %s", name, 1, body);
}

void debug::verror(debug* d, const char* fmt, va_list ap) { doerror_low(d, "ERROR", fmt, ap); }

void debug::error(debug* d, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    verror(d, fmt, ap);
    va_end(ap);
}

void debug::error_marked(debug* d, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    verror(d, fmt, ap);
    va_end(ap);
}

void debug::warning(debug* d, const char* fmt, ...) {
    if (d) d->m_->warnings.fetch_add(1);
    char text[1024];
    std::string heap;
    va_list ap;
    va_start(ap, fmt);
    const char* body = format_text(text, sizeof text, heap, fmt, ap);
    va_end(ap);
    write_linef(d, 6, "WARN: <%04d> %s", 0, body);
}

void debug::warning_code(debug* d, unsigned code, ...) {
    if (d) d->m_->warnings.fetch_add(1);
    write_linef(d, 6, "WARN: <%04d> %s", code, "(No Error Message)");
}

void debug::info(debug* d, const char* fmt, ...) {
    char text[1024];
    std::string heap;
    va_list ap;
    va_start(ap, fmt);
    const char* body = format_text(text, sizeof text, heap, fmt, ap);
    va_end(ap);
    write_linef(d, 6, "<%04d> %s", 0, body);
}

void debug::info_code(debug* d, unsigned code, ...) {
    write_linef(d, 6, "<%04d> %s", code, "(No Error Message)");
}

static void stop_process(debug* d) {
    if (d && d->no_handlers) abort();
    exit(1);
}

void debug::vfatal(debug* d, const char* fmt, va_list ap) {
    doerror_low(d, "FATAL", fmt, ap);
    if (d && !d->stop_on_fatal) return;
    stop_process(d);
}

void debug::fatal(debug* d, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfatal(d, fmt, ap);
    va_end(ap);
}

void debug::fatal_marked(debug* d, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfatal(d, fmt, ap);
    va_end(ap);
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
    va_list ap;
    va_start(ap, fmt);
    vinternal_error(d, fmt, ap);
    va_end(ap);
}

void debug::internal_check(debug* d, bool cond, const char* fmt, ...) {
    if (cond) return;
    va_list ap;
    va_start(ap, fmt);
    vinternal_error(d, fmt, ap);
    va_end(ap);
}

void debug::assert_check(debug* d, bool cond, const char* expr, const char* file, int line) {
    if (cond) return;
    char buf[1024];
    snprintf(buf, sizeof buf, "assert error (%s), %s line %d", expr, file, line);
    internal_error(d, "%s", buf);
}

void debug::assert_fail(const char* expr, const char* file, int line) {
    assert_check(current(), false, expr, file, line);
}
