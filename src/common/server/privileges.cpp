#include "server/privileges.h"

#include <cstring>
#include <string>
#include <strings.h>

namespace {

struct name_entry {
    uint32_t bit;
    const char* name;
};

constexpr name_entry names[] = {
    {privflags::enabled, "enabled"},       {privflags::create, "create"},
    {privflags::read, "read"},             {privflags::backup, "backup"},
    {privflags::access, "access"},         {privflags::move, "move"},
    {privflags::remove, "delete"},         {privflags::maint, "maint"},
    {privflags::manage, "manage"},         {privflags::fullmanage, "fullmanage"},
    {privflags::noticketrequired, "noticketrequired"}, {privflags::superuser, "superuser"},
    {privflags::ignoreacls, "ignoreacls"}, {privflags::readdir, "readdir"},
    {privflags::mclogin, "mclogin"},       {privflags::opt1, "opt1"},
    {privflags::opt2, "opt2"},
};

}  // namespace

ustring privilege_text(uint32_t privileges) {
    std::string out;
    for (const auto& e : names) {
        if ((privileges & e.bit) == 0) continue;
        if (!out.empty()) out += ',';
        out += e.name;
    }
    return ustring(out.c_str(), static_cast<int>(out.size()));
}

bool parse_privilege_text(const ustring& text, uint32_t& privileges) {
    std::string s = text.c_str();
    uint32_t bits = 0;
    bool ok = true;
    size_t at = 0;
    while (at <= s.size()) {
        size_t comma = s.find(',', at);
        if (comma == std::string::npos) comma = s.size();
        std::string word = s.substr(at, comma - at);
        size_t a = word.find_first_not_of(" \t");
        size_t b = word.find_last_not_of(" \t");
        word = a == std::string::npos ? std::string() : word.substr(a, b - a + 1);
        if (!word.empty()) {
            bool found = false;
            for (const auto& e : names)
                if (strcasecmp(word.c_str(), e.name) == 0) {
                    bits |= e.bit;
                    found = true;
                    break;
                }
            ok = ok && found;
        }
        at = comma + 1;
    }
    privileges = bits;
    return ok;
}
