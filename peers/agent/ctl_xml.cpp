#include "ctl_xml.h"

#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <strings.h>

namespace agentpeer {

const std::string* element::attr(std::string_view key) const {
    for (const auto& a : attrs)
        if (a.first == key) return &a.second;
    return nullptr;
}

std::string element::get(std::string_view key, std::string_view def) const {
    const std::string* v = attr(key);
    return v ? *v : std::string(def);
}

element& element::set(std::string_view key, std::string_view value) {
    for (auto& a : attrs)
        if (a.first == key) {
            a.second = value;
            return *this;
        }
    attrs.emplace_back(std::string(key), std::string(value));
    return *this;
}

element& element::set(std::string_view key, long long value) {
    return set(key, std::to_string(value));
}

const element* element::child(std::string_view n) const {
    for (const auto& c : children)
        if (c.name == n) return &c;
    return nullptr;
}

bool is_true(const std::string* v) {
    if (!v) return false;
    return strcasecmp(v->c_str(), "yes") == 0 || strcasecmp(v->c_str(), "true") == 0 ||
           *v == "1";
}

namespace {

constexpr int max_depth = 256;

// An upper bound of the nesting depth, so the recursive parser never runs deep.
bool depth_ok(std::string_view t) {
    int depth = 0;
    char quote = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') quote = c;
        else if (c == '<' && i + 1 < t.size() && t[i + 1] != '/' && t[i + 1] != '!' &&
                 t[i + 1] != '?') {
            if (++depth > max_depth) return false;
        } else if (c == '<' && i + 1 < t.size() && t[i + 1] == '/') {
            --depth;
        } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '>') {
            --depth;
        }
    }
    return true;
}

element convert(const rapidxml::xml_node<char>* n) {
    element e(std::string(n->name(), n->name_size()));
    for (auto* a = n->first_attribute(); a; a = a->next_attribute())
        e.attrs.emplace_back(std::string(a->name(), a->name_size()),
                             std::string(a->value(), a->value_size()));
    for (auto* c = n->first_node(); c; c = c->next_sibling()) {
        if (c->type() == rapidxml::node_element) e.children.push_back(convert(c));
        else if (c->type() == rapidxml::node_data || c->type() == rapidxml::node_cdata)
            e.text.append(c->value(), c->value_size());
    }
    return e;
}

bool nul_free(const element& e) {
    auto clean = [](const std::string& s) { return s.find('\0') == std::string::npos; };
    if (!clean(e.text)) return false;
    for (const auto& a : e.attrs)
        if (!clean(a.first) || !clean(a.second)) return false;
    for (const auto& c : e.children)
        if (!nul_free(c)) return false;
    return true;
}

void escape(std::string& out, std::string_view s, bool attr) {
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attr) out += "&quot;";
            else out += c;
            break;
        default: out += c;
        }
    }
}

void print_into(std::string& out, const element& e) {
    out += '<';
    out += e.name;
    for (const auto& a : e.attrs) {
        out += ' ';
        out += a.first;
        out += "=\"";
        escape(out, a.second, true);
        out += '"';
    }
    if (e.children.empty() && e.text.empty()) {
        out += " />";
        return;
    }
    out += '>';
    escape(out, e.text, false);
    for (const auto& c : e.children) print_into(out, c);
    out += "</";
    out += e.name;
    out += '>';
}

}  // namespace

std::optional<element> parse_xml(std::string_view text, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<element> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (text.find('\0') != std::string_view::npos) return fail("NUL byte in the text");
    if (!depth_ok(text)) return fail("nested too deep");
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    rapidxml::xml_document<char> doc;
    try {
        doc.parse<rapidxml::parse_validate_closing_tags>(buf.data());
    } catch (const rapidxml::parse_error& e) {
        return fail(e.what());
    }
    const rapidxml::xml_node<char>* root = nullptr;
    for (auto* n = doc.first_node(); n; n = n->next_sibling()) {
        if (n->type() != rapidxml::node_element) continue;
        if (root) return fail("more than one root element");
        root = n;
    }
    if (!root) return fail("no element");
    element e = convert(root);
    // A character reference may decode to a NUL, which the one-line form cannot carry.
    if (!nul_free(e)) return fail("NUL character in a value");
    return e;
}

std::string print_xml(const element& e) {
    std::string out;
    print_into(out, e);
    return out;
}

}  // namespace agentpeer
