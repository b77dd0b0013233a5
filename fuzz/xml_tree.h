// What the two XML fuzz targets (fuzz/xml, fuzz/xml_lines) share: the depth of a tree and the
// comparison of two trees.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "server/xml_message.h"

namespace fuzz {

inline int depth_of(const xml_message* e) {
    int deepest = 0;
    for (const xml_messagep& c : e->children)
        if (c) deepest = std::max(deepest, depth_of(c.get()));
    return deepest + 1;
}

inline std::string bytes_of(const ustring& s) { return std::string(s.c_str(), static_cast<size_t>(s.bytelength())); }

// True when every '&' of a stored text begins a reference of the form "&name;" or "&#...;". The
// readers keep text as written, and a '&' that begins none (a lone "Tom & Jerry", "&\"x;") is
// written back as it stands: that text is not compared (see fuzz/README.md).
inline bool plain_references(const ustring& stored) {
    const std::string t = bytes_of(stored);
    for (size_t i = t.find('&'); i != std::string::npos; i = t.find('&', i + 1)) {
        size_t j = i + 1;
        while (j < t.size() && (std::isalnum(static_cast<unsigned char>(t[j])) || t[j] == '#')) ++j;
        if (j == i + 1 || j >= t.size() || t[j] != ';') return false;
    }
    return true;
}

// The text of a stored text for comparing: decoded, or a mark for text that is not compared.
inline std::string text_of(const ustring& stored) {
    return plain_references(stored) ? bytes_of(unentify_text(stored)) : std::string("(not compared)");
}

// The attributes of an element as sorted (name, text) pairs, the texts decoded from stored form
// (a reader keeps entities as written, the writer may write a character as an entity).
inline std::vector<std::pair<std::string, std::string>> attributes_of(xml_message* e) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const ustring& key : e->keys()) {
        ustring stored;
        e->lookup(key, stored);
        out.emplace_back(bytes_of(key), text_of(stored));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Same names, decoded values and attributes (the order of attributes is the table's walk order,
// which carries no meaning) and children, byte for byte.
inline bool same_tree(xml_message* a, xml_message* b) {
    if (bytes_of(a->name) != bytes_of(b->name)) return false;
    if (text_of(a->value) != text_of(b->value)) return false;
    if (attributes_of(a) != attributes_of(b)) return false;
    std::vector<xml_message*> ca, cb;
    for (const xml_messagep& c : a->children)
        if (c) ca.push_back(c.get());
    for (const xml_messagep& c : b->children)
        if (c) cb.push_back(c.get());
    if (ca.size() != cb.size()) return false;
    for (size_t i = 0; i < ca.size(); ++i)
        if (!same_tree(ca[i], cb[i])) return false;
    return true;
}

}  // namespace fuzz
