// pluginid (also called pidtype): the identifier of a plug-in, a kind name and a plug-in number;
// pluginidlist: the plug-in numbers of an include or exclude option; cidset: the four client
// identifiers that control messages and work orders carry.
//
// The number combines an operating-system family (bases in steps of 1,000) and a kind below
// 1,000 (3032 is the Hyper-V image plug-in on Windows); -1 when there is none. Copying shares the
// name's text body. Two identifiers are equal when the names are equal without regard to letter
// case and the numbers are equal; as a tassoc key the hash ignores case the same way, so equal
// identifiers always meet in one bucket.
#pragma once

#include <cstdint>
#include <vector>

#include "strings/stringlist.h"
#include "strings/tassoc_keys.h"
#include "strings/ustring.h"

class pluginid {
public:
    pluginid() noexcept = default;
    pluginid(const ustring& kindname, int32_t number) : name_(kindname), number_(number) {}
    // The name is the kind's name when the kind (number modulo 1,000) lies in 0 to 998; a
    // negative number or kind 999 keeps it empty.
    explicit pluginid(int32_t number);
    // The NDMP identifier of a family: name "NDMP", number base + 3.
    static pluginid ndmp(int32_t family_base);

    // The code's family (its platform: 1000 Linux, 3000 Windows, ...) and its number within the
    // family (the kind of plug-in), with truncating division: -1008 is family -1000, number -8.
    int32_t family() const noexcept { return number_ - number_ % 1000; }
    int32_t number_in_family() const noexcept { return number_ % 1000; }
    int32_t kind() const noexcept { return number_in_family(); }
    int32_t family_base() const noexcept { return family(); }
    int32_t code() const noexcept { return number_; }
    // A code of 0 or more.
    bool valid() const noexcept { return number_ >= 0; }
    // A bare plug-in number (below 1000, negative ones too) is taken as a Windows plug-in: 3000 is
    // added; a code of 1000 or more is returned unchanged.
    static int32_t normalize_code(int32_t c) noexcept { return c < 1000 ? c + 3000 : c; }
    // An entry code e matches c when e is c, c's family or c's number within its family.
    static bool matches(int32_t entry, int32_t c) noexcept {
        return entry == c || entry == c - c % 1000 || entry == c % 1000;
    }

    // Name of an operating-system family by its base (0 "none", 3000 "Windows", ...); empty for
    // any other base.
    static const char* familyname(int32_t base);
    // Name of a plug-in kind (32 "Hyper-V VSS", 33 "Hyper-V GLR"; -1 "none", 999 "kind_max");
    // empty for a kind not in the table.
    static const char* kindname(int32_t kind);

    const ustring& kind_name() const noexcept { return name_; }
    // A copy of the name text.
    ustring pid() const { return name_; }
    // The null plug-in id: empty name, number -1.
    bool isnull() const noexcept { return number_ == -1 && name_.empty(); }
    int32_t number() const noexcept { return number_; }

    // "%d-%s": the number in signed decimal, a hyphen and the kind name ("3032-Hyper-V VSS").
    ustring name() const;

    uint32_t hash() const { return tassoc_hash_text_number(name_, number_); }

    friend bool operator==(const pluginid& a, const pluginid& b) {
        return a.number_ == b.number_ && a.name_.equal_nocase(b.name_);
    }

private:
    ustring name_;
    int32_t number_ = -1;
};

using pidtype = pluginid;

// The plug-ins named by an include or exclude option. Entries that are not decimal numbers are
// collected in `rejected` ("\"%s\" " each); a non-empty text means the option was wrong.
class pluginidlist {
public:
    pluginidlist() = default;
    pluginidlist(const stringlist& list, int exclude) { parse(list, exclude); }
    virtual ~pluginidlist() = default;

    // Stores the switch, then appends one identifier per decimal entry (an empty list changes
    // nothing else).
    void parse(const stringlist& list, int exclude);

    // Some entry matches the code (pluginid::matches); false for an empty list. The exclude
    // switch takes no part.
    bool contains(int32_t c) const;
    // Whether a backup made by the plug-in with this code is left out: never by an empty list;
    // by an exclude list when an entry matches; by an include list when none does.
    bool excludes(int32_t c) const;

    std::vector<pluginid> ids;
    int exclude = 0;   // 1: the list names the plug-ins to leave out
    ustring rejected;
};

// The client identifiers of a control message: 1 client id ("cid"), 2 target client id
// ("targetCid"), 3 the virtualisation manager's client id ("hkCid"), 4 target UUID
// ("targetUUID"). "0" and empty both mean unset.
class cidset {
public:
    enum : int { client = 1, target_client = 2, manager_client = 3, target_uuid = 4 };

    cidset() = default;
    // The identifiers not given stay empty.
    explicit cidset(const ustring& cid_, const ustring& target_cid = ustring(),
                    const ustring& vc_cid = ustring(), const ustring& target_uuid_ = ustring())
        : ids_{cid_, target_cid, vc_cid, target_uuid_} {}

    // The process-wide empty set: client id "0", the other three empty.
    static const cidset& empty_set();
    // The client id equals the empty set's ("0") without regard to case; the other three take no
    // part.
    bool is_empty() const;

    // Position 1-4 replaces that identifier; any other position sets all four to "0".
    void set(int position, const ustring& text);
    // Position 1-4 gives that identifier; any other position "0".
    ustring get(int position) const;
    ustring cid() const { return ids_[0]; }
    // Position 0: true; 1-4: that identifier is neither empty nor "0"; otherwise false.
    bool isset(int position) const;
    bool cid_unset() const { return !isset(client); }

private:
    ustring ids_[4];
};
