// tmacaddr: the hardware (MAC) address of this computer's first network adapter, or one read back
// from its text form "%02X:%02X:%02X:%02X:%02X:%02X".
//
// Eight bytes: the six address bytes in the order the adapter reports them, then a spare word that
// is always 0, so the value compares and copies as eight bytes. All zero means no address. The
// server identity (tkmoid) prints and parses it, and the machine identity of the stored-password
// encoding is derived from it.
//
// The default constructor asks the platform (GetAdaptersInfo, platform/iphelper.h) for the whole
// adapter list, however long, and takes the first adapter; a failed query leaves the zero address
// after an assertion and a trace line. Everything else is a pure value operation; no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "strings/ustring.h"

class tmacaddr {
public:
    static constexpr size_t size = 6;     // address bytes
    static constexpr size_t stored = 8;   // with the spare word

    // The first adapter's address (zero when the query fails or there is no adapter).
    tmacaddr();
    // The six bytes given; spare 0.
    explicit tmacaddr(const uint8_t (&bytes)[size]) noexcept;
    // A copy of the six address bytes; the spare word is 0 whatever the source's holds.
    tmacaddr(const tmacaddr& o) noexcept;
    tmacaddr& operator=(const tmacaddr& o) noexcept;

    // The zero address, without asking the platform.
    static tmacaddr zero() noexcept;

    // "%02X:%02X:%02X:%02X:%02X:%02X" over the six address bytes.
    ustring tostring() const;
    // Empty text: the zero address. Otherwise exactly six ':'-separated fields of hexadecimal
    // digits, each below 256 (a field that gives no number counts as 0). Throws server_exception
    // with code 3 (MSG_ERR_INVALID_PARAMETERS) on anything else, leaving the address unchanged.
    void parse(const ustring& text);

    // Exclusive or of the six address bytes (0-255).
    uint32_t hash() const noexcept;
    bool isnull() const noexcept;
    // Sets all eight bytes to 0.
    tmacaddr& clear() noexcept;

    // Unsigned byte-wise order of the six address bytes, first byte most significant.
    friend bool operator<(const tmacaddr& a, const tmacaddr& b) noexcept;
    friend bool operator==(const tmacaddr& a, const tmacaddr& b) noexcept;

    // The eight stored bytes: the address, then the spare word as two zero bytes.
    void to_bytes(uint8_t (&out)[stored]) const noexcept;
    // From eight stored bytes; the spare word of the result is 0 whatever the input holds.
    static tmacaddr from_bytes(const uint8_t (&in)[stored]) noexcept;

    uint8_t address[size] = {};
    uint16_t spare = 0;
};
