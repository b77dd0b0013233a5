#include "host/hostdesc.h"

#include <rapidxml/rapidxml.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace host {
namespace {

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool equal_ascii_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::string strip_dir(std::string dir) {
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string computer_name() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == 0) return "WINHOST";
    std::string n(buf);
    size_t dot = n.find('.');
    if (dot != std::string::npos) n.resize(dot);
    return upper(n);
}

// "{8-4-4-4-12}" of hexadecimal digits.
bool valid_guid(const std::string& g) {
    static const int groups[] = {8, 4, 4, 4, 12};
    if (g.size() != 38 || g.front() != '{' || g.back() != '}') return false;
    size_t p = 1;
    for (int gi = 0; gi < 5; ++gi) {
        for (int i = 0; i < groups[gi]; ++i, ++p)
            if (std::isxdigit(static_cast<unsigned char>(g[p])) == 0) return false;
        if (gi < 4 && g[p++] != '-') return false;
    }
    return p == 37;
}

struct reader {
    std::string error;

    const char* attr(rapidxml::xml_node<>* n, const char* name) {
        rapidxml::xml_attribute<>* a = n->first_attribute(name);
        return a != nullptr ? a->value() : nullptr;
    }
    bool number(rapidxml::xml_node<>* n, const char* name, uint64_t& out) {
        const char* v = attr(n, name);
        if (v == nullptr) return true;
        char* end = nullptr;
        errno = 0;
        unsigned long long x = std::strtoull(v, &end, 0);
        if (*v == 0 || *v == '-' || end == nullptr || *end != 0 || errno != 0) {
            fail(std::string("<") + n->name() + "> attribute " + name + "=\"" + v + "\" is not a number");
            return false;
        }
        out = x;
        return true;
    }
    bool number32(rapidxml::xml_node<>* n, const char* name, uint32_t& out) {
        uint64_t x = out;
        if (!number(n, name, x)) return false;
        if (x > 0xFFFFFFFFull) {
            fail(std::string("<") + n->name() + "> attribute " + name + " is out of range");
            return false;
        }
        out = static_cast<uint32_t>(x);
        return true;
    }
    void fail(const std::string& e) {
        if (error.empty()) error = e;
    }
};

// "C:\dir\sub" with a letter, no "." or ".." elements and no empty element; trailing "\" removed.
bool valid_mount_folder(std::string& p) {
    for (char& c : p)
        if (c == '/') c = '\\';
    while (p.size() > 3 && p.back() == '\\') p.pop_back();
    if (p.size() < 4 || std::isalpha(static_cast<unsigned char>(p[0])) == 0 || p[1] != ':' || p[2] != '\\')
        return false;
    p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    size_t start = 3;
    while (start <= p.size()) {
        size_t end = p.find('\\', start);
        if (end == std::string::npos) end = p.size();
        std::string el = p.substr(start, end - start);
        if (el.empty() || el == "." || el == "..") return false;
        start = end + 1;
    }
    return true;
}

const struct {
    const char* name;
    uint32_t type;
} drive_types[] = {
    {"fixed", drive_fixed},     {"removable", drive_removable}, {"remote", drive_remote},
    {"cdrom", drive_cdrom},     {"ramdisk", drive_ramdisk},     {"unknown", drive_unknown},
};

std::mutex g_lock;
std::shared_ptr<const description> g_current;
std::string g_error;
std::atomic<uint64_t> g_generation{1};

}  // namespace

const volume* description::by_letter(char letter) const {
    char l = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const volume& v : volumes)
        if (v.drive != 0 && v.drive == l) return &v;
    return nullptr;
}

const volume* description::by_guid(const std::string& guid) const {
    for (const volume& v : volumes)
        if (equal_ascii_nocase(v.guid, guid)) return &v;
    return nullptr;
}

const volume* description::by_device(unsigned n) const {
    for (const volume& v : volumes)
        if (v.device == n) return &v;
    return nullptr;
}

bool description::is_local_server(const std::string& server) const {
    return server == "." || equal_ascii_nocase(server, "localhost") || server == "127.0.0.1" ||
           equal_ascii_nocase(server, name);
}

const account* description::find_account(const std::string& n, const std::string& domain) const {
    const std::string dom = upper(domain);
    for (const account& a : accounts) {
        if (upper(a.name) != upper(n)) continue;
        if (dom.empty() || dom == "." || dom == a.domain) return &a;
    }
    return nullptr;
}

const share* description::find_share(const std::string& server, const std::string& sharename) const {
    for (const share& s : shares) {
        bool server_ok = equal_ascii_nocase(s.server, server) || (equal_ascii_nocase(s.server, name) && is_local_server(server));
        if (server_ok && equal_ascii_nocase(s.name, sharename)) return &s;
    }
    return nullptr;
}

uint32_t default_fs_flags(const std::string& fs) {
    const uint32_t common = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
                            FILE_PERSISTENT_ACLS | FILE_SUPPORTS_SPARSE_FILES | FILE_SUPPORTS_REPARSE_POINTS;
    if (fs == "ReFS") return common | FILE_SUPPORTS_OBJECT_IDS | FILE_SUPPORTS_HARD_LINKS;
    return common | FILE_FILE_COMPRESSION | FILE_SUPPORTS_OBJECT_IDS | FILE_SUPPORTS_ENCRYPTION | FILE_NAMED_STREAMS |
           FILE_SUPPORTS_HARD_LINKS;
}

int release_code(uint32_t major, uint32_t minor, bool server) {
    if (major >= 10) return server ? 25 : 24;
    if (major == 6) {
        switch (minor) {
        case 0: return server ? 17 : 16;
        case 1: return server ? 19 : 18;
        case 2: return server ? 21 : 20;
        default: return server ? 23 : 22;
        }
    }
    if (major == 5) return minor == 0 ? 9 : (minor == 1 ? 10 : 12);
    if (major == 4) return 8;
    if (major == 3) return 7;
    return 0;
}

std::shared_ptr<const description> builtin(const std::string& drive_c_dir) {
    auto d = std::make_shared<description>();
    d->name = computer_name();
    volume c;
    c.guid = "{3f1c0000-0000-4000-8000-00000000000c}";
    c.drive = 'C';
    c.dir = strip_dir(drive_c_dir);
    c.fs = "NTFS";
    c.fs_flags = default_fs_flags(c.fs);
    c.label = "System";
    c.serial = 0x51A7C0DEu;
    c.size = 1ull << 40;
    c.free = 1ull << 39;
    c.device = 1;
    d->volumes.push_back(c);
    return d;
}

std::shared_ptr<const description> parse(const std::string& text, const std::string& folder, std::string& error) {
    auto d = std::make_shared<description>();
    d->folder = strip_dir(folder);
    d->xml = text;
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    rapidxml::xml_document<> doc;
    try {
        doc.parse<0>(buf.data());
    } catch (const rapidxml::parse_error& e) {
        error = std::string("host.xml is not well-formed XML: ") + e.what();
        return nullptr;
    }
    rapidxml::xml_node<>* root = doc.first_node();
    if (root == nullptr || std::strcmp(root->name(), "host") != 0) {
        error = "host.xml: the root element is not <host>";
        return nullptr;
    }
    reader r;
    const char* name = r.attr(root, "name");
    d->name = name != nullptr && *name != 0 ? upper(name) : computer_name();

    if (rapidxml::xml_node<>* os = root->first_node("os")) {
        if (const char* n = r.attr(os, "name")) d->os.name = n;
        r.number32(os, "major", d->os.major);
        r.number32(os, "minor", d->os.minor);
        r.number32(os, "build", d->os.build);
        if (const char* t = r.attr(os, "type")) {
            if (std::strcmp(t, "server") == 0) d->os.server = true;
            else if (std::strcmp(t, "workstation") == 0) d->os.server = false;
            else r.fail(std::string("<os> type=\"") + t + "\" is neither \"server\" nor \"workstation\"");
        }
        d->os.code = release_code(d->os.major, d->os.minor, d->os.server);
        uint32_t code = static_cast<uint32_t>(d->os.code);
        r.number32(os, "code", code);
        d->os.code = static_cast<int>(code);
    }

    auto backing = [&](const char* dir) {
        std::string s(dir);
        if (!s.empty() && s[0] != '/') s = d->folder + "/" + s;
        return strip_dir(s);
    };

    std::set<unsigned> devices;
    if (rapidxml::xml_node<>* vols = root->first_node("volumes")) {
        for (rapidxml::xml_node<>* n = vols->first_node("volume"); n != nullptr; n = n->next_sibling("volume")) {
            volume v;
            const char* guid = r.attr(n, "guid");
            const char* dir = r.attr(n, "dir");
            if (guid == nullptr || !valid_guid(guid)) {
                r.fail(std::string("<volume> needs guid=\"{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\"") +
                       (guid != nullptr ? std::string(", not \"") + guid + "\"" : std::string()));
                break;
            }
            v.guid = lower(guid);
            if (dir == nullptr || *dir == 0) {
                r.fail("<volume " + v.guid + "> needs a backing directory dir=\"...\"");
                break;
            }
            v.dir = backing(dir);
            if (d->by_guid(v.guid) != nullptr) r.fail("volume " + v.guid + " is described twice");
            if (const char* drive = r.attr(n, "drive")) {
                std::string l(drive);
                if (l.size() == 2 && l[1] == ':') l.resize(1);
                if (l.size() != 1 || std::isalpha(static_cast<unsigned char>(l[0])) == 0) {
                    r.fail(std::string("<volume> drive=\"") + drive + "\" is not a drive letter");
                    break;
                }
                v.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(l[0])));
                if (d->by_letter(v.drive) != nullptr) r.fail(std::string("drive ") + v.drive + ": is described twice");
            }
            for (rapidxml::xml_node<>* m = n->first_node("mount"); m != nullptr; m = m->next_sibling("mount")) {
                const char* p = r.attr(m, "path");
                std::string folder_path = p != nullptr ? p : "";
                if (!valid_mount_folder(folder_path)) {
                    r.fail("<mount path=\"" + folder_path + "\"> is not a folder below a drive letter");
                    break;
                }
                v.mounts.push_back(folder_path);
            }
            if (const char* fs = r.attr(n, "fs")) {
                if (equal_ascii_nocase(fs, "NTFS")) v.fs = "NTFS";
                else if (equal_ascii_nocase(fs, "ReFS")) v.fs = "ReFS";
                else if (equal_ascii_nocase(fs, "CSVFS")) v.fs = "CSVFS";
                else r.fail(std::string("<volume> fs=\"") + fs + "\" is not NTFS, ReFS or CSVFS");
            }
            v.fs_flags = default_fs_flags(v.fs);
            r.number32(n, "flags", v.fs_flags);
            if (const char* t = r.attr(n, "type")) {
                bool known = false;
                for (const auto& dt : drive_types)
                    if (std::strcmp(dt.name, t) == 0) {
                        v.type = dt.type;
                        known = true;
                    }
                if (!known) r.fail(std::string("<volume> type=\"") + t + "\" is not a known drive type");
            }
            if (const char* l = r.attr(n, "label")) v.label = l;
            r.number32(n, "serial", v.serial);
            r.number(n, "size", v.size);
            v.free = v.size;
            r.number(n, "free", v.free);
            uint32_t device = static_cast<uint32_t>(d->volumes.size() + 1);
            r.number32(n, "device", device);
            v.device = device;
            if (!devices.insert(v.device).second)
                r.fail("HarddiskVolume" + std::to_string(v.device) + " is described twice");
            if (!r.error.empty()) break;
            d->volumes.push_back(v);
        }
    }
    if (rapidxml::xml_node<>* accs = root->first_node("accounts")) {
        if (const char* pa = r.attr(accs, "process")) d->process_account = pa;
        for (rapidxml::xml_node<>* n = accs->first_node("account"); n != nullptr && r.error.empty();
             n = n->next_sibling("account")) {
            account a;
            const char* an = r.attr(n, "name");
            if (an == nullptr || *an == 0 || std::strpbrk(an, "\\/@") != nullptr) {
                r.fail("<account> needs a name without separators");
                break;
            }
            a.name = an;
            const char* dom = r.attr(n, "domain");
            a.domain = dom != nullptr && *dom != 0 ? upper(dom) : d->name;
            if (const char* pw = r.attr(n, "password")) {
                a.password = pw;
                a.has_password = true;
            }
            d->accounts.push_back(a);
        }
    }
    if (rapidxml::xml_node<>* fs = root->first_node("faults")) {
        for (rapidxml::xml_node<>* n = fs->first_node("fault"); n != nullptr && r.error.empty();
             n = n->next_sibling("fault")) {
            fault f;
            const char* pt = r.attr(n, "point");
            if (pt == nullptr || *pt == 0) {
                r.fail("<fault> needs a point");
                break;
            }
            f.point = pt;
            if (r.attr(n, "code") == nullptr) {
                r.fail("<fault point=\"" + f.point + "\"> needs a code");
                break;
            }
            if (!r.number32(n, "code", f.code) || !r.number32(n, "times", f.times)) break;
            d->faults.push_back(f);
        }
    }
    if (rapidxml::xml_node<>* shares = root->first_node("shares")) {
        for (rapidxml::xml_node<>* n = shares->first_node("share"); n != nullptr && r.error.empty();
             n = n->next_sibling("share")) {
            share s;
            const char* sn = r.attr(n, "name");
            const char* server = r.attr(n, "server");
            const char* path = r.attr(n, "path");
            const char* dir = r.attr(n, "dir");
            if (sn == nullptr || *sn == 0 || std::strpbrk(sn, "\\/") != nullptr) {
                r.fail("<share> needs a name without separators");
                break;
            }
            s.name = sn;
            s.server = server != nullptr && *server != 0 ? upper(server) : d->name;
            if ((path == nullptr) == (dir == nullptr)) {
                r.fail("<share " + s.name + "> needs either path=\"X:\\...\" or dir=\"...\"");
                break;
            }
            if (path != nullptr) {
                std::string p(path);
                if (p.size() == 3 && std::isalpha(static_cast<unsigned char>(p[0])) != 0 && p[1] == ':' &&
                    (p[2] == '\\' || p[2] == '/')) {
                    p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
                    p.resize(2);
                } else if (!valid_mount_folder(p)) {
                    r.fail("<share " + s.name + "> path=\"" + path + "\" is not a folder below a drive letter");
                    break;
                }
                s.path = p;
            } else {
                s.dir = backing(dir);
            }
            if (d->find_share(s.server, s.name) != nullptr) r.fail("share \\\\" + s.server + "\\" + s.name + " is described twice");
            d->shares.push_back(s);
        }
    }
    if (!r.error.empty()) {
        error = "host.xml: " + r.error;
        return nullptr;
    }
    return d;
}

std::shared_ptr<const description> load(const std::string& folder, std::string& error) {
    std::string file = strip_dir(folder) + "/host.xml";
    std::string text;
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0;
    char buf[65536];
    while (ok) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    const int err = errno;
    if (fd >= 0) close(fd);
    if (!ok) {
        error = "cannot read " + file + ": " + std::strerror(err);
        return nullptr;
    }
    std::string e;
    auto d = parse(text, folder, e);
    if (d == nullptr) error = file + ": " + e.substr(e.find(':') + 2);
    return d;
}

std::shared_ptr<const description> current() {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_current == nullptr) {
        const char* folder = std::getenv("QV_HOST");
        if (folder != nullptr && *folder != 0) {
            std::string e;
            g_current = load(folder, e);
            if (g_current == nullptr) {
                g_error = e;
                std::fprintf(stderr, "simulated host: %s; no volume is reachable\n", e.c_str());
                auto empty = std::make_shared<description>();
                empty->folder = strip_dir(folder);
                empty->name = computer_name();
                g_current = empty;
            }
        } else {
            const char* c = std::getenv("QV_DRIVE_C");
            g_current = builtin(c != nullptr ? c : "");
        }
        g_generation.fetch_add(1);
    }
    return g_current;
}

std::string load_error() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_error;
}

void set_current(std::shared_ptr<const description> d) {
    std::lock_guard<std::mutex> g(g_lock);
    g_current = std::move(d);
    g_error.clear();
    g_generation.fetch_add(1);
}

bool use_folder(const std::string& folder, std::string* error) {
    std::string e;
    auto d = load(folder, e);
    if (d == nullptr) {
        if (error != nullptr) *error = e;
        return false;
    }
    set_current(d);
    return true;
}

uint64_t generation() { return g_generation.load(); }

}  // namespace host
