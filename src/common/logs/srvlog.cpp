#include "logs/srvlog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "logs/logfile.h"
#include "diag/uexception.h"
#include "host/winpath.h"
#include "strings/wchar_wrappers.h"
#include "strings/ufmt.h"

namespace fs = std::filesystem;

namespace {

struct numbered {
    std::string path;
    long number;
};

// The files name.<digits> beside `path`, ascending by number; their names are built from `path`
// so they keep its form. The folder is listed where the platform's name mapping puts it.
std::vector<numbered> numbered_files(const std::string& path) {
    std::vector<numbered> out;
    std::string system = winpath::to_linux(ustring(path.c_str()));
    fs::path p(system.empty() ? path : system);
    fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const std::string prefix = p.filename().string() + ".";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string ext = name.substr(prefix.size());
        if (ext.size() > 9 || ext.find_first_not_of("0123456789") != std::string::npos) continue;
        out.push_back({path + "." + ext, std::stol(ext)});
    }
    std::stable_sort(out.begin(), out.end(), [](const numbered& a, const numbered& b) { return a.number < b.number; });
    return out;
}

// The server log the debug context holds through this module (cleared when it is deleted).
std::mutex g_server_lock;
servlogfile* g_server = nullptr;

std::string numbered_name(const std::string& path, long n) {
    char suffix[24];
    snprintf(suffix, sizeof suffix, ".%03ld", n);
    return path + suffix;
}

uint32_t file_size(const std::string& path) {
    struct stat st{};
    return ustat(ustring(path.c_str()), &st) == 0 ? static_cast<uint32_t>(st.st_size) : 0;
}

}  // namespace

servlogfile::servlogfile(const ustring& path, bool rotating)
    : path_(path),
      size_limit_(rotating ? rotating_size : 0),
      file_limit_(rotating ? rotating_files : 1),
      keep_history_(rotating) {
    QV_ASSERT(!path_.empty());
    if (!swap()) QV_ASSERT(false);
    if (!rotating) return;
    for (const numbered& f : numbered_files(path_.c_str())) {
        uint32_t size = file_size(f.path);
        history_.push_back(size);
        history_total_ += size;
    }
}

servlogfile::~servlogfile() {
    if (stream_) fclose(stream_);
    std::lock_guard<std::mutex> g(g_server_lock);
    if (g_server == this) g_server = nullptr;
}

bool servlogfile::open() {
    if (!logfile_name_ok(path_.c_str())) {
        debug::error(debug::current(), "servlogfile::swap cannot open %s errno=%s", path_.c_str(), strerror(EINVAL));
        return false;
    }
    stream_ = open_log_stream(path_, "a+");
    if (!stream_) {
        debug::error(debug::current(), "servlogfile::swap cannot open %s errno=%s", path_.c_str(), strerror(errno));
        return false;
    }
    setvbuf(stream_, nullptr, _IONBF, 0);
    struct stat st{};
    cursize_ = fstat(fileno(stream_), &st) == 0 ? static_cast<uint32_t>(st.st_size) : 0;
    return true;
}

bool servlogfile::swap() {
    if (!stream_) return open();
    if (size_limit_ != 0) {
        fclose(stream_);
        stream_ = nullptr;
        rotate();
        return open();
    }
    return true;
}

void servlogfile::push_history() {
    if (!keep_history_) return;
    history_.push_front(cursize_);
    history_total_ += cursize_;
}

// Renumbers name.N to name.N+1 from the highest number down (deleting those at or beyond the
// file limit), then moves the current file to name.001.
void servlogfile::rotate() {
    const std::string path = path_.c_str();
    std::vector<numbered> files = numbered_files(path);
    const long limit = file_limit_;
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        if (it->number > 0 && it->number < limit) {
            move_log_file(ustring(it->path.c_str()), ustring(numbered_name(path, it->number + 1).c_str()));
        } else if (remove_log_file(ustring(it->path.c_str())) != 0) {
            throw unix_exception(errno);
        }
    }
    // The history keeps the sizes of deleted files too: absolute positions never move, and a
    // position in a deleted file simply finds nothing.
    move_log_file(path_, ustring(numbered_name(path, 1).c_str()));
    push_history();
    cursize_ = 0;
}

void servlogfile::put(const char* text, size_t len) {
    if (!stream_) return;
    size_t n = fwrite(text, 1, len, stream_);
    if (len == 0 || text[len - 1] != '\n') n += fwrite("\n", 1, 1, stream_);
    cursize_ += static_cast<uint32_t>(n);
}

void servlogfile::write_text(const char* text, size_t len) {
    size_t total = len + (len == 0 || text[len - 1] != '\n' ? 1 : 0);
    if (rotation_ && static_cast<uint64_t>(size_limit_.load()) < total + cursize_) swap();
    put(text, len);
}

void servlogfile::write(const char* fmt, ...) {
    char small[1024];
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = ufmt::vformat(small, sizeof small, fmt, ap2);
    va_end(ap2);
    if (n < 0) {
        va_end(ap);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(ap);
        write_text(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    ufmt::vformat(big.data(), big.size(), fmt, ap);
    va_end(ap);
    write_text(big.data(), static_cast<size_t>(n));
}

void servlogfile::write_plain(const ustring& text) { put(text.c_str(), static_cast<size_t>(text.bytelength())); }

void servlogfile::flush() {
    if (stream_) fflush(stream_);
}

void servlogfile::finderror(uint64_t a, ustring& suffix, uint64_t& offset, uint64_t& size) const {
    suffix = ustring();
    if (history_.empty() || a >= history_total_) {
        offset = history_.empty() ? a : a - history_total_;
        size = cursize_;
        return;
    }
    uint64_t before = 0;  // sizes of the older files walked so far
    size_t place = history_.size();
    for (auto it = history_.rbegin(); it != history_.rend(); ++it, --place) {
        if (a < before + *it) {
            offset = a - before;
            size = *it;
            char buf[24];
            snprintf(buf, sizeof buf, ".%03u", static_cast<unsigned>(place));
            suffix = buf;
            return;
        }
        before += *it;
    }
    debug::log(debug::current(), "servlogfile::finderror inconsistency between historylist and currhistoff=%lu",
               static_cast<unsigned long>(history_total_));
    offset = a - history_total_;
    size = cursize_;
}

void servlogfile::locate(uint64_t a, uint64_t& next, ustring& text) {
    next = a;
    text = ustring();
    if (!stream_) return;
    ustring suffix;
    uint64_t offset = 0, size = 0;
    finderror(a, suffix, offset, size);
    if (offset >= size) {
        next = size + a - offset;
        return;
    }
    FILE* f = suffix.empty() ? stream_ : open_log_stream(path_ + suffix, "r");
    if (!f) return;
    long remembered = ftell(f);
    if (fseek(f, static_cast<long>(offset), SEEK_SET) == 0) {
        char line[4097];
        if (fgets(line, sizeof line, f)) {
            size_t len = strlen(line);
            if (len > 0 && line[len - 1] == '\n') --len;
            text = ustring(std::string(line, len));
            next = static_cast<uint64_t>(ftell(f)) + a - offset;
        }
    } else {
        debug::log(debug::current(), "servlogfile::setpos off=%s errno=%d errstr=%s",
                   std::to_string(offset).c_str(), errno, strerror(errno));
    }
    if (f == stream_)
        fseek(f, remembered, SEEK_SET);
    else
        fclose(f);
}

bool debug::set_servlogfile(debug* d, const ustring& path) {
    if (!d || !logfile_name_ok(path.c_str())) return false;
    auto* f = new servlogfile(path, true);
    {
        std::lock_guard<std::mutex> g(g_server_lock);
        g_server = f;
    }
    delete d->set_server_sink(f);
    return true;
}

namespace debuglog {

void set_server_rotate(bool on) {
    std::lock_guard<std::mutex> g(g_server_lock);
    if (g_server) g_server->set_rotate(on);
}

}  // namespace debuglog
