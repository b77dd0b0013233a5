// A directory element filled from the local Windows file system: name, root kind, attributes,
// sizes, times, volume facts, security and the hard-link identity.
#include "diag/debug.h"
#include "diag/xflag.h"
#include "logs/output.h"
#include "paths/direlem.h"
#include "paths/pathmaps.h"
#include "platform/ntsecurity.h"
#include "platform/platerror.h"
#include "platform/reparsepoints.h"
#include "platform/volinfo.h"
#include "platform/winmeta.h"
#include "platform/winosver.h"
#include "strings/uwstring.h"

namespace {
constexpr uint32_t x02_trace = 0x20000;
constexpr uint64_t filetime_1970 = 11644473600ull;
constexpr DWORD open_for_links = 0x2B100000u;  // no buffering, sequential, backup, POSIX, no recall

bool tracing() { return (xflag[2] & x02_trace) != 0; }

uint64_t ft64(const FILETIME& t) { return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

// Seconds since 1970 of a FILETIME, cut to 32 bits (the local-time bias is 0 on this family).
uint32_t seconds_of(uint64_t ft) { return uint32_t(ft / 10000000ull - filetime_1970); }

void message(int cls, const char* fmt, const char* a, const char* b = nullptr) {
    if (output* o = output::current()) o->message(cls, fmt, a, b);
}

DWORD backup_semantics() { return win_os_version_info::instance().release() >= 7 ? FILE_FLAG_BACKUP_SEMANTICS : 0; }
}  // namespace

DIRELEM::DIRELEM(const upath& p, bool is_virtual) : impl(new direlemimpl()) {
    if (!initialize_frompath(p, is_virtual)) set_never_equal(true);
}

uint32_t DIRELEM::report_error(const char* op, bool warning, uint32_t code) const {
    const platerror e(code);
    if (warning)
        debug::warning(debug::current(), "direlem error:%s \"%s\", LastError=%d (%s)", op, path.getstring().c_str(),
                       int(code), e.text().c_str());
    else
        debug::log(debug::current(), "direlem error:%s \"%s\", LastError=%d (%s)", op, path.getstring().c_str(),
                   int(code), e.text().c_str());
    SetLastError(code);
    return code;
}

bool DIRELEM::initialize_frompath(const upath& p, bool is_virtual) {
    if (tracing()) debug::log(debug::current(), "DIRELEM::initialize(%s)", p.getstring().c_str());
    path = p;
    ustring e0;
    int k0 = 0;
    if (path.isroot()) {
        file_name = ustring("/");
    } else if (path.numelems() == 1 && path.isunc()) {
        path.getelement(0, e0, k0);
        file_name = e0;
        set_directory(true);
        set_has_stat();
        xflags |= 0x08;
        volroot = 1;
        set_designator(7, 0, 1);
        kind = 3;
    } else {
        file_name = path.stripdir();
    }
    setbit(xflags, 0x02, is_virtual);
    set_never_equal(!initialize_fromdisk(false));
    if (is_virtual) {
        xflags |= 0x02;
        kind = 9;
        set_has_stat();
        const ustring text = path.getstring("\\");
        if (!text.contains_char('<') && !text.contains_char('>')) set_directory(true);
    }
    if (path.numelems() >= 2 && path.getelement(0, e0, k0) && k0 == upath::elem_wwp && e0 == ustring("?")) {
        path = path.subpath(1, path.numelems() - 1);
        std::string lower = path.getstring("\\").tolower().c_str();
        lower.erase(0, lower.find_first_not_of('\\'));
        if (lower.rfind("volume", 0) == 0)
            set_designator(8, 0, 1);
        else if (lower.rfind("globalroot", 0) == 0)
            set_designator(9, 0, 1);
    }
    return !never_equal();
}

bool DIRELEM::initialize_fromdisk(bool quick) {
    if (tracing()) debug::log(debug::current(), "DIRELEM::initialize() called for '%s'", path.getstring().c_str());
    const bool virt = is_virtual();
    if ((should_skip_this_file() || path.numelems() == 0) && !virt) return false;
    if (!virt && path.firstindex(upath::elem_entry) == -1 &&
        (path.firstindex(upath::elem_drive) != -1 || path.firstindex(upath::elem_volume) != -1)) {
        volroot = 1;
        if (!path.hastrailingsep()) path.settrailingsep(true);
        if (!path.exists()) {
            const DWORD code = GetLastError();
            const ustring text = path.getstring("\\");
            std::string key = text.tolower().c_str();
            while (!key.empty() && key.back() == '\\') key.pop_back();
            const int cls = win_fs_path_map().get(ustring(key)).empty() ? 2 : 1;
            if (code == ERROR_PATH_NOT_FOUND) {
                message(cls, "Volume path \"%s\" not found -- No files from this volume will be saved", text.c_str());
                debug::log(debug::current(),
                           "DIRELEM::initialize: Volume path \"%s\" not found -- No files from this volume will be saved",
                           text.c_str());
            } else if (code == ERROR_ACCESS_DENIED) {
                message(2, "Volume path \"%s\" not accessible -- No files from this volume will be saved", text.c_str());
            } else {
                const platerror e(code);
                message(cls, "Error \"%s\" accessing volume path \"%s\" -- No files from this volume will be saved",
                        e.text().c_str(), text.c_str());
                debug::log(debug::current(),
                           "DIRELEM::initialize: Error \"%s\" accessing volume path \"%s\" -- No files from this "
                           "volume will be saved",
                           e.text().c_str(), text.c_str());
            }
        }
    }
    if (path.numelems() == 0 && path.hastrailingsep()) {
        set_ntflags(0x10);
        set_sizes(0);
        base_mtime = uint32_t(int64_t(0) / 10000000 - int64_t(filetime_1970));
        return true;
    }
    if ((xflags & 0x08) == 0) {
        if (virt) {
            base_attr = 0;
            xflags |= 0x08;
        } else if (!read_attributes()) {
            return false;
        }
    }
    if ((extbits & 0x02) == 0 && !virt && !quick && ReparsePoints::RestoreOptions().detect_hardlinks)
        init_ntfs_hardlink();

    DWORD fs_flags = 0;
    if (!virt && path.isResolvablePath()) {
        if (auto vi = VolumeInfo::getVolInfo(path.getstring("\\"))) {
            fs_flags = vi->fs_flags;
            const uwstring root = vi->root.to_wide();
            const UINT type = GetDriveTypeW(root.c_str());
            if (type == DRIVE_REMOVABLE || type == DRIVE_FIXED || type == DRIVE_REMOTE) {
                kind = 4;
                fstype = uint8_t(type - 1);
            }
        }
    }
    setbit(extbits, 0x10, (fs_flags & 0x8) != 0);
    setbit(extbits, 0x08, (fs_flags & 0x40000) != 0);

    const bool wants_security = is_directory() || (kind == 4 && (get_ntattrs() & 0x4000) != 0);
    if (!virt && !quick && !ignoreacls && (extbits & 0x10) != 0) {
        ntsecurity sec;
        if (sec.init(path.patha("GetFileSecurityW", true, true), is_readonly())) {
            set_has_stat();
            if (wants_security) {
                fileref d;
                d.newmem_copy(sec.descriptor().data(), uint32_t(sec.descriptor().size()));
                impl->security = d;
            }
            const uint16_t mode = volroot ? uint16_t(0x1ff) : sec.mode();
            impl->unixreg.st_mode = mode;
            impl->unixreg.st_mode2 = int16_t(mode);
            impl->unixreg.st_uid = sec.uid();
            impl->unixreg.st_gid = sec.gid();
            return true;
        }
        if (wants_security)
            message(2, "Unable to get security information for '%s', probably due to inadequate rights.",
                    path.getstring().c_str());
    }
    set_has_stat();
    if (virt) kind = 9;
    impl->unixreg.st_mode = 0x1ff;
    impl->unixreg.st_mode2 = 0x1ff;
    impl->unixreg.st_uid = 0;
    impl->unixreg.st_gid = 0;
    impl->ntattrs = 0;
    return true;
}

bool DIRELEM::read_attributes() {
    uwstring w = path.pathw("GetFileAttributesExW", true, true);
    WIN32_FILE_ATTRIBUTE_DATA d{};
    BOOL ok = GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &d);
    if (!ok && !path.hastrailingsep()) {
        upath sep(path);
        sep.settrailingsep(true);
        const uwstring ws = sep.pathw("GetFileAttributesExW", true, true);
        ok = GetFileAttributesExW(ws.c_str(), GetFileExInfoStandard, &d);
    }
    bool result = ok != 0;
    DWORD attrs = d.dwFileAttributes;
    uint64_t bytes = uint64_t(d.nFileSizeHigh) << 32 | d.nFileSizeLow;
    FILETIME created = d.ftCreationTime, accessed = d.ftLastAccessTime, written = d.ftLastWriteTime;
    if (!ok) {
        result = true;
        w = path.pathw("CreateFileW", true, true);
        HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, backup_semantics(), nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            result = false;
        } else {
            DWORD high = 0;
            const DWORD low = GetFileSize(h, &high);
            if (low == INVALID_FILE_SIZE) result = false;
            bytes = uint64_t(high) << 32 | low;
            if (!GetFileTime(h, &created, &accessed, &written)) result = false;
            CloseHandle(h);
        }
        w = path.pathw("GetFileAttributes", true, true);
        attrs = GetFileAttributesW(w.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) result = false;
    }
    // Nothing of a failed read is stored: an unreadable attribute word is all ones.
    if (!result) return false;
    set_ntflags(attrs);
    base_mtime = seconds_of(ft64(written));
    size = nominalsize = bytes;
    set_ext64_times(ft64(written), ft64(created), ft64(accessed));
    return true;
}

bool DIRELEM::init_ntfs_hardlink() {
    if (path.numelems() == 0 || is_directory()) return true;
    extbits |= 0x02;
    const uwstring w = path.pathw("CreateFileW", true, true);
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        // Without the attribute word the open's flags would be all ones: the probe fails here.
        report_error("init_ntfs_hardlink: Read attributes for hardlink information failed", false, GetLastError());
        return false;
    }
    const bool encrypted = (attrs & FILE_ATTRIBUTE_ENCRYPTED) != 0;
    HANDLE h = CreateFileW(w.c_str(), encrypted ? 0 : GENERIC_READ, encrypted ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, attrs | open_for_links, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code != 0) report_error("init_ntfs_hardlink: Open file for hardlink information failed", false, code);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        const DWORD code = GetLastError();
        CloseHandle(h);
        report_error("init_ntfs_hardlink: Get file information failed", false, code);
        return false;
    }
    if (info.nNumberOfLinks > 1) {
        set_nlink(info.nNumberOfLinks);
        set_ino(info.nFileIndexLow);
        set_rdev(info.nFileIndexHigh);
        if (tracing())
            debug::log(debug::current(), "DIRELEM::init_ntfs_hardlink '%s' is hardlinked", path.getstring().c_str());
    }
    CloseHandle(h);
    return true;
}

bool DIRELEM::is_drive_designator() const {
    const int n = path.numelems();
    if ((volroot || has_designator(7)) && n == 1) return true;
    if (has_designator(8) && n == 2) return true;
    int at = path.firstindex(upath::elem_drive);
    if (at == -1) at = path.firstindex(upath::elem_volume);
    if (at == -1) return false;
    if (kind == 0)
        if (output* o = output::current()) o->message(5, "Interpreting NONE kind as drive designator");
    return at == n - 1;
}

bool DIRELEM::clear_archive_attribute() {
    if ((xflags & 0x40) == 0) return true;
    const uwstring w = path.pathw("GetFileAttributes", false, true);
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    const uwstring ws = path.pathw("SetFileAttributesW", false, true);
    return SetFileAttributesW(ws.c_str(), a & 0x2107u) != 0;
}
