#include "paths/upath.h"

#include <atomic>
#include <new>

#include "diag/debug.h"
#include "paths/upath_unix.h"
#include "paths/upath_win.h"
#include "util/sha1.h"

namespace {

// The process-wide switches: single bytes set up before worker threads read them.
std::atomic<bool> reparse_cache_enabled{false};
std::atomic<bool> check_cross_vol_reparse{true};

const ustring& root_text() {
    static const ustring r("/");
    return r;
}

bool path_trace() { return (debug::debug_flags_of(debug::current()) & debug::debug_path_trace) != 0; }

// A syntax object that always exists: a refused one is an internal error and becomes an empty
// Windows object.
upath_base* must_exist(upath_base* p) {
    if (p != nullptr) return p;
    debug::assert_fail("m_impl != 0", __FILE__, __LINE__);
    return new upath_win();
}

}  // namespace

upath::upath(const ustring& text, int kind, bool include_root)
    : include_root_in_elems(include_root), m_impl(must_exist(upath_base::init_helper(text, kind))) {}

upath::upath(const upath_base& impl) : include_root_in_elems(false), m_impl(must_exist(upath_base::init_helper_copy(&impl))) {}

upath::upath(const upath& o)
    : include_root_in_elems(o.include_root_in_elems), m_impl(must_exist(upath_base::init_helper_copy(o.x()))) {}

upath::upath(upath&& o) noexcept : include_root_in_elems(o.include_root_in_elems), m_impl(o.m_impl) {
    o.m_impl = nullptr;
}

upath_base* upath::empty_impl() { return new upath_win(); }

upath& upath::operator=(const upath& o) {
    if (this == &o) return *this;
    upath_base* n = must_exist(upath_base::init_helper_copy(o.x()));
    delete m_impl;
    m_impl = n;
    include_root_in_elems = o.include_root_in_elems;
    return *this;
}

upath& upath::operator=(upath&& o) noexcept {
    if (this == &o) return *this;
    delete m_impl;
    m_impl = o.m_impl;
    o.m_impl = nullptr;
    include_root_in_elems = o.include_root_in_elems;
    return *this;
}

upath::~upath() { delete m_impl; }

void upath::parse(const stringlist& elements, unsigned options) {
    if ((options & parse__include_root_in_elems) != 0)
        debug::assert_fail("(flags & parse__include_root_in_elems) == 0", __FILE__, __LINE__);
    x()->clear();
    stringlist copy;
    upath_base::copy_elements(copy, elements, options);
    x()->parse(copy, options);
}

bool upath::getelement(int index, ustring& text, int& elemkind) const {
    if (index < 0) {
        debug::assert_fail("index >= 0", __FILE__, __LINE__);
        return false;
    }
    if (rootcounts()) {
        if (index == 0) {
            text = root_text();
            elemkind = elem_root;
            return true;
        }
        --index;
    }
    return x()->getelement(index, text, elemkind);
}

ustring upath::getelement(int index) const {
    ustring t;
    int k = 0;
    if (!getelement(index, t, k)) return ustring();
    return t;
}

int upath::firstindex(int elemkind) const { return x()->firstindex(elemkind) + (rootcounts() ? 1 : 0); }

namespace {

// The kind of element index (facade index), -1 when there is none.
int kind_at(const upath& p, int index) {
    ustring t;
    int k = 0;
    return p.getelement(index, t, k) ? k : -1;
}

}  // namespace

bool upath::isunc() const { return kind_at(*this, 0) == elem_unc_server; }
bool upath::islongform() const { return kind_at(*this, 0) == elem_wwp; }
bool upath::isvolumeguidpath() const { return kind_at(*this, 0) == elem_wwp && kind_at(*this, 1) == elem_volume; }
bool upath::isglobalroot() const { return kind_at(*this, 0) == elem_wwp && kind_at(*this, 1) == elem_globalroot; }
bool upath::hasdrive() const {
    const int k0 = kind_at(*this, 0);
    return k0 == elem_drive || (k0 == elem_wwp && kind_at(*this, 1) == elem_drive);
}

bool upath::valid_element(const ustring& text) {
    if ((debug::options_of(debug::current()) & debug::option_any_element_text) != 0) return true;
    // '/' is one byte in UTF-8 and never part of a longer sequence, so a byte scan finds it.
    return !text.contains_char('/');
}

bool upath::push_back(const ustring& text, int elemkind) {
    if (!valid_element(text) && text.equal_nocase(root_text())) {
        if (x()->size() > 0) {
            upath_base::message(2, "Attempt to added root element to non-empty path");
            return true;
        }
        x()->setbit(upath_base::startsWithDirSep, true);
        return true;
    }
    // A Windows path refuses such an element itself (upath_win::push_back) with a clear error.
    if (kind() != kind_win && !valid_element(text)) debug::assert_fail("valid_element(rhs)", __FILE__, __LINE__);
    if (text.empty()) {
        debug::log(debug::current(), "upath::push_back() Attempt to push_back empty path element!");
        return false;
    }
    return x()->push_back(text, elemkind);
}

void upath::push_front(const ustring& segment) {
    if (isabs()) {
        debug::log(debug::current(), "upath::push_front() Attempt to a push a path segment in front of an absolute path!");
        return;
    }
    const bool trailing = hastrailingsep();
    const ustring text = segment.path_concat(getstring("\\", false));
    // A Windows path is read at both of its separators, so a '/' in the segment separates too.
    parse(text.split_str(ustring(kind() == kind_win ? "\\/" : "\\")), 0);
    settrailingsep(trailing);
}

void upath::pop_back(bool mark_trailing) {
    x()->pop_back();
    if (mark_trailing) settrailingsep(true);
}

void upath::pop_front() { x()->pop_front(); }

upath& upath::append_elements(const upath& other) {
    const int n = other.numelems();
    for (int i = 0; i < n; ++i) push_back(other.getelement(i), elem_entry);
    return *this;
}

upath upath::parentdir() const {
    const int n = x()->size();
    if (n >= 1) {
        ustring t;
        int k = 0;
        if (x()->getelement(n - 1, t, k) && k != elem_entry)
            debug::log(debug::current(), "upath::parentdir() discarding non-entry element '%s'", t.c_str());
    }
    upath r;
    x()->subpath(r, 0, n - 2, false);
    r.settrailingsep(false);
    r.include_root_in_elems = include_root_in_elems;
    return r;
}

ustring upath::stripdir() const {
    const int n = x()->size();
    if (n == 0) return rootcounts() ? root_text() : ustring();
    ustring t;
    int k = 0;
    x()->getelement(n - 1, t, k);
    if (k != elem_entry) debug::log(debug::current(), "upath::stripdir() returning non-entry element '%s'", t.c_str());
    return t;
}

upath upath::subpath(int first, int last, bool as_entries) const {
    if (rootcounts()) {
        if (first == 0 && last == 0) return upath(root_text(), kind(), include_root_in_elems);
        if (first > 0) --first;
        if (last > 0) --last;
    }
    upath r;
    x()->subpath(r, first, last, as_entries);
    r.include_root_in_elems = include_root_in_elems;
    return r;
}

upath upath::subpath_kind(int elemkind, bool front, bool inclusive) const {
    const int f = x()->firstindex(elemkind);
    const int l = x()->lastindex(elemkind);
    if (f < 0 || l < 0) return upath();
    upath r;
    if (front)
        x()->subpath(r, 0, inclusive ? l : f - 1, false);
    else
        x()->subpath(r, inclusive ? f : l + 1, x()->size() - 1, false);
    r.include_root_in_elems = false;
    return r;
}

upath upath::with_element(const ustring& text) const {
    upath r(*this);
    r.push_back(text, elem_entry);
    return r;
}

upath upath::makeabsolute() const {
    if (isabs()) return *this;
    upath r;
    x()->makeabsolute(r);
    return r;
}

upath upath::canonical() const {
    if (!isabs()) return *this;
    upath r;
    x()->canonical(r);
    return r;
}

upath upath::join(const upath& other) const {
    if (x()->isempty()) return other;
    if (other.x()->isempty()) return *this;
    upath r;
    x()->join(r, other);
    r.include_root_in_elems = false;
    return r;
}

upath upath::join_plain(const upath& other) const {
    if (x()->isempty()) return other;
    if (other.x()->isempty()) return *this;
    upath r;
    x()->append_noopt(r, other);
    r.include_root_in_elems = false;
    return r;
}

upath upath::normalized() const {
    if (x()->size() == 0) return *this;
    upath_win r;
    const bool rooted = isrooted();
    // A rooted or absolute path has a root that ".." cannot climb above (Windows drops it there).
    const bool has_root = rooted || isabs();
    r.setbit(upath_base::startsWithDirSep, rooted);
    if (rooted && isabs()) r.setbit(upath_base::isAbs, true);
    bool kept = false;
    bool prefix_only_lost = false;
    const int n = numelems();
    for (int i = 0; i < n; ++i) {
        ustring t;
        int k = 0;
        if (!getelement(i, t, k)) continue;
        // The counted root is the startsWithDirSep bit of a Windows path, not an element.
        if (k == elem_root) continue;
        if (t == ".") {
            if (i == 0) r.push_back(t, k);
            continue;
        }
        if (t == "..") {
            if (kept || has_root) {
                const int m = r.size();
                ustring last;
                int lk = 0;
                if (m > 0 && r.getelement(m - 1, last, lk) && lk == elem_entry) {
                    r.pop_back();
                    if (r.size() > 0 && r.kindat(r.size() - 1) != elem_entry) prefix_only_lost = true;
                } else if (m > 0) {
                    prefix_only_lost = true;  // at the root: dropped
                }
                // on an empty result: nothing to remove
            } else {
                r.push_back(t, k);
            }
            continue;
        }
        r.push_back(t, k);
        kept = true;
        prefix_only_lost = false;
    }
    // A drive or share left alone by ".." is its root (C:\a\.. is C:\, not the drive-relative C:).
    if (prefix_only_lost && r.size() > 0 && r.kindat(r.size() - 1) != elem_entry) r.setbit(upath_base::endsWithDirsep, true);
    return upath(static_cast<const upath_base&>(r));
}

bool upath::compare(const upath& other, int mode) const { return x()->compare(*other.x(), mode); }

bool upath::issubpathof(const upath& other) const {
    const int theirs = other.numelems();
    if (theirs >= numelems()) return false;
    return subpath(0, theirs - 1, false).compare(other, 0);
}

ustring upath::patha(const char* operation, bool translate, bool longform) const {
    if (kind() == kind_win) return static_cast<const upath_win*>(x())->patha(operation, translate, longform);
    return getstring("\\", false);
}

uwstring upath::pathw(const char* operation, bool translate, bool longform) const {
    const ustring t = patha(operation, translate, longform);
    return uwstring(kind() == kind_win ? -2 : 65001, t);
}

void upath::dump(const char* title) const {
    if (title != nullptr && *title != 0) debug::log(debug::current(), "-- dumping %s upath --", title);
    x()->dump("");
}

bool upath::isResolvablePath() const {
    const int n = numelems();
    bool r;
    if ((isunc() && n < 2) || (isglobalroot() && n < 5))
        r = false;
    else if (isvolumeguidpath())
        r = n > 1;
    else
        r = true;
    if (path_trace())
        debug::log(debug::current(), "upath::isResolvablePath() '%s' %s resolvable path", getstring("\\").c_str(),
                   r ? "IS A" : "IS NOT A");
    return r;
}

bool upath::isCreatableForRestore() const {
    const int n = numelems();
    bool r = true;
    if (firstindex(elem_drive) != -1 && n == 1)
        r = false;
    else if (n == 1 && getelement(0).equal_nocase(ustring("?")))
        r = false;
    else if ((isglobalroot() && n < 5) || (isunc() && n < 3))
        r = false;
    else if (isvolumeguidpath())
        r = n > 2;
    if (path_trace())
        debug::log(debug::current(), "upath::isCreatableForRestore() '%s' %s creatable for restore",
                   getstring("\\").c_str(), r ? "IS" : "IS NOT");
    return r;
}

void upath::setReparseCacheEnabled(bool on) {
    reparse_cache_enabled.store(on, std::memory_order_relaxed);
    debug::log(debug::current(), "upath::setReparseCacheEnabled(%c)", on ? 'T' : 'F');
}
bool upath::reparseCacheEnabled() { return reparse_cache_enabled.load(std::memory_order_relaxed); }

void upath::SetNeedToCheckForCrossVolReparsePoints(bool on) {
    check_cross_vol_reparse.store(on, std::memory_order_relaxed);
    debug::log(debug::current(), "upath::SetNeedToCheckForCrossVolReparsePoints(%c)", on ? 'T' : 'F');
}
bool upath::needToCheckForCrossVolReparsePoints() { return check_cross_vol_reparse.load(std::memory_order_relaxed); }

int upath_vector_parse(upath_vector& out, const stringlist& texts) {
    for (const ustring& t : texts) out.emplace_back(t, upath::kind_win);
    return texts.size();
}

stringlist upath_vector_to_stringlist(const upath_vector& v) {
    stringlist r;
    r.reserve(static_cast<int32_t>(v.size()));
    for (const upath& p : v) r.append(p.getstring("\\"));
    return r;
}

ustring upath_vector_quoted(const upath_vector& v) {
    ustring r;
    for (const upath& p : v) r += ustring("'") + p.getstring("\\") + ustring("' ");
    return r;
}

void upath_vector_dump(const upath_vector& v, const char* title) {
    debug* d = debug::current();
    debug::log(d, "%s", title);
    for (const upath& p : v) debug::log(d, "   %s", p.getstring("\\").c_str());
}

void upath_map_dump(const upath_map& m, const char* title) {
    debug* d = debug::current();
    debug::log(d, "%s", title);
    for (const auto& [k, v] : m) debug::log(d, "   '%s' -> '%s'", k.getstring("\\").c_str(), v.getstring("\\").c_str());
}

void upath_multimap_dump(const upath_multimap& m, const char* title) {
    debug* d = debug::current();
    debug::log(d, "%s", title);
    for (const auto& [k, list] : m) {
        debug::log(d, "   '%s'", k.getstring("\\").c_str());
        for (const upath& p : list) debug::log(d, "        %s", p.getstring("\\").c_str());
    }
}

stringlist stringlist::from_paths(const upath_vector& paths) {
    stringlist r;
    r.reserve(static_cast<int32_t>(paths.size()));
    for (const upath& p : paths) r.append(p.getstring("\\", false));
    return r;
}

hashcode& lowhash::hash_pathkey(hashcode& out, const hashcode& h, const upath& path) {
    return hash_pathkey(out, h, path.getstring("\\", false));
}
