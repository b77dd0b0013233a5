// backuptype: the type of a backup (full, incremental, differential and their combinations) as a
// number (0 to 8, as it travels in server records and directory elements), a keyword (flags and
// XML attributes) and a display name (listings).
//
// A conversion that fails never throws: it leaves type 0 ("unknown") and an error text that the
// caller reports. A plain value; no lock.
#pragma once

#include <cstdint>

#include "strings/ustring.h"

class backuptype {
public:
    enum : int32_t {
        unknown = 0,
        incremental = 1,
        differential = 2,
        generic = 3,
        level0_full = 4,
        incremental_full = 5,
        differential_full = 6,
        synthetic_full = 7,
        metadata = 8,
        count = 9,
    };

    backuptype() noexcept = default;
    // The number taken as 8 bits; 9 and above leave type 0 and "Invalid backup type: %u".
    explicit backuptype(uint32_t number);

    // The first keyword equal to the text without regard to case; none leaves type 0 and
    // "Invalid backup type: %s".
    void parse(const ustring& text);

    int32_t type() const noexcept { return type_; }
    bool valid() const noexcept { return error_.empty(); }
    const ustring& error() const noexcept { return error_; }

    // The keyword ("level0_full"); "undefined(%u)" for a number outside the table.
    ustring name() const { return name(type_); }
    static ustring name(int32_t type);
    // The display name ("Full"); "Unknown" for a number outside the table.
    ustring display_name() const { return display_name(type_); }
    static ustring display_name(int32_t type);

private:
    int32_t type_ = unknown;
    ustring error_;
};
