// The serial forms of text and files, each reader given the whole input:
//   - length-prefixed texts (ustring::deserialize of a serial_reader), over a byte range and over
//     a file through filerefstream;
//   - stored 32-bit lists (filerefstream::read_list);
//   - the stream form of texts (ustring::deserialize of an istream: decimal count, line feed,
//     bytes) and of files (operator>> of fileref: decimal size, bytes).
// Input: the bytes of the stream.
// Properties: no crash; no allocation sized by a count beyond the bytes there (a stream that
// announces gigabytes in a few bytes costs a few bytes); every text read is written and read
// back the same.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "files/fileoffs.h"
#include "files/fileref.h"
#include "files/filerefstream.h"
#include "fuzz_support.h"
#include "strings/serialio.h"
#include "strings/ustring.h"

namespace {

// A reader may hold the bytes once or twice and a fixed block of room.
uint64_t bound_for(uint64_t n) { return 4 * n + (1u << 20); }

void serial_round_trip(const ustring& s) {
    std::vector<uint8_t> out;
    serial_vector_writer w(out);
    FUZZ_CHECK(s.serialize(w));
    serial_span_reader r(out.data(), out.size());
    ustring back;
    FUZZ_CHECK(back.deserialize(r));
    FUZZ_CHECK(back == s && back.bytelength() == s.bytelength());
    FUZZ_CHECK(r.remaining() == 0);
}

void stream_round_trip(const ustring& s) {
    std::ostringstream os;
    s.stream_out(os);
    std::istringstream is(os.str());
    ustring back;
    FUZZ_CHECK(back.deserialize(is));
    FUZZ_CHECK(back == s && back.bytelength() == s.bytelength());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    const auto n = static_cast<uint32_t>(size);
    fuzz::alloc_bound bound(bound_for(n));

    // Length-prefixed texts over the bytes.
    {
        serial_span_reader r(data, size);
        ustring s;
        while (r.remaining() != 0 && s.deserialize(r)) serial_round_trip(s);
    }
    // The same through a file cursor, and the stored lists.
    {
        fileref f;
        f.newmem_copy(data, n);
        filerefstream in(f);
        ustring s;
        while (in.remaining() != 0 && s.deserialize(in)) serial_round_trip(s);
        std::vector<uint32_t> u;
        std::vector<int32_t> i;
        const bool whole = filerefstream::read_list(f, u);
        filerefstream::read_list(f, i);
        FUZZ_CHECK(u.size() <= n / 4);
        if (whole) FUZZ_CHECK(filerefstream::write_list(u).size() <= n);
    }
    // The stream form of texts.
    {
        std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
        ustring s;
        while (s.deserialize(is)) stream_round_trip(s);
    }
    // The stream form of files.
    {
        std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
        try {
            for (;;) {
                fileref f;
                is >> f;
                FUZZ_CHECK(f.size() <= n);
                if (f.size() == 0 && !is) break;
            }
        } catch (const file_error&) {
        }
    }
    return 0;
}
