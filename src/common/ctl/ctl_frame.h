// ctl_message_header: the frame of one control message on a control connection, as bytes (no
// sockets here; ctl_connection reads and writes them). docs/ctl-protocol.md is the reference.
//
//   offset 0  u32 LE length = 6 + payload length (not counting itself)
//          4  0xA5
//          5  version 1..3
//          6  u32 LE CRC-32 (zlib, from 0) of bytes 4..9 while 6..9 hold the payload length
//         10  payload: version 1 the one-line XML text; versions 2 and 3 its zlib stream
//
// The body transform of versions 2 and 3 (obfuscate) is the zlib stream of the text made at
// level 6 (the bytes compress2(..., 6) gives). Decoding is total: a payload that is not exactly one
// complete zlib stream, or whose text would exceed the connection's maximum, is refused, and
// nothing beyond that maximum is ever allocated.
//
// Everything here is a pure function of its arguments; any thread may call it.
#pragma once

#include <cstdint>

#include "files/fileref.h"

class ctl_message_header {
public:
    enum : int { version_nul = 0, version_newest = 3 };
    static constexpr uint32_t header_size = 6;
    static constexpr uint32_t lenword_size = 4;
    static constexpr uint8_t marker = 0xA5;
    // Maximum frame lengths (the length word): below version 3 always, and the default of 3.
    static constexpr uint32_t max_v1 = 0xA00000;
    static constexpr uint32_t max_v3 = 0x10000000;

    // A version outside 1..3 is sent as 3.
    static int clamp_version(int version) { return version <= 0 || version > 3 ? 3 : version; }

    // The body transform. Encode: the zlib stream of `in` at level 6. Decode: the text of `in`,
    // which must be exactly one complete zlib stream whose text is at most `limit` bytes. False
    // (out empty) when refused.
    static bool obfuscate(const fileref& in, fileref& out, bool encode, uint32_t limit = max_v3);

    // The six header bytes and the payload of a body (the printed message) at a version (clamped).
    // False only when the transform fails (out of memory).
    static bool writeheader(const fileref& body, fileref& header, fileref& payload, int version);

    // Checks a received frame (the bytes after the length word): a frame shorter than the header
    // is refused before any byte of it is read; then marker, version and check. Sets the payload
    // (decoded, bounded by `limit`, for versions 2 and 3) and returns the version, or 0 when the
    // frame is refused. The payload of version 1 is a slice of `frame`.
    static int checkheader(const fileref& frame, fileref& payload, uint32_t limit = max_v3);

    // The whole frame in one buffer (length word, header, payload) for a body at a version; an
    // empty handle when the transform fails. Writing it is one send.
    static fileref encode_frame(const fileref& body, int version);
    // The payload as the XML reader takes it in place: one contiguous copy ending in a NUL byte
    // (the size counts the NUL).
    static fileref parse_buffer(const fileref& payload);
    // The CRC-32 of a header whose bytes 2..5 hold the payload length.
    static uint32_t header_crc(uint8_t marker, uint8_t version, uint32_t payload_len);
};
