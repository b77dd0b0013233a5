// Volume mappings: the process-wide table from the mount path of a live volume (X:\, X:\mnt\vol\)
// to the path that stands in for it while a backup reads from snapshots
// (\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN), and the translation of a Windows path
// through it just before its text goes to the operating system (upath_win::translate_path).
//
// Keys are ordered by upath_base::lessthan (fewer elements first, then the "\" texts without
// case), so X:\ and x:\ are one key while X:\ and X: are not. The table is published as an
// immutable snapshot swapped atomically: a translation reads one whole table, never one being
// filled or cleared by another thread; writers take one lock among themselves.
//
// Threads: any.
#pragma once

#include <memory>

#include "paths/upath.h"
#include "strings/stringlist.h"

class volume_mappings {
public:
    // Adds a pair for every text "from=to" of the list (texts without exactly one "=" are
    // skipped); "to" may be written "GLOBALROOT\Device\..." without its "\\?\" prefix. Traces the
    // list and the table.
    static void set_volume_mappings(const stringlist& list);
    // Stores one pair, replacing the value of an equal key; a pair with an empty side is ignored.
    static void add_volume_mapping(const upath& from, const upath& to);
    // add_volume_mapping for every pair, published as one change.
    static void add_all(const upath_map& pairs);
    // The replacement stored for an equal key; false and an empty Windows path otherwise.
    static bool lookup(const upath& mount_path, upath& replacement);
    static void clear();
    // Trace: the title, then "    'from' -> 'to'" per pair.
    static void dump(const char* title);
    static size_t size();
    // The table in force (immutable; kept alive by the holder).
    static std::shared_ptr<const upath_map> snapshot();

    // The path in its replacement form and whether a translation was made.
    static bool translate_path(const upath& path, upath& out);
    // Rewrites a path through its deepest reparse point and may supply the mount path to look up.
    static void DoTransPathPrepWork(upath& path, upath& mount_path);
    // The reparse check before translation (on by default).
    static void SetNeedToCheckForReparsePoints(bool on);
    static bool needToCheckForReparsePoints();
};
