#include "platform/winfileapi.h"

#include "host/hostdesc.h"
#include "host/hostfs.h"
#include "platform/winfile_object.h"
#include "strings/utfhelp.h"

#include <cstring>
#include <string>

namespace {

using utfhelp::utf16_of;
using utfhelp::utf8_of;

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Copies text and terminator when it fits in `length` units.
bool copy_out(const std::u16string& text, LPWSTR buffer, DWORD length) {
    if (buffer == nullptr || text.size() + 1 > length) return false;
    std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
    buffer[text.size()] = 0;
    return true;
}

// A root given with its trailing "\" (null: the current directory's root), located.
DWORD locate_root(LPCWSTR root, host::location& loc) {
    std::string text;
    if (root == nullptr) {
        host::location cwd;
        if (DWORD e = host::locate(host::current(), host::current_directory(), cwd)) return e;
        text = cwd.share_root.empty() ? cwd.root() : cwd.share_root;
    } else {
        text = utf8_of(root);
        if (text.empty() || (text.back() != '\\' && text.back() != '/')) return ERROR_INVALID_NAME;
    }
    std::string full;
    if (DWORD e = host::full_path(text, full)) return e;
    if (full.back() != '\\') full += '\\';
    if (DWORD e = host::locate(host::current(), full, loc)) return e;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD GetFullPathNameW(LPCWSTR name, DWORD buffer_length, LPWSTR buffer, LPWSTR* file_part) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string full;
    if (DWORD e = host::full_path(utf8_of(name), full)) {
        SetLastError(e);
        return 0;
    }
    std::u16string w = utf16_of(full);
    if (buffer == nullptr || w.size() + 1 > buffer_length) return static_cast<DWORD>(w.size() + 1);
    copy_out(w, buffer, buffer_length);
    if (file_part != nullptr) {
        size_t slash = w.rfind(u'\\');
        *file_part = (slash == std::u16string::npos || slash + 1 == w.size()) ? nullptr : buffer + slash + 1;
    }
    return static_cast<DWORD>(w.size());
}

DWORD GetFileAttributesW(LPCWSTR name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    host::resolved r;
    if (DWORD e = host::resolve(utf8_of(name), 0, r)) {
        SetLastError(e);
        return INVALID_FILE_ATTRIBUTES;
    }
    return platform::attributes(r);
}

BOOL GetVolumePathNameW(LPCWSTR name, LPWSTR buffer, DWORD buffer_length) {
    if (name == nullptr || buffer == nullptr) return fail(ERROR_INVALID_PARAMETER);
    std::string full;
    if (DWORD e = host::full_path(utf8_of(name), full)) return fail(e);
    host::location loc;
    if (DWORD e = host::locate(host::current(), full, loc)) return fail(e);
    const std::string root = loc.share_root.empty() ? loc.root() : loc.share_root;
    if (!copy_out(utf16_of(root), buffer, buffer_length)) return fail(ERROR_FILENAME_EXCED_RANGE);
    return TRUE;
}

BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mount_point, LPWSTR buffer, DWORD buffer_length) {
    if (mount_point == nullptr || buffer == nullptr) return fail(ERROR_INVALID_PARAMETER);
    host::location loc;
    if (DWORD e = locate_root(mount_point, loc)) return fail(e == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : e);
    if (!loc.share_root.empty() || loc.remote || loc.shadow != 0 || loc.vol == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (!loc.elems.empty()) {
        // A folder: a mount point only when it is one of the description's mount folders, and
        // those were taken into the root by locate.
        host::resolved r;
        DWORD e = host::resolve(utf8_of(mount_point), 0, r);
        return fail(e != ERROR_SUCCESS ? e : ERROR_NOT_A_REPARSE_POINT);
    }
    if (!copy_out(utf16_of(loc.vol->guid_path()), buffer, buffer_length)) return fail(ERROR_FILENAME_EXCED_RANGE);
    return TRUE;
}

BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR volume_name, DWORD volume_name_size, LPDWORD serial,
                           LPDWORD max_component_length, LPDWORD fs_flags, LPWSTR fs_name, DWORD fs_name_size) {
    host::location loc;
    if (DWORD e = locate_root(root, loc)) return fail(e);
    if (!loc.elems.empty() && loc.share_root.empty()) return fail(ERROR_DIR_NOT_ROOT);
    if (!loc.share_root.empty() && root != nullptr) {
        // \\server\share\ is a root; a folder below it is not.
        std::string full;
        host::full_path(utf8_of(root), full);
        if (full.size() > loc.share_root.size() + 1 || (full.size() == loc.share_root.size() + 1 && full.back() != '\\'))
            return fail(ERROR_DIR_NOT_ROOT);
    }
    host::volume remote_default;
    const host::volume* v = loc.vol;
    if (v == nullptr) {
        // A share of another machine or a snapshot of a volume the description no longer has:
        // an NTFS volume with default flags.
        remote_default.fs_flags = host::default_fs_flags("NTFS");
        v = &remote_default;
    }
    if (volume_name != nullptr && !copy_out(utf16_of(v->label), volume_name, volume_name_size)) return fail(ERROR_BAD_LENGTH);
    if (fs_name != nullptr && !copy_out(utf16_of(v->fs), fs_name, fs_name_size)) return fail(ERROR_BAD_LENGTH);
    if (serial != nullptr) *serial = v->serial;
    if (max_component_length != nullptr) *max_component_length = 255;
    if (fs_flags != nullptr) *fs_flags = v->fs_flags;
    return TRUE;
}

UINT GetDriveTypeW(LPCWSTR root) {
    const DWORD saved = GetLastError();
    host::location loc;
    DWORD e = locate_root(root, loc);
    SetLastError(saved);
    if (e != ERROR_SUCCESS) return DRIVE_NO_ROOT_DIR;
    if (!loc.share_root.empty() || loc.remote) return DRIVE_REMOTE;
    if (!loc.elems.empty() || loc.vol == nullptr) return DRIVE_NO_ROOT_DIR;
    return loc.vol->type;
}

BOOL QueryReparsePointW(LPCWSTR name, LPVOID buffer, DWORD buffer_size, LPDWORD returned) {
    if (name == nullptr || buffer == nullptr) return fail(ERROR_INVALID_PARAMETER);
    host::reparse_data rd;
    if (DWORD e = host::read_reparse(utf8_of(name), rd)) return fail(e);
    const std::u16string sub = utf16_of(rd.substitute);
    const std::u16string print = utf16_of(rd.print);
    const bool symlink = rd.tag == host::IO_REPARSE_TAG_SYMLINK;
    const size_t names_bytes = (sub.size() + 1 + print.size() + 1) * 2;
    const size_t fixed = 8 + (symlink ? 12 : 8);
    const size_t total = fixed + names_bytes;
    if (total > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) return fail(ERROR_INVALID_REPARSE_DATA);
    if (buffer_size < total) return fail(ERROR_INSUFFICIENT_BUFFER);
    auto* b = static_cast<unsigned char*>(buffer);
    auto put16 = [&](size_t at, uint32_t v) {
        b[at] = static_cast<unsigned char>(v & 0xFF);
        b[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put32(0, rd.tag);
    put16(4, static_cast<uint32_t>(total - 8));
    put16(6, 0);
    const uint32_t sub_len = static_cast<uint32_t>(sub.size() * 2);
    const uint32_t print_off = sub_len + 2;
    put16(8, 0);
    put16(10, sub_len);
    put16(12, print_off);
    put16(14, static_cast<uint32_t>(print.size() * 2));
    if (symlink) put32(16, rd.flags);
    size_t at = fixed;
    for (const std::u16string* s : {&sub, &print}) {
        for (char16_t u : *s) {
            put16(at, u);
            at += 2;
        }
        put16(at, 0);
        at += 2;
    }
    if (returned != nullptr) *returned = static_cast<DWORD>(total);
    return TRUE;
}
