// The receive side of a control connection: length words over a byte stream checked against the
// connection's maximum, the frame header check (marker, version, CRC) and the zlib body of
// versions 2 and 3 bounded by that maximum, and the connection's reading of a frame as a message
// (ctl_connection::lowdata); the payload also read in place with the partial parse.
// Input: one control byte (bits 0-1 the maximum the peer asked for: 4 KiB, 64 KiB, 1 MiB or the
// version 3 default; bit 2 the partial parse as well), then the bytes as they arrive: length word,
// frame, length word... A greeting among them sets the version and the maximum as the start-up
// does, for the frames after it.
// Properties: no crash; nothing larger than the maximum (plus the bytes present) is allocated; a
// frame the header check refuses gives the connection no message; an accepted frame's payload is
// within the maximum, and encoding that payload at the frame's version checks back to the same
// payload and version.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ctl/ctl_connection.h"
#include "ctl/ctl_frame.h"
#include "ctl/ctl_message.h"
#include "fuzz_support.h"

namespace {

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool same_bytes(const fileref& a, const fileref& b) {
    if (a.size() != b.size()) return false;
    if (a.size() == 0) return true;
    fileref ka, kb;
    ka.newmem_copyof(a);
    kb.newmem_copyof(b);
    return std::memcmp(ka.getconstbuf(), kb.getconstbuf(), a.size()) == 0;
}

// A server-side connection without socket or table: only its reading of frames is used. It lives
// to the end of the process.
ctl_connection& connection() {
    static ctl_connection* c = new ctl_connection(nullptr, ipaddr(), tcpsockp());
    return *c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    (void)connection();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    static const int32_t asked[4] = {4096, 65536, 1 << 20, 0};
    ctl_connection& conn = connection();
    conn.set_mess_version(3);
    conn.set_mess_maxsize(asked[data[0] & 3]);
    uint32_t limit = conn.mess_maxsize();
    const bool partial = (data[0] & 4) != 0;
    const uint8_t* p = data + 1;
    size_t n = size - 1;
    // A frame's text is at most the maximum (never above the version 3 default, whatever a
    // greeting asks); the inflater grows to it by doubling and the XML reader keeps a fixed pool
    // besides what the text yields.
    fuzz::alloc_bound bound(16 * static_cast<uint64_t>(n) + 4 * static_cast<uint64_t>(ctl_message_header::max_v3) + (1u << 18));
    while (n >= ctl_message_header::lenword_size) {
        const uint32_t len = get32(p);
        p += ctl_message_header::lenword_size;
        n -= ctl_message_header::lenword_size;
        // What the connection does with the length word: a frame beyond the maximum or beyond
        // the bytes there ends the stream.
        if (len > limit || len > n) break;
        fileref frame;
        if (len > 0) frame.newmem_copy(p, len);
        p += len;
        n -= len;
        ctl_messagep m = conn.lowdata(frame);
        if (m && m->gettype() == ctl_message::type::greeting) {
            // What the start-up takes from the peer's greeting: the version and the maximum,
            // which then bound the frames that follow.
            ctl_message::greeting_fields f;
            m->get_arg_greeting(f);
            conn.set_mess_version(f.msgver);
            conn.set_mess_maxsize(f.max_message_size);
            FUZZ_CHECK(conn.mess_version() >= 1 && conn.mess_version() <= ctl_message_header::version_newest);
            FUZZ_CHECK(conn.mess_maxsize() <= ctl_message_header::max_v3);
        }
        fileref payload;
        const int version = ctl_message_header::checkheader(frame, payload, limit);
        if (version == ctl_message_header::version_nul) {
            FUZZ_CHECK(payload.size() == 0 && !m);
            continue;
        }
        FUZZ_CHECK(version >= 1 && version <= 3);
        if (version > 1) FUZZ_CHECK(payload.size() <= limit);
        fileref back = ctl_message_header::encode_frame(payload, version);
        FUZZ_CHECK(back.size() >= ctl_message_header::lenword_size + ctl_message_header::header_size);
        fileref again;
        FUZZ_CHECK(ctl_message_header::checkheader(back.getslice_ref(4, back.size() - 4), again, limit) == version);
        FUZZ_CHECK(same_bytes(again, payload));
        if (partial) {
            ctl_message part(ctl_message_header::parse_buffer(payload), false);
            (void)part.gettype();
        }
        limit = conn.mess_maxsize();
    }
    return 0;
}
