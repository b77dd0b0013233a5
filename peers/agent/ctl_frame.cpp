#include "ctl_frame.h"

#include <zlib.h>

#include <cstring>

namespace agentpeer {

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t max_for(int version, int64_t requested) {
    if (version < 3) return max_below_v3;
    if (requested <= 0) return max_default_v3;
    return requested > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(requested);
}

uint32_t header_check(uint8_t version, uint32_t payload_len) {
    uint8_t h[header_size] = {frame_marker, version};
    put32(h + 2, payload_len);
    return uint32_t(crc32(0L, h, header_size));
}

bytes transform_encode(std::string_view text) {
    uLongf cap = compressBound(uLong(text.size()));
    bytes out(cap);
    const int rc = compress2(out.data(), &cap, reinterpret_cast<const Bytef*>(text.data()),
                             uLong(text.size()), 6);
    if (rc != Z_OK) return {};
    out.resize(cap);
    return out;
}

std::optional<std::string> transform_decode(const uint8_t* p, size_t n, uint64_t max_out) {
    if (n > 0xFFFFFFFFull) return std::nullopt;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = uInt(n);
    std::string out;
    char buf[16384];
    bool whole = false;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const size_t got = sizeof buf - z.avail_out;
        if (out.size() + got > max_out) break;  // past the bound: stop before keeping it
        out.append(buf, got);
        if (rc == Z_STREAM_END) {
            whole = z.avail_in == 0;  // bytes after the stream's end reject the payload
            break;
        }
        // Z_BUF_ERROR: no progress possible, the input ended inside the stream.
        if (rc != Z_OK) break;
    }
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

bytes encode_payload(std::string_view text, int version) {
    if (version < 1 || version > 3) version = 3;
    if (version == 1) return bytes(text.begin(), text.end());
    return transform_encode(text);
}

bytes encode_frame(std::string_view text, int version, frame_fault f) {
    if (version < 1 || version > 3) version = 3;
    const bytes payload = encode_payload(text, version);
    bytes out(4 + header_size + payload.size());
    put32(out.data(), uint32_t(header_size + payload.size()));
    out[4] = f == frame_fault::bad_marker ? 0x5A : frame_marker;
    out[5] = uint8_t(version);
    uint32_t check = header_check(uint8_t(version), uint32_t(payload.size()));
    if (f == frame_fault::bad_crc) check = ~check;
    put32(out.data() + 6, check);
    if (!payload.empty()) std::memcpy(out.data() + 10, payload.data(), payload.size());
    return out;
}

const char* status_name(frame_status s) {
    switch (s) {
    case frame_status::ok: return "ok";
    case frame_status::too_short: return "too-short";
    case frame_status::bad_marker: return "bad-marker";
    case frame_status::bad_version: return "bad-version";
    case frame_status::bad_crc: return "bad-crc";
    case frame_status::bad_payload: return "bad-payload";
    }
    return "?";
}

decoded_frame decode_frame(const uint8_t* p, size_t n, uint64_t max_text) {
    decoded_frame d;
    if (n < header_size) {
        d.status = frame_status::too_short;
        return d;
    }
    if (p[0] != frame_marker) {
        d.status = frame_status::bad_marker;
        return d;
    }
    const uint8_t v = p[1];
    if (v < 1 || v > 3) {
        d.status = frame_status::bad_version;
        return d;
    }
    const uint64_t payload_len = uint64_t(n) - header_size;
    if (payload_len > 0xFFFFFFFFull || get32(p + 2) != header_check(v, uint32_t(payload_len))) {
        d.status = frame_status::bad_crc;
        return d;
    }
    d.version = v;
    if (v == 1) {
        if (payload_len > max_text) {
            d.status = frame_status::bad_payload;
            return d;
        }
        d.text.assign(reinterpret_cast<const char*>(p + header_size), size_t(payload_len));
    } else {
        auto t = transform_decode(p + header_size, size_t(payload_len), max_text);
        if (!t) {
            d.status = frame_status::bad_payload;
            return d;
        }
        d.text = std::move(*t);
    }
    d.status = frame_status::ok;
    return d;
}

std::string hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

std::optional<bytes> unhex(std::string_view s) {
    if (s.size() % 2) return std::nullopt;
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    bytes out(s.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = val(s[2 * i]), lo = val(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = uint8_t(hi << 4 | lo);
    }
    return out;
}

}  // namespace agentpeer
