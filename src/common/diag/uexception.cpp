#include "diag/uexception.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <exception>
#include <mutex>

#include "diag/debug.h"

// ---- exception messages

ustring server_exception::message() const {
    const char* name = code_name ? code_name(code_) : nullptr;
    if (!name) return ustring::format("server_exception(error (%d))", static_cast<int32_t>(code_));
    return ustring::format("server_exception(%s)", name);
}

static ustring errno_text(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be in buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return text ? text : "";
}

unix_exception::unix_exception() : unix_exception(errno) {}
unix_exception::unix_exception(int err) : err_(err), text_(errno_text(err)) {}

ustring unix_exception::message() const {
    ustring m("Unix exception ");
    m += text_;
    m += "\n";
    m += uexception::message();
    return m;
}

ustring named_exception::message() const {
    ustring m(name_);
    m += " exception\n";
    m += uexception::message();
    return m;
}

// ---- exception code names

namespace {

struct code_name_entry {
    uint32_t code;
    const char* name;
};

constexpr code_name_entry code_names[] = {
    {EXC_GUARD_PAGE, "GUARD_PAGE"},
    {EXC_DATATYPE_MISALIGNMENT, "DATATYPE_MISALIGNMENT"},
    {EXC_BREAKPOINT, "BREAKPOINT"},
    {EXC_SINGLE_STEP, "SINGLE_STEP"},
    {EXC_ACCESS_VIOLATION, "ACCESS_VIOLATION"},
    {EXC_IN_PAGE_ERROR, "IN_PAGE_ERROR"},
    {EXC_INVALID_HANDLE, "INVALID_HANDLE"},
    {EXC_ILLEGAL_INSTRUCTION, "ILLEGAL_INSTRUCTION"},
    {EXC_NONCONTINUABLE_EXCEPTION, "NONCONTINUABLE_EXCEPTION"},
    {EXC_INVALID_DISPOSITION, "INVALID_DISPOSITION"},
    {EXC_ARRAY_BOUNDS_EXCEEDED, "ARRAY_BOUNDS_EXCEEDED"},
    {EXC_FLT_DENORMAL_OPERAND, "FLT_DENORMAL_OPERAND"},
    {EXC_FLT_DIVIDE_BY_ZERO, "FLT_DIVIDE_BY_ZERO"},
    {EXC_FLT_INEXACT_RESULT, "FLT_INEXACT_RESULT"},
    {EXC_FLT_INVALID_OPERATION, "FLT_INVALID_OPERATION"},
    {EXC_FLT_OVERFLOW, "FLT_OVERFLOW"},
    {EXC_FLT_STACK_CHECK, "FLT_STACK_CHECK"},
    {EXC_FLT_UNDERFLOW, "FLT_UNDERFLOW"},
    {EXC_INT_DIVIDE_BY_ZERO, "INT_DIVIDE_BY_ZERO"},
    {EXC_INT_OVERFLOW, "INT_OVERFLOW"},
    {EXC_PRIV_INSTRUCTION, "PRIV_INSTRUCTION"},
    {EXC_STACK_OVERFLOW, "STACK_OVERFLOW"},
    {EXC_QUENDEL_TRACE, "QUENDEL_TRACE"},
};

}  // namespace

const char* exception_code_name(uint32_t code) {
    for (const auto& e : code_names)
        if (e.code == code) return e.name;
    return "- unknown exception code -";
}

// ---- backtraces

stringlist win_exception::ubacktrace(void* const* frames, int count) {
    stringlist out;
    if (!frames) return out;
    if (count > max_frames) count = max_frames;
    char line[512];
    for (int i = 0; i < count; ++i) {
        auto pc = reinterpret_cast<uintptr_t>(frames[i]);
        if (pc == 0 || pc == 0xccccccccu || pc == 0xccccccccccccccccull) break;
        Dl_info info{};
        if (dladdr(frames[i], &info) && info.dli_sname) {
            int status = 0;
            std::unique_ptr<char, void (*)(void*)> demangled(
                abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), std::free);
            const char* name = status == 0 && demangled ? demangled.get() : info.dli_sname;
            snprintf(line, sizeof line, "%s()+0x%x [0x%08lx]", name,
                     static_cast<unsigned>(pc - reinterpret_cast<uintptr_t>(info.dli_saddr)),
                     static_cast<unsigned long>(pc));
        } else {
            snprintf(line, sizeof line, "0x%08lx", static_cast<unsigned long>(pc));
        }
        out.append(line);
    }
    return out;
}

// ---- the fault handlers

namespace {

uint32_t os_thread_id() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

thread_local win_sexception::guard_frame* t_guard = nullptr;

// Each guarded thread gets an alternate signal stack, so a stack overflow can still be reported.
struct alt_stack {
    std::unique_ptr<char[]> mem;
    alt_stack() {
        size_t size = 64 * 1024;
        mem.reset(new char[size]);
        stack_t st{};
        st.ss_sp = mem.get();
        st.ss_size = size;
        sigaltstack(&st, nullptr);
    }
    ~alt_stack() {
        stack_t st{};
        st.ss_flags = SS_DISABLE;
        sigaltstack(&st, nullptr);
    }
};

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};

uint32_t code_of(int sig, const siginfo_t* si) {
    switch (sig) {
    case SIGSEGV:
        return EXC_ACCESS_VIOLATION;
    case SIGBUS:
        return si && si->si_code == BUS_ADRALN ? EXC_DATATYPE_MISALIGNMENT : EXC_IN_PAGE_ERROR;
    case SIGILL:
        return si && (si->si_code == ILL_PRVOPC || si->si_code == ILL_PRVREG) ? EXC_PRIV_INSTRUCTION
                                                                              : EXC_ILLEGAL_INSTRUCTION;
    case SIGTRAP:
        return EXC_BREAKPOINT;
    case SIGFPE:
        switch (si ? si->si_code : 0) {
        case FPE_INTDIV: return EXC_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXC_INT_OVERFLOW;
        case FPE_FLTDIV: return EXC_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXC_FLT_OVERFLOW;
        case FPE_FLTUND: return EXC_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXC_FLT_INEXACT_RESULT;
        case FPE_FLTSUB: return EXC_ARRAY_BOUNDS_EXCEEDED;
        default: return EXC_FLT_INVALID_OPERATION;
        }
    default:
        return 0;
    }
}

// Low end of the thread's stack, taken when its first guard is armed. The fault handler must not
// ask the system for it: pthread_getattr_np allocates, and the fault may have struck inside the
// allocator with its lock held.
thread_local uintptr_t t_stack_low = 0;

uintptr_t stack_low_of_this_thread() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* base = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    return reinterpret_cast<uintptr_t>(base);
}

// A fault address just below the thread's stack means the stack ran out. Only a thread that armed
// a guard has the alternate stack a handler needs to run after an overflow, and its bound.
bool stack_overflow(const siginfo_t* si) {
    const uintptr_t low = t_stack_low;
    if (low == 0) return false;
    auto a = reinterpret_cast<uintptr_t>(si->si_addr);
    return a < low + 4096 && a + 256 * 1024 >= low;
}

// ---- the fault report, written from the handler

// The debug log's descriptor (a copy), -1 for none; the setters serialise on g_report_lock, the
// handler only loads it.
std::atomic<int> g_report_fd{-1};
int g_report_token = 0;
std::mutex g_report_lock;

void write_all(int fd, const char* p, size_t n) {
    while (n != 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// One line of a fault report, built in place: no allocation, no formatting library, no lock.
class safe_line {
public:
    safe_line& put(const char* s) {
        while (s != nullptr && *s != 0 && n_ < sizeof buf_ - 1) buf_[n_++] = *s++;
        return *this;
    }
    safe_line& dec(uint64_t v) {
        char t[24];
        int i = 0;
        do t[i++] = static_cast<char>('0' + v % 10); while ((v /= 10) != 0);
        while (i > 0 && n_ < sizeof buf_ - 1) buf_[n_++] = t[--i];
        return *this;
    }
    // Lower-case hexadecimal digits, at least `width` of them.
    safe_line& hex(uint64_t v, int width) {
        char t[16];
        int i = 0;
        do t[i++] = "0123456789abcdef"[v & 15]; while ((v >>= 4) != 0);
        while (i < width) t[i++] = '0';
        while (i > 0 && n_ < sizeof buf_ - 1) buf_[n_++] = t[--i];
        return *this;
    }
    // Ends the line and writes it to standard error and the debug log.
    void emit() {
        buf_[n_++] = '\n';
        write_all(2, buf_, n_);
        const int fd = g_report_fd.load(std::memory_order_acquire);
        if (fd >= 0) write_all(fd, buf_, n_);
        n_ = 0;
    }

private:
    char buf_[1024];
    size_t n_ = 0;
};

// "i: name()+0xoff [0xaddr]" per frame (the symbol as the object file names it), "i: 0xaddr"
// when dladdr knows none; innermost first, as ubacktrace gives them.
void emit_frames(const win_sexception::pointers& p) {
    safe_line line;
    for (int i = 0; i < p.frame_count; ++i) {
        const auto pc = reinterpret_cast<uintptr_t>(p.frames[i]);
        if (pc == 0 || pc == 0xccccccccu || pc == 0xccccccccccccccccull) break;
        line.dec(static_cast<uint64_t>(i)).put(": ");
        Dl_info info{};
        if (dladdr(p.frames[i], &info) != 0 && info.dli_sname != nullptr) {
            line.put(info.dli_sname).put("()+0x").hex(pc - reinterpret_cast<uintptr_t>(info.dli_saddr), 1);
            line.put(" [0x").hex(pc, 8).put("]");
        } else {
            line.put("0x").hex(pc, 8);
        }
        line.emit();
    }
}

void fault_handler(int sig, siginfo_t* si, void*) {
    const int saved_errno = errno;
    win_sexception::pointers p;
    p.signal = sig;
    p.code = code_of(sig, si);
    p.fault_address = si ? si->si_addr : nullptr;
    if (sig == SIGSEGV && si && stack_overflow(si)) p.code = EXC_STACK_OVERFLOW;
    // Drop this handler's own frame and the signal trampoline; the faulting point comes next.
    void* raw[win_exception::max_frames + 2];
    int n = ::backtrace(raw, win_exception::max_frames + 2);
    int skip = n > 2 ? 2 : 0;
    p.frame_count = n - skip;
    if (p.frame_count > win_exception::max_frames) p.frame_count = win_exception::max_frames;
    memcpy(p.frames, raw + skip, static_cast<size_t>(p.frame_count) * sizeof(void*));

    safe_line head;
    if (win_sexception::guard_frame* g = t_guard) {
        // Nothing the skipped frames were doing can be trusted or finished: report and end.
        head.put(g->label).put(" - Windows structured exception ").put(exception_code_name(p.code));
        head.put(" in threadID ").dec(os_thread_id()).emit();
        emit_frames(p);
        int (*status)() = win_sexception::fault_status;
        _exit(status != nullptr ? status() : 25);
    }
    head.put("Unhandled exception ").put(exception_code_name(p.code)).put(" [0x").hex(p.code, 1);
    head.put("], stack trace:").emit();
    emit_frames(p);
    // Let the signal take its default course (core dump, death by signal).
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved_errno;
}

std::once_flag g_install_once;

// A C++ exception that nothing caught: reported like an unguarded fault, with the code the
// Windows run-time gives C++ exceptions, then the process ends.
constexpr uint32_t cpp_exception_code = 0xE06D7363;

[[noreturn]] void terminate_handler() {
    win_sexception::pointers p;
    p.code = cpp_exception_code;
    void* raw[win_exception::max_frames + 1];
    int n = ::backtrace(raw, win_exception::max_frames + 1);
    p.frame_count = n > 1 ? n - 1 : 0;
    if (p.frame_count > 0) memcpy(p.frames, raw + 1, static_cast<size_t>(p.frame_count) * sizeof(void*));
    unhandled_exception_filter(p);
    abort();
}

}  // namespace

void win_sexception::install_handlers() {
    std::call_once(g_install_once, [] {
        // backtrace() loads its unwinder on first use; do that now, outside any handler.
        void* warm[2];
        ::backtrace(warm, 2);
        struct sigaction sa{};
        sa.sa_sigaction = fault_handler;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        for (int sig : fault_signals) sigaction(sig, &sa, nullptr);
        std::set_terminate(terminate_handler);
    });
}

int win_sexception::set_report_file(int fd) {
    std::lock_guard<std::mutex> g(g_report_lock);
    const int copy = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
    const int old = g_report_fd.exchange(copy, std::memory_order_acq_rel);
    if (old >= 0) close(old);
    return ++g_report_token;
}

void win_sexception::clear_report_file(int token) {
    std::lock_guard<std::mutex> g(g_report_lock);
    if (token != g_report_token) return;
    const int old = g_report_fd.exchange(-1, std::memory_order_acq_rel);
    if (old >= 0) close(old);
    ++g_report_token;
}

win_sexception::guard_frame::guard_frame(const char* l) : label(l), previous(t_guard) {
    install_handlers();
    thread_local alt_stack stack;
    (void)stack;
    if (t_stack_low == 0) t_stack_low = stack_low_of_this_thread();
    t_guard = this;
}

win_sexception::guard_frame::~guard_frame() { t_guard = previous; }

void win_sexception::translate(uint32_t code, const pointers& p) {
    throw win_sexception(code, p, os_thread_id());
}

stringlist win_sexception::backtrace() const {
    return win_exception::ubacktrace(pointers_.frames, pointers_.frame_count);
}

void win_sexception::report(const char* label, int level) const {
    debug* d = debug::current();
    debug::error(d, "%s - Windows structured exception %s in threadID %ld", label,
                 exception_code_name(code_), static_cast<long>(thread_id_));
    stringlist frames = backtrace();
    for (int32_t i = 0; i < frames.size(); ++i)
        debug::error(d, "%d: %s", i, frames[static_cast<unsigned>(i)].c_str());
    (void)level;  // the user-message channel's level, once that channel reports faults
}

stringlist win_sexception::ubacktraceme() {
    debug::log(debug::current(), "win_sexception::ubacktraceme() called");
    void* raw[win_exception::max_frames + 1];
    int n = ::backtrace(raw, win_exception::max_frames + 1);
    // Frame 0 is this function.
    return n > 1 ? win_exception::ubacktrace(raw + 1, n - 1) : stringlist();
}

bool win_sexception::write_minidump(const char*) const { return false; }

int unhandled_exception_filter(const win_sexception::pointers& p) {
    debug* d = debug::current();
    stringlist frames = win_exception::ubacktrace(p.frames, p.frame_count);
    if (d) {
        debug::error(d, "Unhandled exception %s [0x%x], stack trace:", exception_code_name(p.code),
                     p.code);
        for (int32_t i = 0; i < frames.size(); ++i)
            debug::error(d, "%d: %s", i, frames[static_cast<unsigned>(i)].c_str());
    } else {
        fprintf(stderr, "Unhandled exception %s [0x%x], stack trace:\n", exception_code_name(p.code),
                p.code);
        for (int32_t i = 0; i < frames.size(); ++i)
            fprintf(stderr, "%d: %s\n", i, frames[static_cast<unsigned>(i)].c_str());
        fflush(stderr);
    }
    return 1;
}
