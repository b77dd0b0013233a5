// The process-wide path translation tables.
//
// "win_fs_path_map" maps a path at which a volume is mounted (a drive root, a mount folder, the
// mount point of a cluster shared volume) to the path of the volume mounted there;
// "win_mount_points_mapping" holds the same pairs for mount folders only (paths longer than three
// characters). The volume code fills them; the directory element, the directory walker, the
// reparse-point reader and the file code read them.
//
// Keys are path texts with "\" separators, lower-cased when stored; a lookup lower-cases the text
// and strips every trailing "\" first, and answers the empty text for a key that is not there.
// Each table takes its own lock, so any thread may set and look up at any time.
#pragma once

#include "diag/graphable.h"
#include "strings/tassoc.h"
#include "strings/tassoc_instances.h"
#include "strings/ustring.h"

class path_translation_table {
public:
    explicit path_translation_table(const char* name);
    path_translation_table(const path_translation_table&) = delete;
    path_translation_table& operator=(const path_translation_table&) = delete;

    const ustring& name() const { return name_; }
    // Stores value under the path text lower-cased; an existing value is replaced.
    void set(const ustring& path, const ustring& value);
    // The value stored under the text lower-cased and without trailing "\"; empty when none.
    ustring get(const ustring& path) const;
    void clear();
    int count() const;

private:
    ustring name_;
    refcounter<tassoc<ustring, ustring>> table_;
};

// The two tables (made on first use, kept for the whole run).
path_translation_table& win_fs_path_map();
path_translation_table& win_mount_points_mapping();
