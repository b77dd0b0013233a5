// direlemimpl: the part of a directory element's state that not every element needs: its list of
// metadata records (paths/dirrec.h) and the attribute blocks particular platforms fill.
//
// Owned by one element, which deletes it; used by one thread at a time (only the records'
// reference counts are atomic). Copies share the records and both files, never their bytes.
//
// Invariants: a record of kind 5 (the dependent hashes), when present, is the first record; the
// list holds at most max_records records (the packed entry counts them in one byte).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "files/fileref.h"
#include "paths/dirrec.h"

class direlemimpl {
public:
    QV_TAGGED_NEW("direlemimpl")

    static constexpr int32_t max_records = 254;

    direlemimpl() noexcept = default;
    direlemimpl(const direlemimpl& o) { *this = o; }
    // A new list of handles on the same records (a source without a list leaves none), the blocks
    // and the attribute word copied, both files shared.
    direlemimpl& operator=(const direlemimpl& o);
    ~direlemimpl();

    // Number of records (0 without a list).
    int32_t count() const noexcept { return records ? static_cast<int32_t>(records->size()) : 0; }
    // A new handle on the record at the index; without a list the assertion "v != 0", and an
    // index outside the list an internal error: both give an empty handle.
    dirrecref recat(int32_t index) const;
    // The first record of the kind, or an empty handle.
    dirrecref getrec(int32_t kind) const;
    // Files the record: kind 5 at the front, any other at the end. An empty handle, or a list
    // already holding max_records records, is refused (false, list unchanged).
    bool addrec(const dirrecref& r);
    // addrec, then the caller's handle is released (also when refused).
    bool addrec_release(dirrecref& r);
    // Removes every record of the kind; true when there was one. Removing the last record leaves
    // the element without a list.
    bool delrecs(int32_t kind);
    // Appends a dependent hash to the kind-5 record, making that record first when there is none;
    // answers its index, or -1 when the list is full (256 hashes) or the record cannot be filed.
    int32_t adddephash(const hashcode& h);

    // The Unix attribute block (record kind 1).
    struct unixreg_t {
        uint16_t st_mode = 0;
        int16_t st_mode2 = 0;
        uint32_t st_uid = 0;
        uint32_t st_gid = 0;
    };
    // Unix special data (record kind 25).
    struct unixsp_t {
        uint32_t st_dev = 0;
        uint32_t st_ino = 0;
        uint32_t st_nlink = 0;
        uint32_t st_rdev = 0;
    };

    std::unique_ptr<std::vector<dirrecref>> records;  // null while the element has never held one
    unixreg_t unixreg;
    unixsp_t unixsp;
    int32_t ntattrs = 0;  // Windows attribute word (record kind 4)
    fileref security;     // the element appends the payloads of kind-28 records here
    fileref extra;
};
