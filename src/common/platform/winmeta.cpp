#include "platform/winmeta.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/hostdesc.h"
#include "host/hostfs.h"
#include "host/kobject.h"
#include "host/metastore.h"
#include "platform/secdesc.h"
#include "platform/winfile_object.h"
#include "platform/winsync.h"
#include "strings/utfhelp.h"
#include "strings/wchar_wrappers.h"
#include "util/lebytes.h"

namespace platform {
namespace {

using utfhelp::utf16_of;
using utfhelp::utf8_of;

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Bits that come from the file itself and are never taken from the store.
constexpr DWORD derived_bits = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL |
                               FILE_ATTRIBUTE_DEVICE;
// Bits SetFileAttributesW sets.
constexpr DWORD settable_bits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

uint64_t ft_of(int64_t sec, long nsec) {
    return filetime_from_unix(sec) + static_cast<uint64_t>(nsec) / 100;
}
void put_ft(uint64_t v, FILETIME& out) {
    out.dwLowDateTime = static_cast<DWORD>(v);
    out.dwHighDateTime = static_cast<DWORD>(v >> 32);
}

// What the calls report of one item.
struct item_info {
    DWORD attributes = 0;
    uint64_t creation = 0, access = 0, write = 0;
    uint64_t size = 0;
    uint64_t nlink = 1;
    uint64_t ino = 0;
    DWORD reparse_tag = 0;
    std::u16string short_name;
};

// The reparse tag of a reparse buffer (0 when it is too short).
DWORD tag_of(const std::string& buffer) {
    return buffer.size() >= 8 ? lebytes::get32(reinterpret_cast<const unsigned char*>(buffer.data())) : 0;
}

// Fills `out` from the item's statx, its record, whether it is a mount folder of the description
// and, for a link, whether its target is a folder.
void fill_info(const struct statx& sx, const host::meta_record& m, bool mount_folder, bool link_to_dir,
               item_info& out) {
    const mode_t mode = sx.stx_mode;
    DWORD a = m.attributes & ~derived_bits;
    if (S_ISDIR(mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (mount_folder) {
        a |= FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        out.reparse_tag = IO_REPARSE_TAG_MOUNT_POINT;
    }
    if (S_ISLNK(mode)) {
        a |= FILE_ATTRIBUTE_REPARSE_POINT;
        // A link made from a folder stays a folder whatever its target.
        if (link_to_dir || (m.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || tag_of(m.reparse) == IO_REPARSE_TAG_MOUNT_POINT)
            a |= FILE_ATTRIBUTE_DIRECTORY;
        out.reparse_tag = m.reparse.empty() ? IO_REPARSE_TAG_SYMLINK : tag_of(m.reparse);
    } else if (!m.reparse.empty()) {
        a |= FILE_ATTRIBUTE_REPARSE_POINT;
        out.reparse_tag = tag_of(m.reparse);
    }
    if (S_ISREG(mode) && sx.stx_blocks * 512 < sx.stx_size) a |= FILE_ATTRIBUTE_SPARSE_FILE;
    if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
    out.attributes = a;
    out.write = ft_of(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    out.access = ft_of(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    if (m.creation != 0) out.creation = m.creation;
    else if (sx.stx_mask & STATX_BTIME) out.creation = ft_of(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    else out.creation = out.write;
    out.size = (S_ISREG(mode)) ? sx.stx_size : 0;
    out.nlink = sx.stx_nlink;
    out.ino = sx.stx_ino;
    out.short_name = m.short_name;
}

DWORD statx_at(int dirfd, const char* name, int flags, struct statx& sx) {
    if (::statx(dirfd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return win_error_from_errno(errno);
    return ERROR_SUCCESS;
}

host::meta_key key_from(const struct statx& sx) {
    host::meta_key k;
    k.ino = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME)
        k.birth = static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1000000000ULL + sx.stx_btime.tv_nsec;
    return k;
}

// Whether a link (named by its Windows path) leads to a folder.
bool link_leads_to_dir(const std::string& windows) {
    host::resolved t;
    return host::resolve(windows, host::follow_last, t) == ERROR_SUCCESS && t.exists && S_ISDIR(t.st.st_mode);
}

// The item a resolved path names: its statx, key and record.
struct located_item {
    struct statx sx {};
    host::meta_key key;
    host::meta_record record;
};

DWORD locate_item(const host::resolved& r, located_item& out) {
    if (DWORD e = r.parent_fd >= 0 ? statx_at(r.parent_fd, r.name.c_str(), 0, out.sx)
                                   : statx_at(r.root_fd, "", AT_EMPTY_PATH, out.sx))
        return e;
    out.key = key_from(out.sx);
    return host::metastore::load(r.loc.backing, out.key, out.record);
}

DWORD info_of(const host::resolved& r, item_info& out) {
    located_item it;
    if (DWORD e = locate_item(r, it)) return e;
    fill_info(it.sx, it.record, r.mount_folder, S_ISLNK(it.sx.stx_mode) && link_leads_to_dir(r.windows), out);
    return ERROR_SUCCESS;
}

DWORD info_of(file_object* f, item_info& out, host::meta_record* record = nullptr) {
    struct statx sx {};
    if (DWORD e = statx_at(f->fd, "", AT_EMPTY_PATH, sx)) return e;
    host::meta_key k;
    if (DWORD e = f->key(k)) return e;
    host::meta_record m;
    if (DWORD e = host::metastore::load(f->backing, k, m)) return e;
    fill_info(sx, m, false, f->link && link_leads_to_dir(f->windows), out);
    if (record != nullptr) *record = std::move(m);
    return ERROR_SUCCESS;
}

DWORD resolve_name(LPCWSTR name, unsigned flags, host::resolved& r) {
    if (name == nullptr) return ERROR_INVALID_PARAMETER;
    return host::resolve(utf8_of(name), flags, r);
}

// ---- security

// The extent of a self-relative descriptor in the caller's memory, from its own offsets and
// lengths (0 when it is not sound as far as that goes).
size_t descriptor_extent(const void* p) {
    if (p == nullptr) return 0;
    const auto* b = static_cast<const unsigned char*>(p);
    if (b[0] != 1) return 0;
    const WORD control = static_cast<WORD>(lebytes::get16(b + 2));
    if ((control & SE_SELF_RELATIVE) == 0) return 0;
    size_t end = 20;
    for (int i = 0; i < 4; ++i) {
        const uint32_t off = lebytes::get32(b + 4 + 4 * i);
        if (off == 0) continue;
        if (off < 20 || off > 0x10000) return 0;
        if (i >= 2 && (control & (i == 2 ? SE_SACL_PRESENT : SE_DACL_PRESENT)) == 0) continue;
        size_t len = i < 2 ? 8 + 4 * static_cast<size_t>(b[off + 1] > 15 ? 0 : b[off + 1]) : lebytes::get16(b + off + 2);
        if (i < 2 && b[off + 1] > 15) return 0;
        if (off + len > end) end = off + len;
    }
    return end;
}

BOOL get_security(const std::string& stored, DWORD info, LPVOID descriptor, DWORD length, LPDWORD needed) {
    const std::string sd = secdesc::select(stored.empty() ? secdesc::default_descriptor() : stored, info);
    if (sd.empty()) return fail(ERROR_INVALID_SECURITY_DESCR);
    if (needed != nullptr) *needed = static_cast<DWORD>(sd.size());
    if (descriptor == nullptr || length < sd.size()) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(descriptor, sd.data(), sd.size());
    return TRUE;
}

DWORD set_security(const std::string& backing, const host::meta_key& key, DWORD info, const void* descriptor) {
    if ((info & 0xF) == 0) return ERROR_INVALID_PARAMETER;
    const size_t n = descriptor_extent(descriptor);
    if (n == 0) return ERROR_INVALID_SECURITY_DESCR;
    const std::string given(static_cast<const char*>(descriptor), n);
    secdesc::parts g;
    if (!secdesc::parse(given, g)) return ERROR_INVALID_SECURITY_DESCR;
    if ((info & OWNER_SECURITY_INFORMATION) && g.owner.empty()) return ERROR_INVALID_OWNER;
    if ((info & GROUP_SECURITY_INFORMATION) && g.group.empty()) return ERROR_INVALID_PRIMARY_GROUP;
    DWORD err = ERROR_SUCCESS;
    DWORD e = host::metastore::update(backing, key, [&](host::meta_record& m) {
        std::string merged;
        if (!secdesc::merge(m.security.empty() ? secdesc::default_descriptor() : m.security, given, info, merged)) {
            err = ERROR_INVALID_SECURITY_DESCR;
            return false;
        }
        m.security = merged;
        return true;
    });
    return e != ERROR_SUCCESS ? e : err;
}

// ---- 8.3 names

bool short_name_char(char16_t c) {
    if (c >= u'A' && c <= u'Z') return true;
    if (c >= u'0' && c <= u'9') return true;
    return std::strchr("$%'-_@~`!(){}^#&", static_cast<char>(c)) != nullptr && c < 0x80;
}

bool valid_short_name(const std::u16string& s) {
    const size_t dot = s.find(u'.');
    const std::u16string base = s.substr(0, dot);
    const std::u16string ext = dot == std::u16string::npos ? std::u16string() : s.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::u16string::npos && ext.empty()) return false;
    for (char16_t c : base)
        if (!short_name_char(c)) return false;
    for (char16_t c : ext)
        if (!short_name_char(c)) return false;
    return true;
}

char16_t fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }
bool equal_fold(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// '*' and '?' against a name, without regard to ASCII case.
bool wild_match(const std::u16string& pat, size_t p, const std::u16string& s, size_t i) {
    while (p < pat.size()) {
        if (pat[p] == u'*') {
            while (p < pat.size() && pat[p] == u'*') ++p;
            if (p == pat.size()) return true;
            for (size_t k = i; k <= s.size(); ++k)
                if (wild_match(pat, p, s, k)) return true;
            return false;
        }
        if (i == s.size()) return false;
        if (pat[p] != u'?' && fold(pat[p]) != fold(s[i])) return false;
        ++p;
        ++i;
    }
    return i == s.size();
}

// ---- find handles

class find_object final : public kobject {
public:
    QV_TAGGED_NEW("find_object")
    std::vector<WIN32_FIND_DATAW> files;
    std::vector<WIN32_FIND_STREAM_DATA> streams;
    size_t next = 0;
};

find_object* lookup_find(HANDLE h, kref& ref) {
    ref = handle_lookup(h);
    auto* f = dynamic_cast<find_object*>(ref.get());
    if (f == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return f;
}

bool copy_name(const std::u16string& s, WCHAR* out, size_t room) {
    if (s.size() + 1 > room) return false;
    std::memcpy(out, s.data(), s.size() * sizeof(char16_t));
    out[s.size()] = 0;
    return true;
}

void to_find_data(const item_info& info, const std::u16string& name, WIN32_FIND_DATAW& d) {
    std::memset(&d, 0, sizeof d);
    d.dwFileAttributes = info.attributes;
    put_ft(info.creation, d.ftCreationTime);
    put_ft(info.access, d.ftLastAccessTime);
    put_ft(info.write, d.ftLastWriteTime);
    d.nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(info.size);
    d.dwReserved0 = (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.reparse_tag : 0;
    copy_name(name, d.cFileName, MAX_PATH);
    copy_name(info.short_name, d.cAlternateFileName, 14);
}

bool is_mount_folder(const host::description& d, const std::string& windows) {
    for (const host::volume& v : d.volumes)
        for (const std::string& m : v.mounts)
            if (wchar16::utf8_compare_nocase(m.data(), m.size(), windows.data(), windows.size()) == 0) return true;
    return false;
}

}  // namespace

// ---- shared with winfile.cpp and winfileapi.cpp

DWORD attributes(const host::resolved& r) {
    item_info info;
    if (info_of(r, info) != ERROR_SUCCESS) return host::attributes_of(r);
    return info.attributes;
}

bool creation_time(file_object* f, const struct stat& st, uint64_t& filetime) {
    item_info info;
    if (DWORD e = info_of(f, info)) {
        (void)st;
        SetLastError(e);
        return false;
    }
    filetime = info.creation;
    return true;
}

bool set_creation_time(file_object* f, uint64_t filetime) {
    host::meta_key k;
    if (DWORD e = f->key(k)) {
        SetLastError(e);
        return false;
    }
    if (DWORD e = host::metastore::update(f->backing, k, [&](host::meta_record& m) {
            m.creation = filetime;
            return true;
        })) {
        SetLastError(e);
        return false;
    }
    return true;
}

// ---- reparse points

namespace {

std::string utf8_units(const unsigned char* p, size_t bytes) {
    std::u16string w(bytes / 2, u'\0');
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<char16_t>(lebytes::get16(p + 2 * i));
    return utf8_of(w.c_str());
}

// The substitute name of a symbolic-link or mount-point buffer (checked against its bytes) and the
// relative flag; false when the lengths disagree.
bool substitute_of(const std::string& buf, std::string& sub, bool& relative) {
    const auto* p = reinterpret_cast<const unsigned char*>(buf.data());
    const uint32_t tag = lebytes::get32(p);
    const size_t data_len = buf.size() - 8;
    const size_t fixed = tag == IO_REPARSE_TAG_SYMLINK ? 12 : 8;
    if (data_len < fixed) return false;
    const size_t sub_off = lebytes::get16(p + 8), sub_len = lebytes::get16(p + 10);
    const size_t print_off = lebytes::get16(p + 12), print_len = lebytes::get16(p + 14);
    const size_t names = data_len - fixed;
    if (sub_len % 2 != 0 || print_len % 2 != 0 || sub_off + sub_len > names || print_off + print_len > names ||
        sub_len == 0)
        return false;
    relative = tag == IO_REPARSE_TAG_SYMLINK && (lebytes::get32(p + 16) & SYMLINK_FLAG_RELATIVE) != 0;
    sub = utf8_units(p + 8 + fixed + sub_off, sub_len);
    return sub.find('\0') == std::string::npos;
}

// The Linux text of a link standing for a Windows link at `link_windows` to `sub`.
DWORD linux_target(const std::string& link_windows, const std::string& sub, bool relative, std::string& out) {
    auto split = [](const std::string& t) {
        std::vector<std::string> parts;
        size_t at = 0;
        for (;;) {
            const size_t e = t.find('\\', at);
            parts.push_back(t.substr(at, e == std::string::npos ? std::string::npos : e - at));
            if (e == std::string::npos) break;
            at = e + 1;
        }
        return parts;
    };
    if (relative) {
        std::string text;
        for (const std::string& e : split(sub)) {
            if (e.empty() || e == ".") continue;
            std::string n = e;
            if (e != ".." && host::linux_name(e, n) != ERROR_SUCCESS) return ERROR_INVALID_REPARSE_DATA;
            text += (text.empty() ? "" : "/") + n;
        }
        if (text.empty()) return ERROR_INVALID_REPARSE_DATA;
        out = text;
        return ERROR_SUCCESS;
    }
    std::string w = sub;
    if (w.compare(0, 4, "\\??\\") == 0) {
        w = w.substr(4);
        if (w.size() >= 4 && (w.compare(0, 4, "UNC\\") == 0 || w.compare(0, 4, "unc\\") == 0)) w = "\\\\" + w.substr(4);
        else if (w.size() < 2 || w[1] != ':') w = "\\\\?\\" + w;
    }
    std::string full;
    host::location target, link;
    const auto d = host::current();
    if (host::full_path(w, full) != ERROR_SUCCESS || host::locate(d, full, target) != ERROR_SUCCESS ||
        host::locate(d, link_windows, link) != ERROR_SUCCESS) {
        // Outside every volume: a link that leads nowhere; the stored buffer keeps the target.
        std::string text = "/.qv-unresolved/";
        for (char c : w) text += c == '\\' ? '/' : c;
        out = text;
        return ERROR_SUCCESS;
    }
    std::vector<std::string> names;
    for (const std::string& e : target.elems) {
        std::string n;
        if (host::linux_name(e, n) != ERROR_SUCCESS) return ERROR_INVALID_REPARSE_DATA;
        names.push_back(n);
    }
    if (target.backing == link.backing && !link.elems.empty()) {
        // The same volume: relative, so a copy of the tree (a snapshot) keeps its links inside.
        std::vector<std::string> from;
        for (size_t i = 0; i + 1 < link.elems.size(); ++i) {
            std::string n;
            if (host::linux_name(link.elems[i], n) != ERROR_SUCCESS) return ERROR_INVALID_REPARSE_DATA;
            from.push_back(n);
        }
        size_t common = 0;
        while (common < from.size() && common < names.size() && from[common] == names[common]) ++common;
        std::string text;
        for (size_t i = common; i < from.size(); ++i) text += (text.empty() ? "" : "/") + std::string("..");
        for (size_t i = common; i < names.size(); ++i) text += (text.empty() ? "" : "/") + names[i];
        out = text.empty() ? "." : text;
        return ERROR_SUCCESS;
    }
    std::string text = target.backing;
    for (const std::string& n : names) text += "/" + n;
    out = text.empty() ? "/" : text;
    return ERROR_SUCCESS;
}

std::atomic<unsigned> g_swap_counter{0};

// Puts a new item in place of `name` in the folder: a link to `link_text`, else an empty folder
// (make_dir) or an empty file. The old item must be a link, an empty folder or an empty file.
DWORD swap_item(int parent_fd, const std::string& name, const std::string* link_text, bool make_dir) {
    const std::string temp = ".qv-swap-" + std::to_string(::getpid()) + "-" + std::to_string(g_swap_counter++);
    struct stat old {};
    if (::fstatat(parent_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) return win_error_from_errno(errno);
    if (S_ISDIR(old.st_mode)) {
        int dfd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd < 0) return win_error_from_errno(errno);
        DIR* d = ::fdopendir(dfd);
        if (d == nullptr) {
            ::close(dfd);
            return win_error_from_errno(errno);
        }
        bool empty = true;
        while (dirent* ent = ::readdir(d))
            if (std::strcmp(ent->d_name, ".") != 0 && std::strcmp(ent->d_name, "..") != 0) empty = false;
        ::closedir(d);
        if (!empty) return ERROR_DIR_NOT_EMPTY;
    } else if (S_ISREG(old.st_mode) && old.st_size != 0) {
        return ERROR_INVALID_PARAMETER;  // a file with data does not become a link
    } else if (!S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
        return ERROR_INVALID_PARAMETER;
    }
    int r;
    if (link_text != nullptr) r = ::symlinkat(link_text->c_str(), parent_fd, temp.c_str());
    else if (make_dir) r = ::mkdirat(parent_fd, temp.c_str(), 0755);
    else {
        r = ::openat(parent_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (r >= 0) r = ::close(r);
    }
    if (r != 0) return win_error_from_errno(errno);
    if (::renameat2(parent_fd, temp.c_str(), parent_fd, name.c_str(), RENAME_EXCHANGE) != 0) {
        const DWORD e = win_error_from_errno(errno);
        ::unlinkat(parent_fd, temp.c_str(), (link_text == nullptr && make_dir) ? AT_REMOVEDIR : 0);
        return e;
    }
    ::unlinkat(parent_fd, temp.c_str(), S_ISDIR(old.st_mode) ? AT_REMOVEDIR : 0);
    return ERROR_SUCCESS;
}

// Checks the lengths of a reparse buffer as FSCTL_SET_REPARSE_POINT takes it.
bool sound_reparse_buffer(const void* in, DWORD in_size) {
    if (in == nullptr || in_size < 8 || in_size > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) return false;
    const auto* p = static_cast<const unsigned char*>(in);
    const uint32_t tag = lebytes::get32(p);
    const size_t len = lebytes::get16(p + 4);
    if (tag == 0) return false;
    if (tag & 0x80000000u) return in_size == 8 + len;
    return in_size >= 24 && in_size == 24 + len;
}

}  // namespace

BOOL reparse_get(file_object* f, LPVOID out, DWORD out_size, LPDWORD returned) {
    if (returned != nullptr) *returned = 0;
    host::meta_key k;
    host::meta_record m;
    if (DWORD e = f->key(k)) return fail(e);
    if (DWORD e = host::metastore::load(f->backing, k, m)) return fail(e);
    std::string buf = m.reparse;
    if (buf.empty()) {
        if (!f->link) return fail(ERROR_NOT_A_REPARSE_POINT);
        std::vector<char> tmp(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
        DWORD n = 0;
        const std::u16string name = utf16_of(f->windows);
        if (!QueryReparsePointW(name.c_str(), tmp.data(), static_cast<DWORD>(tmp.size()), &n)) return FALSE;
        buf.assign(tmp.data(), n);
    }
    if (out == nullptr || out_size < 8) return fail(ERROR_INSUFFICIENT_BUFFER);
    const size_t k2 = buf.size() < out_size ? buf.size() : out_size;
    std::memcpy(out, buf.data(), k2);
    if (returned != nullptr) *returned = static_cast<DWORD>(k2);
    return k2 == buf.size() ? TRUE : fail(ERROR_MORE_DATA);
}

BOOL reparse_set(file_object* f, const void* in, DWORD in_size) {
    if ((f->access & GENERIC_WRITE) == 0 && (f->access & 0x100u) == 0) return fail(ERROR_ACCESS_DENIED);
    if (!sound_reparse_buffer(in, in_size)) return fail(ERROR_INVALID_REPARSE_DATA);
    const std::string buf(static_cast<const char*>(in), in_size);
    const uint32_t tag = tag_of(buf);
    host::meta_key old_key;
    if (DWORD e = f->key(old_key)) return fail(e);
    host::meta_record old;
    if (DWORD e = host::metastore::load(f->backing, old_key, old)) return fail(e);
    if (!old.reparse.empty() && tag_of(old.reparse) != tag) return fail(ERROR_IO_REPARSE_TAG_MISMATCH);
    host::meta_key key = old_key;
    bool was_dir = false;
    if (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT) {
        std::string sub, text;
        bool relative = false;
        if (!substitute_of(buf, sub, relative)) return fail(ERROR_INVALID_REPARSE_DATA);
        host::resolved r;
        if (DWORD e = host::resolve(f->windows, 0, r)) return fail(e);
        if (r.parent_fd < 0) return fail(ERROR_INVALID_PARAMETER);  // never a volume root
        was_dir = S_ISDIR(r.st.st_mode);
        if (tag == IO_REPARSE_TAG_MOUNT_POINT && !was_dir && !S_ISLNK(r.st.st_mode)) return fail(ERROR_DIRECTORY);
        if (DWORD e = linux_target(r.windows, sub, relative, text)) return fail(e);
        if (DWORD e = swap_item(r.parent_fd, r.name, &text, false)) return fail(e);
        if (DWORD e = host::metastore::key_at(r.parent_fd, r.name, key)) return fail(e);
        if (DWORD e = host::metastore::move(f->backing, old_key, key)) return fail(e);
        f->set_replaced(key);
        f->link = true;
    }
    if (DWORD e = host::metastore::update(f->backing, key, [&](host::meta_record& m) {
            m.reparse = buf;
            if (was_dir) m.attributes |= FILE_ATTRIBUTE_DIRECTORY;
            return true;
        }))
        return fail(e);
    return TRUE;
}

BOOL reparse_delete(file_object* f, const void* in, DWORD in_size) {
    if ((f->access & GENERIC_WRITE) == 0 && (f->access & 0x100u) == 0) return fail(ERROR_ACCESS_DENIED);
    if (in == nullptr || in_size < 8) return fail(ERROR_INVALID_REPARSE_DATA);
    const auto* p = static_cast<const unsigned char*>(in);
    const uint32_t tag = lebytes::get32(p);
    if (lebytes::get16(p + 4) != 0 || (in_size != 8 && in_size != 24)) return fail(ERROR_INVALID_REPARSE_DATA);
    host::meta_key key;
    host::meta_record m;
    if (DWORD e = f->key(key)) return fail(e);
    if (DWORD e = host::metastore::load(f->backing, key, m)) return fail(e);
    const uint32_t have = !m.reparse.empty() ? tag_of(m.reparse) : (f->link ? IO_REPARSE_TAG_SYMLINK : 0);
    if (have == 0) return fail(ERROR_NOT_A_REPARSE_POINT);
    if (have != tag) return fail(ERROR_IO_REPARSE_TAG_MISMATCH);
    if (f->link) {
        host::resolved r;
        if (DWORD e = host::resolve(f->windows, 0, r)) return fail(e);
        const bool dir = (m.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || tag == IO_REPARSE_TAG_MOUNT_POINT ||
                         link_leads_to_dir(r.windows);
        if (DWORD e = swap_item(r.parent_fd, r.name, nullptr, dir)) return fail(e);
        host::meta_key fresh;
        if (DWORD e = host::metastore::key_at(r.parent_fd, r.name, fresh)) return fail(e);
        if (DWORD e = host::metastore::move(f->backing, key, fresh)) return fail(e);
        f->set_replaced(fresh);
        f->link = false;
        key = fresh;
    }
    if (DWORD e = host::metastore::update(f->backing, key, [&](host::meta_record& rec) {
            rec.reparse.clear();
            rec.attributes &= ~FILE_ATTRIBUTE_DIRECTORY;
            return true;
        }))
        return fail(e);
    return TRUE;
}

}  // namespace platform

using platform::fail;
using utfhelp::utf16_of;
using utfhelp::utf8_of;

BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID out) {
    if (level != GetFileExInfoStandard || out == nullptr) return fail(ERROR_INVALID_PARAMETER);
    host::resolved r;
    if (DWORD e = platform::resolve_name(name, 0, r)) return fail(e);
    platform::item_info info;
    if (DWORD e = platform::info_of(r, info)) return fail(e);
    WIN32_FILE_ATTRIBUTE_DATA d{};
    d.dwFileAttributes = info.attributes;
    platform::put_ft(info.creation, d.ftCreationTime);
    platform::put_ft(info.access, d.ftLastAccessTime);
    platform::put_ft(info.write, d.ftLastWriteTime);
    d.nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(info.size);
    std::memcpy(out, &d, sizeof d);
    return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
    host::resolved r;
    if (DWORD e = platform::resolve_name(name, 0, r)) return fail(e);
    platform::located_item it;
    if (DWORD e = platform::locate_item(r, it)) return fail(e);
    const DWORD want = attributes & platform::settable_bits;
    if (DWORD e = host::metastore::update(r.loc.backing, it.key, [&](host::meta_record& m) {
            const DWORD next = (m.attributes & ~platform::settable_bits) | want;
            if (next == m.attributes) return false;
            m.attributes = next;
            return true;
        }))
        return fail(e);
    return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE h, BY_HANDLE_FILE_INFORMATION* out) {
    if (out == nullptr) return fail(ERROR_INVALID_PARAMETER);
    platform::kref ref;
    platform::file_object* f = platform::lookup_file(h, ref);
    if (f == nullptr) return FALSE;
    platform::item_info info;
    if (DWORD e = platform::info_of(f, info)) return fail(e);
    BY_HANDLE_FILE_INFORMATION d{};
    d.dwFileAttributes = info.attributes;
    platform::put_ft(info.creation, d.ftCreationTime);
    platform::put_ft(info.access, d.ftLastAccessTime);
    platform::put_ft(info.write, d.ftLastWriteTime);
    d.dwVolumeSerialNumber = f->serial;
    d.nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(info.size);
    d.nNumberOfLinks = static_cast<DWORD>(info.nlink);
    d.nFileIndexHigh = static_cast<DWORD>(info.ino >> 32);
    d.nFileIndexLow = static_cast<DWORD>(info.ino);
    *out = d;
    return TRUE;
}

BOOL GetFileSecurityW(LPCWSTR name, DWORD info, LPVOID descriptor, DWORD length, LPDWORD needed) {
    host::resolved r;
    if (DWORD e = platform::resolve_name(name, host::follow_last, r)) return fail(e);
    platform::located_item it;
    if (DWORD e = platform::locate_item(r, it)) return fail(e);
    return platform::get_security(it.record.security, info, descriptor, length, needed);
}

BOOL SetFileSecurityW(LPCWSTR name, DWORD info, const void* descriptor) {
    host::resolved r;
    if (DWORD e = platform::resolve_name(name, host::follow_last, r)) return fail(e);
    platform::located_item it;
    if (DWORD e = platform::locate_item(r, it)) return fail(e);
    if (DWORD e = platform::set_security(r.loc.backing, it.key, info, descriptor)) return fail(e);
    return TRUE;
}

BOOL GetKernelObjectSecurity(HANDLE h, DWORD info, LPVOID descriptor, DWORD length, LPDWORD needed) {
    platform::kref ref;
    platform::file_object* f = platform::lookup_file(h, ref);
    if (f == nullptr) return FALSE;
    host::meta_key k;
    host::meta_record m;
    if (DWORD e = f->key(k)) return fail(e);
    if (DWORD e = host::metastore::load(f->backing, k, m)) return fail(e);
    return platform::get_security(m.security, info, descriptor, length, needed);
}

BOOL SetKernelObjectSecurity(HANDLE h, DWORD info, const void* descriptor) {
    platform::kref ref;
    platform::file_object* f = platform::lookup_file(h, ref);
    if (f == nullptr) return FALSE;
    host::meta_key k;
    if (DWORD e = f->key(k)) return fail(e);
    if (DWORD e = platform::set_security(f->backing, k, info, descriptor)) return fail(e);
    return TRUE;
}

BOOL SetFileShortNameW(HANDLE h, LPCWSTR short_name) {
    if (short_name == nullptr) return fail(ERROR_INVALID_PARAMETER);
    platform::kref ref;
    platform::file_object* f = platform::lookup_file(h, ref);
    if (f == nullptr) return FALSE;
    std::u16string name(short_name);
    for (char16_t& c : name) c = platform::fold(c);
    if (!name.empty() && !platform::valid_short_name(name)) return fail(ERROR_INVALID_PARAMETER);
    host::meta_key self;
    if (DWORD e = f->key(self)) return fail(e);
    if (!name.empty()) {
        // No other entry of the folder may answer to the name.
        host::resolved r;
        if (DWORD e = host::resolve(f->windows, 0, r)) return fail(e);
        if (r.parent_fd < 0) return fail(ERROR_INVALID_PARAMETER);  // a root has no 8.3 name
        int dfd = ::openat(r.parent_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return fail(win_error_from_errno(errno));
        DIR* dir = ::fdopendir(dfd);
        if (dir == nullptr) {
            ::close(dfd);
            return fail(win_error_from_errno(errno));
        }
        DWORD clash = ERROR_SUCCESS;
        while (dirent* ent = ::readdir(dir)) {
            if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
            struct statx sx {};
            if (platform::statx_at(dfd, ent->d_name, 0, sx) != ERROR_SUCCESS) continue;
            const host::meta_key k = platform::key_from(sx);
            if (k == self) continue;
            if (platform::equal_fold(utf16_of(host::windows_name(ent->d_name)), name)) {
                clash = ERROR_ALREADY_EXISTS;
                break;
            }
            host::meta_record m;
            if (host::metastore::load(f->backing, k, m) == ERROR_SUCCESS && platform::equal_fold(m.short_name, name)) {
                clash = ERROR_ALREADY_EXISTS;
                break;
            }
        }
        ::closedir(dir);
        if (clash != ERROR_SUCCESS) return fail(clash);
    }
    if (DWORD e = host::metastore::update(f->backing, self, [&](host::meta_record& m) {
            if (m.short_name == name) return false;
            m.short_name = name;
            return true;
        }))
        return fail(e);
    return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    if (pattern == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string full;
    if (DWORD e = host::full_path(utf8_of(pattern), full)) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    const size_t slash = full.rfind('\\');
    std::string last = slash == std::string::npos ? full : full.substr(slash + 1);
    std::string folder = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
    auto* found = new platform::find_object;  // its one reference goes to the handle, or is released
    if (last.find_first_of("*?") == std::string::npos) {
        // One item by its name.
        host::resolved r;
        if (DWORD e = host::resolve(full, 0, r)) {
            SetLastError(e == ERROR_PATH_NOT_FOUND && last.empty() ? ERROR_FILE_NOT_FOUND : e);
            found->release();
            return INVALID_HANDLE_VALUE;
        }
        platform::item_info info;
        if (DWORD e = platform::info_of(r, info)) {
            SetLastError(e);
            found->release();
            return INVALID_HANDLE_VALUE;
        }
        WIN32_FIND_DATAW d;
        platform::to_find_data(info, utf16_of(host::windows_name(r.name.empty() ? last : r.name)), d);
        found->files.push_back(d);
    } else {
        if (last == "*.*") last = "*";
        const std::u16string pat = utf16_of(last);
        host::resolved dir;
        if (DWORD e = host::resolve(folder, host::follow_last, dir)) {
            SetLastError(e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : e);
            found->release();
            return INVALID_HANDLE_VALUE;
        }
        if (!S_ISDIR(dir.st.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            found->release();
            return INVALID_HANDLE_VALUE;
        }
        const int base_fd = dir.parent_fd >= 0 ? dir.parent_fd : dir.root_fd;
        int dfd = dir.parent_fd >= 0 ? ::openat(dir.parent_fd, dir.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)
                                     : ::openat(base_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* d = dfd >= 0 ? ::fdopendir(dfd) : nullptr;
        if (d == nullptr) {
            if (dfd >= 0) ::close(dfd);
            SetLastError(win_error_from_errno(errno));
            found->release();
            return INVALID_HANDLE_VALUE;
        }
        std::string dir_text = dir.windows;
        if (!dir_text.empty() && dir_text.back() != '\\') dir_text += '\\';
        const bool root = dir.parent_fd < 0;
        std::vector<std::string> names;
        while (dirent* ent = ::readdir(d)) {
            const bool dots = std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0;
            if (dots && root) continue;
            names.emplace_back(ent->d_name);
        }
        // "." and ".." first, then the folder's order.
        std::stable_partition(names.begin(), names.end(), [](const std::string& s) { return s == "." || s == ".."; });
        for (const std::string& n : names) {
            struct statx sx {};
            if (platform::statx_at(dfd, n.c_str(), 0, sx) != ERROR_SUCCESS) continue;
            host::meta_record m;
            if (n != "." && n != "..") host::metastore::load(dir.loc.backing, platform::key_from(sx), m);
            const std::u16string wname = utf16_of(host::windows_name(n));
            if (!platform::wild_match(pat, 0, wname, 0) && (m.short_name.empty() || !platform::wild_match(pat, 0, m.short_name, 0)))
                continue;
            const std::string entry_path = dir_text + host::windows_name(n);
            const bool mount = S_ISDIR(sx.stx_mode) && n != "." && n != ".." && platform::is_mount_folder(*dir.loc.host, entry_path);
            const bool link_dir = S_ISLNK(sx.stx_mode) && platform::link_leads_to_dir(entry_path);
            platform::item_info info;
            platform::fill_info(sx, m, mount, link_dir, info);
            WIN32_FIND_DATAW fd;
            platform::to_find_data(info, wname, fd);
            found->files.push_back(fd);
        }
        ::closedir(d);
        if (found->files.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            found->release();
            return INVALID_HANDLE_VALUE;
        }
    }
    *data = found->files[0];
    found->next = 1;
    SetLastError(ERROR_SUCCESS);
    return platform::handle_open(found);
}

BOOL FindNextFileW(HANDLE h, WIN32_FIND_DATAW* data) {
    platform::kref ref;
    platform::find_object* f = platform::lookup_find(h, ref);
    if (f == nullptr) return FALSE;
    if (data == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (f->next >= f->files.size()) return fail(ERROR_NO_MORE_FILES);
    *data = f->files[f->next++];
    return TRUE;
}

BOOL FindClose(HANDLE h) {
    platform::kref ref;
    if (platform::lookup_find(h, ref) == nullptr) return FALSE;
    return CloseHandle(h);
}

HANDLE FindFirstStreamW(LPCWSTR name, STREAM_INFO_LEVELS level, LPVOID data, DWORD flags) {
    if (level != FindStreamInfoStandard || data == nullptr || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    host::resolved r;
    if (DWORD e = platform::resolve_name(name, host::follow_last, r)) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    platform::located_item it;
    if (DWORD e = platform::locate_item(r, it)) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    auto* found = new platform::find_object;
    auto add = [&](const std::u16string& text, uint64_t size) {
        WIN32_FIND_STREAM_DATA d;
        std::memset(&d, 0, sizeof d);
        d.StreamSize.QuadPart = static_cast<LONGLONG>(size);
        if (platform::copy_name(text, d.cStreamName, MAX_PATH + 36)) found->streams.push_back(d);
    };
    if (S_ISREG(it.sx.stx_mode)) add(u"::$DATA", it.sx.stx_size);
    for (const host::meta_stream& s : it.record.streams) add(u":" + s.name + u":$DATA", s.data.size());
    if (found->streams.empty()) {
        found->release();
        SetLastError(ERROR_HANDLE_EOF);
        return INVALID_HANDLE_VALUE;
    }
    std::memcpy(data, &found->streams[0], sizeof(WIN32_FIND_STREAM_DATA));
    found->next = 1;
    SetLastError(ERROR_SUCCESS);
    return platform::handle_open(found);
}

BOOL FindNextStreamW(HANDLE h, LPVOID data) {
    platform::kref ref;
    platform::find_object* f = platform::lookup_find(h, ref);
    if (f == nullptr) return FALSE;
    if (data == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (f->next >= f->streams.size()) return fail(ERROR_HANDLE_EOF);
    std::memcpy(data, &f->streams[f->next++], sizeof(WIN32_FIND_STREAM_DATA));
    return TRUE;
}
