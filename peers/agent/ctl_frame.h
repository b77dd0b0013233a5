// The control-connection frame as the agent peer speaks it: a little-endian length word (6 plus
// the payload), the six-byte header (marker 0xA5, version, CRC-32 of the header taken while its
// check field holds the payload length), then the payload: the message's one-line XML text at
// version 1, its zlib stream at versions 2 and 3 (docs/ctl-protocol.md). Pure functions over
// bytes; no sockets. Written from the protocol, sharing nothing with the system under test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agentpeer {

using bytes = std::vector<uint8_t>;

uint32_t get32(const uint8_t* p);
void put32(uint8_t* p, uint32_t v);

constexpr uint8_t frame_marker = 0xA5;
constexpr size_t header_size = 6;
constexpr int version_newest = 3;
constexpr uint32_t max_below_v3 = 0xA00000;     // every connection before version 3
constexpr uint32_t max_default_v3 = 0x10000000;  // version 3 when nothing else was agreed

// The connection's maximum frame length (6 + payload) for a version and a requested size:
// below version 3 always 0xA00000; at 3 the request, or 0x10000000 when it is 0 or less.
uint32_t max_for(int version, int64_t requested);

// CRC-32 (zlib, initial 0) of the six header bytes with `payload_len` in the check field.
uint32_t header_check(uint8_t version, uint32_t payload_len);

// The body transform of versions 2 and 3: the zlib stream (deflate, level 6, compress2's
// output) of the text. Encoding cannot fail short of memory.
bytes transform_encode(std::string_view text);
// Inflates exactly one complete zlib stream; nullopt when the payload is damaged, carries bytes
// after the stream's end, or would inflate to more than `max_out` bytes.
std::optional<std::string> transform_decode(const uint8_t* p, size_t n, uint64_t max_out);

// How a frame is damaged on purpose when it is written.
enum class frame_fault {
    none,
    bad_crc,      // the check field inverted
    bad_marker,   // 0x5A in place of 0xA5
};

// The whole frame: length word, header, payload. A version outside 1..3 is taken as 3.
bytes encode_frame(std::string_view text, int version, frame_fault f = frame_fault::none);
// The payload alone as encode_frame puts it after the header.
bytes encode_payload(std::string_view text, int version);

enum class frame_status {
    ok,
    too_short,    // fewer than six bytes after the length word
    bad_marker,
    bad_version,
    bad_crc,
    bad_payload,  // versions 2-3: not exactly one zlib stream, or inflating past the maximum
};
const char* status_name(frame_status s);

struct decoded_frame {
    frame_status status = frame_status::too_short;
    int version = 0;
    std::string text;  // the message text (the payload after the transform); empty unless ok
};

// Reads the bytes that follow the length word (`n` is the length word's value). `max_text`
// bounds the inflated text of versions 2 and 3. Never reads past p + n.
decoded_frame decode_frame(const uint8_t* p, size_t n, uint64_t max_text);

// Lower-case hexadecimal of bytes, and back (nullopt on an odd length or a non-hex digit).
std::string hex(const uint8_t* p, size_t n);
inline std::string hex(const bytes& b) { return hex(b.data(), b.size()); }
std::optional<bytes> unhex(std::string_view s);

}  // namespace agentpeer
