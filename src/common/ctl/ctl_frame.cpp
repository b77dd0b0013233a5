#include "ctl/ctl_frame.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "ctl/ctl_message.h"

namespace {

void put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t get32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One deflate and one inflate stream per thread: setting a deflate stream up costs far more than
// compressing a small message. deflateReset keeps level and settings, so the bytes are exactly
// those of compress2(..., 6).
struct zstreams {
    z_stream def{};
    z_stream inf{};
    bool def_ready = false;
    bool inf_ready = false;
    ~zstreams() {
        if (def_ready) deflateEnd(&def);
        if (inf_ready) inflateEnd(&inf);
    }
};

zstreams& thread_streams() {
    thread_local zstreams z;
    return z;
}

constexpr int transform_level = 6;

z_stream* deflater() {
    zstreams& z = thread_streams();
    if (!z.def_ready) {
        if (deflateInit(&z.def, transform_level) != Z_OK) return nullptr;
        z.def_ready = true;
    } else if (deflateReset(&z.def) != Z_OK) {
        return nullptr;
    }
    return &z.def;
}

z_stream* inflater() {
    zstreams& z = thread_streams();
    if (!z.inf_ready) {
        if (inflateInit(&z.inf) != Z_OK) return nullptr;
        z.inf_ready = true;
    } else if (inflateReset(&z.inf) != Z_OK) {
        return nullptr;
    }
    return &z.inf;
}

// The contiguous bytes of a file (a copy is made when it is not contiguous; `keep` holds it).
const unsigned char* bytes_of(const fileref& f, fileref& keep) {
    if (f.size() == 0) return reinterpret_cast<const unsigned char*>("");
    if (f.contiguous()) return f.getconstbuf();
    keep.newmem_copyof(f);
    return keep.getconstbuf();
}

// Deflates src into dst (room for `room` bytes); the stream's length, or -1.
int64_t deflate_into(const unsigned char* src, uint32_t n, unsigned char* dst, uLong room) {
    z_stream* s = deflater();
    if (s == nullptr) return -1;
    s->next_in = const_cast<Bytef*>(src);
    s->avail_in = n;
    s->next_out = dst;
    s->avail_out = static_cast<uInt>(room);
    if (deflate(s, Z_FINISH) != Z_STREAM_END) return -1;
    return static_cast<int64_t>(s->total_out);
}

}  // namespace

uint32_t ctl_message_header::header_crc(uint8_t mark, uint8_t version, uint32_t payload_len) {
    unsigned char h[header_size];
    h[0] = mark;
    h[1] = version;
    put32(h + 2, payload_len);
    return static_cast<uint32_t>(crc32(0L, h, header_size));
}

bool ctl_message_header::obfuscate(const fileref& in, fileref& out, bool encode, uint32_t limit) {
    out.clear();
    fileref keep;
    const unsigned char* src = bytes_of(in, keep);
    const uint32_t n = in.size();
    if (encode) {
        const uLong room = deflateBound(nullptr, n);
        fileref buf;
        if (buf.newmem_mayfail(static_cast<uint32_t>(room)).getbuf() == nullptr) return false;
        const int64_t len = deflate_into(src, n, buf.getbuf(), room);
        if (len < 0) return false;
        out = buf.getslice_ref(0, static_cast<uint32_t>(len));
        return true;
    }
    z_stream* s = inflater();
    if (s == nullptr || n == 0) return false;
    // The output grows by doubling from a guess, never beyond limit + 1 bytes: one byte past the
    // limit is enough to know the text is too long, so a small hostile stream that inflates to
    // gigabytes costs at most the limit.
    const uint64_t cap_max = static_cast<uint64_t>(limit) + 1;
    uint64_t cap = std::min<uint64_t>(cap_max, std::max<uint64_t>(4096, static_cast<uint64_t>(n) * 4));
    fileref buf;
    if (buf.newmem_mayfail(static_cast<uint32_t>(cap)).getbuf() == nullptr) return false;
    s->next_in = const_cast<Bytef*>(src);
    s->avail_in = n;
    uint64_t have = 0;
    for (;;) {
        s->next_out = buf.getbuf() + have;
        s->avail_out = static_cast<uInt>(cap - have);
        const int r = inflate(s, Z_NO_FLUSH);
        have = cap - s->avail_out;
        if (have > limit) return false;  // the text would exceed the maximum
        if (r == Z_STREAM_END) break;
        if (r == Z_OK && s->avail_out == 0) {
            if (cap >= cap_max) return false;
            const uint64_t bigger = std::min<uint64_t>(cap_max, cap * 2);
            fileref grown;
            if (grown.newmem_mayfail(static_cast<uint32_t>(bigger)).getbuf() == nullptr) return false;
            std::memcpy(grown.getbuf(), buf.getconstbuf(), have);
            buf = std::move(grown);
            cap = bigger;
            continue;
        }
        // Z_BUF_ERROR with output room left: the input ended before the stream did. Any other
        // result is damaged data (a wrong check included).
        return false;
    }
    if (s->avail_in != 0) return false;  // bytes after the end of the stream
    out = buf.getslice_ref(0, static_cast<uint32_t>(have));
    return true;
}

bool ctl_message_header::writeheader(const fileref& body, fileref& header, fileref& payload, int version) {
    version = clamp_version(version);
    if (version == 1) {
        payload = body;
    } else if (!obfuscate(body, payload, true)) {
        return false;
    }
    unsigned char h[header_size];
    h[0] = marker;
    h[1] = static_cast<unsigned char>(version);
    put32(h + 2, header_crc(marker, static_cast<uint8_t>(version), payload.size()));
    header.newmem_copy(h, header_size);
    return true;
}

fileref ctl_message_header::encode_frame(const fileref& body, int version) {
    version = clamp_version(version);
    fileref keep;
    const unsigned char* src = bytes_of(body, keep);
    const uint32_t n = body.size();
    constexpr uint32_t front = lenword_size + header_size;
    fileref frame;
    uint64_t plen;
    if (version == 1) {
        if (static_cast<uint64_t>(n) + front > 0xFFFFFFFFu) return fileref();
        if (frame.newmem_mayfail(n + front).getbuf() == nullptr) return fileref();
        if (n > 0) std::memcpy(frame.getbuf() + front, src, n);
        plen = n;
    } else {
        const uLong room = deflateBound(nullptr, n);
        if (room + front > 0xFFFFFFFFu) return fileref();
        if (frame.newmem_mayfail(static_cast<uint32_t>(room + front)).getbuf() == nullptr) return fileref();
        const int64_t len = deflate_into(src, n, frame.getbuf() + front, room);
        if (len < 0) return fileref();
        plen = static_cast<uint64_t>(len);
    }
    if (plen + header_size > 0xFFFFFFFFu) return fileref();
    unsigned char* p = frame.getbuf();
    put32(p, static_cast<uint32_t>(plen + header_size));
    p[4] = marker;
    p[5] = static_cast<unsigned char>(version);
    put32(p + 6, header_crc(marker, static_cast<uint8_t>(version), static_cast<uint32_t>(plen)));
    return frame.getslice_ref(0, static_cast<uint32_t>(plen + front));
}

fileref ctl_message_header::parse_buffer(const fileref& payload) {
    fileref keep;
    const unsigned char* src = bytes_of(payload, keep);
    const uint32_t n = payload.size();
    fileref out;
    if (out.newmem_mayfail(n + 1).getbuf() == nullptr) return fileref();
    if (n > 0) std::memcpy(out.getbuf(), src, n);
    out.getbuf()[n] = 0;
    return out;
}

int ctl_message_header::checkheader(const fileref& frame, fileref& payload, uint32_t limit) {
    payload.clear();
    const uint32_t len = frame.size();
    if (len < header_size) {
        ctl_trace("ctl_message_header::checkheader() frame too short (%u)", len);
        return version_nul;
    }
    fileref keep;
    const unsigned char* h = bytes_of(frame, keep);
    if (h == nullptr) return version_nul;
    if (h[0] != marker) {
        ctl_trace("ctl_message_header::checkheader() magic mismatch 0x%x", h[0]);
        return version_nul;
    }
    const int version = h[1];
    if (version < 1 || version > 3) {
        ctl_trace("ctl_message_header::checkheader() version unknown 0x%x", static_cast<unsigned>(version));
        return version_nul;
    }
    const uint32_t got = get32(h + 2);
    const uint32_t calc = header_crc(h[0], h[1], len - header_size);
    if (got != calc) {
        ctl_trace("ctl_message_header::checkheader() crc mismatch mess 0x%x, calc 0x%x", got, calc);
        return version_nul;
    }
    fileref body;
    if (len > header_size) body = (keep.isnull() ? frame : keep).getslice_ref(header_size, len - header_size);
    if (version == 1) {
        payload = body;
        return version;
    }
    if (!obfuscate(body, payload, false, limit)) {
        ctl_trace("ctl_message_header::checkheader() payload is not one complete zlib stream within %u bytes", limit);
        return version_nul;
    }
    return version;
}
