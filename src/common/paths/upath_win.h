// upath_win: the Windows path syntax (kind 2), behind every Windows upath.
//
// Forms: dir\file, \dir, X:, X:\dir, \\server\share\dir, \\?\X:\dir, \\?\UNC\server\share\dir
// (held as the plain UNC path), \\.\name, \\?\Volume{GUID}\dir and
// \\?\GLOBALROOT\Device\name\dir. Both "\" and "/" separate elements when a text is read. Every
// element has a kind (upath::elem_*); the kinds are not stored per element but derived from
// `positions`, the index of the first element of each kind (-1 when absent). Elements of one kind
// stand together and the kinds present follow each other in increasing kind order.
//
// Element texts never hold a separator unless the debug context's option_any_element_text is
// set: a '\' is carried as the host's private-use character U+F05C (so a Linux name holding '\'
// keeps naming that one file), and an element holding '/' is refused. Printed and read again, a
// path keeps its elements.
//
// The long form (\\?\) is given only to paths whose prefix names a drive or a UNC share: a
// rooted path without drive, share, volume or device (\dir) keeps its plain text.
//
// A value without a lock, like every syntax object.
#pragma once

#include <string_view>

#include "paths/upath_base.h"

class upath_win : public upath_base {
public:
    QV_TAGGED_NEW("upath_win")

    upath_win() { clear_positions(); }
    // Split at every character of seps ("\/" everywhere in the system) and parsed.
    upath_win(const ustring& text, std::string_view seps);
    upath_win(const upath_win& o) = default;
    ~upath_win() override;

    upath_base* clone() const override;
    int kind() const override { return kind_win; }
    // No elements and no endsWithDirsep (checks that the positions agree).
    bool isempty() const override;
    // A kind above 8 is refused; an element holding a separator is carried or refused (above).
    // The kinds wwp, unc server and drive set isAbs.
    bool push_back(const ustring& text, int elemkind) override;
    void pop_back() override;
    // Removes the first element; the remaining elements keep a kind only while they still form
    // a prefix on their own (a drive after \\?\ or \\.\), the others become entries; isAbs
    // follows the remaining prefix; a path without elements stays as it is.
    void pop_front() override;
    bool isabsolute() const override { return hasbit(isAbs); }
    // A copy when absolute; else the full path from the host (GetFullPathNameW), a copy when it
    // gives none.
    void makeabsolute(upath& out) const override;
    // Read again from its own text with "\", long form off.
    void canonical(upath& out) const override;
    void subpath(upath& out, int first, int last, bool as_entries) const override;
    // The text with separator sep; with longform the \\?\ prefix where one names a file.
    void write_text(upath_text& t, std::string_view sep, bool longform) const override;
    void dump(const char* label) const override;
    void clear() override;
    void parse(const stringlist& list, unsigned flags) override;
    bool getelement(int index, ustring& text, int& elemkind) const override;
    int firstindex(int elemkind) const override;
    int lastindex(int elemkind) const override;

    // The kind of the element at index (0 outside the elements).
    int kindat(int index) const;
    // The index of the volume element, else of the drive element, else -1, and its text.
    int volume_or_drive(ustring& text) const;
    int position(int elemkind) const { return (elemkind >= 0 && elemkind < elem_kinds) ? positions_[elemkind] : -1; }

    // The text to hand to the operating system: untranslated when translate is false or the
    // debug context's option_no_path_translation is set; the long form when asked and the
    // context's option_no_long_form is clear; a relative path gives its own plain text. The
    // operation names the system call (trace only).
    ustring patha(const char* operation, bool translate, bool longform) const;
    // The path through the volume mappings (paths/upath_host.cpp); whether one applied.
    bool translate_path(upath& out) const;
    // The host's full path of a relative path text (GetFullPathNameW; paths/upath_host.cpp);
    // empty when the host gives none.
    static ustring full_path_text(const ustring& relative);

    // The private-use character that stands for '\' inside an element (UTF-8 of U+F05C).
    static constexpr std::string_view backslash_standin = "\xEF\x81\x9C";

private:
    void clear_positions();
    // Appends one element (no checks beyond the kind).
    void append(const ustring& text, int elemkind);
    // The parse over split fields; checked: the fields may hold separators.
    void parse_fields(const std::string_view* f, size_t n, bool checked);
    void push_field(std::string_view f, int elemkind, bool checked);

    int32_t positions_[elem_kinds];
};
