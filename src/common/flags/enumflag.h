// enumflag<E>: a flag whose value is one of a fixed set of names, each standing for a value of
// the enumeration E; the bound int holds the value.
//
// The names of an enumeration live in one table, ordered without regard to case, built once on
// first use from the enumeration's traits and shared by every flag of it:
//
//   template <> struct enumflag_traits<my_enum> {
//       static constexpr enum_name names[] = {{"raw", 0}, {"plugin", 1}};
//       static constexpr int level = 2;    // help level of the flags
//       static constexpr int initial = 0;  // stored into the variable by the constructor
//   };
//
// A name is looked up without regard to case; a value shows as the first name of the ordered
// table that has it (so of two names of one value, the one sorting first), and as empty when no
// name has it. A refused text reports one message and leaves the variable unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "flags/baseflag.h"
#include "strings/ustring.h"

struct enum_name {
    const char* name;
    int value;
};

// The ordered name table of one enumeration.
class enumnames {
public:
    void add(const ustring& name, int value) { map_.emplace(name, value); }
    bool find(const ustring& text, int& out) const;
    // The first name with the value, or empty.
    ustring name_of(int value) const;
    // Every non-empty name in table order, each in double quotes, separated by ", ".
    ustring legal_list() const;
    bool has_names() const;

private:
    struct nocase_less {
        bool operator()(const ustring& a, const ustring& b) const { return a.less_nocase(b); }
    };
    std::map<ustring, int, nocase_less> map_;
};

template <class E>
struct enumflag_traits;  // specialised per enumeration, see above

// Shared by every instantiation: the refusal of a text the table does not know.
bool enumflag_refuse(const enumnames& names, const ustring& text, const ustring& flagname, uflags* table);

template <class E>
class enumflag : public baseflag {
public:
    using traits = enumflag_traits<E>;

    enumflag(int* var, const ustring& name_, const ustring& help_)
        : baseflag(name_, help_, traits::level), var_(var) {
        placeholder = "NAME";
        *var_ = traits::initial;
    }

    // The enumeration's name table, built on first use.
    static const enumnames& names() {
        static const enumnames table = [] {
            enumnames t;
            for (const enum_name& n : traits::names) t.add(n.name, n.value);
            return t;
        }();
        return table;
    }

    bool setvalue(const ustring& text, uflags* table) override {
        int v;
        if (!names().find(text, v)) return enumflag_refuse(names(), text, name, table);
        *var_ = v;
        return true;
    }
    ustring helpvalue() const override { return getvalue(); }
    ustring gettype() const override { return "enum"; }
    ustring getvalue() const override { return names().name_of(*var_); }
    bool needsvalue() const override { return true; }

private:
    int* var_;
};

// ---- the enumerations of the engine's log lines and of the mount program ----

struct utar_flags_enums {
    enum logformat_type { logformat_default = 0, logformat_iso = 1 };
    enum logzone_type { logzone_default = 0, logzone_local = 1, logzone_utc = 2 };
};

struct cbfs_storage_types {
    enum storage_types { stDisk = 0, stCDROM = 1, stVirtualDisk = 2, stDiskPnP = 3 };
};

template <>
struct enumflag_traits<utar_flags_enums::logformat_type> {
    static constexpr enum_name names[] = {{"default", 0}, {"iso", 1}};
    static constexpr int level = 2;
    static constexpr int initial = 0;
};

template <>
struct enumflag_traits<utar_flags_enums::logzone_type> {
    static constexpr enum_name names[] = {{"default", 0}, {"local", 1}, {"utc", 2}, {"gmt", 2}};
    static constexpr int level = 2;
    static constexpr int initial = 0;
};

template <>
struct enumflag_traits<cbfs_storage_types::storage_types> {
    static constexpr enum_name names[] = {{"stDisk", 0}, {"stCDROM", 1}, {"stVirtualDisk", 2}, {"stDiskPnP", 3}};
    static constexpr int level = 2;
    static constexpr int initial = 3;
};
