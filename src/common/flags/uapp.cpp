#include "flags/uapp.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>

#include "logs/catalogue.h"
#include "diag/debug.h"
#include "logs/output.h"
#include "diag/uexception.h"
#include "diag/ulock.h"
#include "platform/uclock.h"
#include "host/winpath.h"
#include "strings/stringlist.h"
#include "util/exitcodes.h"

namespace {

std::atomic<uapp*> g_app{nullptr};
std::atomic<uint32_t> g_exit_code{0};

constexpr const char* tool_names[50] = {
    "", "", "qvtar", "qvscan", "qvmgr", "qvmaint", "plovwire", "vexa", "qvagent", "qvscc",
    "qvrunner", "qvsql", "qvexchange", "qvoracle", "pelanfs", "qvndmp", "ostrandfs", "qvlotus",
    "qvexchangedb", "xxxctlpluginxxx", "qvvss", "qvhxbimage", "qvmoss", "qvexvss", "qvsqlvss",
    "qvdb2", "qvhvnfile", "qvcheck", "vltmaint", "qvmossvss", "qvexchglr", "qvmossglr", "qvsybase",
    "qvupdate", "qvdto", "qvmsgprint", "qvsap", "sorbend", "qvhypervvss", "qvhypervglr", "qvmapi",
    "hzrmigration", "qvwinclusterfs", "qvtwcomm", "twqqvcomm", "qvrepl", "quelm", "hvnappimage",
    "qvwinvmglr", "hkspod",
};
// Ids that have no entry in the reverse table.
bool reverse_excluded(int id) { return id == 35 || id == 37 || id == 42 || id == 48; }

// The text after the last '\' and before its last '.'.
ustring program_part(const char* text) {
    const char* s = text != nullptr ? text : "";
    const char* slash = std::strrchr(s, '\\');
    if (slash != nullptr) s = slash + 1;
    const char* dot = std::strrchr(s, '.');
    return dot != nullptr ? ustring(s, static_cast<int>(dot - s)) : ustring(s);
}

struct static_setup {
    static_setup() { uapp::static_setup_marker = uapp::static_setup_done; }
};

}  // namespace

uint32_t uapp::static_setup_marker = 0;
static static_setup g_static_setup;

// ---- the user-message channel ----

namespace channel_modes {
namespace {
constexpr int classes = 8;
std::atomic<int> g_levels[classes] = {1, 1, 1, 0, 0, 0, 0, 0};
std::atomic<bool> g_console{true};
std::atomic<bool> g_stamp{false};
}  // namespace

void set_class_level(int cls, int level) {
    if (cls < 0 || cls >= classes) return;
    g_levels[cls].store(level, std::memory_order_relaxed);
    if (output* o = output::current()) o->set_level(cls, level);
}
int class_level(int cls) {
    if (cls < 0 || cls >= classes) return 0;
    if (output* o = output::current()) return o->level(cls);
    return g_levels[cls].load(std::memory_order_relaxed);
}
bool console() { return g_console.load(std::memory_order_relaxed); }
bool console_timestamp() { return g_stamp.load(std::memory_order_relaxed); }

namespace {
void set_console(bool on) {
    g_console.store(on, std::memory_order_relaxed);
    if (output* o = output::current()) o->set_console(on);
}
void set_stamp(bool on) {
    g_stamp.store(on, std::memory_order_relaxed);
    if (output* o = output::current()) o->set_console_timestamp(on);
}
}  // namespace

void apply(const char* flagname, bool v) {
    const std::string_view n(flagname);
    if (n == "noinformationals") {
        set_class_level(3, v ? 0 : 1);
    } else if (n == "nowarnings") {
        set_class_level(2, v ? 0 : 1);
    } else if (n == "nostdout") {
        set_console(!v);
    } else if (n == "showtimestamp") {
        set_stamp(v);
    } else if (n == "debug") {
        set_class_level(6, v ? 1 : 0);
        if (v) set_class_level(3, 9);
        // Either way the log is written through at once from here on.
        if (output* o = output::current()) o->unbuffered();
    } else if (n == "quiet") {
        for (int c = 0; c < classes; ++c) set_class_level(c, v ? (c <= 1 ? 1 : 0) : (c <= 4 ? 1 : 0));
        if (v) set_class_level(4, 1);
    }
}

void level(const char* flagname, int value) {
    const std::string_view n(flagname);
    if (n == "verbose") set_class_level(5, value);
    else if (n == "informationals") set_class_level(3, value);
}

void raise_info(int level) {
    if (class_level(3) < level) set_class_level(3, level);
}

void reset() {
    static constexpr int defaults[classes] = {1, 1, 1, 0, 0, 0, 0, 0};
    for (int c = 0; c < classes; ++c) set_class_level(c, defaults[c]);
    set_console(true);
    set_stamp(false);
}
}  // namespace channel_modes

void user_vmessage(int cls, int level, const char* fmt, va_list ap) {
    if (output* o = output::current()) {
        o->write_message(cls, level, true, fmt, ap, false);
        return;
    }
    // Before the channel exists (and in tests without one) the debug context carries the message.
    // Detail lines of class 6 are debug lines: the debug context decides whether they show.
    if (cls != 6 && level > channel_modes::class_level(cls)) return;
    ustring text = ustring::sprintfva(fmt, ap);
    debug* d = debug::current();
    switch (cls) {
    case 0: debug::error(d, "FATAL: %s", text.c_str()); break;
    case 1: debug::error(d, "%s", text.c_str()); break;
    case 2: debug::warning(d, "%s", text.c_str()); break;
    case 6: debug::log(d, "%s", text.c_str()); break;
    default: debug::info(d, "%s", text.c_str()); break;
    }
}

void user_message(int cls, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    user_vmessage(cls, 1, fmt, ap);
    va_end(ap);
}

void user_message_indented(int cls, int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    user_vmessage(cls, level, fmt, ap);
    va_end(ap);
}

// ---- construction ----

uapp::uapp() = default;

uapp::uapp(int argc, char** argv) : argc_(argc), argv_(argv) {}

// The version record is built by setup, which the program's constructor calls with the type.
uapp::uapp(int tool_id, int version_type, int argc, char** argv) : tool_id_(tool_id), argc_(argc), argv_(argv) {}

uapp::uapp(const char* name, int version_type, int argc, char** argv) : argc_(argc), argv_(argv) {
    setup_from(name, version_type);
}

uapp::uapp(const char* name, int version_type) { setup_from(name, version_type); }

uapp::~uapp() {
    delete output::set_current(nullptr);
    // OpenSSL 3 releases itself when the process ends; an explicit OPENSSL_cleanup would forbid
    // any later use in this process (a second application object in a test run).
    uapp* self = this;
    g_app.compare_exchange_strong(self, nullptr);
    // memman_ is destroyed last and runs debug::shutdown.
}

uapp* uapp::current() { return g_app.load(std::memory_order_acquire); }

uint32_t uapp::recorded_exit_code() { return g_exit_code.load(std::memory_order_acquire); }

// ---- tables ----

ustring uapp::toolname(int id) {
    if (id < 2 || id >= static_cast<int>(std::size(tool_names))) return ustring();
    return tool_names[id];
}

int uapp::toolid(const ustring& name) {
    ustring prog = program_part(name.c_str());
    for (int id = 2; id < static_cast<int>(std::size(tool_names)); ++id)
        if (!reverse_excluded(id) && strcasecmp(prog.c_str(), tool_names[id]) == 0) return id;
    return 0;
}

const char* uapp::version_text(int version_type) { return versioninfo::version_text(version_type); }

// ---- set-up ----

void uapp::setup_from(const char* name, int version_type) {
    ustring text = name != nullptr ? ustring(name) : toolname(tool_id_);
    program_name_ = program_part(text.c_str());
    setup(program_name_, version_type);
}

void uapp::setup(const ustring& name, int version_type) {
    if (program_name_.empty()) program_name_ = name;
    init_memman(name.c_str());
    version_ = versioninfo(version_type);

    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_crypto(0, nullptr);
    tls_ready_ = true;

    // The debug context reads the message catalogue when it is constructed: install it first.
    msgcat::install();
    debug* d = new debug(name.c_str(), false, false, true);
    d->thread_lines = true;
    d->no_handlers = nosighandlers();
    delete debug::set_current(d);

    output* o = new output(name.c_str());
    delete output::set_current(o);
    channel_modes::reset();
    winpath::install_name_mapper();
}

void uapp::init_memman(const char* name) {
    g_app.store(this, std::memory_order_release);
    int64_t wall = uclock::wall_ms();
    std::srand(static_cast<unsigned>((wall / 1000) ^ (wall % 1000)));
    install_handlers();
    std::setvbuf(stderr, nullptr, _IONBF, 0);

    const char* trigger = nullptr;
    unsigned bits = memman::mode_from_startup(argc_, argv_, &trigger);
    memman::init(bits, name);
    if (trigger != nullptr && *trigger != 0) set_memman_trigger(trigger);
}

void uapp::set_memman_trigger(const ustring& text) {
    stringlist parts = text.split(',');
    if (parts.size() != 4) {
        std::fprintf(stderr, "uapp::set_memman_trigger(trigger:'%s') not a valid trigger\n", text.c_str());
        return;
    }
    bool pool = strcasecmp(parts[1].c_str(), "t") == 0;
    long count = std::strtol(parts[2].c_str(), nullptr, 10);
    long value = std::strtol(parts[3].c_str(), nullptr, 10);
    std::fprintf(stderr, "uapp::set_memman_trigger calling memman::set_trigger(%s, %d, %zu, %zu)\n",
                 parts[0].c_str(), pool ? 1 : 0, static_cast<size_t>(count), static_cast<size_t>(value));
    // The memory manager keeps the name pointer: hand it a copy that lives as long as the process.
    char* kept = strdup(parts[0].c_str());
    memman::set_trigger(kept, pool, static_cast<uint64_t>(count), static_cast<uint64_t>(value));
}

bool uapp::nosighandlers() const {
    ustring list = winpath::getenv("NOSIGHANDLERS");
    if (list.empty()) return false;
    for (const ustring& item : list.split(','))
        if (strcasecmp(item.c_str(), program_name_.c_str()) == 0) return true;
    return false;
}

void uapp::install_handlers() {
    // A guarded fault ends the process with the code the run stage recorded (a cancellation
    // stays a cancellation), else EXIT_UNHANDLEDEXCEPTION; both reads are lock-free.
    win_sexception::fault_status = [] {
        const uint32_t staged = RunStage::exit_code();
        return exitcode_to_status(staged != EXIT_OK ? staged : EXIT_UNHANDLEDEXCEPTION);
    };
    if (!nosighandlers()) win_sexception::install_handlers();
}

void uapp::report(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ustring text = ustring::sprintfva(fmt, ap);
    va_end(ap);
    debug* d = debug::current();
    output* o = output::current();
    if (d != nullptr) debug::error(d, "%s", text.c_str());
    if (o != nullptr) o->message(output::ERROR, "%s", text.c_str());
    if (d != nullptr || o != nullptr) return;
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

// ---- running ----

bool uapp::check_64bit_io() {
    constexpr int64_t n = 12345678901234;
    bool ok = true;
    if (winpath::getenv("QVAPP_AVOID_64BIT_STDIO_CHECK").empty()) {
        long long d = 0;
        unsigned long long x = 0;
        ok = ok && std::sscanf(ustring::format("%I64d", n).c_str(), "%lld", &d) == 1 && d == n;
        ok = ok && std::sscanf(ustring::format("%I64x", n).c_str(), "%llx", &x) == 1 &&
             x == static_cast<unsigned long long>(n);
    }
    if (winpath::getenv("QVAPP_AVOID_64BIT_USTRING_CHECK").empty()) {
        unsigned long long d = 0, x = 0;
        ok = ok && std::sscanf(ustring::from_int64(n).c_str(), "%llu", &d) == 1 &&
             d == static_cast<unsigned long long>(n);
        ok = ok && std::sscanf(ustring::from_int64(n, 16).c_str(), "%llx", &x) == 1 &&
             x == static_cast<unsigned long long>(n);
    }
    if (!ok) user_message(1, "This environment is unable to format and/or parse 64-bit integers.");
    return ok;
}

uint32_t uapp::saferun(bool rethrow) {
    g_exit_code.store(0, std::memory_order_release);
    if (static_setup_marker != static_setup_done) {
        for (const char* line : {"C++ global constructors have not been called!",
                                 "This application cannot be run in this environment"}) {
            user_message(0, "%s", line);
            std::fprintf(stderr, "%s\n", line);
        }
        cancel(EXIT_ABORT);
    }
    if (!check_64bit_io()) return EXIT_MISC;

    auto settle = [] {
        if (g_exit_code.load(std::memory_order_acquire) == 0) {
            // A code the program recorded through its run stage wins over the generic one.
            uint32_t staged = RunStage::exit_code();
            g_exit_code.store(staged != EXIT_OK ? staged : EXIT_UNHANDLEDEXCEPTION, std::memory_order_release);
        }
    };
    try {
        uint32_t code = EXIT_OK;
        win_sexception::run_guarded([&] { code = run(); }, "uapp::saferun()");
        g_exit_code.store(code, std::memory_order_release);
        return code;
    } catch (const win_sexception& e) {
        settle();
        report("uapp::saferun() - Windows structured exception %s", exception_code_name(e.code()));
        int i = 0;
        for (const ustring& line : e.backtrace()) report("uapp::saferun() trace %d: %s", i++, line.c_str());
        if (rethrow) throw;
    } catch (const std::exception& e) {
        settle();
        report("Unhandled Std Exception in %s", e.what());
        if (rethrow) throw;
    } catch (...) {
        settle();
        report("Unhandled Exception");
        if (rethrow) throw;
    }
    return g_exit_code.load(std::memory_order_acquire);
}

void uapp::exit_process(uint32_t code) { exit_with_code(code); }

void uapp::fatal(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (output* o = output::current()) {
        // Written whatever class 0's level is.
        o->write_message(0, 0, true, fmt, ap, false);
    } else {
        user_vmessage(0, 0, fmt, ap);
    }
    va_end(ap);
    uapp* app = current();
    RunStage& stage = app != nullptr ? app->runstage() : RunStage::process();
    stage.startTermination(EXIT_ABORT, "Fatal error encountered", true);
    stage.setStageFinal("Fatal error encountered", true);
    exit_with_code(RunStage::exit_code());
}

// ---- the console cancel handler ----

namespace {

std::mutex g_cancel_mu;  // install and remove
bool g_cancel_installed = false;
int g_cancel_pipe[2] = {-1, -1};
struct sigaction g_old_int {}, g_old_term {};

extern "C" void on_interrupt(int) {
    const int saved = errno;
    const char c = 1;
    // Async-signal-safe; a full pipe already holds a request.
    ssize_t n = write(g_cancel_pipe[1], &c, 1);
    (void)n;
    errno = saved;
}

}  // namespace

void uapp::install_cancel_handler() {
    std::lock_guard<std::mutex> g(g_cancel_mu);
    if (g_cancel_installed) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    g_cancel_pipe[0] = fds[0];
    g_cancel_pipe[1] = fds[1];
    // The watcher ends when the write end is closed (remove_cancel_handler) or with the process.
    std::thread([fd = fds[0]] {
        for (;;) {
            char c;
            const ssize_t n = read(fd, &c, 1);
            if (n == 1) {
                cancel(EXIT_ABORT);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            close(fd);
            return;
        }
    }).detach();
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &g_old_int);
    sigaction(SIGTERM, &sa, &g_old_term);
    g_cancel_installed = true;
}

void uapp::remove_cancel_handler() {
    std::lock_guard<std::mutex> g(g_cancel_mu);
    if (!g_cancel_installed) return;
    sigaction(SIGINT, &g_old_int, nullptr);
    sigaction(SIGTERM, &g_old_term, nullptr);
    close(g_cancel_pipe[1]);
    g_cancel_pipe[0] = g_cancel_pipe[1] = -1;
    g_cancel_installed = false;
}

void uapp::cancel(uint32_t exit_code) {
    uapp* app = current();
    RunStage& stage = app != nullptr ? app->runstage() : RunStage::process();
    stage.startTermination(exit_code, "uapp cancel", false);
    RunStage::cancel_event().set();
}
