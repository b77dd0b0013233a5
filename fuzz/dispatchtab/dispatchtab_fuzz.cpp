// Readers of the connection manager that take bytes from a server node or from the var
// directory: the dispatcher table in its binary form, the node records of the IPv6 reply, the
// XML table file, and a node's GETKMOINFO answer with its activity access modes.
// Input: one byte choosing the reader, then the bytes.
// Properties: no crash; a table never holds more nodes than its bytes can describe; every table
// written as XML reads back equal; an accepted answer never offers a maximum message data size
// above what the client offered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/filemem.h"
#include "fuzz_support.h"
#include "srvconn/dispatchtab.h"
#include "srvconn/kmoinfo.h"

namespace {

fileref file_of(const uint8_t* p, size_t n) {
    fileref f;
    f.attach(new filemem(p, static_cast<uint32_t>(n)));
    return f;
}

void check_roundtrip(const dispatchtab& t) {
    const ustring text = t.toxml();
    fuzz::show("table XML", text.c_str(), static_cast<size_t>(text.bytelength()));
    noderandom rng(1);
    dispatchtab back(file_of(reinterpret_cast<const uint8_t*>(text.c_str()), static_cast<size_t>(text.bytelength())),
                     true, rng);
    FUZZ_CHECK(back.equals(t));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    noderandom rng(7);
    switch (data[0] % 4) {
    case 0: {
        dispatchtab t(file_of(p, n), false, rng);
        FUZZ_CHECK(n < 2 || t.totalnodes() <= (n - 2) / 8);
        check_roundtrip(t);
        break;
    }
    case 1: {
        std::vector<dispatchtab::noderecord> recs;
        if (dispatchtab::records_from(p, n, recs)) {
            dispatchtab t(recs, rng);
            FUZZ_CHECK(t.totalnodes() == 0 || t.totalnodes() == recs.size());
            check_roundtrip(t);
        }
        break;
    }
    case 2: {
        dispatchtab t(file_of(p, n), true, rng);
        check_roundtrip(t);
        break;
    }
    case 3: {
        const std::string text(reinterpret_cast<const char*>(p), n);
        kmoinfo info;
        if (read_kmoinfo(ustring(text.c_str()), 0, info) == kmoinfo_result::ok) {
            FUZZ_CHECK(info.maxmessagedatasize != 0 && info.maxmessagedatasize <= client_maxmessagedatasize);
            FUZZ_CHECK(info.hfscreatetime > 0);
        }
        xml_messagep doc(new xml_message());
        if (doc->parse(text.c_str(), true)) checkserveractivities(*doc);
        break;
    }
    }
    return 0;
}
