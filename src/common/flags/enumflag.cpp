// The name tables of enumerated flags.
#include "flags/enumflag.h"

#include "flags/uflags.h"

bool enumnames::find(const ustring& text, int& out) const {
    auto it = map_.find(text);
    if (it == map_.end()) return false;
    out = it->second;
    return true;
}

ustring enumnames::name_of(int value) const {
    for (const auto& [name, v] : map_)
        if (v == value) return name;
    return ustring();
}

bool enumnames::has_names() const {
    for (const auto& [name, v] : map_)
        if (!name.empty()) return true;
    return false;
}

ustring enumnames::legal_list() const {
    ustring list;
    for (const auto& [name, v] : map_) {
        if (name.empty()) continue;
        if (!list.empty()) list += ", ";
        list += ustring::format("\"%s\"", name.c_str());
    }
    return list;
}

bool enumflag_refuse(const enumnames& names, const ustring& text, const ustring& flagname, uflags* table) {
    if (names.has_names())
        baseflag::report(table, ustring::format("\"%s\" is not a valid %s value, legal values are %s", text.c_str(),
                                                flagname.c_str(), names.legal_list().c_str()));
    else
        baseflag::report(table, ustring::format("\"%s\" flag does not accept any values", flagname.c_str()));
    return false;
}
