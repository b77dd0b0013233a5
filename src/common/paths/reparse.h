// Reparse points and mount paths of Windows paths: whether a path passes through a junction,
// symbolic link or mounted folder and at which element (hasReparsePoint), the volume root or
// mounted folder a path lies under (getMountPath), the process-wide cache of the first answer,
// and the reparse-point reader's record and tables keyed by paths.
//
// reparse_cache maps a path text ("\" separators, no long form, no trailing separator) to the
// index of its deepest reparse point (-1: none). It is used only while the reparse-cache switch is
// on (upath::setReparseCacheEnabled); only paths whose element count is a multiple of 4 are looked
// up or stored, and a path is stored only while the table holds at most 100 entries (so never more
// than 101). Nothing is removed: a reparse point made or removed after its answer was cached is
// not seen again by this process. One process-wide lock guards it.
//
// Threads: any; the queries keep no other shared state.
#pragma once

#include <map>
#include <utility>

#include "paths/upath.h"
#include "platform/reparsepoints.h"
#include "platform/wintypes.h"

// True when the path passes through a reparse point; `index` gets the element index of the
// deepest one (the sub-path 0..index is the reparse point). A path of fewer than 2 elements is
// never tested. A last element "*" is taken off first.
bool hasReparsePoint(const upath& path, int& index);

// The volume root or mounted folder under which the path lies, with the trailing separator for a
// directory: the shallowest reparse point whose target is on the same volume as the target of the
// deepest one; the root of the absolute path (X:\, \\server\share\, \\?\Volume{GUID}\) when there
// is none, the cross-volume check is off, or a lookup fails.
upath getMountPath(const upath& path);

bool reparse_cache_lookup(const upath& path, int& index);
bool reparse_cache_insert(const upath& path, bool use_parent, int index);
void reparse_cache_dump(const char* title);
int reparse_cache_size();
// Empties the cache (tests only: the system never removes an entry).
void reparse_cache_reset_for_tests();

// The reparse-point reader over paths: GetReparsePointInfo of the path's text, the targets as
// Windows paths.
int GetReparsePointInfo(const upath& path, upath& target, DWORD& attributes, upath& second_target, int flag = 0);

// What the reparse-point reader keeps per path.
struct reparse_info {
    int32_t kind = REPARSE_UNKNOWN;
    upath target;
    upath second_target;
    uint32_t attributes = 0;
};

// The reader's tables, ordered by upath_base::lessthan. find_or_insert stores the default value
// for a missing key and hands back the stored value. One table is used by one thread at a time.
class reparse_info_table {
public:
    reparse_info& find_or_insert(const upath& key) { return map_[key]; }
    const reparse_info* find(const upath& key) const {
        auto it = map_.find(key);
        return it != map_.end() ? &it->second : nullptr;
    }
    size_t size() const { return map_.size(); }

private:
    std::map<upath, reparse_info> map_;
};

class reparse_target_table {
public:
    using value = std::pair<int32_t, upath>;  // default: REPARSE_UNKNOWN and an empty Windows path
    value& find_or_insert(const upath& key) {
        auto it = map_.find(key);
        if (it == map_.end()) it = map_.emplace(key, value(REPARSE_UNKNOWN, upath())).first;
        return it->second;
    }
    size_t size() const { return map_.size(); }

private:
    std::map<upath, value> map_;
};
