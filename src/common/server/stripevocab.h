// The small enumerations that describe a server stripe: its kind (long names, four-letter names,
// file extensions), state, split state, the placement mode of a parity group and the stripe flag
// bits. Values outside the tables print as "unknown", "UNKN" or "UNKNOWN"; parsers that find no
// match give 0. Plain one-byte values; no lock.
#pragma once

#include <cstdint>

#include "strings/ustring.h"

struct tstripekind {
    enum : uint8_t {
        none = 0, hashindexstripe, hashatomdatastripe, hashcompdatastripe, readwriteindexstripe,
        readwriteatomdatastripe, readwritecompdatastripe, userindexstripe, userdatastripe, localparitystripe,
        safeparitystripe, parityparitystripe, managestripe, deletestripe
    };
    static constexpr uint8_t last = deletestripe;

    uint8_t value = none;

    constexpr tstripekind() noexcept = default;
    constexpr tstripekind(uint8_t v) noexcept : value(v) {}  // NOLINT: a kind is its byte
    constexpr operator uint8_t() const noexcept { return value; }

    const char* longname() const noexcept;
    const char* shortname() const noexcept;
    // The file extension without ".", or "-" for none; "" for a value outside the table.
    const char* extension() const noexcept;
    bool issafe() const noexcept { return (value >= 1 && value <= 8) || value == deletestripe; }
    bool isparity() const noexcept { return value >= localparitystripe && value <= parityparitystripe; }

    // Four-letter or long name, any case; 0 when none matches.
    static tstripekind parse(const ustring& text);
    // The kind of a stripe file by its extension (after the last "." unless a backslash follows).
    static tstripekind fromextension(const ustring& filename);
    // Ordinals 0 to 12 give kinds 1 to 13; anything else 0.
    static tstripekind fromordinal(int ordinal) noexcept;
    // The next kind; 13 is followed by 0.
    tstripekind& operator++() noexcept {
        value = value >= last ? uint8_t(0) : static_cast<uint8_t>(value + 1);
        return *this;
    }
    tstripekind operator++(int) noexcept {
        tstripekind old = *this;
        ++*this;
        return old;
    }
};

struct tstripestate {
    enum : uint8_t { unknown = 0, online, offline, offline_media_error, ready, migrating, restarting, suspended };
    static const char* image(uint8_t v) noexcept;
    static uint8_t parse(const ustring& text);
};

struct tsplitstate {
    static const char* image(uint8_t v) noexcept;
};

struct placemode {
    enum : uint8_t { anywhere = 0, nearindx, nearpari, farpari1, farppar1, farpari2, farppar2 };
    static constexpr uint8_t last = farppar2;
    static const char* image(uint8_t v) noexcept;
};

struct tstripeflags {
    enum : uint8_t { stfchunkids = 1, stfbigchunks = 2, stfonssd = 4, stfdeletedrecs = 8 };
    static ustring image(uint8_t v);
};
