#include "platform/ntsecurity.h"

#include "diag/debug.h"
#include "platform/winfileapi.h"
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
