// pluginid (also called pidtype): the identifier of a plug-in, a kind name and a plug-in number.
//
// The number combines an operating-system family (bases in steps of 1,000) and a kind below
// 1,000 (3032 is the Hyper-V image plug-in on Windows); -1 when there is none. Copying shares the
// name's text body. Two identifiers are equal when the names are equal without regard to letter
// case and the numbers are equal; as a tassoc key the hash ignores case the same way, so equal
// identifiers always meet in one bucket.
#pragma once

#include <cstdint>

#include "strings/tassoc_keys.h"
#include "strings/ustring.h"

class pluginid {
public:
    pluginid() noexcept = default;
    pluginid(const ustring& kindname, int32_t number) : name_(kindname), number_(number) {}

    const ustring& kind_name() const noexcept { return name_; }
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
