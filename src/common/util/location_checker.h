// location_checker: the consistency check of the byte ranges a backup places inside numbered
// storage containers (module "location_checker" of the engine's location check).
//
// The engine hands every atom (file data) and every directory record of a location to the record
// of its container; at the end each container checks that no two atoms overlap, that atoms follow
// one another without gaps, that the atoms do not run past the last directory, and that directory
// ranges nest like a tree. Inconsistencies are reported on the user-message channel (errors in
// class Error, progress in class Info, indentation level 2 unless said otherwise); nothing is
// repaired and nothing is thrown.
//
// Containers are kept in an ordered map by number, so a number from damaged data (2^31, say)
// costs one record, not a vector of that many slots. A check runs on one thread; a stop request
// of the process (the run stage's final stage) ends the walks early.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "strings/ustring.h"

struct location_entry {
    int32_t ekind = 0;
    int64_t lo = 0;  // first byte
    int64_t hi = 0;  // last byte

    location_entry() = default;
    location_entry(int32_t kind, int64_t first, int64_t last) : ekind(kind), lo(first), hi(last) {}

    // Range relation of this entry (a) to b: 0 same range, 3 b before a, -3 a before b,
    // 1 a contains b, 2 b starts before a and ends inside it, -2 a starts before b and ends
    // inside it, -1 b contains a. The assertion "other.lo <= other.hi" for b.
    int compare(const location_entry& b) const;
    // "[ekind=%d, %s length %s]": kind, lo, hi - lo + 1.
    ustring image() const;
};

class location_checker {
public:
    class container {
    public:
        explicit container(int32_t number) : number_(number) {}

        // Enter the entry under its lo and raise the largest end; an entry whose lo is taken is
        // reported and not entered.
        void addatom(const location_entry& e);
        void adddir(const location_entry& e);

        // The whole check: counts, then the atoms and (with directories) the directory tree.
        void check();
        void checkatoms();
        void checkalldirs();

        int32_t number() const { return number_; }
        int64_t lastatomoff() const { return lastatom_; }
        int64_t lastdiroff() const { return lastdir_; }
        size_t atomcount() const { return atoms_.size(); }
        size_t dircount() const { return dirs_.size(); }
        // The deepest nesting the last directory check reached.
        int maxdepth() const { return maxdepth_; }

        // Polled before every entry; true ends the walks.
        std::function<bool()> stopped;

    private:
        bool stop() const { return stopped && stopped(); }

        int32_t number_;
        int64_t lastatom_ = 0;
        int64_t lastdir_ = 0;
        std::map<int64_t, location_entry> atoms_;
        std::map<int64_t, location_entry> dirs_;
        int maxdepth_ = 0;
    };

    location_checker();

    // A container number below 1 drops the entry; otherwise the container's record is made on
    // first use and the entry goes to it.
    void addatom(int32_t number, const location_entry& e);
    void adddir(int32_t number, const location_entry& e);
    // Checks every container in ascending number.
    void check();
    // Deletes every container record.
    void clear() { containers_.clear(); }

    const container* find(int32_t number) const;
    size_t size() const { return containers_.size(); }

    // The stop request (default: the process's run stage is final).
    std::function<bool()> stopped;

private:
    container* record(int32_t number);

    std::map<int32_t, std::unique_ptr<container>> containers_;
};
