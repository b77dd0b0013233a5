// Tables and variants of directory elements: the keyed tables of element handles, the element
// predicates lookups use, the dump-stream elements with their entry tables, and the element that
// orders by modification time.
//
// Handles order by the address of the element they hold (DIRELEMp::operator<), never by content.
// The tables and the dump elements take no lock: a table shared between threads needs its user's
// lock; only the reference counts are atomic.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "paths/direlem.h"
#include "strings/assoc_tables.h"
#include "strings/tassoc.h"
#include "strings/tmaps.h"

// Name -> element, in plain byte order with case ("B" before "a", a name before its longer
// continuations, bytes from 0x80 after ASCII); two names that differ in case are two entries.
class name_to_direlemp_table : public tmaps<ustring, DIRELEMp, compareUstrings> {
public:
    QV_TAGGED_NEW("name_to_direlemp_table")
    bool keyequal(const ustring& a, const ustring& b) const override;
};

// (number, name) -> element. Keys filed through set(number, name, ...) compare names with case.
class composite_to_direlemp_table : public tmaps<composite_key, DIRELEMp, std::less<composite_key>> {
public:
    QV_TAGGED_NEW("composite_to_direlemp_table")
    using tmaps::get;
    using tmaps::set;
    bool keyequal(const composite_key& a, const composite_key& b) const override { return a == b; }
    const DIRELEMp& set(uint64_t number, const ustring& name, const DIRELEMp& e) {
        return set(composite_key(number, name, true), e);
    }
    DIRELEMp get(uint64_t number, const ustring& name) const { return get(composite_key(number, name, true)); }
};

// Whether an element's name is the wanted one: without case when the switch is on, for the
// Windows kinds 3 and 4 and for a volume root; with case otherwise.
struct direlem_name_match {
    ustring wanted;
    uint8_t ignorecase = 0;
    direlem_name_match(const ustring& w, bool ic) : wanted(w), ignorecase(ic ? 1 : 0) {}
    bool operator()(const DIRELEMp& e) const;
};

// A directory that is a reparse point and not read-only.
bool is_reparse_directory(DIRELEMp e);

// The element of one inode of a NAS dump stream: the entries of a directory and two progress marks.
class dumpDIRELEM : public DIRELEM {
public:
    QV_TAGGED_NEW("dumpDIRELEM")
    dumpDIRELEM() = default;
    // The DIRELEM part copied; no entries, both marks 0 (also from another dump element).
    explicit dumpDIRELEM(const DIRELEM& src) : DIRELEM(src) {}
    dumpDIRELEM(const dumpDIRELEM& src) : DIRELEM(src) {}
    dumpDIRELEM& operator=(const dumpDIRELEM&) = delete;
    ~dumpDIRELEM() override;

    // Files the number under the name (a name filed again keeps the newer number).
    void add_entry(const ustring& name, int32_t inode);
    // Every (name, number) appended to out; without entries out is emptied.
    void entries(std::vector<std::pair<ustring, int32_t>>& out) const;
    // The number filed under the name; 0 when none.
    int32_t inode_of(const ustring& name) const;
    uint8_t visited() const noexcept { return visited_; }
    void mark_visited() noexcept { visited_ = 1; }
    uint8_t inode_read() const noexcept { return inode_read_; }
    void mark_inode_read() noexcept { inode_read_ = 1; }

private:
    dumpdirtable* table_ = nullptr;  // entry name (with case) -> inode number; owned, null until the first entry
    uint8_t visited_ = 0;
    uint8_t inode_read_ = 0;
};

// The NetApp variant; its LARA data lives in the element's records.
class DIRELEM_netapp : public dumpDIRELEM {
public:
    QV_TAGGED_NEW("DIRELEM_netapp")
    DIRELEM_netapp() = default;
    explicit DIRELEM_netapp(const DIRELEM& src) : dumpDIRELEM(src) {}
};

// An element kept by value that orders by its modification time (the log cleanup sorts them).
class mtime_sorted_direlem : public DIRELEM {
public:
    QV_TAGGED_NEW("mtime_sorted_direlem<>")
    mtime_sorted_direlem() = default;
    mtime_sorted_direlem(const DIRELEM& src) : DIRELEM(src) {}  // NOLINT: implicit, filed by value
    mtime_sorted_direlem(const mtime_sorted_direlem& src) : DIRELEM(src) {}
    mtime_sorted_direlem& operator=(const mtime_sorted_direlem& src) {
        DIRELEM::operator=(src);
        return *this;
    }
    bool operator<(const mtime_sorted_direlem& o) const noexcept { return base_mtime < o.base_mtime; }
};
