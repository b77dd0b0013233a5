#include "server/xml_message.h"
#include "server/xml_text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "strings/entities.h"
#include "strings/utfhelp.h"

namespace {

debug* dbg() { return debug::current(); }

// The named entity of one of the five characters XML reserves, or null.
const char* named_entity(uint32_t c) {
    switch (c) {
        case '"': return "&quot;";
        case '&': return "&amp;";
        case '\'': return "&apos;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        default: return nullptr;
    }
}

void append_numeric(std::string& out, uint32_t cp, const char* fmt) {
    char buf[24];
    std::snprintf(buf, sizeof buf, fmt, static_cast<unsigned long>(cp));
    out += buf;
}

// What a decoded character needs in stored form; appends it to out.
void append_entity(std::string& out, uint32_t cp, bool escape_slashes) {
    if ((cp >= 0xFDD0 && cp <= 0xFDDF) || cp > 0xFFFF) {
        append_numeric(out, cp, "&#x%lx;");
        return;
    }
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) ||
        (cp >= 0xA0 && cp <= 0xFF && (xflag[10] & 0x400) != 0) ||
        (escape_slashes && (cp == '/' || cp == '\\'))) {
        append_numeric(out, cp, "&#x%02lx;");
        return;
    }
    if (const char* named = named_entity(cp)) {
        out += named;
    } else if (cp >= 0x80) {
        char buf[8];
        int n = 0;
        utfhelp::encode_utf8_char(cp, n, buf);
        out.append(buf, static_cast<size_t>(n));
    } else {
        out += static_cast<char>(cp);
    }
}

// True for a byte of plain text that stored form keeps as it is.
bool plain_as_is(unsigned char c, bool escape_slashes) {
    if (c < 0x20 || c >= 0x7F) return false;
    switch (c) {
        case '"': case '&': case '\'': case '<': case '>': return false;
        case '/': case '\\': return !escape_slashes;
        default: return true;
    }
}

}  // namespace

// ---- construction ----

xml_message::xml_message() { children.reserve(1); }

xml_message::xml_message(const ustring& n) : name(n), total(n.bytelength() + 6), valid(true) {
    children.reserve(1);
    validname(name);
}

xml_message::xml_message(const ustring& text, bool pool, bool check, bool lines)
    : pool_names(pool), line_format(lines), check_ticket(check) {
    children.reserve(1);
    parse_string(text);
    validname(name);
}

xml_message::xml_message(fileref file, bool recurse) {
    children.reserve(1);
    parse_fileref(std::move(file), recurse);
    validname(name);
}

xml_message::~xml_message() = default;

xml_message* xml_message::make_bare(blockarena* a) {
    if (a == nullptr || !a->is_open()) return new xml_message(bare);
    void* mem = a->allocate(sizeof(xml_message));
    xml_message* e;
    try {
        e = ::new (mem) xml_message(bare);
    } catch (...) {
        a->release_block();
        throw;
    }
    e->arena = a;
    e->in_arena_ = true;
    return e;
}

void xml_message::operator delete(xml_message* p, std::destroying_delete_t) noexcept {
    if (p->in_arena_) {
        blockarena* a = p->arena;
        blockarena::release_batch batch(a);  // the element's subtree gives its blocks back at once
        p->~xml_message();
        a->release_block();
        return;
    }
    p->~xml_message();
    ::safefree(p, 0);
}

// ---- names and attributes ----

bool xml_message::validname(const ustring& n) {
    bool ok = !n.empty() && !(n.first_char() >= '0' && n.first_char() <= '9');
    for (unsigned char c : xml_view(n)) {
        if (!ok) break;
        ok = c >= 0x21 && c <= 0x7E && c != '"' && c != '\'' && c != '=';
    }
    if (!ok) debug::error(dbg(), "xml_message::validname('%s') invalid xml name", n.c_str());
    return ok;
}

ustring xml_message::getattr(const ustring& key) { return unentify_text(tassoc::get(key)); }

void xml_message::set(const ustring& key, const ustring& text) {
    if (!validname(key)) return;
    setattr(key, convert_toentity(text, false));
}

void xml_message::setattr(const ustring& key, const ustring& stored) {
    ustring old;
    if (tassoc::lookup(key, old))
        total += stored.bytelength() - unentify_text(old).bytelength();
    else
        total += key.bytelength() + stored.bytelength() + 4;
    tassoc::set(key, stored);
}

// ---- stored form ----

ustring xml_message::char_toentity(uint32_t cp, bool escape_slashes) {
    std::string out;
    append_entity(out, cp, escape_slashes);
    return xml_bytes(out);
}

ustring xml_message::convert_toentity(const ustring& text, bool escape_slashes) {
    std::string_view in = xml_view(text);
    size_t i = 0;
    while (i < in.size() && plain_as_is(static_cast<unsigned char>(in[i]), escape_slashes)) ++i;
    if (i == in.size()) return text;  // nothing to convert: share the body

    std::string out;
    out.reserve(in.size() + 16);
    out.append(in.data(), i);
    if (text.utfkind() == 2) {
        // Not UTF-8: byte by byte, only the reserved characters (and slashes) become entities.
        for (; i < in.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(in[i]);
            if (const char* named = named_entity(c))
                out += named;
            else if (escape_slashes && (c == '/' || c == '\\'))
                append_numeric(out, c, "&#x%02lx;");
            else
                out += static_cast<char>(c);
        }
        return xml_bytes(out);
    }
    const char* p = in.data() + i;
    const char* end = in.data() + in.size();
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            append_entity(out, c, escape_slashes);
            ++p;
            continue;
        }
        bool bad = false;
        uint32_t cp = utfhelp::decode_utf8_step(p, static_cast<size_t>(end - p), bad);
        append_entity(out, bad ? 0xFFEF : cp, escape_slashes);
    }
    return xml_bytes(out);
}

ustring xml_message::convert_fromentity(const ustring& entity) { return entity_to_text(entity); }

void xml_message::chains_in_insertion_order() { reverse_chains(); }

// ---- lookups ----

xml_messagep xml_message::find_child(const ustring& child_name) const {
    for (const xml_messagep& c : children)
        if (c && c->name.equal_nocase(child_name)) return c;
    return xml_messagep();
}

std::vector<xml_messagep> xml_message::find_children(const ustring& child_name, bool invert) const {
    std::vector<xml_messagep> out;
    for (const xml_messagep& c : children)
        if (c && c->name.equal_nocase(child_name) != invert) out.push_back(c);
    return out;
}

xml_messagep xml_message::find_path(const ustring& path) {
    std::string_view p = xml_view(path);
    if (p.empty()) return xml_messagep(this);
    // Walks by plain pointer: only found elements are taken into a holder, so this element's
    // count is not touched.
    const xml_message* at = this;
    xml_messagep found;
    for (size_t i = 0;;) {
        size_t j = p.find_first_of("/\\", i);
        std::string_view piece = p.substr(i, j == std::string_view::npos ? j : j - i);
        found = at->find_child(xml_bytes(piece));
        if (!found || j == std::string_view::npos) return found;
        at = found.get();
        i = j + 1;
    }
}

void xml_message::flatten_elements(tassoc<ustring, xml_messagep>& target, bool warn) {
    flatten_elements_from(target, warn, xml_messagep(this), 1);
}

void xml_message::flatten_elements_from(tassoc<ustring, xml_messagep>& target, bool warn,
                                        const xml_messagep& self, int depth) {
    if (depth > max_depth) {
        debug::error(dbg(), "xml_message::flatten_elements() nesting deeper than %d levels", max_depth);
        return;
    }
    if (warn && target.contains(name))
        debug::log(dbg(), "xml_message::flatten_elements() Element %s multiply defined", name.c_str());
    target.set(name, self);
    for (const xml_messagep& c : children)
        if (c) c->flatten_elements_from(target, warn, c, depth + 1);
}

bool xml_message::isxml(const ustring& text, const ustring& n) {
    if (text.first_char() != '<' || text.bytelength() <= n.bytelength()) return false;
    return strncasecmp(text.c_str() + 1, n.c_str(), static_cast<size_t>(n.bytelength())) == 0;
}

// ---- copies ----

void xml_message::merge_attributes(xml_message* element, strassoc* source) {
    if (element == nullptr || source == nullptr) return;
    struct copier : tassoc<ustring, ustring>::iterator {
        xml_message* to;
        void visit(const ustring& key, const ustring& value) override {
            if (!to->tassoc::contains(key)) to->setattr(key, value);
        }
    } c;
    c.to = element;
    source->foreach(c);
}

xml_messagep xml_message::copy_into(xml_messagep target, bool recurse) {
    return copy_into_at(std::move(target), recurse, 1);
}

xml_messagep xml_message::copy_into_at(xml_messagep target, bool recurse, int depth) {
    if (!target) target = new xml_message(name);
    merge_attributes(target.get(), this);
    target->value = value;  // text bodies are shared and never changed in place
    if (!recurse) return target;
    if (depth >= max_depth) {
        debug::error(dbg(), "xml_message::copy_into nesting deeper than %d levels", max_depth);
        return target;
    }
    for (const xml_messagep& c : children)
        if (c) target->children.push_back(c->copy_into_at(xml_messagep(), true, depth + 1));
    return target;
}

// ---- size and diagnostics ----

int64_t xml_message::bytesize(int depth) const {
    int64_t size = value.bytelength() + int64_t{total};
    if (children.empty() || depth >= max_depth) return size;
    size += name.bytelength() + 1;
    for (const xml_messagep& c : children)
        if (c) size += c->bytesize(depth + 1) + 2 * depth + 1;
    return size;
}

void xml_message::print_attributes(const ustring& title) {
    guard g(lock);
    debug::log(dbg(), "-------- %s ------------", title.c_str());
    for_each_element([](const assocelem* e) {
        debug::log(dbg(), "  %s =>%s\n", e->key.c_str(), e->value.c_str());
    });
}
