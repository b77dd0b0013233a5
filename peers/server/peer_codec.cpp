#include "peer_codec.h"

#include "peer_scramble.h"

#include <lzo/lzo1x.h>
#include <zlib.h>

#include <cstring>
#include <mutex>

namespace serverpeer {

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | (uint64_t(get32(p + 4)) << 32); }
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}

static uint64_t double_bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}
static double bits_double(uint64_t u) {
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

version_word parse_version(uint32_t w) {
    return {w & 15, (w & (1u << 22)) != 0, (w & (1u << 23)) != 0, w >> 24};
}

std::array<uint8_t, extension_size> frame::fresh_extension() {
    std::array<uint8_t, extension_size> e{};
    put32(&e[16], 0xFFFFFFFFu);
    return e;
}

frame reply_to(const frame& request, uint8_t error, bytes data) {
    frame r = request;
    r.checkword = 0;
    r.set_flags((request.flags() | flag_response) & ~(flag_compressed | pad_mask | flag_failure));
    r.set_error(error);
    r.data = std::move(data);
    return r;
}

// ---- Scrambling and checks --------------------------------------------------------------------

uint32_t scramble_word(uint32_t serial, double seq) {
    return scramble_table[(serial ^ uint32_t(double_bits(seq))) & 0xFF];
}

uint32_t scramble_words(uint8_t* p, size_t n, uint32_t k) {
    uint32_t x = 0;
    for (size_t i = 0; i + 4 <= n; i += 4) {
        uint32_t w = get32(p + i) ^ k;
        put32(p + i, w);
        x ^= w;
    }
    return x;
}

uint32_t xor_words(const uint8_t* p, size_t n) {
    uint32_t x = 0;
    for (size_t i = 0; i + 4 <= n; i += 4) x ^= get32(p + i);
    return x;
}

uint32_t crc32_of(const uint8_t* p, size_t n) {
    uLong c = crc32(0L, Z_NULL, 0);
    while (n > 0) {  // zlib takes 32-bit lengths
        uInt part = n > 0x40000000u ? 0x40000000u : uInt(n);
        c = crc32(c, p, part);
        p += part;
        n -= part;
    }
    return uint32_t(c);
}

// ---- Sending ----------------------------------------------------------------------------------

bytes encode_message(const frame& f, const encode_options& o) {
    const bool ext = f.has_extension();
    const size_t d = f.data.size();
    const size_t pad = o.pad_override ? 0 : (4 - d % 4) % 4;
    const uint32_t pad_bits = o.pad_override ? (*o.pad_override & 3u) : uint32_t(pad);
    const size_t hsize = header_size + (ext ? extension_size : 0);
    bytes out(prefix_size + hsize + d + pad, 0);

    put32(&out[4], f.serial);
    put64(&out[8], double_bits(f.seq));
    std::memcpy(&out[16], f.header.data(), header_size);
    put32(&out[20], (f.flags() & ~pad_mask) | (pad_bits << pad_shift));
    if (ext) std::memcpy(&out[16 + header_size], f.extension.data(), extension_size);
    if (d) std::memcpy(&out[16 + hsize], f.data.data(), d);

    uint8_t* body = out.data() + prefix_size;
    const size_t body_len = out.size() - prefix_size;
    uint32_t check = f.checkword;
    if (o.check == check_kind::crc32)
        check = crc32_of(body, (f.flags() & flag_header_check) ? hsize : body_len);
    if (o.scramble) {
        uint32_t x = scramble_words(body, body_len, scramble_word(f.serial, f.seq));
        if (o.check == check_kind::automatic) check = x;
    }
    put32(&out[0], check);
    return out;
}

bytes encode_stream(const frame& f, const encode_options& o) {
    bytes m = encode_message(f, o);
    bytes out(4 + m.size());
    put32(out.data(), uint32_t(m.size()));
    std::memcpy(out.data() + 4, m.data(), m.size());
    return out;
}

// ---- Receiving --------------------------------------------------------------------------------

const char* status_name(decode_status s) {
    switch (s) {
    case decode_status::ok: return "ok";
    case decode_status::short_prefix: return "short_prefix";
    case decode_status::short_header: return "short_header";
    case decode_status::short_extension: return "short_extension";
    case decode_status::short_packet: return "short_packet";
    case decode_status::check_mismatch: return "check_mismatch";
    case decode_status::bad_compression: return "bad_compression";
    }
    return "?";
}

decoded decode_message(const uint8_t* p, size_t n, receive_state& st, size_t max_uncompressed) {
    decoded r;
    if (n < prefix_size) {
        r.status = decode_status::short_prefix;
        return r;
    }
    r.msg.checkword = get32(p);
    r.msg.serial = get32(p + 4);
    r.msg.seq = bits_double(get64(p + 8));

    bytes body(p + prefix_size, p + n);
    if (!st.detection_done) {
        st.scramble = r.msg.checkword == xor_words(body.data(), body.size());
        st.detection_done = true;
    }
    uint32_t xor_received = 0;
    if (st.scramble) {
        xor_received = xor_words(body.data(), body.size());
        scramble_words(body.data(), body.size(), scramble_word(r.msg.serial, r.msg.seq));
        r.scrambled = true;
    }
    if (body.size() < header_size) {
        r.status = decode_status::short_header;
        return r;
    }
    std::memcpy(r.msg.header.data(), body.data(), header_size);
    size_t at = header_size;
    if (r.msg.has_extension()) {
        if (body.size() - at < extension_size) {
            r.status = decode_status::short_extension;
            return r;
        }
        std::memcpy(r.msg.extension.data(), body.data() + at, extension_size);
        at += extension_size;
    }
    const size_t rest = body.size() - at;
    const size_t pad = r.msg.pad_count();
    if (rest > 0) {
        if (rest <= pad) {
            r.status = decode_status::short_packet;
            return r;
        }
        r.msg.data.assign(body.begin() + long(at), body.end() - long(pad));
    }
    bool checked = false;
    if (st.crc) {
        r.check_value =
            crc32_of(body.data(), (r.msg.flags() & flag_header_check) ? at : body.size());
        checked = true;
    } else if (r.scrambled) {
        r.check_value = xor_received;
        checked = true;
    }
    if (checked && r.check_value != r.msg.checkword) {
        r.status = decode_status::check_mismatch;
        return r;
    }
    if (r.msg.flags() & flag_compressed) {
        if (!r.msg.data.empty()) {
            auto plain = uncompress_buffer(r.msg.data.data(), r.msg.data.size(), max_uncompressed);
            if (!plain) {
                r.status = decode_status::bad_compression;
                return r;
            }
            r.msg.data = std::move(*plain);
            r.was_compressed = true;
        }
        r.msg.set_flags(r.msg.flags() & ~flag_compressed);
    }
    return r;
}

// ---- Compressed buffer format -----------------------------------------------------------------

const char* compression_name(compression c) {
    switch (c) {
    case compression::none: return "none";
    case compression::zlib: return "zlib";
    case compression::format2: return "format2";
    case compression::lzo: return "lzo";
    case compression::stored: return "stored";
    }
    return "?";
}

std::optional<compression> compression_from_name(const std::string& s) {
    for (compression c : {compression::none, compression::zlib, compression::format2,
                          compression::lzo, compression::stored})
        if (s == compression_name(c)) return c;
    return std::nullopt;
}

uint64_t checksum64(const uint8_t* p, size_t n) {
    if (n == 0) return 0;
    uint64_t x = n;
    for (size_t i = 0; i < n; ++i) x ^= uint64_t(p[i]) << (8 * (i % 8));
    return x;
}

static bool lzo_ready() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = lzo_init() == LZO_E_OK; });
    return ok;
}

static bytes layout1_header(const bytes& src, uint8_t mode) {
    bytes h(16, 0);
    put16(&h[0], 1);
    put32(&h[2], uint32_t(src.size()));
    h[6] = mode;
    h[7] = 0;
    put64(&h[8], checksum64(src.data(), src.size()));
    return h;
}

std::optional<bytes> compress_buffer(const bytes& src, compression c) {
    switch (c) {
    case compression::none: return src;
    case compression::format2: {
        bytes out{0x02, 0x00, 0xDD, 0x71};
        out.insert(out.end(), src.begin(), src.end());
        return out;
    }
    case compression::stored: {
        bytes out = layout1_header(src, 0);
        out.insert(out.end(), src.begin(), src.end());
        return out;
    }
    case compression::zlib: {
        if (src.size() <= 10 || src.size() > 0xFFFFFFFFu) return std::nullopt;
        const size_t w = src.size() > 0xFFFD ? 6 : 2;
        uLongf len = compressBound(uLong(src.size()));
        bytes out(w + len);
        if (w == 2) {
            put16(&out[0], uint16_t(src.size()));
        } else {
            put16(&out[0], 0);
            put32(&out[2], uint32_t(src.size()));
        }
        if (compress2(out.data() + w, &len, src.data(), uLong(src.size()), 9) != Z_OK)
            return std::nullopt;
        out.resize(w + len);
        return out;
    }
    case compression::lzo: {
        if (!lzo_ready() || src.size() > 0xFFFFFFFFu) return std::nullopt;
        bytes out = layout1_header(src, 3);
        out.resize(16 + src.size() + src.size() / 16 + 67);
        std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
        lzo_uint len = out.size() - 16;
        if (lzo1x_1_compress(src.data(), src.size(), out.data() + 16, &len, work.data()) != LZO_E_OK)
            return std::nullopt;
        out.resize(16 + len);
        return out;
    }
    }
    return std::nullopt;
}

std::optional<bytes> uncompress_buffer(const uint8_t* p, size_t n, size_t max_size) {
    if (n < 2) return std::nullopt;
    const uint16_t layout = get16(p);
    if (layout == 1) {
        if (n < 16) return std::nullopt;
        const uint64_t size = get32(p + 2);
        const uint8_t mode = p[6], enc = p[7];
        const uint64_t sum = get64(p + 8);
        if (enc != 0 || size > max_size) return std::nullopt;  // the wire carries no keys
        bytes out;
        if (mode == 0) {
            if (n - 16 != size) return std::nullopt;
            out.assign(p + 16, p + n);
        } else if (mode == 3) {
            if (!lzo_ready()) return std::nullopt;
            out.resize(size_t(size));
            lzo_uint len = out.size();
            if (lzo1x_decompress_safe(p + 16, n - 16, out.data(), &len, nullptr) != LZO_E_OK ||
                len != size)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (sum != 0 && checksum64(out.data(), out.size()) != sum) return std::nullopt;
        return out;
    }
    if (layout == 2) {
        if (n < 4 || p[2] != 0xDD || p[3] != 0x71 || n - 4 > max_size) return std::nullopt;
        return bytes(p + 4, p + n);
    }
    uint64_t size = layout;
    size_t at = 2;
    if (layout == 0) {
        if (n < 6) return std::nullopt;
        size = get32(p + 2);
        at = 6;
    }
    if (size > max_size) return std::nullopt;
    bytes out(size_t(size) + 1);  // one spare byte: a stream longer than announced fails below
    uLongf len = uLongf(out.size());
    if (n - at > 0xFFFFFFFFu ||
        uncompress(out.data(), &len, p + at, uLong(n - at)) != Z_OK || len != size)
        return std::nullopt;
    out.resize(size_t(size));
    return out;
}

std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::optional<bytes> from_hex(const std::string& s) {
    if (s.size() % 2) return std::nullopt;
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    bytes out(s.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = val(s[2 * i]), lo = val(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = uint8_t(hi * 16 + lo);
    }
    return out;
}

}  // namespace serverpeer
