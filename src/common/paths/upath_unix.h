// upath_unix and upath_vexa: the two path syntaxes with "/" as their only separator.
//
// upath_unix (kind 1) holds slash-separated paths such as those of pax elements; upath_vexa
// (reported as kind 1 too, made by the factories for kind 5) holds paths of the backup server's
// name space and always prints with "/", whatever separator the caller asks for. A copy of a
// server path (clone, upath_base::init_helper_copy) is a server path again.
//
// Reading a text: split at every separator; a piece with text is an element, an empty piece at
// index 0 sets startsWithDirSep and isAbs, an empty last piece (index above 0) sets
// endsWithDirsep, other empty pieces (doubled separators) are dropped. So "/a//b/" gives a and b
// with all three bits, "/" no elements and all three bits.
#pragma once

#include <string_view>

#include "paths/upath_base.h"

class upath_unix : public upath_base {
public:
    QV_TAGGED_NEW("upath_unix")

    upath_unix() = default;
    // Split at every character of seps and parsed (nothing for an empty text).
    upath_unix(const ustring& text, std::string_view seps);
    explicit upath_unix(const upath_base& o) : upath_base(o) {}
    upath_unix(const upath_unix& o) : upath_base(o) {}
    ~upath_unix() override;

    upath_base* clone() const override;
    int kind() const override { return kind_unix; }
    // An empty text is not added (message, true); "/" sets startsWithDirSep on a path without
    // elements and is refused with a warning on one with elements; anything else is appended.
    bool push_back(const ustring& text, int elemkind) override;
    // Both hand back a copy of this path.
    void makeabsolute(upath& out) const override;
    void canonical(upath& out) const override;
    void parse(const stringlist& list, unsigned flags) override;

protected:
    void parse_fields(const std::string_view* f, size_t n);
};

class upath_vexa : public upath_unix {
public:
    QV_TAGGED_NEW("upath_vexa")

    upath_vexa() = default;
    explicit upath_vexa(const ustring& text) : upath_unix(text, "/") {}
    upath_vexa(const upath_vexa& o) : upath_unix(o) {}
    ~upath_vexa() override;

    upath_base* clone() const override;
    // Always joined with "/".
    void write_text(upath_text& t, std::string_view sep, bool longform) const override;
};
