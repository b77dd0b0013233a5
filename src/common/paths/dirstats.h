// dirstats: the directories, files and bytes of a backup, written as the "dirstats" element of
// session messages and as three lines of a text stream. A plain value.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "server/xml_message.h"

class dirstats {
public:
    // A new element "dirstats" with "numdirs", "numfiles" ("%d") and "numbytes" ("%.0f").
    xml_messagep toxml() const;

    int32_t numdirs = 0;
    int32_t numfiles = 0;
    double numbytes = 0;  // a byte count kept as a floating-point number
};

// numdirs, numfiles and numbytes, each followed by a newline and a flush; read back in that order
// (a failed read leaves the stream failed and the value as it was).
std::ostream& operator<<(std::ostream& os, const dirstats& s);
std::istream& operator>>(std::istream& is, dirstats& s);
