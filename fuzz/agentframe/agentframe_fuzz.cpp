// Readers of the agent peer (peers/agent), which takes whatever the plug-in under test sends:
// the frame after its length word (header check, then the zlib transform bounded by the
// maximum), the message's XML, and scenario files.
// Input: one control byte (bits 0-1 the reader: 0-1 frame, 2 XML, 3 scenario; bits 2-7 pick the
// maximum for frames: (bits + 1) * 4 KiB), then the bytes.
// Properties: no crash; no allocation beyond what the bytes present and the maximum allow; a
// frame taken whole decodes to a text of at most the maximum, and framing that text again at the
// frame's version decodes to the same text (at version 1: to the very same bytes); printed XML
// parses back to the same print.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ctl_frame.h"
#include "ctl_xml.h"
#include "fuzz_support.h"
#include "peer_scenario.h"

using namespace agentpeer;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t ctl = data[0];
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    const uint64_t max = (uint64_t(ctl >> 2) + 1) * 4096;
    fuzz::alloc_bound bound(4 * static_cast<uint64_t>(n) + 2 * max + (1u << 16));
    switch (ctl & 3) {
    case 0:
    case 1: {
        const decoded_frame d = decode_frame(p, n, max);
        if (d.status != frame_status::ok) break;
        FUZZ_CHECK(d.text.size() <= max);
        FUZZ_CHECK(d.version >= 1 && d.version <= 3);
        const bytes again = encode_frame(d.text, d.version);
        const decoded_frame d2 = decode_frame(again.data() + 4, again.size() - 4, max);
        FUZZ_CHECK(d2.status == frame_status::ok && d2.text == d.text);
        if (d.version == 1) FUZZ_CHECK(again.size() == n + 4 && std::memcmp(again.data() + 4, p, n) == 0);
        break;
    }
    case 2: {
        std::string err;
        auto e = parse_xml(std::string_view(reinterpret_cast<const char*>(p), n), &err);
        FUZZ_CHECK(e.has_value() || !err.empty());
        if (e) {
            const std::string once = print_xml(*e);
            auto back = parse_xml(once, &err);
            FUZZ_CHECK(back.has_value());
            fuzz::show("print", once.data(), once.size());
            FUZZ_CHECK(print_xml(*back) == once);
        }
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
