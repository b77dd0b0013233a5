#include "strings/codepage.h"

#include "platform/wincodepage.h"
#include "strings/ustring.h"
#include "strings/uwstring.h"

int32_t resolve_codepage(int32_t selector) {
    if (selector >= 0) return selector;
    if (selector == codepage_select_fspaths) return fspaths_codepage.load(std::memory_order_relaxed);
    if (selector == codepage_select_names) return names_codepage.load(std::memory_order_relaxed);
    return codepage_utf8;
}

// The simulated host always offers the extended code page information (it is a Windows NT family
// host), so the "codepage-<n>" fallback name of older hosts never applies here.
bool codepage_name(uint32_t codepage, ustring& name) {
    CPINFOEXW info;
    if (!GetCPInfoExW(codepage, 0, &info)) return false;
    name = utf16_to_ustring(codepage_utf8, info.CodePageName);
    return true;
}

bool codepage_name(int32_t selector, ustring& name) {
    return codepage_name(static_cast<uint32_t>(resolve_codepage(selector)), name);
}
