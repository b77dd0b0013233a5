// The server protocol's two tables: the command table (a record per command number 0 to 478: name,
// priority number and fifteen boolean properties) and the error codes (name and user text).
//
// Both are declarative data in msgtables.cpp. The command table is built once, on first use or by
// staticmessageinfo_build(), and only read afterwards, from any thread, without a lock. Numbers
// outside 0 to 478 get the record of slot 478. Building also names the error codes of
// server_exception (server_exception::code_name).
#pragma once

#include <cstdint>

#include "strings/ustring.h"

struct commandrecord {
    static constexpr int nprops = 15;
    static constexpr int manage_prop = 3;
    static constexpr int controller_prop = 4;
    static constexpr int update_prop = 5;
    static constexpr int waitforstripetosync_prop = 7;
    static constexpr int priority31_prop = 13;
    static constexpr int priority26_prop = 14;

    ustring name;           // "UNKNOWN(%d)" in a slot without a command
    uint32_t priority = 0;  // 31 with property 13, else 26 with property 14, else 0
    bool props[nprops + 1] = {};  // props[1] .. props[15]

    bool prop(int n) const noexcept { return n >= 1 && n <= nprops && props[n]; }
    bool manage() const noexcept { return props[manage_prop]; }
    bool controller() const noexcept { return props[controller_prop]; }
    bool update() const noexcept { return props[update_prop]; }
    bool waitforstripetosync() const noexcept { return props[waitforstripetosync_prop]; }
};

namespace msgtables {

constexpr int32_t nslots = 479;
constexpr int32_t unknown_slot = 478;
constexpr int32_t ncommands = 455;

// The record of a command number; numbers below 0 or above 478 give slot 478.
const commandrecord& command(int32_t number);
// How many slots hold a named command (455).
int32_t named_commands();

// The error code's name, or null when the table has none (47-56, above 118).
const char* error_name(uint32_t code) noexcept;
// The user text of a code, or null when it has none.
const char* error_text(uint32_t code) noexcept;

}  // namespace msgtables

// Builds the command table and installs server_exception::code_name; later calls do nothing.
void staticmessageinfo_build();
