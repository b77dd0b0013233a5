// upath_base: the syntax object inside every path (paths/upath.h).
//
// A syntax object holds a path as a list of element texts (without separators; the root is not
// an element) and three attribute bits, and knows how one path syntax turns text into elements
// and elements back into text. The syntaxes: upath_unix (kind 1, "/"), upath_win (kind 2, "\"
// and "/", paths/upath_win.h) and upath_vexa (kind 5, the backup server's "/" paths); kind 3 and
// every other number are refused by the factories.
//
// A syntax object lives inside one facade upath and is replaced, never shared: copying a path
// copies the object (init_helper_copy). It has no lock; a path is used by one thread at a time.
//
// Messages of this layer are diagnostics: they never change a result beyond what each operation
// states. Class-6 messages go to the user-message channel (to the trace when there is none).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "diag/safemalloc.h"
#include "diag/tagged_allocator.h"
#include "strings/stringlist.h"
#include "strings/ustring.h"

class upath;
class upath_text;

// The kinds of path elements; upath names them upath::elem_*. Only the Windows syntax gives
// kinds other than elem_entry; the facade gives a counted root elem_root.
struct upath_elem_kinds {
    enum : int {
        elem_none = 0,        // no element (never produced by parsing)
        elem_wwp = 1,         // the "?" or "." of the \\?\ and \\.\ forms
        elem_unc_server = 2,  // the server of a UNC path
        elem_unc_share = 3,   // the share of a UNC path
        elem_volume = 4,      // "Volume{...}" after \\?\ .
        elem_drive = 5,       // "X:"
        elem_globalroot = 6,  // "GLOBALROOT" and the two elements after it
        elem_entry = 7,       // an ordinary name between separators
        elem_root = 8,        // the root "/" of a rooted non-Windows path, when it counts
    };
    static constexpr int elem_kinds = 9;
};

class upath_base : public upath_elem_kinds {
public:
    QV_TAGGED_NEW("upath_base")

    // Attribute bits.
    enum : uint32_t {
        startsWithDirSep = 0x1,  // the text began with a separator
        endsWithDirsep = 0x2,    // the text ended with a separator
        isAbs = 0x4,             // the path is absolute
    };
    // Syntax kinds.
    enum : int { kind_unix = 1, kind_win = 2, kind_vexa = 5 };

    using element_vector = std::vector<ustring, tagged_allocator<ustring>>;

    upath_base() = default;
    upath_base(const upath_base& o) = default;
    upath_base& operator=(const upath_base&) = delete;
    virtual ~upath_base();

    // ---- the virtual operations, in their order
    virtual upath_base* clone() const = 0;
    virtual int kind() const { return 0; }
    virtual int size() const;
    // No elements, and startsWithDirSep or endsWithDirsep.
    virtual bool isroot() const;
    // No elements and neither separator bit.
    virtual bool isempty() const;
    // Refuses an empty text (false, with a message); any other kind than elem_entry only draws a
    // message. Appends the text.
    virtual bool push_back(const ustring& text, int elemkind);
    // Removes the last element when there is one; the bits stay.
    virtual void pop_back();
    // Removes the first element and clears startsWithDirSep and isAbs; a path without elements
    // stays as it is.
    virtual void pop_front();
    // The startsWithDirSep bit (the Windows syntax answers with isAbs).
    virtual bool isabsolute() const;
    // The absolute form of a relative path (the facade asks only for relative paths).
    virtual void makeabsolute(upath& out) const = 0;
    // A fresh path read again from this path's text (the facade asks only for absolute paths).
    virtual void canonical(upath& out) const = 0;
    // Elements max(first, 0) .. min(last, size - 1) of a new object of this kind, with this
    // object's bits; with as_entries every element is taken as elem_entry. An empty Windows path
    // when this kind cannot be made.
    virtual void subpath(upath& out, int first, int last, bool as_entries) const;
    // Joins two paths; the result is always of the Windows syntax (operator/).
    virtual void join(upath& out, const upath& other) const;
    // The same as join.
    virtual void append_noopt(upath& out, const upath& other) const;
    // Same element count, and element by element the same kind and an equal text. Mode 2
    // compares with case; mode 1 with case for two Unix or server paths and without case for two
    // other paths of one kind (two kinds: a message, then without case); other modes without case.
    // The bits are never compared.
    virtual bool compare(const upath_base& other, int mode) const;
    // The text with the separator sep between elements; longform is read by the Windows syntax.
    virtual ustring getstring(std::string_view sep, bool longform) const;
    // Writes that text into a builder (getstring is this, measured and then written).
    virtual void write_text(upath_text& t, std::string_view sep, bool longform) const;
    // Trace lines of the path's state.
    virtual void dump(const char* label) const;
    // Removes all elements and clears all bits.
    virtual void clear();
    // Builds elements and bits from a list of texts.
    virtual void parse(const stringlist& list, unsigned flags) = 0;
    // False when the index is negative or not below size(); else the text and its kind.
    virtual bool getelement(int index, ustring& text, int& elemkind) const;
    // 0 / size() - 1 for elem_entry on a path that is not empty; -1 otherwise.
    virtual int firstindex(int elemkind) const;
    virtual int lastindex(int elemkind) const;

    // ---- bits and elements (no checks; for the syntaxes and the facade)
    uint32_t bits() const { return bits_; }
    void setbits(uint32_t b) { bits_ = b; }
    bool hasbit(uint32_t b) const { return (bits_ & b) != 0; }
    void setbit(uint32_t b, bool on) { bits_ = on ? (bits_ | b) : (bits_ & ~b); }
    const element_vector& elements() const { return elements_; }

    // ---- factories
    // A new syntax object of the kind read from text (1: "/", 2: "\/", 5: "/"); null with the
    // message "upath_base::init_helper() (%d) returning nul impl!" for any other kind.
    static upath_base* init_helper(const ustring& text, int kind);
    // A copy that keeps the syntax as the source reports it; null for a null source.
    static upath_base* init_helper_copy(const upath_base* src);
    // The order of paths in sorted containers: fewer elements first (this size() against the
    // other's numelems()), then the texts with "\" compared without case.
    bool lessthan(const upath& other) const;
    // A fresh copy of list; with flag 0x1 each text has its XML character entities decoded.
    static stringlist& copy_elements(stringlist& out, const stringlist& list, unsigned flags);

    // A message of the path code to the user-message channel (the trace when there is none).
    static void message(int cls, const char* fmt, ...);

protected:
    // Checks the element count bound (assertion) and answers it.
    int checked_size() const;

    element_vector elements_;
    uint32_t bits_ = 0;
};

// Builds a text from pieces: in two passes (measure, then fill one buffer), or appended to a
// std::string.
class upath_text {
public:
    upath_text() = default;
    explicit upath_text(std::string* sink) : sink_(sink) {}
    void add(std::string_view v) {
        if (v.empty()) return;
        last_ = v.back();
        if (sink_ != nullptr) {
            sink_->append(v);
            pos_ += v.size();
        } else if (out_ != nullptr) {
            std::memcpy(out_ + pos_, v.data(), v.size());
            pos_ += v.size();
        } else {
            pos_ += v.size();
        }
    }
    void add(const char* s) { add(std::string_view(s)); }
    void add(const ustring& s) { add(std::string_view(s.c_str(), static_cast<size_t>(s.bytelength()))); }
    // Runs fill twice, first to measure, then to write; fill takes this builder.
    template <class Fill>
    static ustring build(Fill&& fill) {
        upath_text t;
        fill(t);
        ustring r;
        if (t.pos_ == 0) return r;
        char* p = r.getbuffer(static_cast<int>(t.pos_));
        if (p == nullptr) return r;
        upath_text w;
        w.out_ = p;
        fill(w);
        return r;
    }
    size_t length() const { return pos_; }
    // The last byte added so far (0 when none).
    char last() const { return last_; }

private:
    std::string* sink_ = nullptr;
    char* out_ = nullptr;
    size_t pos_ = 0;
    char last_ = 0;
};
