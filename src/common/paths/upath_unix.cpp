#include "paths/upath_unix.h"

#include <vector>

#include "paths/upath.h"

namespace {

// Splits text at every character of seps into views (empty pieces kept), as split_str does.
template <class Sink>
void split_views(const ustring& text, std::string_view seps, Sink&& sink) {
    const char* p = text.c_str();
    const size_t n = static_cast<size_t>(text.bytelength());
    size_t from = 0;
    for (size_t i = 0; i < n; ++i) {
        if (seps.find(p[i]) != std::string_view::npos) {
            sink(std::string_view(p + from, i - from));
            from = i + 1;
        }
    }
    sink(std::string_view(p + from, n - from));
}

}  // namespace

upath_unix::upath_unix(const ustring& text, std::string_view seps) {
    if (text.empty()) return;
    std::vector<std::string_view> fields;
    split_views(text, seps, [&](std::string_view f) { fields.push_back(f); });
    parse_fields(fields.data(), fields.size());
}

upath_unix::~upath_unix() = default;

upath_base* upath_unix::clone() const { return new (std::nothrow) upath_unix(*this); }

bool upath_unix::push_back(const ustring& text, int elemkind) {
    if (text.empty()) {
        message(6, "upath_unix::push_back() Attempt to push_back empty path element!");
        return true;
    }
    if (text.equal_nocase(ustring("/"))) {
        if (elements_.empty()) {
            setbit(startsWithDirSep, true);
            return true;
        }
        message(2, "upath_unix::pushback found dirsep in middle of string '%s'", getstring("\\", false).c_str());
        return false;
    }
    if (elemkind != elem_entry)
        message(6, "upath_unix::push_back() Attempt to push_back element with type %d!", elemkind);
    elements_.push_back(text);
    return true;
}

void upath_unix::makeabsolute(upath& out) const {
    out = upath(*this);
    out.set_include_root(false);
}

void upath_unix::canonical(upath& out) const {
    out = upath(*this);
    out.set_include_root(false);
}

void upath_unix::parse_fields(const std::string_view* f, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!f[i].empty()) {
            elements_.emplace_back(f[i].data(), static_cast<int>(f[i].size()));
        } else if (i == 0) {
            bits_ |= startsWithDirSep | isAbs;
        } else if (i == n - 1) {
            bits_ |= endsWithDirsep;
        }
    }
}

void upath_unix::parse(const stringlist& list, unsigned /*flags*/) {
    const int n = list.size();
    for (int i = 0; i < n; ++i) {
        const ustring& s = list[static_cast<unsigned>(i)];
        if (!s.empty()) {
            push_back(s, elem_entry);
        } else if (i == 0) {
            bits_ |= startsWithDirSep | isAbs;
        } else if (i == n - 1) {
            bits_ |= endsWithDirsep;
        }
    }
}

upath_vexa::~upath_vexa() = default;

upath_base* upath_vexa::clone() const { return new (std::nothrow) upath_vexa(*this); }

void upath_vexa::write_text(upath_text& t, std::string_view /*sep*/, bool longform) const {
    upath_unix::write_text(t, "/", longform);
}
