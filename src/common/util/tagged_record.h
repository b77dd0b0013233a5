// Tagged packed records: a one-byte kind followed by its payload. Kind 2 carries a 20-byte hash
// code, so a hash record is 21 bytes.
//
// Records come from stored data: every reader takes the record as a span and answers false (or
// nothing) when the bytes are too few, never reading past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "util/hashcode.h"

namespace tagged_record {

inline constexpr uint8_t hash_kind = 2;
inline constexpr size_t hash_record_size = 1 + hashcode::size;

// The record's kind byte is 2 (and the whole hash is there).
inline bool is_hash(std::span<const uint8_t> rec) noexcept {
    return rec.size() >= hash_record_size && rec[0] == hash_kind;
}

// The bytes after the kind byte (empty for an empty record).
inline std::span<const uint8_t> payload(std::span<const uint8_t> rec) noexcept {
    return rec.empty() ? rec : rec.subspan(1);
}

// The hash of a hash record; nothing for any other record.
inline std::optional<hashcode> hash_of(std::span<const uint8_t> rec) noexcept {
    if (!is_hash(rec)) return std::nullopt;
    return hashcode::from_bytes(rec.data() + 1);
}

// Writes kind 2 and the 20 hash bytes into rec; false (nothing written) when rec is too small.
inline bool make_hash(std::span<uint8_t> rec, const hashcode& h) noexcept {
    if (rec.size() < hash_record_size) return false;
    rec[0] = hash_kind;
    std::memcpy(rec.data() + 1, h.data(), hashcode::size);
    return true;
}

// The flag byte that follows a text in a record is 1; false when the byte is not there.
inline bool text_flag_set(std::span<const uint8_t> rec, size_t flag_offset) noexcept {
    return flag_offset < rec.size() && rec[flag_offset] == 1;
}

// The unaligned 64-bit little-endian value at byte 53 of a packed record; nothing when the record
// is shorter than 61 bytes.
inline constexpr size_t value53_offset = 53;
inline std::optional<uint64_t> value_at53(std::span<const uint8_t> rec) noexcept {
    if (rec.size() < value53_offset + 8) return std::nullopt;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | rec[value53_offset + static_cast<size_t>(i)];
    return v;
}

}  // namespace tagged_record
