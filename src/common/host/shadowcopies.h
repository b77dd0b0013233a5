// The shadow-copy table of a simulated host: state/shadowcopies.xml.
//
// Each entry makes \\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN name a directory tree (the
// snapshot's backing directory, relative to the host folder or absolute) taken of one volume. The
// snapshot code fills the table; tests write it through add_shadow_copy. docs/host.md gives the
// format. Reads are cached by the file's identity and time, so a lookup costs one stat.
//
// Threads: any; writers go through update_state (statefile.h).
#pragma once

#include <string>
#include <vector>

#include "host/hostdesc.h"

namespace host {

struct shadow_copy {
    unsigned number = 0;      // N of HarddiskVolumeShadowCopyN (1 and up)
    std::string volume_guid;  // the volume it was taken of, "{...}"
    std::string dir;          // absolute backing directory once read (as written when stored)
};

// All entries of the host's table (empty when there is none or the host has no folder).
std::vector<shadow_copy> shadow_copies(const description& d);
// The entry numbered n; false when there is none.
bool find_shadow_copy(const description& d, unsigned n, shadow_copy& out);
// Adds an entry, replacing one with the same number. False with the Windows last error set when
// the host has no folder (ERROR_NOT_SUPPORTED), the entry is malformed (ERROR_INVALID_PARAMETER) or
// the state file cannot be written.
bool add_shadow_copy(const description& d, const shadow_copy& sc);
// Removes entry n; false when there was none or the state file cannot be written.
bool remove_shadow_copy(const description& d, unsigned n);

}  // namespace host
