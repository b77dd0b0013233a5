// The two places where a Windows path asks the host: the full path of a relative path and the
// translation of a path through the volume mappings of a snapshot. Until the host's volume
// layer provides them, no path is translated and a relative path stays relative (makeabsolute
// then hands back a copy, as it does when the host gives no full path).
#include "paths/upath.h"
#include "paths/upath_win.h"

bool upath_win::translate_path(upath& out) const {
    out = upath(*this);
    return false;
}

ustring upath_win::full_path_text(const ustring& /*relative*/) { return ustring(); }
