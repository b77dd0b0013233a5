#include "platform/reparsepoints.h"

#include "host/hostfs.h"
#include "platform/beneath.h"
#include "platform/winfile.h"
#include "platform/winfileapi.h"
#include "platform/winsync.h"
#include "strings/uwstring.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

constexpr const char* kind_names[] = {
    "REPARSE_USER_SYMLINK_DIR", "REPARSE_USER_DIR_JUNCTION", "REPARSE_SYSTEM_DIR_JUNCTION", "REPARSE_NONE",
    "REPARSE_USER_MOUNT_POINT", "REPARSE_USER_SYMLINK_FILE", "REPARSE_SYSTEM_SYMLINK_DIR",  "REPARSE_DEDUP",
    "REPARSE_DFS",              "REPARSE_SIS",               "REPARSE_CLUSTERSHAREDVOL",    "REPARSE_UNKNOWN_MSFT",
    "REPARSE_NON_MSFT",
};

uint32_t get16(const unsigned char* b, size_t at) { return b[at] | (static_cast<uint32_t>(b[at + 1]) << 8); }
uint32_t get32(const unsigned char* b, size_t at) { return get16(b, at) | (get16(b, at + 2) << 16); }

// A name of the path buffer; false when it does not lie inside the data.
bool name_at(const unsigned char* b, size_t data_end, size_t names, uint32_t off, uint32_t len, ustring& out) {
    if ((off | len) & 1u || names + static_cast<uint64_t>(off) + len > data_end) return false;
    std::u16string w;
    for (uint32_t i = 0; i < len; i += 2) w.push_back(static_cast<char16_t>(get16(b, names + off + i)));
    out = uwstring(w.c_str()).to_ustring();
    return true;
}

ustring strip_nt_prefix(const ustring& s) {
    std::string t = s.to_std_string();
    if (t.compare(0, 4, "\\??\\") == 0) {
        t = t.substr(4);
        if (t.compare(0, 7, "Volume{") == 0 || t.compare(0, 11, "GLOBALROOT\\") == 0 || t.compare(0, 4, "UNC\\") == 0)
            t = "\\\\?\\" + t;
    }
    return ustring(t);
}

}  // namespace

const char* reparse_kind_name(int kind) {
    if (kind >= 0 && kind <= REPARSE_NON_MSFT) return kind_names[kind];
    return "REPARSE_UNKNOWN";
}

int GetReparsePointInfo(const ustring& path, ustring& target, DWORD& attributes, ustring& second_target, int flag) {
    target = ustring();
    second_target = ustring();
    const uwstring wide = path.to_wide();
    attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return REPARSE_NONE;
    std::vector<unsigned char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!QueryReparsePointW(wide.c_str(), buf.data(), static_cast<DWORD>(buf.size()), &got)) return -1;
    const unsigned char* b = buf.data();
    if (got < 8 || 8 + static_cast<size_t>(get16(b, 4)) > got) {
        SetLastError(ERROR_INVALID_REPARSE_DATA);
        return -1;
    }
    const uint32_t tag = get32(b, 0);
    const size_t data_end = 8 + get16(b, 4);
    if (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT) {
        const bool symlink = tag == IO_REPARSE_TAG_SYMLINK;
        const size_t names = symlink ? 20 : 16;
        ustring sub, print;
        if (data_end < names || !name_at(b, data_end, names, get16(b, 8), get16(b, 10), sub) ||
            !name_at(b, data_end, names, get16(b, 12), get16(b, 14), print)) {
            SetLastError(ERROR_INVALID_REPARSE_DATA);
            return -1;
        }
        if (symlink) {
            const bool relative = (get32(b, 16) & SYMLINK_FLAG_RELATIVE) != 0;
            target = print.c_str()[0] != 0 ? print : strip_nt_prefix(sub);
            if (relative) {
                // The absolute form: the link's folder joined with the relative text.
                std::string folder = path.to_std_string();
                while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
                size_t slash = folder.find_last_of("\\/");
                folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
                const uwstring joined = ustring(folder + target.to_std_string()).to_wide();
                DWORD need = GetFullPathNameW(joined.c_str(), 0, nullptr, nullptr);
                if (need != 0) {
                    std::vector<char16_t> full(need + 1);
                    if (GetFullPathNameW(joined.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr) != 0)
                        second_target = uwstring(full.data()).to_ustring();
                }
            }
            return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? REPARSE_USER_SYMLINK_DIR : REPARSE_USER_SYMLINK_FILE;
        }
        target = strip_nt_prefix(sub);
        const std::string t = sub.to_std_string();
        return t.compare(0, 11, "\\??\\Volume{") == 0 ? REPARSE_USER_MOUNT_POINT : REPARSE_USER_DIR_JUNCTION;
    }
    (void)flag;
    switch (tag) {
    case IO_REPARSE_TAG_DEDUP: return REPARSE_DEDUP;
    case IO_REPARSE_TAG_DFS: return REPARSE_DFS;
    case IO_REPARSE_TAG_SIS: return REPARSE_SIS;
    case IO_REPARSE_TAG_CSV: return REPARSE_CLUSTERSHAREDVOL;
    default: return (tag & 0x80000000u) != 0 ? REPARSE_UNKNOWN_MSFT : REPARSE_NON_MSFT;
    }
}

bool ReparsePoints::Recreates(int kind) {
    if (options_.mode != 0 && options_.mode != 1) return false;
    switch (kind) {
    case REPARSE_USER_SYMLINK_DIR: case REPARSE_USER_DIR_JUNCTION: case REPARSE_SYSTEM_DIR_JUNCTION:
    case REPARSE_USER_MOUNT_POINT: case REPARSE_USER_SYMLINK_FILE: case REPARSE_SYSTEM_SYMLINK_DIR:
        return true;
    default:
        return false;
    }
}

namespace {
void put16(std::string& b, uint32_t v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char((v >> 8) & 0xFF));
}
void put32(std::string& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
std::string utf16le(const ustring& s) {
    std::string out;
    const uwstring w = s.to_wide();
    for (const char16_t* p = w.c_str(); *p; ++p) put16(out, *p);
    return out;
}

// The reparse buffer of a link or junction to `target`.
std::string link_buffer(bool symlink, const ustring& target) {
    const std::string t = target.c_str();
    const bool absolute = t.size() >= 2 && (t[1] == ':' || (t[0] == '\\' && t[1] == '\\'));
    ustring sub = target;
    if (absolute) {
        if (t.rfind("\\\\?\\", 0) == 0)
            sub = ustring("\\??\\") + ustring(t.substr(4));
        else if (t.rfind("\\\\", 0) == 0)
            sub = ustring("\\??\\UNC\\") + ustring(t.substr(2));
        else
            sub = ustring("\\??\\") + target;
    }
    const std::string s16 = utf16le(sub), p16 = utf16le(target);
    std::string names = s16;
    put16(names, 0);
    const size_t print_off = names.size();
    names += p16;
    put16(names, 0);
    std::string b;
    put32(b, symlink ? IO_REPARSE_TAG_SYMLINK : IO_REPARSE_TAG_MOUNT_POINT);
    put16(b, uint32_t((symlink ? 12 : 8) + names.size()));
    put16(b, 0);
    put16(b, 0);
    put16(b, uint32_t(s16.size()));
    put16(b, uint32_t(print_off));
    put16(b, uint32_t(p16.size()));
    if (symlink) put32(b, absolute ? 0 : SYMLINK_FLAG_RELATIVE);
    return b + names;
}
}  // namespace

bool ReparsePoints::CreateReparsePoint(const ustring& root, const ustring& path, bool directory, int kind,
                                       const ustring& target) {
    const bool symlink =
        kind == REPARSE_USER_SYMLINK_DIR || kind == REPARSE_USER_SYMLINK_FILE || kind == REPARSE_SYSTEM_SYMLINK_DIR;
    if (!root.empty()) {
        if (directory) {
            if (!platform::mkdir_beneath(root, path) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
        } else {
            const int fd = platform::open_beneath(root, path, O_WRONLY | O_CREAT, 0666);
            if (fd < 0) return false;
            ::close(fd);
        }
        if (!platform::resolves_beneath(root, path)) return false;
    } else {
        const uwstring w = path.to_wide();
        if (directory) {
            host::resolved r;
            if (DWORD e = host::resolve(path.c_str(), host::allow_missing_last, r)) {
                SetLastError(e);
                return false;
            }
            if (!r.exists && ::mkdirat(r.parent_fd, r.name.c_str(), 0777) != 0) {
                set_last_error_from_errno(errno);
                return false;
            }
        } else {
            HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) return false;
            CloseHandle(h);
        }
    }
    const uwstring w = path.to_wide();
    // Write-attributes access: a folder is never opened for writing.
    HANDLE h = CreateFileW(w.c_str(), 0x100, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::string b = link_buffer(symlink, target);
    DWORD done = 0;
    const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, const_cast<char*>(b.data()), DWORD(b.size()), nullptr, 0,
                                    &done, nullptr);
    const DWORD code = GetLastError();
    CloseHandle(h);
    SetLastError(code);
    return ok != 0;
}
