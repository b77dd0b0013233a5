// The locale description of a backup: "locale.xml" in the backup's ".system_info" folder records
// the client's locale at backup time, so that listings can later show names in the right
// character set.
//
// The document is one element "locale" with the attributes platform ("windows"), the system and
// the user default locale ids ("0x%lx") and, for each, its language id text, English and native
// language names (from the platform's GetLocaleInfoW), as UTF-8 with reserved characters as
// entities.
//
// Threads: any thread; nothing is shared.
#pragma once

#include "files/fileref.h"
#include "strings/strassoc.h"

struct locale {
    // Builds the document, logs it on the user-message channel (class 6: "locale::state_xml()
    // returns '%s'"), and makes f a new in-memory file holding it; answers f.
    static fileref& state_xml(fileref& f);
    // Adds the pairs of a locale file to into: "key=value" lines of the element's text, then
    // every attribute (decoded; an attribute replaces a line of the same key). A file that is
    // empty, does not parse or whose element is not "locale" (any letter case) adds nothing.
    // The file reference is released.
    static void read(fileref file, strassoc& into);
};
