// The server wire as the backup-server peer speaks it: the version words of the opening
// handshake, the frame of one message (length word, 16-byte prefix, 40-byte header, optional
// 38-byte extension, data, zero padding), word scrambling, the CRC-32 check and the compressed
// buffer format of message data. Pure functions over bytes; no sockets, no state but what the
// caller passes in. Written from the protocol, sharing nothing with the client.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace serverpeer {

using bytes = std::vector<uint8_t>;

// ---- Little-endian helpers -------------------------------------------------------------------
uint16_t get16(const uint8_t* p);
uint32_t get32(const uint8_t* p);
uint64_t get64(const uint8_t* p);
void put16(uint8_t* p, uint16_t v);
void put32(uint8_t* p, uint32_t v);
void put64(uint8_t* p, uint64_t v);

// ---- Sizes and flag bits ---------------------------------------------------------------------
constexpr size_t prefix_size = 16;
constexpr size_t header_size = 40;
constexpr size_t extension_size = 38;
constexpr size_t max_framing = prefix_size + header_size + extension_size;  // 94

constexpr uint32_t flag_noreply = 0x1;        // the request expects no reply
constexpr uint32_t flag_compressed = 0x10;    // data in the compressed buffer format
constexpr uint32_t flag_response = 0x40;
constexpr uint32_t flag_failure = 0x100;      // locally made failure (never on the wire)
constexpr uint32_t flag_extension = 0x200;
constexpr uint32_t flag_header_check = 0x1000;  // the CRC covers header and extension only
constexpr uint32_t pad_shift = 18;
constexpr uint32_t pad_mask = 3u << pad_shift;

// ---- Version handshake words -----------------------------------------------------------------
constexpr uint32_t protocol_version = 13;
constexpr uint32_t reply_accept = 0x3000000D;             // compression, new checksum, scrambling
constexpr uint32_t reply_accept_unscrambled = 0x7000000D;  // as above, no scrambling
constexpr uint32_t reply_bounce = 0;

struct version_word {
    uint32_t privilege;     // bits 0-3
    bool multipart;         // bit 22
    bool compression;       // bit 23
    uint32_t buffer_units;  // bits 24-31, units of 16,384 bytes (0: no request)
};
version_word parse_version(uint32_t word);

// ---- One message ------------------------------------------------------------------------------
// The header and extension are kept as their wire bytes; the accessors name the fields the peer
// reads. `data` is the message data without padding.
struct frame {
    uint32_t checkword = 0;
    uint32_t serial = 0;
    double seq = 0;
    std::array<uint8_t, header_size> header{};
    std::array<uint8_t, extension_size> extension = fresh_extension();
    bytes data;

    static std::array<uint8_t, extension_size> fresh_extension();  // origin node all ones

    uint32_t word0() const { return get32(&header[0]); }
    uint32_t flags() const { return get32(&header[4]); }
    void set_flags(uint32_t f) { put32(&header[4], f); }
    uint16_t command() const { return get16(&header[8]); }
    void set_command(uint16_t c) { put16(&header[8], c); }
    uint8_t error() const { return header[10]; }
    void set_error(uint8_t e) { header[10] = e; }
    uint8_t kind() const { return header[11]; }
    void set_kind(uint8_t k) { header[11] = k; }
    // Header words 0-9 (word 2 holds command, error and kind).
    uint32_t word(int i) const { return get32(&header[4 * i]); }
    void set_word(int i, uint32_t v) { put32(&header[4 * i], v); }
    bool has_extension() const { return flags() & flag_extension; }
    uint32_t pad_count() const { return (flags() & pad_mask) >> pad_shift; }
};

// The reply the peer makes for a request: same serial, seq, header and extension, R set,
// compression flag and pad count cleared; data as given.
frame reply_to(const frame& request, uint8_t error, bytes data);

// ---- Sending ----------------------------------------------------------------------------------
enum class check_kind {
    automatic,   // scrambled: the XOR of the scrambled words; else the frame's own check word
    crc32,       // CRC-32 of the plain bytes after the prefix (header only with flag 0x1000)
    given,       // the frame's own check word, scrambled or not
};

struct encode_options {
    bool scramble = true;
    check_kind check = check_kind::automatic;
    // Fault shapes: write the data as given with no padding and this pad count in the flags.
    std::optional<uint8_t> pad_override;

    static encode_options with(bool scramble, check_kind check = check_kind::automatic) {
        encode_options o;
        o.scramble = scramble;
        o.check = check;
        return o;
    }
};

// The message bytes (without the length word).
bytes encode_message(const frame& f, const encode_options& o);
// The length word followed by the message.
bytes encode_stream(const frame& f, const encode_options& o);

// Scramble index and word of a message: table[(serial ^ low word of seq) & 0xFF].
uint32_t scramble_word(uint32_t serial, double seq);
// XORs each whole 32-bit word of p[0..n) with k; returns the XOR of the words after the change.
uint32_t scramble_words(uint8_t* p, size_t n, uint32_t k);
// The XOR of the whole 32-bit words of p[0..n).
uint32_t xor_words(const uint8_t* p, size_t n);
uint32_t crc32_of(const uint8_t* p, size_t n);

// ---- Receiving --------------------------------------------------------------------------------
enum class decode_status {
    ok,
    short_prefix,      // fewer than 16 bytes
    short_header,      // fewer than 40 bytes after the prefix
    short_extension,   // flag 0x200 and fewer than 38 bytes left
    short_packet,      // data present but not longer than the pad count
    check_mismatch,    // scrambled or CRC-checked and the check word differs
    bad_compression,   // flag 0x10 and the data is not a readable compressed buffer
};
const char* status_name(decode_status s);

// What a receiver keeps between messages of one connection.
struct receive_state {
    bool detection_done = false;  // the first message decides scrambling
    bool scramble = true;
    bool crc = false;             // check a CRC-32 in place of the scramble check
};

struct decoded {
    decode_status status = decode_status::ok;
    frame msg;              // as far as it was read; data uncompressed, flag 0x10 cleared
    bool scrambled = false;
    bool was_compressed = false;
    uint32_t check_value = 0;  // what the check word was compared with (when checked)
};

// Takes one message (the bytes after the length word) apart. Updates the receive state's
// scramble detection. Never reads outside [p, p+n).
decoded decode_message(const uint8_t* p, size_t n, receive_state& st,
                       size_t max_uncompressed = 64u << 20);

// ---- Compressed buffer format -----------------------------------------------------------------
enum class compression {
    none,
    zlib,      // headerless: 16-bit size (or 0 and a 32-bit size), then a zlib stream at level 9
    format2,   // the 4-byte prefix 02 00 DD 71, then the bytes unchanged
    lzo,       // 16-byte header, mode 3, LZO1X-1 data, checksum of the source
    stored,    // 16-byte header, mode 0, the bytes unchanged, checksum of the source
};
const char* compression_name(compression c);
std::optional<compression> compression_from_name(const std::string& s);

// The buffer in the chosen layout; nullopt when the layout cannot hold it (zlib sources of 10
// bytes or fewer).
std::optional<bytes> compress_buffer(const bytes& src, compression c);
// Any of the layouts back to the source bytes; nullopt for a damaged or enciphered buffer, a
// checksum mismatch, or a source size above max_size.
std::optional<bytes> uncompress_buffer(const uint8_t* p, size_t n, size_t max_size);
uint64_t checksum64(const uint8_t* p, size_t n);

std::string hex(const uint8_t* p, size_t n);
std::optional<bytes> from_hex(const std::string& s);

}  // namespace serverpeer
