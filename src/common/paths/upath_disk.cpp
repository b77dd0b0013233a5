// Probes of a path on the local disk through the Windows platform layer.
#include "paths/pathmaps.h"
#include "paths/upath.h"
#include "platform/winmeta.h"
#include "strings/uwstring.h"

namespace {
// Attributes of the path; INVALID_FILE_ATTRIBUTES with the last error when they cannot be read.
DWORD attributes(const upath& p, const char* op) {
    const uwstring w = p.pathw(op, true, true);
    return GetFileAttributesW(w.c_str());
}

// The folder listing's answer for the path: 1 a directory, 0 another item, -1 nothing found.
int find_kind(const upath& p) {
    const uwstring w = p.pathw("FindFirstFile", true, true);
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(w.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return -1;
    FindClose(h);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
}
}  // namespace

bool upath::exists() const {
    if (attributes(*this, "GetFileAttributesW") != INVALID_FILE_ATTRIBUTES) return true;
    if (win_mount_points_mapping().get(getstring("\\")).empty()) return false;
    upath sep(*this);
    sep.settrailingsep(true);
    return attributes(sep, "GetFileAttributesW") != INVALID_FILE_ATTRIBUTES;
}

bool upath::isfile() const {
    const DWORD a = attributes(*this, "GetFileAttributesW");
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
    return find_kind(*this) == 0;
}

bool upath::isdirectory() const {
    DWORD a = attributes(*this, "GetFileAttributesW");
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    if (a == INVALID_FILE_ATTRIBUTES && !hastrailingsep()) {
        upath sep(*this);
        sep.settrailingsep(true);
        a = attributes(sep, "GetFileAttributesW");
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    }
    return find_kind(*this) == 1;
}
