// The receiving side of message frames: length words found in a receive buffer, then each whole
// frame taken apart (descrambled, checked, uncompressed).
// Input: one control byte (bit 0 scramble, bit 1 scrambling already decided, bit 2 CRC check,
// bit 3 TLS, bit 4 a small data limit of 4096), then the bytes as they arrive on the socket.
// Properties: no crash; no allocation beyond what the bytes can yield (compressed data inflates
// at most by zlib's ratio); a refused length word ends the stream; every message taken whole
// writes out again and reads back to the same header and data.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "net/msgframe.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t ctl = data[0];
    const uint32_t n = static_cast<uint32_t>(size - 1);
    fuzz::alloc_bound bound(1100 * static_cast<uint64_t>(n) + (1u << 18));

    msgframe::recvstate st;
    st.scramble = (ctl & 1) != 0;
    st.detected = (ctl & 2) != 0;
    st.crc = (ctl & 4) != 0;
    st.tls = (ctl & 8) != 0;
    const msgframe::framereader reader((ctl & 16) != 0 ? 4096 : 0);

    fileref buf;
    buf.newmem_copy(data + 1, n);
    uint32_t off = 0;
    while (off < n) {
        fileref bytes;
        const msgframe::framescan s = reader.next(buf, off, n - off, bytes);
        if (s.status != msgframe::framescan::whole) {
            FUZZ_CHECK(s.status == msgframe::framescan::bad || s.need > n - off);
            break;
        }
        FUZZ_CHECK(bytes.size() == static_cast<uint32_t>(s.length));
        off += static_cast<uint32_t>(s.need);
        message m = msgframe::decode(bytes, ipaddr(), st);
        FUZZ_CHECK(!m.isnull());
        m.image();
        if ((m.flags() & msgflag::E) != 0) continue;
        FUZZ_CHECK((m.flags() & msgflag::P) == 0);

        const bool scramble = st.scramble && !st.tls;
        fileref out;
        uint32_t length = 0;
        if (!msgframe::encode(m, msgframe::sendopts{false, 0, scramble}, out, length)) continue;
        msgframe::recvstate again{scramble, true, false, false};
        message back = msgframe::decode(out.getslice_ref(msgframe::length_size, length), ipaddr(), again);
        FUZZ_CHECK((back.flags() & msgflag::E) == 0);
        FUZZ_CHECK((back.flags() & ~msgflag::pad_mask) == (m.flags() & ~msgflag::pad_mask));
        FUZZ_CHECK(back.requestcode() == m.requestcode());
        FUZZ_CHECK(std::memcmp(back.header().args, m.header().args, msgheader::args_size) == 0);
        FUZZ_CHECK(back.data().isequal(m.data()));
    }
    return 0;
}
