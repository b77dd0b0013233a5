// Server node, datacenter and server identities.
//
//   tdatacenter  the number of a datacenter, 16 bits; 0xFFFF is none. Image: upper-case hex
//                without leading zeros ("1A"), "(none)" for none.
//   tnodeid      one server node, 32 bits: datacenter number in the high 16 bits, node number in
//                the low 16. 0xFFFFFFFF is none. Image "<dc>.<node>" in upper-case hex ("1.A"),
//                "(none)" for none. A node id written without a point lies in datacenter 0 only
//                when its value is below 0x10000: "10005" is the 32-bit value, node 1.5.
//   tkmoid       the identity of a backup server: its creation time (seconds) and the MAC address
//                of the machine that created it. Image "%u@<mac text>".
//
// Parsers never throw: a bad image gives none (node, datacenter) with a line on the error channel,
// or the zero identity (server). The exceptions are raised only through raise(), by code that must
// stop on a bad id. Plain values; no lock.
#pragma once

#include <cstdint>

#include "diag/uexception.h"
#include "net/macaddr.h"
#include "strings/ustring.h"

class tdatacenter {
public:
    static constexpr uint16_t none_value = 0xFFFF;

    class exception : public uexception {
    public:
        explicit exception(uint16_t v) : value(v) {}
        // "Bad datacenterid <image>\n" and the base message.
        ustring message() const override;
        uint16_t value;
    };

    constexpr tdatacenter() noexcept = default;
    constexpr explicit tdatacenter(uint16_t v) noexcept : value_(v) {}
    // Parses a datacenter image; a bad one (empty text included) is logged on the error channel
    // ("tdatacenter::tdatacenter bad image '%s'") and gives none.
    explicit tdatacenter(const ustring& image);

    static constexpr tdatacenter none() noexcept { return tdatacenter(none_value); }
    // Non-empty and every character a hexadecimal digit.
    static bool isdatacenterimage(const ustring& text);
    [[noreturn]] static void raise(uint16_t value);

    uint16_t value() const noexcept { return value_; }
    bool isset() const noexcept { return value_ != none_value; }
    ustring image() const;

    friend bool operator==(tdatacenter a, tdatacenter b) noexcept { return a.value_ == b.value_; }
    friend bool operator<(tdatacenter a, tdatacenter b) noexcept { return a.value_ < b.value_; }

private:
    uint16_t value_ = none_value;
};

class tnodeid {
public:
    static constexpr uint32_t none_value = 0xFFFFFFFFu;

    class exception : public uexception {
    public:
        explicit exception(uint32_t v) : value(v) {}
        // "Bad nodeid <image>\n" and the base message.
        ustring message() const override;
        uint32_t value;
    };

    constexpr tnodeid() noexcept = default;
    constexpr explicit tnodeid(uint32_t v) noexcept : value_(v) {}
    // Parses a node id image: empty gives none silently; an invalid image is logged on the error
    // channel ("tnodeid::tnodeid bad image '%s'") and gives none.
    explicit tnodeid(const ustring& image);

    static constexpr tnodeid none() noexcept { return tnodeid(none_value); }
    // Datacenter in the high 16 bits, the node number's low 16 bits in the low.
    static constexpr tnodeid make(uint16_t datacenter, uint32_t node) noexcept {
        return tnodeid((static_cast<uint32_t>(datacenter) << 16) | (node & 0xFFFFu));
    }
    // Non-empty hex digits; or "<hex>.<hex>" split at the first point with both sides non-empty
    // hex digits.
    static bool isnodeidimage(const ustring& text);
    [[noreturn]] static void raise(uint32_t value);

    uint32_t value() const noexcept { return value_; }
    bool isset() const noexcept { return value_ != none_value; }
    tdatacenter datacenter() const noexcept { return tdatacenter(static_cast<uint16_t>(value_ >> 16)); }
    uint16_t node() const noexcept { return static_cast<uint16_t>(value_ & 0xFFFFu); }
    ustring image() const;

    uint32_t hash() const noexcept { return value_; }
    friend bool operator==(tnodeid a, tnodeid b) noexcept { return a.value_ == b.value_; }
    friend bool operator<(tnodeid a, tnodeid b) noexcept { return a.value_ < b.value_; }

private:
    uint32_t value_ = none_value;
};

class tkmoid {
public:
    // The zero identity.
    tkmoid() noexcept : mac(tmacaddr::zero()) {}
    tkmoid(uint32_t createtime_, const tmacaddr& mac_) noexcept : createtime(createtime_), mac(mac_) {}

    void clear() noexcept {
        createtime = 0;
        mac.clear();
    }
    // createtime non-zero and some MAC byte non-zero.
    bool isvalid() const noexcept { return createtime != 0 && !mac.isnull(); }
    // "%u%c%s": createtime, '@', the MAC text.
    ustring image() const;
    // The inverse of image: split at the last '@'; a non-empty all-decimal part before it gives
    // createtime and the part after it the MAC address. Anything else gives the zero identity; so
    // does a MAC text that does not parse.
    static tkmoid fromimage(const ustring& text);

    // Equal createtime and equal MAC bytes; with equal createtime and one side's MAC all zero they
    // are also equal, with the trace line "tkmoid::operator== using createtime only".
    bool operator==(const tkmoid& o) const;

    uint32_t createtime = 0;
    tmacaddr mac;
};
