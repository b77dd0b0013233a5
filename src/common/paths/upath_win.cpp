#include "paths/upath_win.h"

#include <algorithm>
#include <cstring>

#include "diag/debug.h"
#include "paths/upath.h"
#include "platform/winosver.h"

namespace {

bool eq_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::string_view view(const ustring& s) { return std::string_view(s.c_str(), static_cast<size_t>(s.bytelength())); }

bool holds(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

bool any_element_text() {
    return (debug::options_of(debug::current()) & debug::option_any_element_text) != 0;
}

// Fields of a split, on the stack for the usual path.
class fields {
public:
    void add(std::string_view f) {
        if (n_ < inline_count) {
            inline_[n_] = f;
        } else {
            if (n_ == inline_count) more_.assign(inline_, inline_ + inline_count);
            more_.push_back(f);
        }
        ++n_;
    }
    const std::string_view* data() const { return n_ <= inline_count ? inline_ : more_.data(); }
    size_t size() const { return n_; }

private:
    static constexpr size_t inline_count = 32;
    std::string_view inline_[inline_count];
    std::vector<std::string_view> more_;
    size_t n_ = 0;
};

}  // namespace

upath_win::upath_win(const ustring& text, std::string_view seps) {
    clear_positions();
    if (text.empty()) return;
    fields f;
    const char* p = text.c_str();
    const size_t n = static_cast<size_t>(text.bytelength());
    bool sep[256] = {};
    for (char c : seps) sep[static_cast<unsigned char>(c)] = true;
    size_t from = 0;
    for (size_t i = 0; i < n; ++i) {
        if (sep[static_cast<unsigned char>(p[i])]) {
            f.add(std::string_view(p + from, i - from));
            from = i + 1;
        }
    }
    f.add(std::string_view(p + from, n - from));
    // Fields split at both separators hold neither; a narrower set leaves them to be checked.
    const bool checked = !(holds(seps, '\\') && holds(seps, '/'));
    parse_fields(f.data(), f.size(), checked);
}

upath_win::~upath_win() = default;

upath_base* upath_win::clone() const { return new (std::nothrow) upath_win(*this); }

void upath_win::clear_positions() {
    for (int32_t& p : positions_) p = -1;
}

void upath_win::clear() {
    elements_.clear();
    bits_ = 0;
    clear_positions();
}

bool upath_win::isempty() const {
    const bool no_elements = elements_.empty();
    const bool no_positions = std::all_of(std::begin(positions_), std::end(positions_), [](int32_t p) { return p == -1; });
    if (no_elements != no_positions)
        message(6, "upath_win::isempty() size empty (%d) != class empty (%d)!", no_elements ? 1 : 0,
                no_positions ? 1 : 0);
    return no_elements && !hasbit(endsWithDirsep);
}

void upath_win::append(const ustring& text, int elemkind) {
    if (positions_[elemkind] == -1) positions_[elemkind] = static_cast<int32_t>(elements_.size());
    elements_.push_back(text);
    if (elemkind == elem_wwp || elemkind == elem_unc_server || elemkind == elem_drive) bits_ |= isAbs;
}

void upath_win::push_field(std::string_view f, int elemkind, bool checked) {
    if (checked) {
        push_back(ustring(std::string(f)), elemkind);
    } else {
        append(f.empty() ? ustring() : ustring(f.data(), static_cast<int>(f.size())), elemkind);
    }
}

bool upath_win::push_back(const ustring& text, int elemkind) {
    if (elemkind < 0 || elemkind >= elem_kinds) {
        message(6, "upath_win::push_back() element type %d!", elemkind);
        return false;
    }
    const std::string_view v = view(text);
    if ((holds(v, '\\') || holds(v, '/')) && !any_element_text()) {
        // A separator inside one element would make two elements of it once the path is
        // printed and read again, and so name another file.
        if (holds(v, '/')) {
            message(1, "upath_win::push_back() element '%s' holds a path separator, refused", text.c_str());
            return false;
        }
        append(text.replace(ustring("\\"), ustring(std::string(backslash_standin))), elemkind);
        return true;
    }
    append(text, elemkind);
    return true;
}

void upath_win::pop_back() {
    if (elements_.empty()) return;
    elements_.pop_back();
    const int32_t n = static_cast<int32_t>(elements_.size());
    for (int32_t& p : positions_)
        if (p >= n) p = -1;
}

void upath_win::pop_front() {
    if (elements_.empty()) return;
    const size_t n = elements_.size();
    element_vector rest;
    std::vector<int> kinds;
    rest.reserve(n - 1);
    for (size_t i = 1; i < n; ++i) {
        rest.push_back(elements_[i]);
        kinds.push_back(kindat(static_cast<int>(i)));
    }
    const uint32_t keep = bits_ & ~(startsWithDirSep | isAbs);
    clear();
    for (size_t j = 0; j < rest.size(); ++j) {
        // Only a drive left in front (after \\?\ or \\.\) still names a root on its own.
        const bool prefix = (j == 0 && kinds[j] == elem_drive);
        append(rest[j], prefix ? elem_drive : elem_entry);
    }
    bits_ = (bits_ & isAbs) | keep;
}

int upath_win::kindat(int index) const {
    if (index < 0 || index >= static_cast<int>(elements_.size())) return 0;
    int r = 0;
    for (int k = 1; k < elem_kinds; ++k) {
        const int32_t p = positions_[k];
        if (p > index) break;
        if (p != -1) r = k;
    }
    return r;
}

bool upath_win::getelement(int index, ustring& text, int& elemkind) const {
    if (index < 0 || index >= checked_size()) return false;
    text = elements_[static_cast<size_t>(index)];
    elemkind = kindat(index);
    return true;
}

int upath_win::firstindex(int elemkind) const {
    if (elemkind < 0 || elemkind >= elem_kinds) return -1;
    return positions_[elemkind];
}

int upath_win::lastindex(int elemkind) const {
    if (elemkind < 0 || elemkind >= elem_kinds) return -1;
    int p = positions_[elemkind];
    const int n = checked_size();
    if (p == -1 || p >= n) return -1;
    while (p + 1 < n && kindat(p + 1) == elemkind) ++p;
    return p;
}

int upath_win::volume_or_drive(ustring& text) const {
    int i = positions_[elem_volume];
    if (i == -1) i = positions_[elem_drive];
    text = i == -1 ? ustring() : elements_[static_cast<size_t>(i)];
    return i;
}

void upath_win::parse_fields(const std::string_view* f, size_t n, bool checked) {
    clear();
    elements_.reserve(n);
    size_t i = 0;
    // A double separator: \\?\, \\.\ or a UNC server.
    if (n >= 3 && f[0].empty() && f[1].empty()) {
        bits_ |= isAbs;
        if (f[2].size() == 1 && (f[2][0] == '?' || f[2][0] == '.'))
            push_field(f[2], elem_wwp, checked);
        else
            push_field(f[2], elem_unc_server, checked);
        i = 3;
    }
    // Long forms after \\?\ .
    if (positions_[elem_wwp] != -1 && elements_[static_cast<size_t>(positions_[elem_wwp])] == "?" && i < n) {
        if (eq_nocase(f[i], "UNC")) {
            ++i;
            if (n - i >= 2) {
                clear();
                bits_ |= isAbs;
                push_field(f[i], elem_unc_server, checked);
                ++i;
            }
        } else if (eq_nocase(f[i], "GLOBALROOT")) {
            bits_ |= isAbs;
            for (size_t e = i + 3; i < e && i < n; ++i) push_field(f[i], elem_globalroot, checked);
        } else if (f[i].size() >= 7 && eq_nocase(f[i].substr(0, 7), "Volume{")) {
            push_field(f[i], elem_volume, checked);
            ++i;
        }
    }
    // The first field after the prefix: a drive, or the share of a UNC path.
    if (i < n) {
        if (f[i].empty()) {
            if (i == n - 1) {
                bits_ |= endsWithDirsep;
                ++i;
            }
        } else if (positions_[elem_unc_server] == -1) {
            if (f[i].size() == 2 && f[i][1] == ':') {
                bits_ |= isAbs;
                push_field(f[i], elem_drive, checked);
                ++i;
            }
        } else {
            push_field(f[i], elem_unc_share, checked);
            ++i;
        }
    }
    const size_t first = i;
    for (; i < n; ++i) {
        if (!f[i].empty()) {
            push_field(f[i], elem_entry, checked);
            continue;
        }
        if (i == n - 1) bits_ |= endsWithDirsep;
        if (i == first) bits_ |= startsWithDirSep | isAbs;
    }
}

void upath_win::parse(const stringlist& list, unsigned /*flags*/) {
    std::vector<std::string_view> f;
    f.reserve(static_cast<size_t>(list.size()));
    for (const ustring& s : list) f.push_back(view(s));
    parse_fields(f.data(), f.size(), true);
}

void upath_win::makeabsolute(upath& out) const {
    if (hasbit(isAbs)) {
        out = upath(*this);
        return;
    }
    const ustring full = full_path_text(getstring("\\", false));
    if (full.empty()) {
        out = upath(*this);
        return;
    }
    out = upath(full, kind_win);
}

void upath_win::canonical(upath& out) const { out = upath(getstring("\\", false), kind_win); }

void upath_win::subpath(upath& out, int first, int last, bool as_entries) const {
    upath_win n;
    const int count = checked_size();
    for (int i = first < 0 ? 0 : first; i <= last && i < count; ++i) {
        const int k = as_entries ? static_cast<int>(elem_entry) : kindat(i);
        if (k < 0 || k >= elem_kinds) {
            message(6, "upath_win::push_back() element type %d!", k);
            continue;
        }
        n.append(elements_[static_cast<size_t>(i)], k);
    }
    n.bits_ = bits_;
    if (as_entries && first > 0) n.bits_ &= ~isAbs;
    out = upath(n);
}

void upath_win::write_text(upath_text& t, std::string_view s, bool longform) const {
    if (elements_.empty()) {
        if (bits_ & (startsWithDirSep | endsWithDirsep)) t.add(s);
        return;
    }
    const int wwp = positions_[elem_wwp];
    const int server = positions_[elem_unc_server];
    const int share = positions_[elem_unc_share];
    const int volume = positions_[elem_volume];
    const int drive = positions_[elem_drive];
    const int groot = positions_[elem_globalroot];
    const int entry = positions_[elem_entry];
    const size_t n = elements_.size();
    {
        if (bits_ & isAbs) {
            // Only a drive or a UNC share names a file under \\?\; a rooted path without one
            // keeps its plain form.
            const bool long_prefix = wwp == -1 && longform && (server != -1 || drive != -1);
            if (wwp != -1) {
                t.add(s);
                t.add(s);
                t.add(elements_[static_cast<size_t>(wwp)]);
            } else if (long_prefix) {
                t.add(s);
                t.add(s);
                t.add("?");
            }
            if (server != -1) {
                if (wwp != -1 || long_prefix) {
                    t.add(s);
                    t.add("UNC");
                } else {
                    t.add(s);
                }
                t.add(s);
                t.add(elements_[static_cast<size_t>(server)]);
                if (share != -1) {
                    t.add(s);
                    t.add(elements_[static_cast<size_t>(share)]);
                }
            } else if (volume != -1) {
                t.add(s);
                t.add(elements_[static_cast<size_t>(volume)]);
            } else if (drive != -1) {
                if (t.length() != 0) t.add(s);
                t.add(elements_[static_cast<size_t>(drive)]);
            } else if (groot != -1) {
                const size_t end = entry == -1 ? n : static_cast<size_t>(entry);
                for (size_t i = static_cast<size_t>(groot); i < end; ++i) {
                    t.add("\\");
                    t.add(elements_[i]);
                }
            }
        }
        if (entry != -1) {
            if (t.length() != 0 || (bits_ & (startsWithDirSep | isAbs))) t.add(s);
            for (size_t i = static_cast<size_t>(entry); i < n; ++i) {
                if (i > static_cast<size_t>(entry)) t.add(s);
                t.add(elements_[i]);
            }
        }
        if ((bits_ & endsWithDirsep) && t.last() != '\\') t.add(s);
    }
}

void upath_win::dump(const char* /*label*/) const {
    upath_base::dump("");
    debug* d = debug::current();
    debug::log(d, "  upath starts:");
    debug::log(d, "  none=%d, wwp=%d, uncServer=%d, uncShare=%d, drive=%d, volume=%d, entries=%d, globalroot=%d",
               positions_[elem_none], positions_[elem_wwp], positions_[elem_unc_server], positions_[elem_unc_share],
               positions_[elem_drive], positions_[elem_volume], positions_[elem_entry], positions_[elem_globalroot]);
}

ustring upath_win::patha(const char* /*operation*/, bool translate, bool longform) const {
    // The Windows 95 family (and an unknown release) knows neither the long form nor snapshots.
    if (win_os_version_info::instance().release() < 7) return getstring("\\", false);
    debug* d = debug::current();
    upath w;
    bool translated = false;
    if ((debug::path_options_of(d) & debug::option_no_path_translation) != 0 || !translate)
        w = upath(*this);
    else
        translated = translate_path(w);
    if (w.isabs()) {
        const bool lf = longform && (debug::path_options_of(d) & debug::option_no_long_form) == 0;
        ustring r = w.getstring("\\", lf);
        if (translated && (debug::debug_flags_of(d) & debug::debug_translation_trace) != 0)
            debug::log(d, "upath_win::patha(%s) translation performed, returning %s",
                       getstring("\\", false).c_str(), r.c_str());
        return r;
    }
    return getstring("\\", false);
}
