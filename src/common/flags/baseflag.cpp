// The flag base class, the name map and the environment lookup of flags.
#include "flags/baseflag.h"

#include <cstring>

#include "flags/uflags.h"
#include <strings.h>

#include <cstdio>

extern char** environ;

baseflag::baseflag(const ustring& name_, const ustring& help_, int level_)
    : level(static_cast<uint8_t>(level_)), name(name_), help(help_) {}

baseflag::~baseflag() = default;

void baseflag::report(uflags* table, const ustring& message) {
    if (table != nullptr) {
        table->error(message);
        return;
    }
    // A flag used outside a table still reports once, on the same channel the table uses.
    if (!flag_message(1, 1, 5062, message))
        std::fprintf(stderr, "%s\n", message.c_str());
}

void baseflag::setfromenv(const ustring& variable, uflags* table) {
    if (variable.empty()) return;
    ustring value = flag_getenv(variable);
    if (!value.empty()) setvalue(value, table);
}

ustring baseflag::synopsis() const {
    ustring s = "--";
    s += name;
    if (!placeholder.empty()) {
        s += '=';
        s += placeholder;
    }
    s += names;
    return s;
}

ustring flag_getenv(const ustring& variable) {
    // Windows looks environment names up without regard to case; the first match wins.
    const char* want = variable.c_str();
    size_t n = std::strlen(want);
    if (n == 0 || environ == nullptr) return ustring();
    for (char** e = environ; *e != nullptr; ++e)
        if (strncasecmp(*e, want, n) == 0 && (*e)[n] == '=') return ustring((*e) + n + 1);
    return ustring();
}

void flagmap::collect(std::vector<baseflag*>& out, bool all) const {
    for_each([&](const ustring&, baseflag* flag, bool alias) {
        if (all || !alias) out.push_back(flag);
    });
}
