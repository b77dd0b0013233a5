// The line-format XML reader (xml_message::parse of a text, one tag or text run per line), with
// the regular line splitter and with the fallback one.
// Input: the text.
// Properties: no crash, no tree deeper than xml_message::max_depth is accepted, and the text the
// writer lays out for a tree read whole (every element valid) reads back through the same reader
// to the same tree (attributes in any order).
#include <cstddef>
#include <cstdint>
#include <string>

#include "diag/xflag.h"
#include "fuzz_support.h"
#include "xml_tree.h"
#include "server/xml_message.h"

namespace {

// Every element of the tree was read whole (the reader keeps an element it could not finish,
// marked not valid, under a parent that stays valid).
bool all_valid(const xml_message* e) {
    if (!e->valid) return false;
    for (const xml_messagep& c : e->children)
        if (c && !all_valid(c.get())) return false;
    return true;
}


}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    const ustring text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (bool fallback : {false, true}) {
        if (fallback) xflag[27] |= 0x40;
        else xflag[27] &= ~0x40u;
        xml_messagep doc(new xml_message());
        if (doc->parse(text) && !text.empty()) {
            FUZZ_CHECK(doc->valid);
            FUZZ_CHECK(fuzz::depth_of(doc.get()) <= xml_message::max_depth);
            if (!all_valid(doc.get()) || doc->name.empty()) continue;  // cut short, or no element
            const ustring written = doc->flatten("\n", true);
            fuzz::show("written", written.c_str(), static_cast<size_t>(written.bytelength()));
            xml_messagep back(new xml_message());
            FUZZ_CHECK(back->parse(written));
            if (!fuzz::same_tree(doc.get(), back.get())) {
                const ustring again = back->flatten("\n", true);
                fuzz::show("read back and written again", again.c_str(), static_cast<size_t>(again.bytelength()));
                FUZZ_CHECK(!"the tree read back differs from the tree written");
            }
        }
    }
    xflag[27] &= ~0x40u;
    return 0;
}
