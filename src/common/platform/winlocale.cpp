#include "platform/winlocale.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

struct locale_entry {
    const char* posix;  // language and territory, compared without the code set
    LCID id;
    const char16_t* ilanguage;
    const char16_t* slanguage;
    const char16_t* snative;
};

// The locales the seam knows; the first entry is the fallback.
constexpr locale_entry locales[] = {
    {"en_US", 0x0409, u"0409", u"English", u"English"},
    {"en_GB", 0x0809, u"0809", u"English", u"English"},
    {"de_DE", 0x0407, u"0407", u"German", u"Deutsch"},
    {"fr_FR", 0x040c, u"040c", u"French", u"fran\u00e7ais"},
    {"it_IT", 0x0410, u"0410", u"Italian", u"italiano"},
    {"es_ES", 0x0c0a, u"0c0a", u"Spanish", u"espa\u00f1ol"},
    {"nl_NL", 0x0413, u"0413", u"Dutch", u"Nederlands"},
    {"ja_JP", 0x0411, u"0411", u"Japanese", u"\u65e5\u672c\u8a9e"},
    {"zh_CN", 0x0804, u"0804", u"Chinese", u"\u4e2d\u6587"},
};

std::atomic<LCID> host_locale{0};

const char* process_locale_name() {
    for (const char* var : {"LC_ALL", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != '\0') return v;
    }
    return "";
}

const locale_entry& entry_of(LCID id) {
    for (const locale_entry& e : locales)
        if (e.id == id) return e;
    return locales[0];
}

LCID current_lcid() {
    LCID set = host_locale.load();
    if (set != 0) return set;
    LCID id = winlocale::lcid_of(process_locale_name());
    return id != 0 ? id : locales[0].id;
}

bool known_id(LCID id) {
    for (const locale_entry& e : locales)
        if (e.id == id) return true;
    return false;
}

}  // namespace

namespace winlocale {

LCID lcid_of(const std::string& posix_name) {
    std::string_view n(posix_name);
    n = n.substr(0, n.find_first_of(".@"));
    for (const locale_entry& e : locales)
        if (n == e.posix) return e.id;
    return 0;
}

void set_host_locale(LCID id) { host_locale.store(id); }

std::string env_codeset() {
    std::string_view n(process_locale_name());
    size_t dot = n.find('.');
    if (dot == std::string_view::npos) return std::string();
    n = n.substr(dot + 1);
    return std::string(n.substr(0, n.find('@')));
}

}  // namespace winlocale

LCID GetSystemDefaultLCID() { return current_lcid(); }
LCID GetUserDefaultLCID() { return current_lcid(); }

int GetLocaleInfoW(LCID locale, LCTYPE type, char16_t* data, int cch) {
    if (locale == LOCALE_SYSTEM_DEFAULT || locale == LOCALE_USER_DEFAULT || locale == 0)
        locale = current_lcid();
    if (!known_id(locale) || cch < 0 || (data == nullptr && cch > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const locale_entry& e = entry_of(locale);
    const char16_t* value = nullptr;
    switch (type) {
    case LOCALE_ILANGUAGE: value = e.ilanguage; break;
    case LOCALE_SLANGUAGE: value = e.slanguage; break;
    case LOCALE_SNATIVELANGNAME: value = e.snative; break;
    default:
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    int need = static_cast<int>(std::char_traits<char16_t>::length(value)) + 1;
    if (cch == 0) return need;
    if (cch < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(data, value, static_cast<size_t>(need) * sizeof(char16_t));
    return need;
}
