#include "platform/ntsecurity.h"

#include "diag/debug.h"
#include "platform/secdesc.h"
#include "platform/winfileapi.h"
#include "platform/winmeta.h"
#include "strings/uwstring.h"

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
