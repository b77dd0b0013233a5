#include "paths/upath_base.h"

#include <cstdarg>

#include "diag/debug.h"
#include "logs/output.h"
#include "paths/upath.h"
#include "paths/upath_unix.h"
#include "paths/upath_win.h"
#include "server/xml_message.h"

upath_base::~upath_base() = default;

void upath_base::message(int cls, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (output* o = output::current())
        o->write_message(cls, 1, true, fmt, ap, false);
    else
        debug::vlog(debug::current(), fmt, ap);
    va_end(ap);
}

int upath_base::checked_size() const {
    QV_ASSERT(elements_.size() <= 2147483647);
    return static_cast<int>(elements_.size());
}

int upath_base::size() const { return checked_size(); }

bool upath_base::isroot() const {
    return elements_.empty() && (bits_ & (startsWithDirSep | endsWithDirsep)) != 0;
}

bool upath_base::isempty() const {
    return elements_.empty() && (bits_ & (startsWithDirSep | endsWithDirsep)) == 0;
}

bool upath_base::push_back(const ustring& text, int elemkind) {
    if (text.empty()) {
        message(6, "upath_base::push_back() Attempt to push_back empty path element!");
        return false;
    }
    if (elemkind != elem_entry)
        message(6, "upath_base::push_back() Attempt to push_back element with type %d!", elemkind);
    elements_.push_back(text);
    return true;
}

void upath_base::pop_back() {
    if (!elements_.empty()) elements_.pop_back();
}

void upath_base::pop_front() {
    if (elements_.empty()) return;
    elements_.erase(elements_.begin());
    bits_ &= ~(startsWithDirSep | isAbs);
}

bool upath_base::isabsolute() const { return hasbit(startsWithDirSep); }

void upath_base::subpath(upath& out, int first, int last, bool /*as_entries*/) const {
    out = upath(ustring(), kind_win);
    upath_base* n = init_helper(ustring(), kind());
    if (n == nullptr) return;
    const int count = checked_size();
    for (int i = first < 0 ? 0 : first; i <= last && i < count; ++i) {
        ustring t;
        int k = 0;
        if (getelement(i, t, k)) n->push_back(t, elem_entry);
    }
    n->bits_ = bits_;
    out = upath(*n);
    delete n;
}

void upath_base::join(upath& out, const upath& other) const {
    const ustring mine = isempty() ? other.getstring("\\") : getstring("\\", false);
    out = upath(mine, kind_win);
    if (isempty()) return;
    if (other.isempty()) return;
    const ustring theirs = other.getstring("\\");
    if (theirs.equal_nocase(ustring("."))) return;
    if (other.isabs()) {
        debug::log(debug::current(), "upath_base::operator/() '%s' / '%s' - path to append is not relative",
                   mine.c_str(), theirs.c_str());
        debug::log(debug::current(), "upath_base operator/ '%s' / '%s' bah", mine.c_str(), theirs.c_str());
    }
    out.settrailingsep(other.hastrailingsep());
    const int n = other.numelems();
    for (int i = 0; i < n; ++i) out.push_back(other.getelement(i), elem_entry);
}

void upath_base::append_noopt(upath& out, const upath& other) const { join(out, other); }

bool upath_base::compare(const upath_base& other, int mode) const {
    const int n = size();
    if (n != other.size()) return false;
    if (n == 0) return true;
    bool with_case = false;
    if (mode == 2) {
        with_case = true;
    } else if (mode == 1) {
        const int a = kind(), b = other.kind();
        if (a == b) {
            with_case = (a == kind_unix || a == kind_vexa);
        } else {
            message(6, "upath_base::compare() Different object kinds being compared! %d and %d.", a, b);
        }
    }
    for (int i = 0; i < n; ++i) {
        ustring ta, tb;
        int ka = 0, kb = 0;
        if (!getelement(i, ta, ka) || !other.getelement(i, tb, kb)) return false;
        if (ka != kb) return false;
        if (with_case ? !(ta == tb) : !ta.equal_nocase(tb)) return false;
    }
    return true;
}

void upath_base::write_text(upath_text& t, std::string_view sep, bool /*longform*/) const {
    if (elements_.empty()) {
        if (bits_ & (startsWithDirSep | endsWithDirsep)) t.add(sep);
        return;
    }
    if (bits_ & startsWithDirSep) t.add(sep);
    for (size_t i = 0; i < elements_.size(); ++i) {
        if (i > 0) t.add(sep);
        t.add(elements_[i]);
    }
    if (bits_ & endsWithDirsep) t.add(sep);
}

ustring upath_base::getstring(std::string_view sep, bool longform) const {
    return upath_text::build([&](upath_text& t) { write_text(t, sep, longform); });
}

void upath_base::dump(const char* label) const {
    debug* d = debug::current();
    if (label != nullptr && *label != 0) debug::log(d, "--- Dumping %s upath", label);
    debug::log(d, "  upath elements:");
    for (size_t i = 0; i < elements_.size(); ++i)
        debug::log(d, "    %ld: '%s'", static_cast<long>(i), elements_[i].c_str());
    debug::log(d, "  upath attrs:");
    debug::log(d, "    isAbs=%s, startsWithDirSep=%s, endsWithDirsep=%s", hasbit(isAbs) ? "true" : "false",
               hasbit(startsWithDirSep) ? "true" : "false", hasbit(endsWithDirsep) ? "true" : "false");
    debug::log(d, "  upath.image() = '%s'", getstring("\\", false).c_str());
}

void upath_base::clear() {
    elements_.clear();
    bits_ = 0;
}

bool upath_base::getelement(int index, ustring& text, int& elemkind) const {
    if (index < 0 || index >= size()) return false;
    text = elements_[static_cast<size_t>(index)];
    elemkind = elem_entry;
    return true;
}

int upath_base::firstindex(int elemkind) const {
    if (isempty() || elemkind != elem_entry) return -1;
    return 0;
}

int upath_base::lastindex(int elemkind) const {
    if (isempty() || elemkind != elem_entry) return -1;
    return size() - 1;
}

upath_base* upath_base::init_helper(const ustring& text, int kind) {
    upath_base* r = nullptr;
    switch (kind) {
        case kind_unix: r = new (std::nothrow) upath_unix(text, "/"); break;
        case kind_win: r = new (std::nothrow) upath_win(text, "\\/"); break;
        case kind_vexa: r = new (std::nothrow) upath_vexa(text); break;
        default: break;
    }
    if (r == nullptr) message(6, "upath_base::init_helper() (%d) returning nul impl!", kind);
    return r;
}

upath_base* upath_base::init_helper_copy(const upath_base* src) {
    if (src == nullptr) return nullptr;
    const int k = src->kind();
    upath_base* r = nullptr;
    if (k == 3) {
        message(6, "upath_base::init_helper() (%d) returning nul m_impl!", k);
        return nullptr;
    }
    if (k == kind_unix && dynamic_cast<const upath_vexa*>(src) == nullptr)
        r = new (std::nothrow) upath_unix(*src);
    else if (k == kind_win)
        r = src->clone();
    else
        r = src->clone();
    if (r == nullptr) message(6, "upath_base::init_helper() (%d) returning nul m_impl!", k);
    return r;
}

namespace {

bool ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The case-blind byte order of two plain texts, as ustring::less_nocase orders them.
bool less_nocase_plain(const std::string& a, const std::string& b) {
    if (a.empty()) return !b.empty();
    if (b.empty()) return false;
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

}  // namespace

bool upath_base::lessthan(const upath& other) const {
    const int mine = size();
    const int theirs = other.numelems();
    if (mine != theirs) return mine < theirs;
    // Both texts go to per-thread buffers; plain texts are ordered here without making strings.
    thread_local std::string a, b;
    a.clear();
    b.clear();
    upath_text ta(&a), tb(&b);
    write_text(ta, "\\", false);
    other.impl()->write_text(tb, "\\", false);
    if (ascii(a) && ascii(b)) return less_nocase_plain(a, b);
    return ustring(a).less_nocase(ustring(b));
}

stringlist& upath_base::copy_elements(stringlist& out, const stringlist& list, unsigned flags) {
    out = stringlist();
    out.reserve(list.size());
    for (const ustring& s : list) out.append((flags & 0x1) != 0 ? unentify_text(s) : s);
    return out;
}
