// udirelem_records: the pax records a pax-format directory element carries, with the typed
// record operations of that element, and its metadata description `meta`.
//
// The product's own records use keys beginning "QUENDEL."; "path" and "size" are the standard
// pax keys. The element itself (the directory element with these records) builds on this class.
//
// A pax "path" record comes from a backup. Placed below a base folder, it may never lead out of
// it: path_elements refuses ".", ".." and empty elements (a leading "/" included) and elements
// that hold a backslash, a colon or a zero byte, so the elements can be joined below any base.
//
// One thread at a time per object. The process-wide name-to-type table of `meta` is built once,
// on first use, also when several threads reach the first use together.
#pragma once

#include <cstdint>
#include <vector>

#include "files/fileref.h"
#include "paths/paxrec.h"
#include "strings/ustring.h"

class udirelem_records {
public:
    // Header flags ("QUENDEL.headflags"), by bit.
    enum : uint32_t {
        headflag_descend = 1u << 0,
        headflag_ascend = 1u << 1,
        headflag_continue = 1u << 10,
        headflag_meta = 1u << 11,
    };

    // The record keys.
    static constexpr const char* key_path = "path";
    static constexpr const char* key_size = "size";
    static constexpr const char* key_globalflags = "QUENDEL.globalflags";
    static constexpr const char* key_flatten = "QUENDEL.de_flatten";
    static constexpr const char* key_objectname = "QUENDEL.objectname";
    static constexpr const char* key_headflags = "QUENDEL.headflags";
    static constexpr const char* key_endobj_result = "QUENDEL.endobj_result";
    static constexpr const char* key_sort_directories = "QUENDEL.sort_directories";
    static constexpr const char* key_enable_extents = "QUENDEL.enable_extents";
    static constexpr const char* key_extents = "QUENDEL.extents";
    static constexpr const char* key_restoredextents = "QUENDEL.restoredextents";
    static constexpr const char* key_metadata = "QUENDEL.metadata";
    static constexpr const char* key_metadatanum = "QUENDEL.metadatanum";

    // Member names of the long-name convention that the tar stream parsers compare header names
    // with (not used by the records themselves).
    static const char* const longname;     // "././_LoNg_NaMe_"
    static const char* const longname_qd;  // "././_LoNg_NaMe_qd.fil"

    // The metadata description of an object: a type 0..5 and a number (-1 for none).
    struct meta {
        enum : int32_t { nul = 0, error = 1, dephash = 2, backupexport_metainfo = 3, directory_streamslice = 4,
                         pmt_afterlast_value = 5 };
        int32_t type = error;
        int64_t number = -1;

        // The type's name; a value outside 0..5 gives "error" and the trace
        // "udirelem::meta::typestr() value %d out of range".
        static const char* typestr(int32_t type);
        // The type of a name (through the process-wide table); 1 for a name not among the six.
        static int32_t typeof_name(const ustring& name);
        // "name" when the number is -1, else "name[number]".
        ustring text() const;
        // From "name" or "name[number]"; the type defaults to 1, the number to -1.
        static meta from_text(const ustring& text);
        // How many times the name table was built in this process (1 once it is in use).
        static int32_t table_builds();
    };

    udirelem_records() = default;
    udirelem_records(const udirelem_records& o);  // the records packed and parsed again
    udirelem_records& operator=(const udirelem_records&) = delete;

    // Parses a header block into the records (replacing earlier values); false for a bad block.
    bool parse(const fileref& block) { return paxrec::parse(records, block); }
    // A new list file of every record.
    bool pack(fileref& out) { return paxrec::pack(records, out); }

    bool has(const char* key) { return paxrec::has(records, key); }
    // The "size" record's number when present and non-empty (0 without digits), else fallback.
    uint64_t getsize(uint64_t fallback);
    void setsize(uint64_t size) { paxrec::set_number(records, key_size, size); }
    uint32_t getheadflags();
    void setheadflags(uint32_t v) { paxrec::set_number(records, key_headflags, v); }
    bool is_descend() { return (getheadflags() & headflag_descend) != 0; }
    bool is_ascend() { return (getheadflags() & headflag_ascend) != 0; }
    bool is_continue() { return (getheadflags() & headflag_continue) != 0; }
    bool has_meta() { return (getheadflags() & headflag_meta) != 0; }
    uint64_t getendobj_result();
    // Only a value other than 0 is written.
    void setendobj_result(uint64_t v);
    void setsort_directories(bool on) { paxrec::set(records, key_sort_directories, on ? "1" : "0"); }
    void setenable_extents(bool on) { paxrec::set(records, key_enable_extents, on ? "1" : "0"); }
    void setglobalflags(uint32_t v) { paxrec::set_number(records, key_globalflags, v); }
    void setpath(const ustring& path) { paxrec::set(records, key_path, path); }
    void setextents(const fileref& f) { paxrec::set_file(records, key_extents, f); }
    bool getextents(fileref& out) { return getfile(key_extents, out); }
    bool getrestoredextents(fileref& out) { return getfile(key_restoredextents, out); }
    // "QUENDEL.metadata" := the type's name; "QUENDEL.metadatanum" := the number unless -1.
    void setmeta(const meta& m);
    // Whether header bit 11 is set; only then the records are read into m (a missing or "error"
    // type leaves m as it was).
    bool getmeta(meta& m);

    // The header of an object named name: unless this is a global header ("QUENDEL.globalflags"
    // present), "QUENDEL.objectname" := name when it is not empty; then every record packed into
    // out.
    bool writerecords(const ustring& name, fileref& out);
    // What the listing line of the object carries after the element's own line: " (ascend)" for
    // header bit 1, " (continue)" for bit 10, " (meta:<meta text>)" when getmeta answers true.
    ustring listing_suffix();
    // "name:%s, isDescend:%c, isAscend:%c, isDir:%c, isFile:%c absPos:%s" ('T' or 'F').
    ustring debug_line(const ustring& name, bool is_dir, bool is_file, int64_t abspos);

    // The elements of a pax path text ("/"-separated). Without a base (below_base false) every
    // element is taken as the text gives it. Below a base, an empty element (a leading "/", "//"),
    // ".", "..", and an element holding a backslash, a colon or a zero byte are refused: false and
    // error says why. A single trailing "/" marks a directory (trailing_sep) and is no element.
    static bool path_elements(const ustring& text, bool below_base, std::vector<ustring>& elements,
                              bool& trailing_sep, ustring& error);

    paxtable records;

private:
    bool getfile(const char* key, fileref& out);
};
