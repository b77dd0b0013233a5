#include "host/hostfs.h"

#include "host/shadowcopies.h"
#include "strings/wchar_wrappers.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace host {
namespace {

constexpr size_t max_path_chars = 32767;
constexpr int max_link_hops = 63;

// Private-use stand-ins for the two bytes a Windows name cannot hold.
constexpr char pua_backslash[] = "\xEF\x81\x9C";  // U+F05C
constexpr char pua_colon[] = "\xEF\x80\xBA";      // U+F03A

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_nocase(const std::string& a, const std::string& b) {
    return wchar16::utf8_compare_nocase(a.data(), a.size(), b.data(), b.size()) == 0;
}

bool starts_nocase(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (upper(s[i]) != upper(prefix[i])) return false;
    return true;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = s.find(sep, start);
        if (end == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
}

std::string join(const std::vector<std::string>& parts, size_t from = 0, size_t to = std::string::npos) {
    std::string out;
    if (to > parts.size()) to = parts.size();
    for (size_t i = from; i < to; ++i) {
        if (i > from) out += '\\';
        out += parts[i];
    }
    return out;
}

// Whether the first number of a decimal text is all of it (no sign, no leading zeros beyond "0").
bool parse_number(const std::string& s, unsigned& out) {
    if (s.empty() || s.size() > 9) return false;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    out = v;
    return true;
}

std::mutex g_cwd_lock;
std::string g_cwd;
uint64_t g_cwd_generation = 0;
bool g_cwd_set = false;

// Trailing-period rules of one element (the last element also loses trailing spaces).
void trim_element(std::string& e, bool last) {
    if (last) {
        while (!e.empty() && (e.back() == '.' || e.back() == ' ')) e.pop_back();
        return;
    }
    if (e.size() >= 2 && e.back() == '.' && e[e.size() - 2] != '.') e.pop_back();
}

// Lexical normalisation of an absolute Linux path ("." and ".." taken out, "//" collapsed).
std::string normalise_linux(const std::string& p) {
    std::vector<std::string> parts;
    for (const std::string& e : split(p, '/')) {
        if (e.empty() || e == ".") continue;
        if (e == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(e);
    }
    std::string out;
    for (const std::string& e : parts) out += "/" + e;
    return out;
}

// The part of linux_path below dir (dir "" is "/"), or false when it is not below it.
bool below_dir(const std::string& linux_path, const std::string& dir, std::string& rest) {
    if (linux_path.compare(0, dir.size(), dir) != 0) return false;
    if (linux_path.size() > dir.size() && linux_path[dir.size()] != '/') return false;
    rest = linux_path.substr(dir.size());
    return true;
}

struct fd_guard {
    int fd = -1;
    explicit fd_guard(int f = -1) : fd(f) {}
    ~fd_guard() {
        if (fd >= 0) close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
};

// Looks for a name equal to `element` without regard to case in the folder; the first such name
// in byte order wins, so the choice does not depend on the order the folder lists its entries.
bool find_nocase(int dirfd, const std::string& element, std::string& found) {
    int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    bool any = false;
    while (dirent* ent = readdir(dir)) {
        const char* n = ent->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
        if (!equal_nocase(windows_name(n), element)) continue;
        if (!any || std::strcmp(n, found.c_str()) < 0) found = n;
        any = true;
    }
    closedir(dir);
    return any;
}

}  // namespace

// ---------------------------------------------------------------- current directory, full path

std::string current_directory() {
    std::lock_guard<std::mutex> g(g_cwd_lock);
    if (g_cwd_set) return g_cwd;
    auto d = current();
    uint64_t gen = generation();
    if (g_cwd.empty() || g_cwd_generation != gen) {
        char buf[PATH_MAX];
        std::string w;
        if (getcwd(buf, sizeof buf) != nullptr) w = windows_path_of(*d, buf);
        if (w.empty()) {
            if (!d->volumes.empty() && d->volumes[0].drive != 0) w = std::string(1, d->volumes[0].drive) + ":\\";
            else if (!d->volumes.empty()) w = d->volumes[0].guid_path();
            else w = "C:\\";
        }
        g_cwd = w;
        g_cwd_generation = gen;
    }
    return g_cwd;
}

void set_current_directory(const std::string& dir) {
    std::lock_guard<std::mutex> g(g_cwd_lock);
    g_cwd = dir;
    g_cwd_set = !dir.empty();
}

DWORD full_path(const std::string& path, std::string& out) { return full_path(path, current_directory(), out); }

DWORD full_path(const std::string& in, const std::string& cwd, std::string& out) {
    out.clear();
    if (in.empty()) return ERROR_INVALID_NAME;
    if (in.size() >= 4 && in.compare(0, 4, "\\\\?\\") == 0) {
        if (in.size() > max_path_chars) return ERROR_FILENAME_EXCED_RANGE;
        out = in;
        return ERROR_SUCCESS;
    }
    std::string s = in;
    for (char& c : s)
        if (c == '/') c = '\\';

    std::string root;                // kept as it is: "C:\", "\\server\share\", "\\.\X\"
    std::vector<std::string> parts;  // elements below the root
    std::string rest;                // the text whose elements follow
    auto take_root_elements = [&](const std::string& base) {
        // base is a full path: its root and elements.
        std::string b;
        full_path(base, "C:\\", b);
        // b is "X:\..." or "\\server\share\..." or "\\.\X\..."
        size_t pos;
        if (b.size() >= 2 && b[0] == '\\' && b[1] == '\\') {
            size_t skip = (b.size() >= 4 && (b[2] == '.' || b[2] == '?') && b[3] == '\\') ? 1 : 2;
            pos = 2;
            for (size_t k = 0; k < skip && pos != std::string::npos; ++k) {
                pos = b.find('\\', pos);
                if (pos != std::string::npos) ++pos;
            }
            if (pos == std::string::npos) pos = b.size();
        } else {
            pos = std::min<size_t>(3, b.size());
        }
        root = b.substr(0, pos);
        if (!root.empty() && root.back() != '\\') root += '\\';
        for (const std::string& e : split(b.substr(pos), '\\'))
            if (!e.empty()) parts.push_back(e);
    };

    if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
        if (s.size() >= 4 && (s[2] == '.' || s[2] == '?') && s[3] == '\\') {
            // \\.\device\...: the device element is the root; "\\.\UNC\server\share" keeps three.
            std::vector<std::string> p = split(s.substr(4), '\\');
            size_t keep = (!p.empty() && starts_nocase(p[0], "UNC") && p[0].size() == 3) ? 3 : 1;
            root = "\\\\.\\";
            size_t i = 0;
            for (size_t k = 0; i < p.size() && k < keep; ++i) {
                if (p[i].empty()) continue;
                root += p[i] + "\\";
                ++k;
            }
            rest = join(p, i);
        } else {
            std::vector<std::string> p = split(s.substr(2), '\\');
            root = "\\\\";
            size_t i = 0;
            if (i < p.size()) root += p[i++];
            if (i < p.size()) root += "\\" + p[i++];
            root += "\\";
            rest = join(p, i);
        }
    } else if (s.size() >= 2 && is_letter(s[0]) && s[1] == ':') {
        const char letter = s[0];
        if (s.size() >= 3 && s[2] == '\\') {
            root = std::string(1, letter) + ":\\";
            rest = s.substr(3);
        } else {
            // Drive-relative: from the current directory when it is on that drive, else its root.
            if (cwd.size() >= 2 && upper(cwd[0]) == upper(letter) && cwd[1] == ':') take_root_elements(cwd);
            else root = std::string(1, letter) + ":\\";
            root[0] = letter;
            rest = s.substr(2);
        }
    } else if (!s.empty() && s[0] == '\\') {
        take_root_elements(cwd);
        parts.clear();
        rest = s.substr(1);
    } else {
        take_root_elements(cwd);
        rest = s;
    }

    const bool trailing = !s.empty() && s.back() == '\\' && !rest.empty();
    std::vector<std::string> given = split(rest, '\\');
    for (size_t i = 0; i < given.size(); ++i) {
        std::string e = given[i];
        if (e.empty() || e == ".") continue;
        if (e == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        bool last = (i + 1 == given.size());
        trim_element(e, last);
        if (e.empty()) continue;
        parts.push_back(e);
    }
    out = root + join(parts);
    if (trailing && !parts.empty()) out += '\\';
    if (out.size() > max_path_chars) {
        out.clear();
        return ERROR_FILENAME_EXCED_RANGE;
    }
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------- names

DWORD linux_name(const std::string& element, std::string& out) {
    out.clear();
    for (size_t i = 0; i < element.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(element[i]);
        if (c < 0x20 || std::strchr("\"*<>?|/:\\", static_cast<char>(c)) != nullptr) return ERROR_INVALID_NAME;
        if (element.compare(i, 3, pua_backslash) == 0) {
            out += '\\';
            i += 2;
        } else if (element.compare(i, 3, pua_colon) == 0) {
            out += ':';
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (out.empty() || out == "." || out == "..") return ERROR_INVALID_NAME;
    return ERROR_SUCCESS;
}

std::string windows_name(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '\\') out += pua_backslash;
        else if (c == ':') out += pua_colon;
        else out += c;
    }
    return out;
}

std::string windows_path_of(const description& d, const std::string& linux_path) {
    if (linux_path.empty() || linux_path[0] != '/') return std::string();
    const std::string p = normalise_linux(linux_path);
    const volume* best = nullptr;
    const share* best_share = nullptr;
    size_t best_len = 0;
    std::string rest, r;
    for (const volume& v : d.volumes)
        if (below_dir(p, v.dir, r) && (best == nullptr || v.dir.size() > best_len)) {
            best = &v;
            best_len = v.dir.size();
            rest = r;
        }
    for (const share& s : d.shares)
        if (!s.dir.empty() && below_dir(p, s.dir, r) && ((best == nullptr && best_share == nullptr) || s.dir.size() > best_len)) {
            best = nullptr;
            best_share = &s;
            best_len = s.dir.size();
            rest = r;
        }
    std::string root;
    if (best != nullptr) {
        if (best->drive != 0) root = std::string(1, best->drive) + ":\\";
        else if (!best->mounts.empty()) root = best->mounts[0] + "\\";
        else root = best->guid_path();
    } else if (best_share != nullptr) {
        root = "\\\\" + best_share->server + "\\" + best_share->name + "\\";
    } else {
        return std::string();
    }
    std::vector<std::string> names;
    for (const std::string& e : split(rest, '/'))
        if (!e.empty()) names.push_back(windows_name(e));
    return root + join(names);
}

// ---------------------------------------------------------------- locate

std::string location::root() const {
    std::string r = anchor;
    for (const std::string& e : below) r += e + "\\";
    return r;
}

std::string location::text() const {
    std::string t = root() + join(elems);
    if (trailing_separator && !elems.empty()) t += '\\';
    return t;
}

namespace {

// A volume reached by its letter, GUID or device: the mount folder of the description that
// prefixes the path the furthest takes over (a volume without letter is seen at its first mount
// folder, so paths through it find the folders mounted below it too).
void apply_mount_folders(const description& d, location& loc) {
    if (loc.vol == nullptr) return;
    char letter = 0;
    std::vector<std::string> pre;
    if (loc.vol->drive != 0) {
        letter = loc.vol->drive;
    } else if (!loc.vol->mounts.empty()) {
        std::vector<std::string> m = split(loc.vol->mounts[0], '\\');
        letter = m[0][0];
        pre.assign(m.begin() + 1, m.end());
    } else {
        return;
    }
    std::vector<std::string> full = pre;
    full.insert(full.end(), loc.elems.begin(), loc.elems.end());
    const volume* best = nullptr;
    std::vector<std::string> best_elems;
    for (const volume& v : d.volumes)
        for (const std::string& m : v.mounts) {
            std::vector<std::string> me = split(m, '\\');
            if (upper(me[0][0]) != upper(letter)) continue;
            me.erase(me.begin());
            if (me.size() <= pre.size() || me.size() > full.size() || me.size() <= best_elems.size()) continue;
            bool match = true;
            for (size_t i = 0; i < me.size() && match; ++i) match = equal_nocase(me[i], full[i]);
            if (match) {
                best = &v;
                best_elems = me;
            }
        }
    if (best == nullptr) return;
    loc.below.insert(loc.below.end(), full.begin() + static_cast<long>(pre.size()), full.begin() + static_cast<long>(best_elems.size()));
    loc.elems.assign(full.begin() + static_cast<long>(best_elems.size()), full.end());
    loc.vol = best;
    loc.backing = best->dir;
}

DWORD locate_in(const std::shared_ptr<const description>& dp, const std::string& full, location& out, int depth) {
    const description& d = *dp;
    out = location();
    out.host = dp;
    std::vector<std::string> parts;
    std::string prefix;
    if (full.size() >= 4 && full[0] == '\\' && full[1] == '\\' && (full[2] == '?' || full[2] == '.') && full[3] == '\\') {
        out.long_form = full[2] == '?';
        prefix = full.substr(0, 4);
        parts = split(full.substr(4), '\\');
    } else if (full.size() >= 2 && full[0] == '\\' && full[1] == '\\') {
        prefix = "\\\\";
        parts = split(full.substr(2), '\\');
        parts.insert(parts.begin(), "UNC");
    } else if (full.size() >= 3 && is_letter(full[0]) && full[1] == ':' && full[2] == '\\') {
        parts = split(full, '\\');
    } else {
        return ERROR_INVALID_NAME;
    }
    if (parts.size() > 1 && parts.back().empty()) {
        out.trailing_separator = true;
        parts.pop_back();
    }
    // What follows the root: no empty, "." or ".." element (full_path took them out of every form
    // but the long one, where Windows takes them as names no file may have).
    auto take_elems = [&](size_t from) -> DWORD {
        for (size_t i = from; i < parts.size(); ++i) {
            if (parts[i].empty() || parts[i] == "." || parts[i] == "..") return ERROR_INVALID_NAME;
            out.elems.push_back(parts[i]);
        }
        return ERROR_SUCCESS;
    };
    if (parts.empty()) return ERROR_INVALID_NAME;
    const std::string& p0 = parts[0];

    if (p0.size() == 2 && is_letter(p0[0]) && p0[1] == ':') {
        out.vol = d.by_letter(p0[0]);
        if (out.vol == nullptr) return ERROR_PATH_NOT_FOUND;
        out.anchor = prefix + p0 + "\\";
        out.backing = out.vol->dir;
        if (DWORD e = take_elems(1)) return e;
        apply_mount_folders(d, out);
        return ERROR_SUCCESS;
    }
    if (prefix.empty()) return ERROR_INVALID_NAME;
    if (starts_nocase(p0, "Volume{") && p0.back() == '}') {
        out.vol = d.by_guid(p0.substr(6));
        if (out.vol == nullptr) return ERROR_PATH_NOT_FOUND;
        out.anchor = prefix + "Volume" + out.vol->guid + "\\";
        out.backing = out.vol->dir;
        if (DWORD e = take_elems(1)) return e;
        apply_mount_folders(d, out);
        return ERROR_SUCCESS;
    }
    if (equal_nocase(p0, "GLOBALROOT")) {
        if (parts.size() < 3 || !equal_nocase(parts[1], "Device")) return ERROR_PATH_NOT_FOUND;
        const std::string& dev = parts[2];
        unsigned n = 0;
        if (starts_nocase(dev, "HarddiskVolumeShadowCopy") && parse_number(dev.substr(24), n)) {
            shadow_copy sc;
            if (!find_shadow_copy(d, n, sc)) return ERROR_PATH_NOT_FOUND;
            out.shadow = n;
            out.vol = d.by_guid(sc.volume_guid);
            out.backing = sc.dir;
            out.anchor = prefix + "GLOBALROOT\\Device\\HarddiskVolumeShadowCopy" + std::to_string(n) + "\\";
            return take_elems(3);
        }
        if (starts_nocase(dev, "HarddiskVolume") && parse_number(dev.substr(14), n)) {
            out.vol = d.by_device(n);
            if (out.vol == nullptr) return ERROR_PATH_NOT_FOUND;
            out.backing = out.vol->dir;
            out.anchor = prefix + "GLOBALROOT\\Device\\HarddiskVolume" + std::to_string(n) + "\\";
            if (DWORD e = take_elems(3)) return e;
            apply_mount_folders(d, out);
            return ERROR_SUCCESS;
        }
        return ERROR_PATH_NOT_FOUND;
    }
    if (equal_nocase(p0, "UNC")) {
        if (parts.size() < 3 || parts[1].empty() || parts[2].empty()) return ERROR_BAD_NETPATH;
        const share* sh = d.find_share(parts[1], parts[2]);
        if (sh == nullptr) return d.is_local_server(parts[1]) ? ERROR_BAD_NET_NAME : ERROR_BAD_NETPATH;
        const std::string share_root =
            (prefix == "\\\\" ? prefix : prefix + "UNC\\") + parts[1] + "\\" + parts[2] + "\\";
        if (!sh->dir.empty()) {
            out.remote = true;
            out.backing = sh->dir;
            out.anchor = share_root;
            out.share_root = share_root;
            return take_elems(3);
        }
        // A share of this host: the path goes on below the share's folder.
        if (depth > 0) return ERROR_BAD_NET_NAME;
        std::vector<std::string> own;
        for (size_t i = 3; i < parts.size(); ++i) {
            if (parts[i].empty() || parts[i] == "." || parts[i] == "..") return ERROR_INVALID_NAME;
            own.push_back(parts[i]);
        }
        std::string inner = sh->path + "\\" + join(own);
        bool trailing = out.trailing_separator;
        if (DWORD e = locate_in(dp, inner, out, depth + 1)) return e;
        out.trailing_separator = trailing;
        out.share_root = share_root;
        return ERROR_SUCCESS;
    }
    return ERROR_PATH_NOT_FOUND;
}

// The Windows path a link found during a walk points to, followed by the elements after it; ""
// when the target lies outside every volume.
std::string link_target(const description& d, const location& loc, size_t index, const std::string& target) {
    std::string head;
    if (!target.empty() && target[0] == '/') {
        head = windows_path_of(d, target);
        if (head.empty()) return std::string();
    } else {
        std::vector<std::string> base = loc.below;
        base.insert(base.end(), loc.elems.begin(), loc.elems.begin() + static_cast<long>(index));
        for (const std::string& c : split(target, '/')) {
            if (c.empty() || c == ".") continue;
            if (c == "..") {
                if (!base.empty()) base.pop_back();
                continue;
            }
            base.push_back(windows_name(c));
        }
        head = loc.anchor + join(base);
    }
    for (size_t i = index + 1; i < loc.elems.size(); ++i) {
        if (head.back() != '\\') head += '\\';
        head += loc.elems[i];
    }
    if (loc.trailing_separator && head.back() != '\\') head += '\\';
    return head;
}

bool read_link(int dirfd, const std::string& name, std::string& target) {
    char buf[PATH_MAX];
    ssize_t n = readlinkat(dirfd, name.c_str(), buf, sizeof buf);
    if (n < 0 || n >= static_cast<ssize_t>(sizeof buf)) return false;
    target.assign(buf, static_cast<size_t>(n));
    return true;
}

}  // namespace

DWORD locate(const std::shared_ptr<const description>& d, const std::string& full, location& out) {
    return locate_in(d, full, out, 0);
}

// ---------------------------------------------------------------- resolve

resolved::~resolved() {
    if (parent_fd >= 0) close(parent_fd);
    if (root_fd >= 0) close(root_fd);
}

DWORD resolve(const std::string& path, unsigned flags, resolved& out) {
    std::shared_ptr<const description> d = current();
    std::string text = path;
    for (int hop = 0;; ++hop) {
        if (hop > max_link_hops) return ERROR_CANT_RESOLVE_FILENAME;
        std::string full;
        if (DWORD e = full_path(text, full)) return e;
        location loc;
        if (DWORD e = locate(d, full, loc)) return e;
        std::vector<std::string> names(loc.elems.size());
        for (size_t i = 0; i < loc.elems.size(); ++i)
            if (DWORD e = linux_name(loc.elems[i], names[i])) return e;

        const std::string root_dir = loc.backing.empty() ? "/" : loc.backing;
        fd_guard cur(open(root_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (cur.fd < 0) return ERROR_PATH_NOT_FOUND;
        out.windows = loc.text();
        if (names.empty()) {
            out.mount_folder = loc.mount_folder() && (flags & follow_last) == 0;
            out.exists = fstat(cur.fd, &out.st) == 0;
            out.linux_path = root_dir;
            out.root_fd = cur.release();
            out.loc = std::move(loc);
            return out.exists ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
        }
        std::string linux_path = loc.backing;
        bool restarted = false;
        for (size_t i = 0; i < names.size(); ++i) {
            const bool last = i + 1 == names.size();
            std::string name = names[i];
            // A folder on the way is opened as a folder: one call answers, and only what is not
            // a folder (a link, or a file where a folder should be) needs a look of its own.
            const int open_flags = O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY);
            int child = openat(cur.fd, name.c_str(), open_flags);
            if (child < 0 && errno == ENOENT) {
                std::string found;
                if (find_nocase(cur.fd, loc.elems[i], found)) {
                    name = found;
                    child = openat(cur.fd, name.c_str(), open_flags);
                }
            }
            bool known_folder = child >= 0 && !last;
            if (child < 0 && errno == ENOTDIR && !last)
                child = openat(cur.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                const int err = errno;
                if (err == ENOENT && last && (flags & allow_missing_last) != 0) {
                    out.exists = false;
                    out.name = name;
                    out.linux_path = linux_path + "/" + name;
                    out.parent_fd = cur.release();
                    out.loc = std::move(loc);
                    return ERROR_SUCCESS;
                }
                if (err == ENOENT) return last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
                if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
                return win_error_from_errno(err);
            }
            fd_guard next(child);
            struct stat st {};
            if (known_folder) st.st_mode = S_IFDIR;
            else if (fstat(next.fd, &st) != 0) return win_error_from_errno(errno);
            if (S_ISLNK(st.st_mode) && (!last || (flags & follow_last) != 0)) {
                std::string target;
                if (!read_link(cur.fd, name, target)) return ERROR_CANT_RESOLVE_FILENAME;
                std::string next_text = link_target(*d, loc, i, target);
                if (next_text.empty()) return last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
                text = next_text;
                restarted = true;
                break;
            }
            linux_path += "/" + name;
            if (last) {
                out.exists = true;
                out.st = st;
                out.name = name;
                out.linux_path = linux_path;
                out.parent_fd = cur.release();
                out.loc = std::move(loc);
                return ERROR_SUCCESS;
            }
            if (!S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
            close(cur.fd);
            cur.fd = next.release();
        }
        if (!restarted) return ERROR_PATH_NOT_FOUND;
    }
}

uint32_t attributes_of(const resolved& r) {
    constexpr uint32_t directory = 0x10, normal = 0x80, reparse = 0x400;
    if (r.mount_folder) return directory | reparse;
    if (S_ISLNK(r.st.st_mode)) {
        resolved target;
        bool dir = resolve(r.windows, follow_last, target) == ERROR_SUCCESS && target.exists && S_ISDIR(target.st.st_mode);
        return reparse | (dir ? directory : 0);
    }
    if (S_ISDIR(r.st.st_mode)) return directory;
    return normal;
}

DWORD read_reparse(const std::string& path, reparse_data& out) {
    out = reparse_data();
    resolved r;
    if (DWORD e = resolve(path, 0, r)) return e;
    if (r.mount_folder) {
        out.tag = IO_REPARSE_TAG_MOUNT_POINT;
        out.substitute = "\\??\\Volume" + r.loc.vol->guid + "\\";
        return ERROR_SUCCESS;
    }
    if (!S_ISLNK(r.st.st_mode)) return ERROR_NOT_A_REPARSE_POINT;
    std::string target;
    if (!read_link(r.parent_fd, r.name, target)) return ERROR_INVALID_REPARSE_DATA;
    out.tag = IO_REPARSE_TAG_SYMLINK;
    if (!target.empty() && target[0] == '/') {
        std::string w = windows_path_of(*r.loc.host, target);
        if (w.empty()) return ERROR_INVALID_REPARSE_DATA;
        out.print = w;
        out.substitute = w.compare(0, 4, "\\\\?\\") == 0 ? "\\??\\" + w.substr(4) : "\\??\\" + w;
        return ERROR_SUCCESS;
    }
    std::vector<std::string> parts;
    for (const std::string& c : split(target, '/'))
        if (!c.empty()) parts.push_back(c == "." || c == ".." ? c : windows_name(c));
    out.flags = SYMLINK_FLAG_RELATIVE;
    out.print = out.substitute = join(parts);
    return ERROR_SUCCESS;
}

}  // namespace host
