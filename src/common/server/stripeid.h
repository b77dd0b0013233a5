// tstripeid: the 64-bit id of a server stripe: the holding node's id in the upper 32 bits, the
// stripe number in the lower 32. 0 is none.
//
// Image: "(none)" for 0, else the node id's image, "-", and the stripe number in upper-case hex
// ("0.1-1A"). Parsing takes that form or 16 hexadecimal digits; a malformed text (a stripe number
// of more than 8 hexadecimal digits included) is logged as a warning and gives none; it never
// throws. A plain value; no lock.
#pragma once

#include <cstdint>

#include "diag/uexception.h"
#include "strings/ustring.h"
#include "util/nodeid.h"

class tstripeid {
public:
    class exception : public uexception {
    public:
        explicit exception(uint64_t v) : value(v) {}
        // "Bad stripeid <image>\n" and the base message.
        ustring message() const override;
        uint64_t value;
    };

    constexpr tstripeid() noexcept = default;
    constexpr explicit tstripeid(uint64_t v) noexcept : value_(v) {}
    tstripeid(tnodeid node, uint32_t number) noexcept
        : value_(uint64_t(node.value()) << 32 | number) {}
    constexpr tstripeid(uint16_t datacenter, uint16_t node, uint32_t number) noexcept
        : value_((uint64_t(datacenter) << 16 | node) << 32 | number) {}
    explicit tstripeid(const ustring& image);

    constexpr uint64_t value() const noexcept { return value_; }
    constexpr bool isset() const noexcept { return value_ != 0; }
    tnodeid nodeid() const noexcept { return tnodeid(static_cast<uint32_t>(value_ >> 32)); }
    uint32_t number() const noexcept { return static_cast<uint32_t>(value_); }
    // A copy whose stripe number is increased by n modulo 2^32; the node part never changes.
    tstripeid plus(uint32_t n) const noexcept { return tstripeid(nodeid(), number() + n); }
    void advance(uint32_t n) noexcept { *this = plus(n); }

    ustring image() const;
    static bool isimage(const ustring& text);
    [[noreturn]] static void raise(tstripeid id);

    friend constexpr bool operator==(tstripeid a, tstripeid b) noexcept { return a.value_ == b.value_; }
    friend constexpr bool operator<(tstripeid a, tstripeid b) noexcept { return a.value_ < b.value_; }

private:
    uint64_t value_ = 0;
};
