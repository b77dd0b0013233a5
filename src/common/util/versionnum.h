// versionnum: a software version, "major.minor.third-fourth" with optional "_B<build>",
// "_HF<hotfix>" and "_<tag>" parts ("7.2.1-33_B12_HF3_beta2").
//
// A plain value: five 16-bit numbers, a 32-bit hotfix and a 32-character tag field that is
// zero-filled (a tag of exactly 32 characters has no terminator, so the tag is always read as at
// most 32 characters). The all-zero record is the unset version. Server versions are compared with
// fixed thresholds to switch protocol features on and off; application versions are printed in
// engine records and export-stream metadata.
//
// Parsing never throws and never reports: a rejected text leaves the record as it was, and callers
// test is_set afterwards. No lock; a value belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "strings/ustring.h"

class versionnum {
public:
    static constexpr int tag_size = 32;

    versionnum() noexcept = default;
    // (Brace initialisers: the C library may define major and minor as function-like macros.)
    versionnum(uint16_t major_, uint16_t minor_, uint16_t third_, uint16_t fourth_) noexcept
        : major{major_}, minor{minor_}, third{third_}, fourth{fourth_} {}
    // A zero record, then parse.
    explicit versionnum(const ustring& text) { parse(text); }

    // Fills every field at once when the whole text is valid; otherwise changes nothing. An empty
    // text changes nothing. Answers whether the text was taken.
    bool parse(const ustring& text);

    // (major or minor non-zero) and fourth non-zero.
    bool is_set() const noexcept { return (major != 0 || minor != 0) && fourth != 0; }
    // A copy without build, hotfix and tag.
    versionnum base() const noexcept { return versionnum(major, minor, third, fourth); }

    // "%hu.%hu.%hu-%hu".
    ustring base_image() const;
    // base_image, then "_B%hu" when build is set, "_HF%u" when hotfix is set, "_%s" with the tag
    // when it is not empty.
    ustring image() const;
    // The tag as text (at most 32 characters).
    ustring tag_text() const;

    // Major, minor, third, fourth, build in turn, unsigned; hotfix and tag take no part.
    static bool less(const versionnum& a, const versionnum& b) noexcept;
    // All five numbers, the hotfix and the tag (over at most 32 characters).
    static bool equals(const versionnum& a, const versionnum& b) noexcept;
    friend bool operator<(const versionnum& a, const versionnum& b) noexcept { return less(a, b); }
    friend bool operator==(const versionnum& a, const versionnum& b) noexcept { return equals(a, b); }

    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t third = 0;
    uint16_t fourth = 0;
    uint16_t build = 0;
    uint32_t hotfix = 0;
    char tag[tag_size] = {};
};
