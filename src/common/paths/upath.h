// upath: the path value of the whole system.
//
// A thin facade over one syntax object (paths/upath_base.h): upath_unix (kind 1), upath_win
// (kind 2, the default; paths/upath_win.h) or upath_vexa (kind 5). It owns the object; copying a
// path clones it, so no two paths share anything and paths pass between threads by value. A path
// has no lock: one thread uses one path at a time.
//
// The counted root: with include_root_in_elems set, on a rooted path of a non-Windows kind the
// root counts as element 0 (text "/", kind elem_root); every index the facade takes or returns
// is then the syntax object's plus one.
//
// A syntax kind the factory refuses (3, unknown) is an internal error ("m_impl != 0"); the path
// then holds an empty Windows object, so no operation works on a missing object.
//
// Trace and option bits read from the debug context (diag/debug.h): debug_path_trace,
// option_any_element_text (element texts are not checked), option_no_path_translation and
// option_no_long_form (native texts).
#pragma once

#include <map>
#include <string_view>
#include <vector>

#include "diag/tagged_allocator.h"
#include "paths/upath_base.h"
#include "strings/stringlist.h"
#include "strings/ustring.h"
#include "strings/uwstring.h"

class upath : public upath_elem_kinds {
public:
    QV_TAGGED_NEW("upath")

    // Options of parse.
    enum : unsigned { parse__unentify = 1, parse__include_root_in_elems = 2 };
    // Syntax kinds.
    enum : int { kind_unix = 1, kind_win = 2, kind_vexa = 5 };

    // An empty text gives an empty path of the kind.
    upath() : upath(ustring(), kind_win, false) {}
    explicit upath(const ustring& text, int kind = kind_win, bool include_root_in_elems = false);
    explicit upath(const char* text, int kind = kind_win, bool include_root_in_elems = false)
        : upath(ustring(text), kind, include_root_in_elems) {}
    // Flag cleared, a clone of the object.
    explicit upath(const upath_base& impl);
    upath(const upath& o);
    upath(upath&& o) noexcept;
    upath& operator=(const upath& o);
    upath& operator=(upath&& o) noexcept;
    ~upath();
    upath& assign(const upath& o) { return *this = o; }

    // Rebuilds the path from element texts (parse__unentify: XML entities decoded first);
    // parse__include_root_in_elems is an internal error.
    void parse(const stringlist& elements, unsigned options);

    // ---- queries
    const upath_base* impl() const { return x(); }
    upath_base* impl() { return x(); }
    int kind() const { return x()->kind(); }
    int numelems() const { return x()->size() + (rootcounts() ? 1 : 0); }
    bool isempty() const { return x()->isempty(); }
    bool isroot() const { return x()->isroot(); }
    bool isabs() const { return x()->isabsolute(); }
    bool rootcounts() const {
        return include_root_in_elems && x()->hasbit(upath_base::startsWithDirSep) && x()->kind() != kind_win;
    }
    bool include_root() const { return include_root_in_elems; }
    void set_include_root(bool on) { include_root_in_elems = on; }
    bool isrooted() const { return x()->hasbit(upath_base::startsWithDirSep); }
    bool hastrailingsep() const { return x()->hasbit(upath_base::endsWithDirsep); }
    void setrooted(bool on) { x()->setbit(upath_base::startsWithDirSep, on); }
    void settrailingsep(bool on) { x()->setbit(upath_base::endsWithDirsep, on); }
    // Index 0 of a path whose root counts is "/" with elem_root; false beyond the last element.
    bool getelement(int index, ustring& text, int& elemkind) const;
    ustring getelement(int index) const;
    // The index of the first element of the kind (-1 when none), plus one when the root counts.
    int firstindex(int elemkind) const;
    bool isunc() const;
    bool islongform() const;
    bool isvolumeguidpath() const;
    bool isglobalroot() const;
    bool hasdrive() const;

    // ---- changing the path
    // Appends one element: "/" on a path without elements roots it; an empty text is refused.
    bool push_back(const ustring& text, int elemkind = elem_entry);
    // Puts a segment in front of a relative path (nothing for an absolute one).
    void push_front(const ustring& segment);
    void pop_back(bool mark_trailing = false);
    void pop_front();
    upath& append_elements(const upath& other);

    // ---- new paths
    upath parentdir() const;
    ustring stripdir() const;
    upath subpath(int first, int last, bool as_entries = false) const;
    upath subpath_kind(int elemkind, bool front, bool inclusive) const;
    upath with_element(const ustring& text) const;
    upath makeabsolute() const;
    upath canonical() const;
    // A copy of other when this is empty, a copy of this when other is empty, else other's
    // elements appended to this (the result is a Windows path).
    upath join(const upath& other) const;
    upath join_plain(const upath& other) const;
    // "." and ".." resolved; ".." never removes a drive, server, share, volume or device element
    // and is dropped at the root of an absolute path. Always a Windows path.
    upath normalized() const;

    // ---- comparison
    bool compare(const upath& other, int mode) const;
    bool isequal(const upath& other) const { return compare(other, 0); }
    bool differs(const upath& other) const { return !compare(other, 0); }
    bool lessthan(const upath& other) const { return x()->lessthan(other); }
    bool issubpathof(const upath& other) const;
    bool operator<(const upath& other) const { return lessthan(other); }
    bool operator==(const upath& other) const { return isequal(other); }

    // ---- text forms
    ustring getstring(std::string_view sep = "\\", bool longform = false) const {
        return x()->getstring(sep, longform);
    }
    ustring getstring_slash() const { return getstring("/", false); }
    int32_t textlength() const { return getstring("\\", false).bytelength(); }
    // The text to hand to the operating system (Windows: upath_win::patha).
    ustring patha(const char* operation, bool translate, bool longform) const;
    uwstring pathw(const char* operation, bool translate, bool longform) const;
    void dump(const char* title) const;

    // ---- checks of restore and browsing
    bool isResolvablePath() const;
    bool isCreatableForRestore() const;

    // ---- probes of the local disk (upath_disk.cpp); after a false answer the thread's last
    // error is that of the last failed call
    // The path names something; a mount folder of a local volume is tried again with a trailing
    // separator.
    bool exists() const;
    // The path names a file (not a directory); a folder listing decides when the attributes
    // cannot be read.
    bool isfile() const;
    // The path names a directory.
    bool isdirectory() const;
    // True when option_any_element_text is set; else unless the text holds '/'.
    static bool valid_element(const ustring& text);

    // ---- process-wide switches (set up before worker threads read them)
    static void setReparseCacheEnabled(bool on);
    static bool reparseCacheEnabled();
    static void SetNeedToCheckForCrossVolReparsePoints(bool on);
    static bool needToCheckForCrossVolReparsePoints();

private:
    // The syntax object; a path left empty by a move gets an empty Windows object on first use.
    upath_base* x() const {
        if (m_impl == nullptr) m_impl = empty_impl();
        return m_impl;
    }
    static upath_base* empty_impl();

    bool include_root_in_elems = false;
    mutable upath_base* m_impl = nullptr;  // null only after a move
};

template <>
struct vector_tag<upath> {
    static constexpr const char* name = "upath<>";
};

using upath_vector = std::vector<upath, tagged_allocator<upath>>;
using upath_map = std::map<upath, upath>;
using upath_multimap = std::map<upath, upath_vector>;

// Appends one Windows path per text; the number of texts.
int upath_vector_parse(upath_vector& out, const stringlist& texts);
stringlist upath_vector_to_stringlist(const upath_vector& v);
// "'text' " per path (so the result ends in a blank).
ustring upath_vector_quoted(const upath_vector& v);
void upath_vector_dump(const upath_vector& v, const char* title);
void upath_map_dump(const upath_map& m, const char* title);
void upath_multimap_dump(const upath_multimap& m, const char* title);
