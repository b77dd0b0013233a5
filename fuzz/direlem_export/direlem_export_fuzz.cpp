// The exported form of a directory element (archive streams, containers and pax elements carry it).
// Properties: no crash and no read past the input; the offset stays where it was for the codes
// that leave it and never passes the input; a form read whole exports again and reads back with
// the same fields.
#include <cstddef>
#include <cstdint>

#include "files/fileref.h"
#include "fuzz_support.h"
#include "paths/direlem.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    fuzz::alloc_bound bound(8 * size + (1u << 20));
    fileref in;
    in.newmem_copy(data, static_cast<uint32_t>(size));
    DIRELEM e;
    uint32_t off = 0;
    const int32_t rc = e.inflate(in, (size & 1) != 0, off);
    if (rc == DIRELEM::inflate_short || rc == DIRELEM::inflate_nomagic || rc == DIRELEM::inflate_toolong ||
        rc == DIRELEM::inflate_version)
        FUZZ_CHECK(off == 0);
    else
        FUZZ_CHECK(off <= size);
    if (rc != DIRELEM::inflate_done) return 0;
    fileref out;
    out.newfilelist_sized(0);
    e.export_metadata(out);
    DIRELEM back;
    uint32_t o2 = 0;
    FUZZ_CHECK(back.inflate(out, false, o2) == DIRELEM::inflate_done);
    FUZZ_CHECK(o2 == out.size());
    FUZZ_CHECK(back.file_hash() == e.file_hash());
    FUZZ_CHECK(back.file_size() == e.file_size());
    FUZZ_CHECK(back.get_mode() == e.get_mode() && back.get_base_mtime() == e.get_base_mtime());
    FUZZ_CHECK(back.security_size() == e.security_size());
    return 0;
}
