// The XML reader (xml_message::parse of a whole document, with and without recursion).
// Input: the document text, as it arrives from a peer or a file.
// Properties: no crash, no document deeper than xml_message::max_depth is accepted, and what the
// writer writes of an accepted tree reads back to the same tree (attributes in any order: their
// order is the attribute table's walk order).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "xml_tree.h"
#include "server/xml_message.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated copy

    xml_messagep root(new xml_message());
    root->parse(text.c_str(), false);

    xml_messagep doc(new xml_message());
    if (!doc->parse(text.c_str(), true) || doc->name.empty()) return 0;  // refused, or no element
    FUZZ_CHECK(fuzz::depth_of(doc.get()) <= xml_message::max_depth);

    for (bool indenting : {true, false}) {
        const ustring written = doc->flatten("\n", indenting);
        fuzz::show("written", written.c_str(), static_cast<size_t>(written.bytelength()));
        xml_messagep back(new xml_message());
        FUZZ_CHECK(back->parse(written.c_str(), true));
        if (!fuzz::same_tree(doc.get(), back.get())) {
            const ustring again = back->flatten("\n", indenting);
            fuzz::show("read back and written again", again.c_str(), static_cast<size_t>(again.bytelength()));
            FUZZ_CHECK(!"the tree read back differs from the tree written");
        }
    }
    return 0;
}
