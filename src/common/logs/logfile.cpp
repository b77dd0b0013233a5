#include "logs/logfile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "diag/uexception.h"
#include "logs/output.h"
#include "logs/srvlog.h"
#include "strings/wchar_wrappers.h"

namespace {

const char* base_of(const char* name) {
    const char* b = name;
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/') b = p + 1;
    return b;
}

// The logfile the debug context holds through this module (cleared when it is deleted).
std::mutex g_attached_lock;
logfile* g_attached = nullptr;
bool g_redirected = false;

}  // namespace

bool logfile_name_ok(const char* name) {
    if (name == nullptr || *name == 0) return false;
    const char* elem = name;
    for (const char* p = name;; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == 0 || c == '/' || c == '\\') {
            if (p - elem == 2 && elem[0] == '.' && elem[1] == '.') return false;
            if (c == 0) break;
            elem = p + 1;
        } else if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return *base_of(name) != 0;
}

FILE* open_log_stream(const ustring& name, const char* mode) {
    int flags;
    if (std::strcmp(mode, "a") == 0) {
        flags = O_WRONLY | O_CREAT | O_APPEND;
    } else if (std::strcmp(mode, "a+") == 0) {
        flags = O_RDWR | O_CREAT | O_APPEND;
    } else if (std::strcmp(mode, "r") == 0) {
        flags = O_RDONLY;
    } else {
        errno = EINVAL;
        return nullptr;
    }
    int fd = uopen(name, flags, 0666);  // as fopen creates files: the umask decides
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, mode);
    if (f == nullptr) {
        int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

int move_log_file(const ustring& from, const ustring& to) {
    // The wrapper never replaces a file (as on Windows); a rotation does.
    if (uunlink(to) != 0 && errno != ENOENT) return -1;
    return urename(from, to);
}

int remove_log_file(const ustring& name) { return uunlink(name); }

logfile::logfile(FILE* stream, bool channel_log)
    : name_("unknown"), owns_(false), channel_log_(channel_log), size_limit_(0), count_limit_(1),
      stream_(stream) {}

logfile::logfile(const ustring& name, int size_limit, int count_limit)
    : name_(name), owns_(true), size_limit_(size_limit), count_limit_(count_limit) {
    // The mount program shares its log with the user-message channel, which rotates it.
    if (strcasecmp(base_of(name_.c_str()), "pelanfs.log") == 0) rotate_ = false;
    reopen();
}

logfile::~logfile() {
    if (report_token_ != 0) win_sexception::clear_report_file(report_token_);
    if (owns_ && stream_) fclose(stream_);
    std::lock_guard<std::mutex> g(g_attached_lock);
    if (g_attached == this) {
        g_attached = nullptr;
        g_redirected = false;
    }
}

int logfile::kept_files() const {
    int count = count_limit_;
    return count > 2 ? count - 1 : 1;
}

ustring logfile::numbered_name(int n) const {
    char suffix[16];
    snprintf(suffix, sizeof suffix, ".%03d", n);
    return name_ + suffix;
}

// Moves name.(k-1) to name.k from the oldest kept one down, then the current file to name.001;
// files beyond the kept count are removed.
void logfile::rotate_files() {
    const int keep = kept_files();
    for (int n = keep + 1; n <= keep + 8; ++n) {  // left over from a larger count
        if (remove_log_file(numbered_name(n)) != 0 && errno == ENOENT) break;
    }
    for (int n = keep; n > 1; --n) move_log_file(numbered_name(n - 1), numbered_name(n));
    move_log_file(name_, numbered_name(1));
}

bool logfile::reopen() {
    if (!owns_) return stream_ != nullptr;
    if (stream_) {
        if (size_limit_ == 0) return true;
        fclose(stream_);
        stream_ = nullptr;
        rotate_files();
    }
    if (!logfile_name_ok(name_.c_str())) {
        fprintf(stderr, "cannot redirect output to %s errno=%s\n", name_.c_str(), strerror(EINVAL));
        return false;
    }
    stream_ = open_log_stream(name_, "a");
    if (!stream_) {
        fprintf(stderr, "cannot redirect output to %s errno=%s\n", name_.c_str(), strerror(errno));
        return false;
    }
    setvbuf(stream_, nullptr, _IONBF, 0);
    struct stat st{};
    written_ = fstat(fileno(stream_), &st) == 0 ? st.st_size : 0;
    // A fault report is written straight to the file, without the debug context's locks.
    report_token_ = win_sexception::set_report_file(fileno(stream_));
    return true;
}

void logfile::put(const char* p, size_t n) {
    if (!stream_) return;
    written_ += static_cast<long long>(fwrite(p, 1, n, stream_));
}

void logfile::write_text(const char* text, size_t len) {
    if (!owns_) {
        if (stream_ && (!channel_log_ || output::current())) fwrite(text, 1, len, stream_);
        return;
    }
    // A line of 4,096 bytes or more is written whole, behind a marker that tells the reader it
    // went beyond the line buffer.
    static constexpr char overflow[] = "DEBUG::LOGFILE::WRITE WOULD HAVE OVERFLOWED -- ";
    const bool long_line = len >= 4096;
    const size_t total = len + (long_line ? sizeof overflow - 1 : 0);
    if (rotate_ && size_limit_ > 0 && size_limit_ < written_ + static_cast<long long>(total)) reopen();
    if (!stream_) return;
    if (long_line) put(overflow, sizeof overflow - 1);
    const char* nl = static_cast<const char*>(memchr(text, '\n', len));
    if (!nl || nl == text + len - 1) {
        put(text, len);
        return;
    }
    // Several lines: every line after the first repeats the first one's stamp, tag and thread
    // name, so each line of the file can be read by itself. One write for the whole text.
    size_t lead = 0;
    if (const char* close = static_cast<const char*>(memchr(text, ']', len))) {
        lead = static_cast<size_t>(close - text) + 1;
        while (lead < len && text[lead] == ' ') ++lead;
    }
    std::string out;
    out.reserve(len + 4 * lead + 16);
    size_t start = 0;
    bool first = true;
    while (start < len) {
        const char* end = static_cast<const char*>(memchr(text + start, '\n', len - start));
        size_t stop = end ? static_cast<size_t>(end - text) : len;
        if (!first) out.append(text, lead);
        out.append(text + start, stop - start);
        out.push_back('\n');
        first = false;
        start = stop + 1;
    }
    put(out.data(), out.size());
}

void logfile::flush() {
    if (!owns_ && stream_ && (!channel_log_ || output::current())) fflush(stream_);
}

// ---- the context's sink settings

namespace debuglog {

rotation& settings() {
    static rotation r;
    return r;
}

}  // namespace debuglog

using debuglog::settings;

static void attach(debug* d, logfile* f, bool redirected_now) {
    {
        std::lock_guard<std::mutex> g(g_attached_lock);
        g_attached = f;
        g_redirected = redirected_now;
    }
    delete d->set_debug_sink(f);
}

bool debug::set_logfile(debug* d, const ustring& name) {
    if (!d || !logfile_name_ok(name.c_str())) return false;
    attach(d, new logfile(name, settings().size, settings().count), false);
    return true;
}

void debug::redirect(debug* d, FILE* stream, bool channel_log) {
    if (!d) return;
    if (stream) {
        attach(d, new logfile(stream, channel_log), true);
        debug::log(d, "Debug output redirected");
        return;
    }
    debug::log(d, "Debug output redirect end");
    attach(d, nullptr, false);  // console echo comes back with the sink gone
}

bool debug::redirected(debug* d) {
    std::lock_guard<std::mutex> g(g_attached_lock);
    return d && g_attached && g_redirected;
}

// Runs fn on the attached file, if any, under the attachment lock.
template <class Fn>
static void with_attached(Fn fn) {
    std::lock_guard<std::mutex> g(g_attached_lock);
    if (g_attached) fn(*g_attached);
}

void debug::set_rotate_size(debug*, int bytes) {
    settings().size = bytes;
    with_attached([&](logfile& f) { f.set_size_limit(bytes); });
}

void debug::set_rotate_count(debug*, int count) {
    settings().count = count;
    with_attached([&](logfile& f) { f.set_count_limit(count); });
}

void debug::set_rotate(debug*, bool on) {
    with_attached([&](logfile& f) { f.set_rotate(on); });
    debuglog::set_server_rotate(on);
}

void debug::set_log_time(debug* d, int format, int zone) {
    if (!d) return;
    d->time_format = format;
    d->time_zone = zone;
}

void debug::set_line_tag(debug* d, const char* text) {
    if (d) d->line_tag = ustring::format("{%s} ", text);
}

void debug::set_process_tag(debug* d, const char* text) {
    if (d) d->line_tag = ustring::format("{P%s} ", text);
}

void debug::clear_prefix(debug* d) {
    if (d) d->line_prefix = ustring();
}

