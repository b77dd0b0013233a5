// Security and naming services of the Windows platform layer for files: so far the full-path
// query; the security-descriptor, create and reset operations come with the file metadata store.
//
// Threads: any.
#pragma once

#include "strings/ustring.h"

class ntsecurity {
public:
    // The absolute text of a path (GetFullPathNameW), under one process-wide lock. When the size
    // query fails: warning <6777> and an empty text; when the second call fails: error <6776>
    // with the system's text and an empty text.
    static ustring getfullpathname(const ustring& path);
};
