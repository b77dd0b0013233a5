#include "host/winpath.h"

#include "host/hostdesc.h"
#include "host/hostfs.h"
#include "strings/uwstring.h"
#include "strings/wchar_wrappers.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace winpath {

std::string drive_c() {
    const host::volume* c = host::current()->by_letter('C');
    return c != nullptr ? c->dir : std::string();
}

void set_drive_c(const std::string& linux_dir) {
    host::set_current(linux_dir.empty() ? nullptr : host::builtin(linux_dir));
}

ustring to_windows(const std::string& linux_path) {
    return ustring(host::windows_path_of(*host::current(), linux_path));
}

namespace {
// An absolute Windows form: a drive ("C:\", "C:/"), a UNC or device path.
bool absolute_windows(const char* p) {
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' && (p[2] == '\\' || p[2] == '/'))
        return true;
    return (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');
}
}  // namespace

std::string to_linux(const ustring& windows_path) {
    if (!absolute_windows(windows_path.c_str())) return std::string();
    host::resolved r;
    if (host::resolve(windows_path.to_std_string(), host::follow_last | host::allow_missing_last, r) != ERROR_SUCCESS)
        return std::string();
    return r.linux_path;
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
    // An absolute Windows name that maps to no file becomes "", which every call refuses as a
    // missing file; only relative names reach the system as they are.
    if (absolute_windows(text.c_str())) return to_linux(text);
    return text.to_std_string();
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
