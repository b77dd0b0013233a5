// The control message as the agent peer holds it: one XML element whose name is the message
// type, whose attributes are its fields and whose children carry lists and embedded orders.
// Parsed with rapidxml (entities decoded), printed as the one line that travels in a frame:
// "<name a=\"v\" ... />", or "<name ...>" children "</name>".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agentpeer {

struct element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;  // in the order written
    std::vector<element> children;
    std::string text;  // text content (a work order's "cmd" section); empty for messages

    element() = default;
    explicit element(std::string n) : name(std::move(n)) {}

    // The value of an attribute, or nullptr when it is absent.
    const std::string* attr(std::string_view key) const;
    std::string get(std::string_view key, std::string_view def = {}) const;
    bool has(std::string_view key) const { return attr(key) != nullptr; }
    // Sets (or replaces, keeping its place) an attribute; returns *this for chaining.
    element& set(std::string_view key, std::string_view value);
    element& set(std::string_view key, long long value);
    // The first child with that name, or nullptr.
    const element* child(std::string_view n) const;
    element& add(element c) {
        children.push_back(std::move(c));
        return children.back();
    }
};

// Parses one document whose root is the message. Refuses (nullopt, `error` set) text that is
// not well-formed, holds a NUL byte, nests deeper than 256 elements, or has anything but blanks
// after the root.
std::optional<element> parse_xml(std::string_view text, std::string* error = nullptr);
// The one-line form.
std::string print_xml(const element& e);

// A boolean attribute as the control messages read it: with default false only "yes", "true"
// or "1" (any case) are true.
bool is_true(const std::string* v);

}  // namespace agentpeer
