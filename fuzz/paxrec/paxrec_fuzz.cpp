// Pax extended-header blocks (paxrec::parse) and the pax records of a pax-format element.
// Input: the block.
// Properties: no crash and no read past the block; every record parse_record accepts lies inside
// the block and ends in a newline; the table packs to a block that parses whole into the same
// records; the typed records and a path placed below a base answer without fault, and an
// accepted path has no ".", ".." or empty element; the pax-format element built from the block
// (with and without a base) answers without fault, its path placed below a base always starts
// with the base's elements and holds no ".", ".." or empty element after them, and its header
// parses whole.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/fileref.h"
#include "fuzz_support.h"
#include "paths/paxrec.h"
#include "paths/udirelem.h"
#include "paths/udirelem_records.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    fuzz::alloc_bound bound(8 * size + (1u << 16));
    fileref block;
    block.newmem_copy(data, static_cast<uint32_t>(size));

    uint32_t off = 0;
    while (off < size) {
        ustring key;
        fileref value;
        const int32_t len = paxrec::parse_record(block, off, key, value);
        if (len < 1) break;
        FUZZ_CHECK(uint64_t(off) + uint64_t(len) <= size);
        FUZZ_CHECK(data[off + static_cast<uint32_t>(len) - 1] == '\n');
        FUZZ_CHECK(uint64_t(key.bytelength()) + (value.isnull() ? 0 : value.size()) + 3 <= uint64_t(len));
        off += static_cast<uint32_t>(len);
    }

    udirelem_records r;
    const bool whole = r.parse(block);
    FUZZ_CHECK(whole == (off >= size));
    fileref packed;
    FUZZ_CHECK(r.pack(packed));
    paxtable again;
    FUZZ_CHECK(paxrec::parse(again, packed));
    for (const ustring& k : r.records.keys()) {
        if (k.empty()) continue;
        fileref a, b;
        paxrec::get_file(r.records, k, a);
        paxrec::get_file(again, k, b);
        FUZZ_CHECK(a.isequal(b) || (a.size() == 0 && b.size() == 0));
    }

    r.getsize(0);
    r.getendobj_result();
    udirelem_records::meta m;
    r.getmeta(m);
    fileref ext;
    r.getextents(ext);
    ustring path;
    paxrec::get(r.records, udirelem_records::key_path, path);
    std::vector<ustring> elements;
    bool trailing;
    ustring error;
    if (udirelem_records::path_elements(path, true, elements, trailing, error)) {
        for (const ustring& e : elements) {
            FUZZ_CHECK(!e.empty() && !(e == ".") && !(e == ".."));
            FUZZ_CHECK(!e.contains_char('/') && !e.contains_char('\\'));
        }
    }
    ustring metatext;
    paxrec::get(r.records, udirelem_records::key_metadata, metatext);
    udirelem_records::meta::from_text(metatext).text();

    // The element from the block, as a container reads it (element from the tar header).
    DIRELEMp from = new DIRELEM;
    from->setname("member");
    from->setpath(upath("member"));
    const upath base("C:\\restore\\target");
    udirelem below(from, block, base);
    const upath p = below.fullpath();
    if (size > 0 && whole && !r.has(udirelem_records::key_globalflags)) {
        FUZZ_CHECK(p.numelems() >= base.numelems());
        for (int i = 0; i < base.numelems(); ++i) FUZZ_CHECK(p.getelement(i) == base.getelement(i));
        for (int i = base.numelems(); i < p.numelems(); ++i) {
            const ustring e = p.getelement(i);
            FUZZ_CHECK(!e.empty() && !(e == ".") && !(e == ".."));
        }
    }
    below.listing_line(p);
    below.debug_line();
    below.xml_text();
    below.getsize();
    udirelem copy(below);
    fileref header;
    if (copy.writerecords(header)) {
        paxtable t;
        FUZZ_CHECK(paxrec::parse(t, header));
    }
    udirelem plain(DIRELEMp(), block, upath());
    plain.listing_line(plain.fullpath());
    return 0;
}
