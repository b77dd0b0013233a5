#include "platform/ntsecurity.h"

#include "diag/debug.h"
#include "host/hostfs.h"
#include "platform/beneath.h"
#include "platform/secdesc.h"
#include "platform/winfileapi.h"
#include "platform/winmeta.h"
#include "platform/winsync.h"
#include "strings/uwstring.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace {
std::mutex g_fullpath_lock;
}

ustring ntsecurity::getfullpathname(const ustring& path) {
    std::lock_guard<std::mutex> g(g_fullpath_lock);
    const uwstring wide = path.to_wide();
    const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0) {
        debug::warning(debug::current(), "<6777>Cannot translate path '%s' to full path, proceeding with original path",
                       path.c_str());
        return ustring();
    }
    std::vector<char16_t> buf(need + 1);
    const DWORD got = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (got == 0 || got >= buf.size()) {
        debug::error(debug::current(),
                     "<6776>ntsecurity::getfullpathname(): internal error occurred getting full path for ('%s') - '%s'",
                     path.c_str(), win_error_text(GetLastError()));
        return ustring();
    }
    return uwstring(buf.data()).to_ustring();
}

namespace {
// The relative id of a SID: its last sub-authority (0 for a SID without one).
uint32_t relative_id(const std::string& sid) {
    if (sid.size() < 8) return 0;
    const size_t count = static_cast<unsigned char>(sid[1]);
    if (count == 0 || sid.size() < 8 + 4 * count) return 0;
    const size_t at = 8 + 4 * (count - 1);
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(sid[at + size_t(i)]);
    return v;
}
}  // namespace

bool ntsecurity::init(const ustring& path, bool readonly) {
    descriptor_.clear();
    const uwstring wide = path.to_wide();
    const DWORD info = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD need = 0;
    if (GetFileSecurityW(wide.c_str(), info, nullptr, 0, &need) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    std::string bytes(need, '\0');
    if (!GetFileSecurityW(wide.c_str(), info, bytes.data(), need, &need)) return false;
    bytes.resize(need);
    secdesc::parts parts;
    if (!secdesc::parse(bytes, parts)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    descriptor_ = std::move(bytes);
    mode_ = readonly ? 0555 : 0777;
    uid_ = relative_id(parts.owner);
    gid_ = relative_id(parts.group);
    return true;
}

namespace {
constexpr DWORD settable_attributes = 0x31A7;  // read-only .. archive, temporary, offline, not indexed

// With a root: the item must resolve beneath it before any call by name reaches it.
bool beneath_ok(const ustring& root, const ustring& path) {
    return root.empty() || platform::resolves_beneath(root, path);
}

bool set_short_name(const ustring& path, const ustring& short_name, bool& collision) {
    if (short_name.empty()) return true;
    const uwstring w = path.to_wide();
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const uwstring sn = short_name.to_wide();
    const BOOL ok = SetFileShortNameW(h, sn.c_str());
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok && code == ERROR_ALREADY_EXISTS) collision = true;
    SetLastError(code);
    return ok != 0 || collision;
}

// The parts a descriptor holds, as the information word SetFileSecurityW takes.
DWORD parts_of(const std::string& security) {
    secdesc::parts p;
    if (!secdesc::parse(security, p)) return 0;
    DWORD info = 0;
    if (!p.owner.empty()) info |= OWNER_SECURITY_INFORMATION;
    if (!p.group.empty()) info |= GROUP_SECURITY_INFORMATION;
    if (p.has_dacl) info |= DACL_SECURITY_INFORMATION;
    if (p.has_sacl) info |= SACL_SECURITY_INFORMATION;
    return info;
}

bool apply(const ustring& path, const std::string& security) {
    const DWORD info = parts_of(security);
    if (info == 0) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    const uwstring w = path.to_wide();
    return SetFileSecurityW(w.c_str(), info, security.data()) != 0;
}

// A folder made the host's way (the path's folders resolve as the host resolves them).
bool make_folder(const ustring& path) {
    host::resolved r;
    if (DWORD e = host::resolve(path.c_str(), host::allow_missing_last, r)) {
        SetLastError(e);
        return false;
    }
    if (r.exists) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    if (::mkdirat(r.parent_fd, r.name.c_str(), 0777) != 0) {
        set_last_error_from_errno(errno);
        return false;
    }
    return true;
}

bool finish(const ustring& path, bool apply_security, uint32_t attributes, const ustring& short_name,
            const std::string& security, bool& security_removed, bool& collision) {
    if (apply_security && !security.empty() && !apply(path, security)) security_removed = true;
    if (!set_short_name(path, short_name, collision)) return false;
    const uwstring w = path.to_wide();
    const DWORD a = attributes & settable_attributes;
    return SetFileAttributesW(w.c_str(), a == 0 ? FILE_ATTRIBUTE_NORMAL : a) != 0;
}
}  // namespace

bool ntsecurity::createfile(const ustring& root, const ustring& path, bool apply_security, uint32_t attributes,
                            const ustring& short_name, const std::string& security, bool& security_removed,
                            bool& was_open, bool& short_name_collision) {
    security_removed = was_open = short_name_collision = false;
    if (!root.empty()) {
        int fd = platform::open_beneath(root, path, O_WRONLY | O_CREAT | O_EXCL);
        if (fd < 0 && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
            was_open = true;
            fd = platform::open_beneath(root, path, O_WRONLY | O_TRUNC);
        }
        if (fd < 0) return false;
        ::close(fd);
    } else {
        const uwstring w = path.to_wide();
        HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        was_open = GetLastError() == ERROR_ALREADY_EXISTS;
        CloseHandle(h);
    }
    return finish(path, apply_security, attributes, short_name, security, security_removed, short_name_collision);
}

bool ntsecurity::createdirectory(const ustring& root, const ustring& path, bool apply_security, uint32_t attributes,
                                 const ustring& short_name, const std::string& security, bool& security_removed,
                                 bool& already_existed, bool& short_name_collision, bool resecure) {
    security_removed = already_existed = short_name_collision = false;
    bool made;
    if (!root.empty()) {
        made = platform::mkdir_beneath(root, path);
    } else {
        made = make_folder(path);
    }
    if (!made) {
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
        already_existed = true;
        if (!beneath_ok(root, path)) return false;
        const uwstring w = path.to_wide();
        const DWORD a = GetFileAttributesW(w.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) return false;
        if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return false;
        }
        if (!resecure) return true;
    }
    return finish(path, apply_security, attributes, made ? short_name : ustring(), security, security_removed,
                  short_name_collision);
}

bool ntsecurity::setupFileForOverwrite(const ustring& root, const ustring& path) {
    if (!beneath_ok(root, path)) return false;
    const uwstring w = path.to_wide();
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ENCRYPTED)) != 0) return false;
    const DWORD keep = a & settable_attributes & ~DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    return SetFileAttributesW(w.c_str(), keep == 0 ? FILE_ATTRIBUTE_NORMAL : keep) != 0;
}

bool ntsecurity::reset(const ustring& root, const ustring& path, bool directory, uint32_t attributes,
                       const std::string& security, bool apply_security) {
    if (!beneath_ok(root, path)) return false;
    if (apply_security && !security.empty() && !apply(path, security)) return false;
    const uwstring w = path.to_wide();
    DWORD a = attributes & settable_attributes;
    if (directory) a &= ~DWORD(FILE_ATTRIBUTE_READONLY);
    return SetFileAttributesW(w.c_str(), a == 0 ? FILE_ATTRIBUTE_NORMAL : a) != 0;
}

bool ntsecurity::take_ownership(const ustring& root, const ustring& path) {
    if (!beneath_ok(root, path)) return false;
    secdesc::parts p;
    p.owner = secdesc::sid_from_text("S-1-5-32-544");
    const std::string d = secdesc::build(p);
    const uwstring w = path.to_wide();
    return SetFileSecurityW(w.c_str(), OWNER_SECURITY_INFORMATION, d.data()) != 0;
}
