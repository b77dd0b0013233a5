// The line-format reader of xml_message: XML text taken as one tag or one run of text per line,
// the way the writer lays a tree out. Narrower than XML: attributes are separated by spaces, values
// stand in double quotes, entities are kept as written.
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "server/xml_message.h"
#include "server/xml_text.h"

namespace {

debug* dbg() { return debug::current(); }
bool tracing() { return (xflag[1] & 0x2000) != 0; }

bool starts_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// Declarations, DOCTYPE and comments are not part of the tree.
bool dropped_tag(std::string_view tag) {
    return starts_nocase(tag, "<!DOCTYPE") || starts_nocase(tag, "<?xml") || starts_nocase(tag, "<!--");
}

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Pieces of s cut at sep outside apostrophes and double quotes. With merge, runs of separators
// count as one; separators at the start are always skipped, a trailing one gives no piece.
std::vector<std::string_view> split_quoted(std::string_view s, char sep, bool merge) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size() && s[i] == sep) ++i;
    size_t start = i;
    char quote = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == sep) {
            out.push_back(s.substr(start, i - start));
            if (merge)
                while (i + 1 < s.size() && s[i + 1] == sep) ++i;
            start = i + 1;
        }
    }
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

// The tokens of a start line after its '<' (see split_quoted), with an attribute glued to the
// closing '>' cut off it.
std::vector<std::string_view> start_tokens(std::string_view line) {
    std::vector<std::string_view> t = split_quoted(line.substr(1), ' ', true);
    if (t.empty()) return t;
    std::string_view last = t.back();
    if (last.size() > 2 && last.find('=') != std::string_view::npos && last.back() == '>') {
        size_t q = last.rfind('"');
        size_t cut = (q == std::string_view::npos || q == 0) ? 1 : q + 1;
        t.back() = last.substr(0, cut);
        t.push_back(last.substr(cut));
    }
    return t;
}

// True when an element or attribute name can be written and read back as one: a name holding a
// quote, '=', '<', '>' or a blank (quotes group blanks into one token) would come back cut or not
// at all.
bool writable_key(std::string_view k) {
    for (char c : k)
        if (c == '"' || c == '\'' || c == '=' || c == '<' || c == '>' || is_blank(c)) return false;
    return !k.empty();
}

void bad_token(size_t i, std::string_view tok, size_t ntokens) {
    ustring shown = xml_bytes(tok);
    debug::error(dbg(), "bad argument in expand [%d]=%s (size=%d)", static_cast<int>(i), shown.c_str(),
                 static_cast<int>(ntokens));
}

// True when line ends the element called name: '<', '/' and the name (without regard to case) at
// its start, so a longer name that begins the same way ends it too.
bool ends_element(std::string_view line, const ustring& name) {
    size_t n = static_cast<size_t>(name.bytelength());
    return line.size() >= n + 2 && line[1] == '/' &&
           strncasecmp(line.data() + 2, name.c_str(), n) == 0;
}

}  // namespace

stringlist xml_message::split_lines(const ustring& text) {
    stringlist lines;
    std::string_view t = xml_view(text);
    size_t i = 0;
    while (true) {
        while (i < t.size() && is_blank(t[i])) ++i;
        if (i >= t.size()) break;
        if (t[i] == '<') {
            size_t gt = t.find('>', i);
            if (gt == std::string_view::npos) break;  // a tag without its '>' ends the list
            std::string_view tag = t.substr(i, gt + 1 - i);
            if (!dropped_tag(tag)) add_line(lines, tag.data(), static_cast<int32_t>(tag.size()));
            i = gt + 1;
            continue;
        }
        size_t end = t.find("</", i);
        if (end == std::string_view::npos) end = t.size();
        add_line(lines, t.data() + i, static_cast<int32_t>(end - i));
        i = end;
    }
    return lines;
}

void xml_message::add_line(stringlist& lines, const char* bytes, int32_t len) {
    if (bytes == nullptr || len <= 0 || bytes[0] == 0) return;
    std::string_view run(bytes, static_cast<size_t>(len));
    while (run.size() > 1 && is_blank(run.back())) run.remove_suffix(1);
    lines.append(xml_bytes(run));
}

stringlist xml_message::split_lines_fallback(const ustring& text) {
    stringlist lines;
    std::string_view t = xml_view(text);
    auto trims = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
    while (true) {
        while (!t.empty() && trims(t.front())) t.remove_prefix(1);
        while (!t.empty() && trims(t.back())) t.remove_suffix(1);
        if (t.empty()) break;
        if (t.front() == '<') {
            size_t gt = t.find('>');
            if (gt == std::string_view::npos) break;
            std::string_view tag = t.substr(0, gt + 1);
            if (tag.size() > 1 && (tag[1] == '?' || tag[1] == '!')) {
                std::string shown(tag);
                debug::log(dbg(), "xml_message::parse possible header found------\n   %s\n\n***\n",
                           shown.c_str());
            }
            if (!dropped_tag(tag)) lines.append(xml_bytes(tag));
            t.remove_prefix(gt + 1);
            continue;
        }
        size_t end = t.find("</");
        if (end == std::string_view::npos) end = t.size();
        lines.append(xml_bytes(t.substr(0, end)));
        t.remove_prefix(end);
    }
    return lines;
}

bool xml_message::parse(const ustring& text) {
    if (text.empty()) return true;
    if (text.bytelength() <= 2) {
        expand(text, '\n');
        return false;
    }
    if (check_ticket) ticket = extract_ticket(text);
    stringlist lines;
    if ((xflag[27] & 0x40) != 0) {
        lines = split_lines_fallback(text);
    } else {
        try {
            lines = split_lines(text);
        } catch (const std::exception&) {
            lines = split_lines_fallback(text);
        }
    }
    int32_t index = 0;
    valid = parse(lines, index);
    if (index != lines.size())
        debug::log(dbg(), "xml_message::parse - %d != %d", index, lines.size());
    if (!valid) debug::log(dbg(), "xml_message::parse not valid");
    return valid;
}

bool xml_message::parse(const stringlist& lines, int32_t& index) {
    bool too_deep = false;
    return parse_lines_at(lines, index, 1, too_deep) && !too_deep;
}

// too_deep: set when an element lies deeper than max_depth; the whole read then fails (every level
// returns false at once) instead of hanging the rest of the document under a shallower element.
bool xml_message::parse_lines_at(const stringlist& lines, int32_t& index, int depth, bool& too_deep) {
    const int32_t nlines = lines.size();
    if (tracing()) debug::log(dbg(), "xml_message::parse stringlist len:%d index:%d", nlines, index);
    if (nlines == 0) return true;
    if (index < 0 || index >= nlines) return false;
    std::string_view line = xml_view(lines[static_cast<unsigned>(index)]);
    if (line.empty() || line[0] != '<') return false;
    if (depth > max_depth) {
        debug::log(dbg(), "unexpected xml syntax: %s", "nesting too deep");
        too_deep = true;
        return false;
    }

    std::vector<std::string_view> tokens = start_tokens(line);
    if (tokens.empty() || tokens[0].empty() || tokens[0][0] == '/') {
        debug::log(dbg(), "unexpected xml syntax: %s", lines[static_cast<unsigned>(index)].c_str());
        return false;
    }
    std::string_view first = tokens[0];
    while (!first.empty() && first.back() == '>') first.remove_suffix(1);
    // "<>" names no element: kept, it would be written as "< />", which no reader takes back. A
    // name holding a quote, '=', '<' or a blank (quotes group blanks into the first token) would
    // not come back as one name either.
    if (!writable_key(first)) {
        debug::log(dbg(), "unexpected xml syntax: %s", lines[static_cast<unsigned>(index)].c_str());
        return false;
    }
    name = xml_bytes(first);
    total += name.bytelength() + 6;
    if (tracing()) debug::log(dbg(), "xml_message::parse Starting command \"%s\"", name.c_str());

    bool result = true;
    const bool fresh = count == 0;
    for (size_t i = 1; i + 1 < tokens.size(); ++i) {
        std::string_view tok = tokens[i];
        if (tok.find('=') == std::string_view::npos) {
            if (!writable_key(tok)) {
                bad_token(i, tok, tokens.size());
                result = false;
                continue;
            }
            setattr(xml_bytes(tok), "1");
            continue;
        }
        std::vector<std::string_view> kv = split_quoted(tok, '=', false);
        if (kv.size() != 2 || !writable_key(kv[0])) {
            bad_token(i, tok, tokens.size());
            result = false;
            continue;
        }
        std::string_view v = kv[1];
        if (v.size() > 1) {
            while (!v.empty() && v.front() == '"') v.remove_prefix(1);
            while (!v.empty() && v.back() == '"') v.remove_suffix(1);
        }
        setattr(xml_bytes(kv[0]), xml_bytes(v));
    }
    if (fresh) {
        guard g(lock);
        chains_in_insertion_order();
    }
    ++index;

    std::string_view last = tokens.back();
    bool closed = (last.size() == 2 && strncasecmp(last.data(), "/>", 2) == 0) ||
                  (last.size() > static_cast<size_t>(name.bytelength()) && last[0] == '/' &&
                   strncasecmp(last.data() + 1, name.c_str(), static_cast<size_t>(name.bytelength())) == 0);
    if (closed) {
        if (tracing()) debug::log(dbg(), "xml_message::parse Done with \"%s\"", name.c_str());
        return result;
    }

    if (tracing()) debug::log(dbg(), "xml_message::parse command \"%s\" has children", name.c_str());
    bool first_text = true;
    while (index < nlines) {
        const int32_t pass_start = index;
        if (tracing())
            debug::log(dbg(), "xml_message::parse lines[index] %d:%s", index,
                       lines[static_cast<unsigned>(index)].c_str());
        while (true) {
            const ustring& l = lines[static_cast<unsigned>(index)];
            if (l.empty() || l.first_char() == '<') break;
            if (tracing()) debug::log(dbg(), "xml_message::parse lines[index] %d:%s", index, l.c_str());
            if (first_text) {
                value = l;
                first_text = false;
            } else {
                value += l;
            }
            if (++index >= nlines) return false;
        }
        std::string_view cur = xml_view(lines[static_cast<unsigned>(index)]);
        if (!value.empty() && tracing())
            debug::log(dbg(), "xml_message::parse command \"%s\" has value %s", name.c_str(),
                       lines[static_cast<unsigned>(index)].c_str());
        if (ends_element(cur, name)) {
            ++index;
            return result;
        }
        if (tracing()) {
            ustring end_line = ustring("/") + name;
            debug::log(dbg(), "Parsing children - %s != %s", end_line.c_str(),
                       lines[static_cast<unsigned>(index)].c_str());
        }
        xml_messagep child(new xml_message());
        child->valid = child->parse_lines_at(lines, index, depth + 1, too_deep);
        children.push_back(child);
        if (too_deep || index == pass_start) return false;
    }
    return false;
}
