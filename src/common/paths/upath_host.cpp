// The places where a Windows path asks the host: the full path of a relative path
// (ntsecurity::getfullpathname, over GetFullPathNameW) and the translation of a path through the
// volume mappings of a snapshot (paths/volmappings.h).
#include "paths/upath.h"
#include "paths/upath_win.h"
#include "paths/volmappings.h"
#include "platform/ntsecurity.h"

bool upath_win::translate_path(upath& out) const { return volume_mappings::translate_path(upath(*this), out); }

ustring upath_win::full_path_text(const ustring& relative) { return ntsecurity::getfullpathname(relative); }
