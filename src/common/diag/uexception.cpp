#include "diag/uexception.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <exception>
#include <mutex>

#include "diag/debug.h"

// ---- exception messages

ustring server_exception::message() const {
    char num[16];
    const char* name = code_name ? code_name(code_) : nullptr;
    if (!name) {
        snprintf(num, sizeof num, "%u", code_);
        name = num;
    }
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

void fault_handler(int sig, siginfo_t* si, void*) {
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

    if (win_sexception::guard_frame* g = t_guard) {
        g->caught = p;
        siglongjmp(g->jump, 1);
    }
    unhandled_exception_filter(p);
    // Let the signal take its default course (core dump, death by signal).
    signal(sig, SIG_DFL);
    raise(sig);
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

win_sexception::guard_frame::guard_frame() : previous(t_guard) {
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
