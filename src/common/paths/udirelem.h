// udirelem: the directory element of the pax-format containers, a DIRELEM that also carries the
// pax extended-header records of its object (paths/udirelem_records.h), and udirelemp, its
// counted handle.
//
// The containers read a pax header into the records and turn it into an element (the parsing
// constructor); when writing they fill an element's records and serialise them as the header
// (writerecords). The whole element travels in "QUENDEL.de_flatten" in its exported form, so a
// header restores every attribute the packed entry carries.
//
// A "path" record comes from a backup. Placed below a non-empty base it never leads out of it:
// a path with an empty, "." or ".." element (or a backslash, colon or zero byte in one) is not
// taken; the element keeps the path it was copied with, joined below the base, and path_error()
// says why (the error is also logged).
//
// One thread at a time per element; handles may be copied and dropped on any thread.
#pragma once

#include <cstdint>

#include "files/fileref.h"
#include "paths/direlem.h"
#include "paths/udirelem_records.h"
#include "paths/upath.h"
#include "strings/ustring.h"

class udirelem : public DIRELEM {
public:
    QV_TAGGED_NEW("udirelem")

    using meta = udirelem_records::meta;

    // The parsing constructor: a copy of elem (an empty element for an empty handle) set from the
    // pax records in block, its path placed below base when base is not empty. Bad records are
    // trace lines and leave the element as far as it got; nothing is thrown.
    udirelem(DIRELEMp elem, fileref block, upath base);
    // A copy of the element with no records but "size": 0 for a directory, else its nominal size.
    explicit udirelem(const DIRELEMp& elem);
    // A new regular file named name of size bytes, modified now, mode 0644, user and group 0.
    udirelem(const ustring& name, uint64_t size);
    // A copy of the element; the records are packed and parsed again.
    udirelem(const udirelem& o);
    udirelem& operator=(const udirelem&) = delete;
    ~udirelem() override;

    // The "size" record's number when present and non-empty, else the nominal size.
    uint64_t getsize() { return pax.getsize(nominalsize); }
    // Sets "size"; unless record_only, also the element's size and nominal size.
    void setsize(uint64_t s, bool record_only = false);
    // "QUENDEL.de_flatten" := the element's exported form.
    void flatten();
    // The header of this object (see udirelem_records::writerecords) with the element's name.
    bool writerecords(fileref& out) { return pax.writerecords(file_name, out); }

    // The element's long listing line for p, then the record suffixes (ascend, continue, meta).
    ustring listing_line(const upath& p);
    // "name:..., isDescend:T|F, isAscend:T|F, isDir:T|F, isFile:T|F absPos:<n>".
    ustring debug_line();
    // The element's XML form printed with newlines, "NULL" when none can be built.
    ustring xml_text() const;

    // Why the "path" record was not taken (empty when it was, or when there was none).
    const ustring& path_error() const noexcept { return patherr; }
    // Whether the element was set from "QUENDEL.de_flatten".
    bool from_flattened() const noexcept { return flattened; }

    // The pax records of the object (named pax: DIRELEM::records() is the packed record list).
    udirelem_records pax;

private:
    void take_path(const ustring& text, const upath& base);

    ustring patherr;
    bool flattened = false;
};

class udirelemp : public refcounter<udirelem> {
public:
    udirelemp() noexcept = default;
    udirelemp(udirelem* p) noexcept : refcounter<udirelem>(p) {}  // NOLINT: implicit like refcounter
    // The element as a DIRELEM handle (shares the count).
    DIRELEMp element() const noexcept { return DIRELEMp(get()); }
};
