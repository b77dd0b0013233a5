#include "host/winpath.h"

#include "strings/uwstring.h"
#include "strings/wchar_wrappers.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

extern char** environ;

namespace winpath {
namespace {

std::mutex g_lock;
std::string g_drive_c;
bool g_set = false;

std::string normalise_root(std::string dir) {
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir;
}

// Private-use stand-ins for the two bytes a Windows name cannot hold.
constexpr const char pua_backslash[] = "\xEF\x81\x9C";  // U+F05C
constexpr const char pua_colon[] = "\xEF\x80\xBA";      // U+F03A

}  // namespace

std::string drive_c() {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_set) {
        const char* env = std::getenv("QV_DRIVE_C");
        g_drive_c = normalise_root(env != nullptr ? env : "");
        g_set = true;
    }
    return g_drive_c;
}

void set_drive_c(const std::string& linux_dir) {
    std::lock_guard<std::mutex> g(g_lock);
    if (linux_dir.empty()) {
        g_set = false;
        return;
    }
    g_drive_c = normalise_root(linux_dir);
    g_set = true;
}

ustring to_windows(const std::string& linux_path) {
    if (linux_path.empty() || linux_path[0] != '/') return ustring();
    const std::string root = drive_c();
    if (linux_path.compare(0, root.size(), root) != 0) return ustring();
    if (linux_path.size() > root.size() && linux_path[root.size()] != '/') return ustring();
    std::string out = "C:";
    for (size_t i = root.size(); i < linux_path.size(); ++i) {
        char c = linux_path[i];
        if (c == '/') {
            if (out.back() != '\\') out += '\\';
        } else if (c == '\\') {
            out += pua_backslash;
        } else if (c == ':') {
            out += pua_colon;
        } else {
            out += c;
        }
    }
    if (out == "C:") out += '\\';
    return ustring(out);
}

std::string to_linux(const ustring& windows_path) {
    const char* p = windows_path.c_str();
    if (!((p[0] == 'C' || p[0] == 'c') && p[1] == ':' && (p[2] == '\\' || p[2] == '/'))) return std::string();
    std::vector<std::string> parts;
    std::string cur;
    auto flush = [&]() -> bool {
        if (cur == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!cur.empty() && cur != ".") {
            parts.push_back(cur);
        }
        cur.clear();
        return true;
    };
    for (const char* s = p + 2; *s != 0; ++s) {
        if (*s == '\\' || *s == '/') {
            if (!flush()) return std::string();
        } else if (std::strncmp(s, pua_backslash, 3) == 0) {
            cur += '\\';
            s += 2;
        } else if (std::strncmp(s, pua_colon, 3) == 0) {
            cur += ':';
            s += 2;
        } else {
            cur += *s;
        }
    }
    if (!flush()) return std::string();
    std::string out = drive_c();
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? std::string("/") : out;
}

ustring program_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ustring();
    return to_windows(std::string(buf, static_cast<size_t>(n)));
}

namespace {
std::string map_name(const uwstring& name) {
    ustring text = name.to_ustring();
    std::string mapped = to_linux(text);
    return mapped.empty() ? text.to_std_string() : mapped;
}
}  // namespace

void install_name_mapper() { wchar16::set_name_mapper(&map_name); }

ustring getenv(const char* name) {
    const char* exact = std::getenv(name);
    if (exact != nullptr) return ustring(exact);
    const size_t len = std::strlen(name);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (strncasecmp(*e, name, len) == 0 && (*e)[len] == '=') return ustring(*e + len + 1);
    return ustring();
}

}  // namespace winpath
