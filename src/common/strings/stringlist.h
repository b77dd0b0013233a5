// stringlist: the ordered list of ustring values used across the system (flag values, split
// results, path components, lines of text).
//
// The list is one pointer to its storage, made only when the list first needs it: a list that was
// never filled costs nothing. Elements are ustring copies (they share bodies with their sources).
// The list owns its storage: copying a list copies the elements, destroying it destroys them.
// Membership (contains) uses the elements' virtual equality, so for ustring it ignores case.
//
// Thread safety: none of its own. One thread at a time may change a list; reading it from several
// threads is safe while nobody changes it.
//
// Memory: the storage object under the tag "stringlistimpl", the element array under "ustring<>".
#pragma once

#include <cstdint>
#include <vector>

#include "diag/tagged_allocator.h"
#include "strings/ustring.h"

class upath;

// The storage of a stringlist.
struct stringlistimpl : std::vector<ustring, tagged_allocator<ustring>> {
    QV_TAGGED_NEW("stringlistimpl")
};

class stringlist {
public:

    stringlist() noexcept = default;
    stringlist(const stringlist& o);
    stringlist(stringlist&& o) noexcept : impl_(o.impl_) { o.impl_ = nullptr; }
    // Reserves room for all of v, then appends each element in order.
    explicit stringlist(const std::vector<ustring>& v);
    // After assignment the list always has storage (empty when o has none).
    stringlist& operator=(const stringlist& o);
    stringlist& operator=(stringlist&& o) noexcept;
    ~stringlist();

    // One element per path: its text with "\\" separators (upath::getstring), long form off.
    // Defined with the path classes (paths/upath.cpp).
    static stringlist from_paths(const std::vector<upath, tagged_allocator<upath>>& paths);

    void append(const ustring& s);
    void append_list(const stringlist& o);
    // Inserts before position index (0 = front, size() = end); a larger index is an internal
    // error and appends at the end.
    void insert(int32_t index, const ustring& s);
    void reserve(int32_t n);
    void pop_back();
    // Destroys the elements; the storage stays.
    void clear();

    int32_t size() const;
    bool empty() const { return size() == 0; }
    // An index at or beyond the size is logged and reported as an internal error and gives the
    // shared empty string (without a report when the list has no storage). The writable form
    // then hands out a scratch string of the calling thread, so a stray write changes no element.
    const ustring& operator[](unsigned index) const;
    ustring& operator[](unsigned index);
    // The first / last element, or the shared empty string.
    const ustring& front() const;
    const ustring& back() const;

    bool contains(const ustring& s) const;
    // The first min(size, max) elements joined by sep, followed by " ..." when elements were
    // left out.
    ustring join(char sep, unsigned max = static_cast<unsigned>(-1)) const;
    // Writes the elements to the trace log under a heading with the name.
    void dump(const char* name) const;

    // Iteration over the elements (an empty range without storage).
    const ustring* begin() const { return impl_ != nullptr ? impl_->data() : nullptr; }
    const ustring* end() const { return impl_ != nullptr ? impl_->data() + impl_->size() : nullptr; }

private:
    stringlistimpl* storage();  // creates the storage on first use; null when memory runs out

    stringlistimpl* impl_ = nullptr;  // null until the list first needs storage
};
