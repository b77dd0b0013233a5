#include "flags/pluginid.h"

#include <charconv>
#include <cstring>
#include <iterator>

#include "diag/debug.h"

namespace {

struct numbered_name {
    int32_t number;
    const char* name;
};

constexpr numbered_name family_names[] = {
    {0, "none"},         {1000, "Linux"},     {2000, "Solaris"},      {3000, "Windows"},
    {4000, "HP-UX"},     {5000, "AIX"},       {6000, "MacOSX"},       {7000, "Netapp"},
    {8000, "Maltrove/KVZ"}, {9000, "pwxdebug"}, {10000, "Novell"},    {11000, "FreeBSD"},
    {12000, "SCO"},      {13000, "UnixWare"}, {14000, "Ferrant"},     {15000, "zfs"},
};

// Kinds of this system: 0 the client agent, 32 and 33 the Hyper-V plug-ins. The other rows name
// plug-in kinds of the wider product family. The names of 0, 101 and 102 travel in control
// messages ("pid" of the console's greeting; the ad-hoc scrub tells the console by "scc").
constexpr numbered_name kind_names[] = {
    {-1, "none"},
    {0, "agent"},
    {1, "Filesystem"},
    {2, "SQL Server"},
    {3, "NDMP"},
    {4, "Exchange"},
    {5, "Oracle"},
    {6, "Lotus Notes"},
    {7, "Exchange DB"},
    {8, "DB2"},
    {9, "SharePoint"},
    {10, "Sybase"},
    {11, "SAP"},
    {12, "MySQL"},
    {13, "PostgreSQL"},
    {14, "Tape Export"},
    {15, "Tape Import"},
    {16, "NAS"},
    {17, "System State"},
    {18, "Image"},
    {19, "VMware"},
    {20, "Exchange VSS"},
    {21, "SQL Server VSS"},
    {22, "SharePoint VSS"},
    {23, "Cluster"},
    {24, "Bare Metal"},
    {25, "Exchange GLR"},
    {26, "SharePoint GLR"},
    {27, "GroupWise"},
    {28, "Informix"},
    {29, "Mailbox"},
    {30, "Disk Image"},
    {31, "Replication"},
    {32, "Hyper-V VSS"},
    {33, "Hyper-V GLR"},
    {34, "VM Migration"},
    {35, "KVM"},
    {36, "Xen"},
    {37, "Cloud"},
    {38, "Appliance"},
    {39, "Windows VM GLR"},
    {40, "Cluster FS"},
    {41, "Physical Migration"},
    {42, "File Sync"},
    {43, "Archive"},
    {44, "Hyper-V File"},
    {101, "scc"},
    {102, "pwx"},
    {103, "Other Backup Image"},
    {999, "kind_max"},
};

const char* lookup(const numbered_name* first, const numbered_name* last, int32_t number) {
    for (; first != last; ++first)
        if (first->number == number) return first->name;
    return "";
}

bool ascii_digits(const ustring& s) {
    if (s.empty()) return false;
    for (const unsigned char* p = s.data(); *p != 0; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

bool is_unset(const ustring& id) { return id.empty() || ::strcmp(id.c_str(), "0") == 0; }

}  // namespace

pluginid::pluginid(int32_t number) : number_(number) {
    int32_t k = number % 1000;
    if (number >= 0 && k <= 998) name_ = kindname(k);
}

pluginid pluginid::ndmp(int32_t family_base) { return pluginid("NDMP", family_base + 3); }

ustring pluginid::name() const { return ustring::format("%d-%s", number_, name_.c_str()); }

const char* pluginid::familyname(int32_t base) {
    return lookup(std::begin(family_names), std::end(family_names), base);
}

const char* pluginid::kindname(int32_t kind) {
    return lookup(std::begin(kind_names), std::end(kind_names), kind);
}

void pluginidlist::parse(const stringlist& list, int exclude_switch) {
    exclude = exclude_switch;
    for (const ustring& entry : list) {
        if (ascii_digits(entry)) {
            uint32_t n = 0;
            const char* b = entry.c_str();
            if (std::from_chars(b, b + entry.bytelength(), n).ec != std::errc()) n = 0;
            ids.emplace_back(static_cast<int32_t>(n));
        } else {
            rejected += ustring::format("\"%s\" ", entry.c_str());
            debug::log(debug::current(), "Plugin-id code must be in decimal value. (error=%s)",
                       entry.c_str());
        }
    }
}

bool pluginidlist::contains(int32_t c) const {
    for (const pluginid& e : ids)
        if (pluginid::matches(e.code(), c)) return true;
    return false;
}

bool pluginidlist::excludes(int32_t c) const {
    if (ids.empty()) return false;
    bool listed = contains(c);
    return exclude != 0 ? listed : !listed;
}

const cidset& cidset::empty_set() {
    static const cidset empty(ustring("0"));
    return empty;
}

bool cidset::is_empty() const { return ids_[0].equal_nocase(empty_set().ids_[0]); }

void cidset::set(int position, const ustring& text) {
    if (position >= 1 && position <= 4) {
        ids_[position - 1] = text;
        return;
    }
    for (ustring& id : ids_) id = "0";
}

ustring cidset::get(int position) const {
    if (position >= 1 && position <= 4) return ids_[position - 1];
    return "0";
}

bool cidset::isset(int position) const {
    if (position == 0) return true;
    if (position < 1 || position > 4) return false;
    return !is_unset(ids_[position - 1]);
}
