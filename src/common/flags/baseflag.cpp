// The flag base class and the name map of flags.
#include "flags/baseflag.h"

#include "flags/uflags.h"
#include "host/winpath.h"

#include <cstdio>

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
    ustring value = winpath::getenv(variable.c_str());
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

void flagmap::collect(std::vector<baseflag*>& out, bool all) const {
    for_each([&](const ustring&, baseflag* flag, bool alias) {
        if (all || !alias) out.push_back(flag);
    });
}
