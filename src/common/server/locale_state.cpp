#include "server/locale_state.h"

#include <strings.h>

#include <string_view>

#include "logs/output.h"
#include "platform/wincodepage.h"
#include "platform/winlocale.h"
#include "server/xml_message.h"

namespace {

// The value of one locale query as UTF-8; empty when the query fails.
ustring info(LCID id, LCTYPE type) {
    char16_t buf[1024];
    int n = GetLocaleInfoW(id, type, buf, static_cast<int>(std::size(buf)));
    if (n <= 0) return ustring();
    return ustring(static_cast<int32_t>(CP_UTF8), buf);
}

}  // namespace

fileref& locale::state_xml(fileref& f) {
    xml_messagep x(new xml_message(ustring("locale")));
    struct attr {
        const char* name;
        ustring value;
    };
    const attr attrs[] = {
        {"platform", ustring("windows")},
        {"system_default_locale", ustring::format("0x%lx", GetSystemDefaultLCID())},
        {"system_ilanguage", info(LOCALE_SYSTEM_DEFAULT, LOCALE_ILANGUAGE)},
        {"system_slanguage", info(LOCALE_SYSTEM_DEFAULT, LOCALE_SLANGUAGE)},
        {"system_snativelanguage", info(LOCALE_SYSTEM_DEFAULT, LOCALE_SNATIVELANGNAME)},
        {"user_default_locale", ustring::format("0x%lx", GetUserDefaultLCID())},
        {"user_ilanguage", info(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE)},
        {"user_slanguage", info(LOCALE_USER_DEFAULT, LOCALE_SLANGUAGE)},
        {"user_snativelanguage", info(LOCALE_USER_DEFAULT, LOCALE_SNATIVELANGNAME)},
    };
    for (const attr& a : attrs) x->set(ustring(a.name), a.value);
    ustring text = x->flatten("\n", false);
    if (output* o = output::current()) o->message(output::STAMPED, "locale::state_xml() returns '%s'", text.c_str());
    f.attach(nullptr);
    f.newfilelist_sized(text.bytelength() + 1);
    f.append_buf(text.c_str(), static_cast<uint32_t>(text.bytelength()));
    return f;
}

void locale::read(fileref file, strassoc& into) {
    if (file.isnull() || file.size() == 0) return;
    xml_messagep x(new xml_message());
    if (!x->parse_fileref(file, true) || !x->valid || strcasecmp(x->getname().c_str(), "locale") != 0)
        return;
    if (!x->value.empty()) {
        ustring content = unentify_text(x->value);
        std::string_view all(content.c_str(), static_cast<size_t>(content.bytelength()));
        while (!all.empty()) {
            size_t eol = all.find_first_of("\r\n");
            std::string_view line = all.substr(0, eol);
            all.remove_prefix(eol == std::string_view::npos ? all.size() : eol + 1);
            size_t eq = line.find('=');
            if (eq == std::string_view::npos || eq == 0) continue;
            std::string key(line.substr(0, eq)), value(line.substr(eq + 1));
            into.set(ustring(key), ustring(value));
        }
    }
    for (const ustring& key : x->keys()) into.set(key, x->getattr(key));
}
