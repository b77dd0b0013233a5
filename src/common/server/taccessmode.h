// Access modes of the backup server: what it still lets clients write while it runs maintenance
// or is short of space.
//
//   taccessmask           16 bits, one per stripe class: 8 "m" (the m right, first mask only),
//                         4 "h" (hash stripes and deletestripe), 2 "p" (read-write stripes),
//                         1 "u" (user stripes). A set bit allows, a clear bit blocks.
//   taccessmode           three masks (first, second, third); the named modes readonly,
//                         readmigrate, sync, admin, normal.
//   tactivity             the server's 15 activities (adminuser .. hashrefcheck).
//   activityaccessmodes   one mode per activity and their combination, the effective mode:
//                         normal AND every entry, recomputed after each change.
//
// Malformed mode or mask texts throw server_exception(3); nothing is changed then. Plain values,
// no lock: a table is used by the thread of its owner.
#pragma once

#include <array>
#include <cstdint>

#include "server/stripevocab.h"
#include "strings/ustring.h"

struct taccessmask {
    uint16_t value = 0;

    constexpr taccessmask() noexcept = default;
    constexpr explicit taccessmask(uint16_t v) noexcept : value(v) {}

    // Four characters from bit 8 down to bit 1: the letter when set, "0" when clear.
    ustring image() const;
    // The inverse of image, any case; throws server_exception(3) on anything else.
    static taccessmask parse(const ustring& text);
    // The class bit of a safe stripe kind; any other kind is an internal error and gives 0.
    static taccessmask forkind(tstripekind kind);
    // True when the kind's class bit is clear (and for a kind without a class).
    bool denies(tstripekind kind) const;

    friend constexpr bool operator==(taccessmask a, taccessmask b) noexcept { return a.value == b.value; }
};

struct taccessmode {
    std::array<taccessmask, 3> masks{};

    constexpr taccessmode() noexcept = default;
    constexpr taccessmode(uint16_t first, uint16_t second, uint16_t third) noexcept
        : masks{taccessmask(first), taccessmask(second), taccessmask(third)} {}

    static constexpr taccessmode readonly() noexcept { return {0, 0, 0}; }
    static constexpr taccessmode readmigrate() noexcept { return {8, 0, 0}; }
    static constexpr taccessmode sync() noexcept { return {15, 0, 0}; }
    static constexpr taccessmode admin() noexcept { return {15, 7, 0}; }
    static constexpr taccessmode normal() noexcept { return {15, 7, 7}; }

    // The three mask images joined by "+".
    ustring image() const;
    // A mode name (any case) or three mask images joined by "+"; only the first mask may hold
    // "m". Throws server_exception(3) otherwise.
    static taccessmode parse(const ustring& text);
    // Mask by mask AND.
    taccessmode operator&(const taccessmode& o) const noexcept {
        return {uint16_t(masks[0].value & o.masks[0].value), uint16_t(masks[1].value & o.masks[1].value),
                uint16_t(masks[2].value & o.masks[2].value)};
    }
    friend constexpr bool operator==(const taccessmode& a, const taccessmode& b) noexcept {
        return a.masks == b.masks;
    }
};

struct tactivity {
    enum : uint32_t {
        adminuser = 0, checkpoint, conversion, diskbeat, garbagecollect, heartbeat, hfscheckserver,
        hfscheckexecute, nodebeat, runlevel, testintegrity, removehashes, rebuildstripe, diskfull,
        hashrefcheck, lastactivity
    };
    // The activity's name; "UNKNOWN_ACTIVITY" for any other value.
    static const char* name(uint32_t act) noexcept;
};

class activityaccessmodes {
public:
    // Every entry normal except runlevel, which is all zero.
    activityaccessmodes() noexcept;

    // An activity of lastactivity or more is an internal error ("act < lastactivity"): get and
    // effectiveif answer readonly, set stores nothing and answers readonly, activityimage "".
    taccessmode get(uint32_t act) const;
    // Stores the entry, recomputes the effective mode and answers the entry it replaced.
    taccessmode set(uint32_t act, const taccessmode& mode);
    // The effective mode the table would have with that entry, leaving the table unchanged.
    taccessmode effectiveif(uint32_t act, const taccessmode& mode) const;
    taccessmode effective() const noexcept { return effective_; }
    // The activity named (any case): false when none matches; otherwise parses text (which may
    // throw before anything changes), sets the entry and answers true.
    bool setbyname(const ustring& name, const ustring& text);
    // "name=image".
    ustring activityimage(uint32_t act) const;
    // "effective=IMAGE" then " name=image" for every activity in order.
    ustring image() const;

private:
    void recompute() noexcept;

    taccessmode effective_;
    std::array<taccessmode, tactivity::lastactivity> modes_;
};
