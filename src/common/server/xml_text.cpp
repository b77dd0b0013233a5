// Reading XML text into element trees (through rapidxml) and writing trees as text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "server/xml_message.h"
#include "server/xml_text.h"
#include "strings/wchar_wrappers.h"

namespace {

debug* dbg() { return debug::current(); }

ustring copy_text(const char* p, size_t n) { return xml_bytes(std::string_view(p, n)); }

// The same in a body of the document's arena (from the memory manager without one).
ustring copy_text(blockarena* arena, const char* p, size_t n) {
    return ustring::in_arena(arena, p, static_cast<int32_t>(n));
}

// rapidxml reads the text without writing into it (no terminators, no entity translation), builds
// no data nodes, and skips declarations, comments, DOCTYPE and CDATA.
constexpr int parse_flags = rapidxml::parse_no_data_nodes | rapidxml::parse_non_destructive;

using node_t = rapidxml::xml_node<char>;

std::string_view name_of(const node_t* n) { return std::string_view(n->name(), n->name_size()); }

// rapidxml's document with its 64 KB node pool, kept per thread: making one per parse costs more
// than many a small parse (a large allocation and, when freed, a consolidation of the heap). A
// parse that starts while the thread's document is in use (a ticket reader parsing XML) gets a
// document of its own.
class parser_document {
public:
    parser_document() {
        thread_local std::unique_ptr<rapidxml::xml_document<char>> cached;
        thread_local bool busy = false;
        if (!busy) {
            if (!cached) cached = std::make_unique<rapidxml::xml_document<char>>();
            doc_ = cached.get();
            busy_ = &busy;
            busy = true;
        } else {
            own_ = std::make_unique<rapidxml::xml_document<char>>();
            doc_ = own_.get();
        }
    }
    ~parser_document() {
        doc_->clear();  // gives back the pool's extra blocks
        if (busy_ != nullptr) *busy_ = false;
    }
    parser_document(const parser_document&) = delete;
    parser_document& operator=(const parser_document&) = delete;
    rapidxml::xml_document<char>& operator*() { return *doc_; }
    rapidxml::xml_document<char>* operator->() { return doc_; }

private:
    rapidxml::xml_document<char>* doc_;
    std::unique_ptr<rapidxml::xml_document<char>> own_;
    bool* busy_ = nullptr;
};

// A name of the text with its table hash, computed once per distinct name. A pooled name is used
// by many elements of one document: its body is made with references paid in advance, which take
// hands out without an atomic operation each; the pool gives back those left when it ends.
struct pooled_name {
    static constexpr int32_t prepay = 1 << 24;

    ustring text;
    uint32_t hash = 0;
    int32_t prepaid = 0;  // references of text's body owned here, for take

    pooled_name() = default;
    pooled_name(const pooled_name&) = delete;
    pooled_name& operator=(const pooled_name&) = delete;
    pooled_name(pooled_name&& o) noexcept { *this = std::move(o); }
    pooled_name& operator=(pooled_name&& o) noexcept {
        if (this != &o) {
            give_back();
            text = std::move(o.text);
            hash = o.hash;
            prepaid = o.prepaid;
            o.prepaid = 0;
        }
        return *this;
    }
    ~pooled_name() { give_back(); }

    // The name in its pool's shared body (a plain copy when nothing is prepaid).
    ustring take() {
        if (prepaid == 0) return text;
        --prepaid;
        return ustring::adopt_reference(const_cast<stringbase*>(text.body()));
    }

private:
    void give_back() noexcept {
        if (prepaid != 0) const_cast<stringbase*>(text.body())->delrefs(prepaid);
        prepaid = 0;
    }
};

// Names of one parse: equal names (byte for byte) share one string body and one hash. The keys
// are views of the parsed text, which outlives the parse. A document uses few distinct names and
// looks each up many times, so this is a small open-addressed table, at most half full, whose
// first slots live in the pool itself: a heap block of 1 KB or more makes the C library's
// allocator consolidate every freed small block first.
class name_pool {
public:
    explicit name_pool(blockarena* arena) : arena_(arena) {}
    name_pool(const name_pool&) = delete;
    name_pool& operator=(const name_pool&) = delete;

    // The pooled name for n, made on first sight; valid until the next call.
    pooled_name& get(std::string_view n) {
        const words w = words_of(n);
        for (size_t i = spot(w); ; i = (i + 1) & mask_) {
            slot& s = table_[i];
            if (s.name == nullptr) {
                if (2 * (used_ + 1) > mask_ + 1) {
                    grow();
                    return get(n);
                }
                s.name = n.data();
                s.w = w;
                s.value.text = ustring::in_arena_prepaid(arena_, n.data(), static_cast<int32_t>(n.size()),
                                                         pooled_name::prepay);
                s.value.prepaid = s.value.text.empty() ? 0 : pooled_name::prepay;
                s.value.hash = tassoc_key<ustring>::hash(s.value.text);
                ++used_;
                return s.value;
            }
            if (s.w == w && (n.size() <= 16 || std::memcmp(s.name, n.data(), n.size()) == 0))
                return s.value;
        }
    }

private:
    // The length and two words of a name that, up to 16 bytes, hold every byte of it (so equal
    // words are equal names); of a longer name its first and last eight bytes.
    struct words {
        uint64_t size, lo, hi;
        bool operator==(const words&) const = default;
    };
    static words words_of(std::string_view n) {
        const auto* b = reinterpret_cast<const unsigned char*>(n.data());
        const size_t k = n.size();
        words w{k, 0, 0};
        if (k >= 8) {
            std::memcpy(&w.lo, b, 8);
            std::memcpy(&w.hi, b + k - 8, 8);
        } else if (k >= 4) {
            uint32_t first, last;
            std::memcpy(&first, b, 4);
            std::memcpy(&last, b + k - 4, 4);
            w.lo = uint64_t{first} | uint64_t{last} << 32;
        } else if (k > 0) {
            w.lo = uint64_t{b[0]} | uint64_t{b[k / 2]} << 8 | uint64_t{b[k - 1]} << 16;
        }
        return w;
    }
    struct slot {
        const char* name = nullptr;  // null: free (a name in the text never is)
        words w{0, 0, 0};
        pooled_name value;
    };
    static constexpr size_t inline_slots = 32;

    // The words multiplied out: names of a document differ early or late.
    size_t spot(const words& w) const {
        uint64_t h = (w.lo * 0x9E3779B97F4A7C15ull) ^ w.hi ^ (w.size << 56);
        h *= 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 40) & mask_;
    }

    void grow() {
        std::vector<slot> bigger(2 * (mask_ + 1));
        const size_t old_size = mask_ + 1;
        slot* old = table_;
        mask_ = bigger.size() - 1;
        table_ = bigger.data();
        for (size_t j = 0; j < old_size; ++j) {
            if (old[j].name == nullptr) continue;
            size_t i = spot(old[j].w);
            while (table_[i].name != nullptr) i = (i + 1) & mask_;
            table_[i] = std::move(old[j]);
        }
        heap_.swap(bigger);  // the old heap table, if any, goes with bigger
    }

    blockarena* arena_;
    slot inline_[inline_slots];
    std::vector<slot> heap_;
    slot* table_ = inline_;
    size_t mask_ = inline_slots - 1;
    size_t used_ = 0;
};

// The pooled name for n; without a pool, a fresh one in scratch.
pooled_name& pooled(name_pool* pool, blockarena* arena, std::string_view n, pooled_name& scratch) {
    if (pool != nullptr) return pool->get(n);
    scratch.text = copy_text(arena, n.data(), n.size());
    scratch.hash = tassoc_key<ustring>::hash(scratch.text);
    return scratch;
}

}  // namespace

// Deepest element nesting that rapidxml reaches on the text (the depth of the tree it builds,
// empty elements included), stopping as soon as it passes limit.
// rapidxml recurses once per level without a bound, so a text is measured before it is handed
// over, and the measure must never come out lower than what rapidxml will do: this walk follows
// rapidxml's own grammar for the flags above step by step (its character tables, where each kind
// of markup ends, where it fails), without recursion and without building anything. Where rapidxml
// would fail, the walk stops with the depth reached so far, the deepest rapidxml gets before it
// throws.
int xml_nesting_depth(const char* text, int limit) {
    using tables = rapidxml::internal::lookup_tables<0>;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    auto ws = [&] { while (tables::lookup_whitespace[*p]) ++p; };
    auto is_ws = [](unsigned char c) { return tables::lookup_whitespace[c] != 0; };
    // Moves p past the first occurrence of the terminator; false (rapidxml's "unexpected end of
    // data") when the text ends first.
    auto past = [&](const char* term) {
        const size_t n = std::strlen(term);
        for (;; ++p) {
            if (*p == static_cast<unsigned char>(term[0]) &&
                std::strncmp(reinterpret_cast<const char*>(p), term, n) == 0) {
                p += n;
                return true;
            }
            if (*p == 0) return false;
        }
    };
    int depth = 0;
    int deepest = 0;
    // p is just past a '<' that does not open an end tag (rapidxml's parse_node). Returns false where
    // rapidxml fails; depth grows when an element with content opens.
    auto node = [&]() -> bool {
        if (*p == '?') {
            ++p;
            if ((p[0] == 'x' || p[0] == 'X') && (p[1] == 'm' || p[1] == 'M') && (p[2] == 'l' || p[2] == 'L') &&
                is_ws(p[3]))
                p += 4;
            return past("?>");
        }
        if (*p == '!') {
            if (p[1] == '-' && p[2] == '-') {
                p += 3;
                return past("-->");
            }
            if (std::strncmp(reinterpret_cast<const char*>(p) + 1, "[CDATA[", 7) == 0) {
                p += 8;
                return past("]]>");
            }
            if (std::strncmp(reinterpret_cast<const char*>(p) + 1, "DOCTYPE", 7) == 0 && is_ws(p[8])) {
                p += 9;
                while (*p != '>') {
                    if (*p == 0) return false;
                    if (*p++ != '[') continue;
                    for (int brackets = 1; brackets > 0; ++p) {
                        if (*p == '[') ++brackets;
                        else if (*p == ']') --brackets;
                        else if (*p == 0) return false;
                    }
                }
                ++p;
                return true;
            }
            ++p;
            return past(">");
        }
        // An element: name, attributes, then "/>" or '>' and content.
        const unsigned char* name = p;
        while (tables::lookup_node_name[*p]) ++p;
        if (p == name) return false;
        ws();
        while (tables::lookup_attribute_name[*p]) {
            ++p;
            while (tables::lookup_attribute_name[*p]) ++p;
            ws();
            if (*p != '=') return false;
            ++p;
            ws();
            const unsigned char quote = *p;
            if (quote != '\'' && quote != '"') return false;
            ++p;
            // The value runs to the quote or the end of the text (rapidxml's table for it stops at
            // exactly those two bytes).
            p = reinterpret_cast<const unsigned char*>(strchrnul(reinterpret_cast<const char*>(p), quote));
            if (*p != quote) return false;
            ++p;
            ws();
        }
        if (*p == '/') {
            ++p;
            if (*p != '>') return false;
            ++p;
            if (depth + 1 > deepest) deepest = depth + 1;  // an empty element is a level of the tree
            return true;
        }
        if (*p != '>') return false;
        ++p;
        if (++depth > deepest) deepest = depth;
        return true;
    };
    if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;
    while (deepest <= limit) {
        if (depth == 0) {
            // Between top-level nodes: whitespace, then '<' or the end.
            ws();
            if (*p == 0) break;
            if (*p != '<') break;
            ++p;
            if (!node()) break;
            continue;
        }
        // Inside an element's content (rapidxml's parse_node_contents).
        ws();
        // character data runs to the next '<'
        p = reinterpret_cast<const unsigned char*>(strchrnul(reinterpret_cast<const char*>(p), '<'));
        if (*p == 0) break;
        if (p[1] == '/') {
            p += 2;
            while (tables::lookup_node_name[*p]) ++p;
            ws();
            if (*p != '>') break;
            ++p;
            --depth;
            continue;
        }
        ++p;
        if (!node()) break;
    }
    return deepest;
}

// Builds elements from rapidxml's nodes.
struct xml_walk {
    name_pool* element_names;
    name_pool* attribute_names;
    blockarena* arena;  // the document's blocks: elements, attribute tables, texts (or null)

    // The attributes of an element that holds none yet, with the lock held. They are read from the
    // last one back, each added at the head of its chain, so that every chain holds its attributes
    // in document order (what the writer needs, see chains_in_insertion_order) without a second
    // pass. A repeated name keeps the value written last in the text (the first one met here) and
    // moves to the head of its chain at each earlier occurrence, so that it stands where its first
    // occurrence puts it, with the spelling of that first occurrence: the same table as reading
    // forwards with replacement.
    void add_fresh_attributes(xml_message* el, const node_t* node, pooled_name& scratch) {
        for (const rapidxml::xml_attribute<char>* a = node->last_attribute(); a != nullptr;
             a = a->previous_attribute()) {
            pooled_name& key =
                pooled(attribute_names, arena, std::string_view(a->name(), a->name_size()), scratch);
            if (el->count != 0) {
                xml_message::assocelem** link = el->find_link(key.hash, key.text);
                if (xml_message::assocelem* e = *link) {
                    el->total += key.text.bytelength() - e->key.bytelength();
                    e->key = key.text;  // the first spelling stays
                    el->move_to_chain_head(link);
                    continue;
                }
            }
            el->add(key.hash, key.take(), copy_text(arena, a->value(), a->value_size()));
            el->total += key.text.bytelength() + static_cast<int32_t>(a->value_size()) + 4;
        }
    }

    void build(xml_message* el, const node_t* node, bool recurse) {
        pooled_name scratch;
        el->name = pooled(element_names, arena, name_of(node), scratch).take();
        el->total += el->name.bytelength() + 6;
        {
            // The element is not shared yet: one hold of its lock covers all its attributes. Each is
            // stored as the template's set stores it (a repeated name replaces the value in place),
            // with the hash its pooled name already carries.
            xml_message::guard g(el->lock);
            if (el->count == 0) {
                add_fresh_attributes(el, node, scratch);
            } else {
                for (const rapidxml::xml_attribute<char>* a = node->first_attribute(); a != nullptr;
                     a = a->next_attribute()) {
                    const pooled_name& key =
                        pooled(attribute_names, arena, std::string_view(a->name(), a->name_size()), scratch);
                    ustring text = copy_text(arena, a->value(), a->value_size());
                    if (auto* e = el->find(key.hash, key.text))
                        e->value = std::move(text);
                    else
                        el->add(key.hash, key.text, std::move(text));
                }
                el->for_each_element([el](const xml_message::assocelem* e) {
                    el->total += e->key.bytelength() + e->value.bytelength() + 4;
                });
            }
        }
        el->value = copy_text(arena, node->value(), node->value_size());
        if (!recurse) return;
        // Room for the children counted up to a bound: a long list grows as it is filled rather
        // than being walked twice (its nodes are scattered through rapidxml's pool).
        constexpr size_t counted = 64;
        size_t elements = 0;
        for (const node_t* c = node->first_node(); c != nullptr && elements < counted; c = c->next_sibling())
            if (c->type() == rapidxml::node_element) ++elements;
        if (elements == 0) return;
        el->children.reserve(el->children.size() + elements);
        for (const node_t* c = node->first_node(); c != nullptr; c = c->next_sibling()) {
            if (c->type() != rapidxml::node_element) continue;
            xml_message* made = xml_message::make_bare(arena);
            made->first_refs(1);  // new: its first holder needs no atomic operation
            xml_messagep child(made, xml_messagep::adopt);
            build(child.get(), c, true);
            child->valid = true;
            el->children.push_back(std::move(child));
        }
    }
};

namespace {

const node_t* top_element(const rapidxml::xml_document<char>& doc, const char* n) {
    for (const node_t* c = doc.first_node(); c != nullptr; c = c->next_sibling())
        if (c->type() == rapidxml::node_element && (n == nullptr || name_of(c) == n)) return c;
    return nullptr;
}

// The session ticket carried as a further top-level element of the text, into ticket.
void take_ticket(const rapidxml::xml_document<char>& doc, const char* end, ustring& ticket) {
    if ((xflag[31] & 0x80) == 0) {
        if (const node_t* s = top_element(doc, "secure_st_connection")) {
            ustring found = ustring("<") + copy_text(s->name(), static_cast<size_t>(end - s->name()));
            xml_message::secure_ticket_reader reader = xml_message::ticket_reader;
            if (reader != nullptr && !reader(found)) {
                debug::log(dbg(), "xml_message::parse secure session ticket has an invalid format");
                debug::error(dbg(), "The secure session ticket has an invalid format.");
                ticket = ustring();
            } else {
                ticket = found;
            }
            return;
        }
    }
    const node_t* t = top_element(doc, "session-ticket");
    if (t == nullptr) return;
    if (const node_t* c = t->first_node(); c != nullptr) {
        std::string child(c->name(), c->name_size());
        debug::log(dbg(), "xml_message::parse found %s child element in %s, ignoring.", child.c_str(),
                   "session-ticket");
        return;
    }
    const char* stop = std::strchr(t->name(), '<');
    if (stop == nullptr) stop = end;
    ticket = ustring("<") + copy_text(t->name(), static_cast<size_t>(stop - t->name()));
}

}  // namespace

namespace {

// True when the n bytes at text hold at most limit '<' bytes. Every element rapidxml builds opens
// with a '<' of its own, so such a text nests no deeper than limit and needs no measure. Counted
// eight bytes at a time, stopping once past the limit.
bool few_tag_openings(const char* text, size_t n, int limit) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    size_t seen = 0;
    size_t i = 0;
    while (i + 8 <= n) {
        // A block of up to 512 bytes counted between checks.
        const size_t stop = std::min(n & ~size_t{7}, i + 512);
        for (; i < stop; i += 8) {
            uint64_t w;
            std::memcpy(&w, text + i, 8);
            const uint64_t x = w ^ (ones * '<');  // zero bytes where '<' stands
            // 1 in each byte that was '<', summed into the top byte by the multiplication.
            const uint64_t hits = (~(((x & low7) + low7) | x | low7)) >> 7;
            seen += static_cast<size_t>((hits * ones) >> 56);
        }
        if (seen > static_cast<size_t>(limit)) return false;
    }
    for (; i < n; ++i) seen += text[i] == '<';
    return seen <= static_cast<size_t>(limit);
}

}  // namespace

bool xml_message::parse(const char* text, bool recurse) {
    if (text == nullptr) return true;
    const size_t length = std::strlen(text);
    if (!few_tag_openings(text, length, max_depth) && xml_nesting_depth(text, max_depth) > max_depth) {
        debug::log(dbg(), "xml_message::parse parse error: %s at %p in input",
                   "nesting too deep", static_cast<const void*>(text));
        valid = false;
        return false;
    }
    parser_document doc;
    try {
        // Non-destructive flags: rapidxml only reads the text.
        doc->parse<parse_flags>(const_cast<char*>(text));
    } catch (const rapidxml::parse_error& e) {
        debug::log(dbg(), "xml_message::parse parse error: %s at %p in input", e.what(),
                   static_cast<const void*>(e.where<char>()));
        valid = false;
        return false;
    }
    const node_t* root = top_element(*doc, nullptr);
    if (root == nullptr) return true;
    // One arena per document: the elements, attribute tables and texts the walk makes are blocks
    // of it, released with the objects in them (the arena goes with the last one).
    struct arena_hold {
        blockarena* a;
        ~arena_hold() {
            if (a != nullptr) a->close();
        }
    } arena{blockarena::open(length * 6)};
    name_pool enames(arena.a), anames(arena.a);
    bool pool = pool_names && (xflag[29] & 0x20000) == 0;
    xml_walk walk{pool ? &enames : nullptr, pool ? &anames : nullptr, arena.a};
    walk.build(this, root, recurse);
    valid = true;
    if (check_ticket && (xflag[29] & 0x8000) == 0) take_ticket(*doc, text + length, ticket);
    return valid;
}

bool xml_message::parse_string(const ustring& text) {
    if (line_format || (xflag[29] & 0x10000) != 0) return parse(text);
    if (text.empty()) return true;
    return parse(text.c_str(), true);
}

bool xml_message::parse_fileref(fileref file, bool recurse) {
    if (line_format || (xflag[29] & 0x10000) != 0) return parse_lines_fileref(std::move(file));
    if (file.isnull() || file.size() == 0) return true;
    const uint32_t n = file.size();
    const unsigned char* buf = file.contiguous() ? file.getconstbuf() : nullptr;
    if (buf != nullptr && buf[n - 1] == 0)
        return parse(reinterpret_cast<const char*>(buf), recurse);  // in place: we copy what we keep
    ustring text;
    file.gettext(text);
    file.clear();
    return parse_string(text);
}

bool xml_message::parse_lines_fileref(fileref file) {
    ustring text;
    file.gettext(text);
    file.clear();
    return parse_string(text);
}

xml_messagep xml_message::read_xmlfile(const ustring& path, const ustring& kind) {
    int fd = uopen(path, O_RDONLY);
    if (fd < 0) {
        if (!kind.empty())
            debug::error(dbg(), "Unable to open %s file '%s'", kind.c_str(), path.c_str());
        return xml_messagep();
    }
    debug::log(dbg(), "xml_message::read_xmlfile: successfully opened %s", path.c_str());
    std::string data;
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    ustring text = copy_text(data.data(), data.size());
    debug::info(dbg(), "Finished READING xml file - starting parse");
    if ((xflag[1] & 0x8000) != 0)
        debug::log(dbg(), "xml_message::read_xmlfile: read from %s\n--------------\n%s\n---------------",
                   path.c_str(), text.c_str());
    return xml_messagep(new xml_message(text, true, true, false));
}

ustring xml_message::extract_ticket(const ustring& text) {
    if (text.empty()) return ustring();
    std::string_view t(text.c_str(), static_cast<size_t>(text.bytelength()));
    bool trace = (xflag[1] & 0x2000) != 0;
    // The secure ticket on one line: from its start tag to the last end tag on the same line (a
    // text that is not UTF-8 never matches, as the UTF-8 pattern matcher refuses it).
    if ((xflag[31] & 0x80) == 0 && text.utfkind() != 2) {
        constexpr std::string_view open = "<secure_st_connection";
        constexpr std::string_view close = "</secure_st_connection>";
        for (size_t at = t.find(open); at != std::string_view::npos; at = t.find(open, at + 1)) {
            size_t eol = t.find('\n', at);
            std::string_view line = t.substr(at, eol == std::string_view::npos ? eol : eol - at);
            size_t last = line.rfind(close);
            if (last == std::string_view::npos || last < open.size()) continue;
            if (trace) debug::log(dbg(), "xml_message::extract_ticket found a secure session ticket");
            return copy_text(line.data(), last + close.size());
        }
    }
    // Pieces after each '<': the first that begins with session-ticket.
    size_t index = 0;
    for (size_t start = 0; start <= t.size(); ++index) {
        size_t lt = t.find('<', start);
        std::string_view piece = t.substr(start, lt == std::string_view::npos ? lt : lt - start);
        if (trace) debug::log(dbg(), "xml_message::extract_ticket piece %d", static_cast<int>(index));
        if (piece.size() > 14 && strncasecmp(piece.data(), "session-ticket", 14) == 0) {
            if (trace) debug::log(dbg(), "xml_message::extract_ticket found piece %d", static_cast<int>(index));
            return ustring("<") + copy_text(piece.data(), piece.size());
        }
        if (lt == std::string_view::npos) break;
        start = lt + 1;
    }
    return ustring();
}

// ---- writing ----

void xml_message::write_element(const xml_message* element, std::string& out, bool recurse,
                                const ustring& indent, const char* line_end, bool indenting) {
    QV_ASSERT(element != nullptr);
    if (element == nullptr) return;
    std::string ind(indent.c_str());
    write_element_at(element, out, recurse, ind, line_end, indenting, 1);
}

void xml_message::write_element_at(const xml_message* el, std::string& out, bool recurse,
                                   std::string& indent, const char* line_end,
                                   bool indenting, int depth) {
    if (depth > max_depth) {
        debug::error(dbg(), "xml_message::write_element nesting deeper than %d levels, not written",
                     max_depth);
        return;
    }
    if (line_end == nullptr) line_end = "";
    if (!indenting) indent.clear();
    auto* self = const_cast<xml_message*>(el);
    guard g(self->lock);
    out += indent;
    out += '<';
    out.append(el->name.c_str(), static_cast<size_t>(el->name.bytelength()));
    el->for_each_element([&out](const assocelem* e) {
        // Always between double quotes, a double quote of the value as &quot;: a value read
        // from a document (where apostrophes may enclose it) is never taken as written
        // already quoted, so it can not close its quotes and add attributes of its own.
        out += ' ';
        out.append(e->key.c_str(), static_cast<size_t>(e->key.bytelength()));
        out += "=\"";
        std::string_view v(e->value.c_str(), static_cast<size_t>(e->value.bytelength()));
        for (size_t q; (q = v.find('"')) != std::string_view::npos; v.remove_prefix(q + 1)) {
            out.append(v.data(), q);
            out += "&quot;";
        }
        out.append(v.data(), v.size());
        out += '"';
    });
    bool has_children = !el->children.empty();
    if ((recurse && has_children) || !el->value.empty()) {
        out += '>';
        if (has_children) {
            out += line_end;
            // Children are indented two more spaces; the indent is restored after each.
            size_t mine = indent.size();
            for (const xml_messagep& c : el->children) {
                if (!c) continue;
                indent.append("  ");
                write_element_at(c.get(), out, true, indent, line_end, indenting, depth + 1);
                indent.resize(mine);
            }
        }
        if (!el->value.empty()) {
            // The value follows the last child's tag directly: a reader takes the first run of
            // character data as the value, and a line end in front would become part of it.
            const size_t ends = std::strlen(line_end);
            if (has_children && ends != 0 && out.size() >= ends &&
                out.compare(out.size() - ends, ends, line_end) == 0)
                out.resize(out.size() - ends);
            out.append(el->value.c_str(), static_cast<size_t>(el->value.bytelength()));
        } else {
            out += indent;
        }
        out += "</";
        out.append(el->name.c_str(), static_cast<size_t>(el->name.bytelength()));
        out += '>';
        out += line_end;
    } else {
        out += " />";
        out += line_end;
    }
}

void xml_message::flatten_into(std::string& out, bool recurse, const char* line_end, bool indenting) {
    out.reserve(out.size() + (recurse ? static_cast<size_t>(bytesize(0)) + 100 : 1024));
    std::string indent;
    write_element_at(this, out, recurse, indent, line_end, indenting, 1);
}

void xml_message::flatten_to_fileref(fileref& out, bool recurse, const ustring& indent,
                                     const char* line_end, bool indenting) {
    const int64_t first = recurse ? bytesize(0) + 100 : 1024;
    out.newfilelist_sized(static_cast<int32_t>(first < 0x40000000 ? first : 0x40000000));
    write_element(this, out, recurse, indent, line_end, indenting);
}

void xml_message::flatten_to_fileref_default(fileref& out, const char* line_end, bool indenting) {
    flatten_to_fileref(out, true, ustring(), line_end, indenting);
}

void xml_message::write_element(const xml_message* element, fileref& out, bool recurse,
                                const ustring& indent, const char* line_end, bool indenting) {
    QV_ASSERT(!out.isnull());
    if (out.isnull() || element == nullptr) return;
    std::string text;
    text.reserve(recurse ? static_cast<size_t>(element->bytesize(0)) + 100 : 1024);
    write_element(element, text, recurse, indent, line_end, indenting);
    out.append_buf(text.data(), static_cast<uint32_t>(text.size()));
}

ustring xml_message::fileref_toentity(const fileref& file) {
    ustring out;
    const uint32_t n = file.size();
    for (uint32_t off = 0; off < n; off += 1024) {
        ustring block;
        file.getslice_text(off, n - off < 1024 ? n - off : 1024, block);
        out += convert_toentity(block, false);
    }
    return out;
}

ustring xml_message::flatten(const char* line_end, bool indenting) {
    std::string out;
    flatten_into(out, true, line_end, indenting);
    return copy_text(out.data(), out.size());
}

// ---- byte values ----

namespace {
int hexdigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

ustring xml_message::decode_hexvalue(const ustring& text) {
    int32_t n = text.bytelength();
    if (n <= 2 || n % 2 != 0 || text.first_char() != '@' || text.last_char() != '@') return text;
    const unsigned char* d = text.data();
    for (int32_t i = 1; i < n - 1; ++i)
        if (hexdigit(d[i]) < 0) return text;
    ustring out;
    char* p = out.getbuffer((n - 2) / 2);
    if (p == nullptr) return text;
    for (int32_t i = 1; i < n - 1; i += 2)
        *p++ = static_cast<char>(hexdigit(d[i]) << 4 | hexdigit(d[i + 1]));
    return out;
}

ustring xml_message::encode_hexvalue(const void* bytes, size_t len, char delimiter) {
    static constexpr char digits[] = "0123456789abcdef";
    ustring out;
    char* p = out.getbuffer(static_cast<int>(2 * len + 2));
    if (p == nullptr) return out;
    const auto* b = static_cast<const unsigned char*>(bytes);
    *p++ = delimiter;
    for (size_t i = 0; i < len; ++i) {
        *p++ = digits[b[i] >> 4];
        *p++ = digits[b[i] & 15];
    }
    *p = delimiter;
    return out;
}

ustring xml_message::encode_hexvalue(const ustring& bytes) {
    if (bytes.empty()) return ustring();
    return encode_hexvalue(bytes.data(), static_cast<size_t>(bytes.bytelength()), '@');
}
