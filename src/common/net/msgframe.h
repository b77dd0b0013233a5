// msgframe: a server message as bytes on a message socket, and back. No sockets here: the socket
// side moves the bytes, this codec lays them out and takes them apart.
//
// A stream frame is a 4-byte little-endian length word L, then the L bytes of the message; a
// datagram is the message alone. The message:
//
//   0   4   check word (scramble check, CRC-32, or whatever the message carries)
//   4   4   serial            8  8  seq (IEEE 754 double)
//   16  40  header (word 0, flags, command, error, kind, 20-byte trace hash, words 8 and 9)
//   56  38  extension, only when flag 0x200 is set
//   ..  D   data, then P = 0..3 zero bytes so that D + P is a multiple of 4; P in flag bits 18-19
//
// Scrambling XORs every whole 32-bit word after the prefix with one word of the rolling hash's
// table (util/rollhash.h), chosen by (serial XOR low word of seq) AND 0xFF, and puts the XOR of
// the scrambled words in the check word. Words are counted from the header's first byte, so with
// the extension the last two bytes of the message stay as they are.
//
// Data above the connection's compression threshold is compressed in the buffer format of
// fileref::compress (zlib, level 9) and flagged 0x10; the receiver uncompresses it through the
// format's checked reader and clears the flag.
//
// Threads: everything is a pure function of its arguments, except the state a receiver passes
// in (recvstate), which belongs to one socket's reading side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/fileref.h"
#include "net/ipaddr.h"
#include "server/message.h"

namespace msgframe {

constexpr uint32_t length_size = 4;  // the stream length word
constexpr uint32_t prefix_size = 16;
constexpr uint32_t header_size = 40;
constexpr uint32_t extension_size = 38;
constexpr uint32_t max_framing = 94;  // prefix + header + extension
// A socket's receive area for the largest message: the maximum data size plus this.
constexpr uint32_t recv_slack = 124;
// The seq a locally made integrity failure carries.
constexpr double integrity_failure_seq = 3.456;

// Kinds of the failure messages a receiver makes up.
constexpr uint8_t kind_integrity = 2;  // short packet, check mismatch, damaged compressed data
constexpr uint8_t kind_recvfailed = 4;  // a read failed, or too few bytes for the framing
constexpr uint8_t kind_closed = 5;      // closed before the read, or the peer closed it

// ---- version handshake words (4 bytes little-endian, before the first frame)
constexpr uint32_t protocol_version = 13;
constexpr uint32_t reply_scrambled = 0x3000000D;
constexpr uint32_t reply_unscrambled = 0x7000000D;
constexpr uint32_t reply_bounced = 0;
namespace version_bits {  // the connecting side's word
constexpr uint32_t privilege_mask = 0xF;  // 0..5 accepted
constexpr uint32_t multipart = 1u << 22;
constexpr uint32_t compression = 1u << 23;
constexpr int buffer_shift = 24;  // requested buffer size in units of 16384 bytes; 0 none
constexpr uint32_t buffer_unit = 16384;
}  // namespace version_bits
namespace reply_bits {  // the accepting side's answer
constexpr uint32_t version_mask = 0xFF;  // 13 accepted, 0 bounced, other: the peer's version
constexpr uint32_t multipart = 1u << 27;
constexpr uint32_t compression = 1u << 28;
constexpr uint32_t new_checksum = 1u << 29;
constexpr uint32_t no_scramble = 1u << 30;
}  // namespace reply_bits

// The connecting side's word: the whole privilege value, the compression bit, and the buffer
// field ((serverbuf + 8192) / 16384) mod 256 when serverbuf is not 0.
uint32_t version_word(uint32_t privilege, uint32_t serverbuf) noexcept;
// The accepting side's answer after its scramble switch.
inline uint32_t reply_word(bool scramble) noexcept { return scramble ? reply_scrambled : reply_unscrambled; }

// ---- scrambling (n bytes from p; only whole words are touched)
uint32_t scramble_key(uint32_t serial, double seq) noexcept;
// XOR of the whole words.
uint32_t xorwords(const uint8_t* p, size_t n) noexcept;
// XORs each whole word with key; returns the XOR of the words as they are afterwards (the check
// word of a sent message).
uint32_t scramble(uint8_t* p, size_t n, uint32_t key) noexcept;
// XORs each whole word with key; returns the XOR of the words as they were (as received).
uint32_t descramble(uint8_t* p, size_t n, uint32_t key) noexcept;

// ---- sending
struct sendopts {
    bool compress = false;   // the handshake agreed to compression
    uint32_t threshold = 0;  // data above this is compressed; 0: the maximum message data size
    bool scramble = false;   // the socket scrambles (never over TLS: the caller passes false)
};

// The compression step: unless the message is already flagged 0x10, data larger than the limit
// (threshold, or the maximum data size for 0) is replaced by its zlib form and 0x10 is set on
// the message. A failed compression is logged and the data goes out as it was.
void checkcompression(const message& m, uint32_t threshold);

// Lays out one frame: out gets a new memory file of 4 + length bytes, the length word and the
// message, with the message's own flags, data and check word left as they were (apart from the
// compression step). False, after the error line, when the data (with padding) exceeds the
// maximum message data size; out is then empty.
bool encode(const message& m, const sendopts& opts, fileref& out, uint32_t& length);

// ---- receiving
// The per-socket switches a receiver reads and sets.
struct recvstate {
    bool scramble = true;   // on until the handshake or the first message says otherwise
    bool detected = false;  // the first message has decided scramble
    bool crc = false;       // check a CRC-32 (zlib, initial 0) of the bytes after the prefix
    bool tls = false;       // never descramble
};

// Takes one message apart (its L bytes, without the length word). Always gives a message: the
// one received, or a made-up failure (flags E and R, error 89, kind above). The data of a
// received message is a slice of `bytes` (no copy) unless it was compressed; descrambling
// happens in place, so bytes must be writable (a non-contiguous file is first copied whole).
message decode(fileref bytes, const ipaddr& from, recvstate& st);

// A made-up failure of a receive: a fresh message with E and R, error 89, the kind, and the C
// run-time error number in header word 8 (argument offset 20).
message failure(uint8_t kind, uint32_t oserror);

// ---- finding frames in a receive buffer
struct framescan {
    enum status_t { more, whole, bad };
    status_t status = more;
    int32_t length = 0;  // the length word once 4 bytes are there (bad: negative or too large)
    uint64_t need = length_size;  // bytes the frame takes in all, length word included
};

// Looks for one frame at the start of bytes p[0..n). A length word that is negative, or that
// exceeds 94 plus the largest data size, is bad: the connection cannot be resynchronised and
// must be closed. max_data is that largest size; 0 asks message::checkmaxmessagedatasize.
framescan scan(const uint8_t* p, size_t n, uint32_t max_data = 0) noexcept;

// The largest frame (length word included) a receive area must hold for max_data (0: the
// process-wide maximum): 4 + 94 + max_data.
uint64_t largest_frame(uint32_t max_data = 0) noexcept;

// Incremental reading over a socket's receive buffer: the caller appends what arrives behind
// the unread bytes and asks again; a whole frame comes out as a slice of the buffer.
class framereader {
public:
    explicit framereader(uint32_t max_data = 0) noexcept : max_data_(max_data) {}

    // Looks at the unread bytes [off, off + n) of buf (a contiguous file). With status whole,
    // `message` is a slice of buf over the frame's L message bytes (no copy) and need is what the
    // frame took (4 + L): the caller advances its offset by need. The slice holds a reference on
    // buf and stays valid as long as nobody writes those bytes again (a receiver moves on to a
    // fresh buffer rather than reusing one that slices may still show).
    // Requires: off + n <= buf.size().
    framescan next(const fileref& buf, uint32_t off, uint32_t n, fileref& message) const;

    uint32_t max_data() const noexcept { return max_data_; }

private:
    uint32_t max_data_;
};

// The trace of internal debug word x01 for a message sent ("send") or received ("recv") on the
// socket described by where: bit 0 traces every message, bit 1 those without a trace hash that
// are not HASH_IS_PRESENT.
void trace(const message& m, const char* direction, const ustring& where);

}  // namespace msgframe
