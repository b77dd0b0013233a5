// Readers of the backup-server peer (peers/server), which takes whatever the client under test
// sends: a message after its length word (with the receiver's scramble detection and the CRC-32
// check), the compressed buffer layouts of message data, and scenario files.
// Input: one control byte (bits 0-1 the reader; bit 2 CRC on; bit 3 scramble detection already
// done with scrambling off), then the bytes.
// Properties: no crash; no allocation beyond what the bytes present can yield (uncompressed data
// is bounded by the limit given); a message taken whole writes back to the same bytes when it
// came with its natural padding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "peer_codec.h"
#include "peer_scenario.h"

using namespace serverpeer;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t ctl = data[0];
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    constexpr size_t limit = 1u << 20;
    fuzz::alloc_bound bound(4 * static_cast<uint64_t>(n) + limit + (1u << 16));
    switch (ctl & 3) {
    case 0:
    case 1: {
        receive_state st;
        st.crc = ctl & 4;
        if (ctl & 8) {
            st.detection_done = true;
            st.scramble = false;
        }
        decoded d = decode_message(p, n, st, limit);
        if (d.status == decode_status::ok && !d.was_compressed) {
            FUZZ_CHECK(d.msg.data.size() <= n);
            const size_t natural = (4 - d.msg.data.size() % 4) % 4;
            const size_t hsize = prefix_size + header_size + (d.msg.has_extension() ? extension_size : 0);
            if (d.msg.pad_count() == natural && hsize + d.msg.data.size() + natural == n) {
                // The reader clears the compression flag of empty data; put the flags back.
                frame m = d.msg;
                const uint32_t k = d.scrambled ? scramble_word(m.serial, m.seq) : 0;
                m.set_flags(get32(p + prefix_size + 4) ^ k);
                bytes back = encode_message(m, encode_options::with(d.scrambled, check_kind::given));
                // Pad bytes are written as zeros; compare up to them.
                FUZZ_CHECK(back.size() == n);
                FUZZ_CHECK(std::memcmp(back.data(), p, n - natural) == 0);
            }
        }
        break;
    }
    case 2: {
        auto out = uncompress_buffer(p, n, limit);
        if (out) FUZZ_CHECK(out->size() <= limit);
        break;
    }
    case 3: {
        std::string err;
        auto sc = parse_scenario(std::string(reinterpret_cast<const char*>(p), n), err);
        FUZZ_CHECK(sc.has_value() || err.rfind("line ", 0) == 0);
        break;
    }
    }
    return 0;
}
