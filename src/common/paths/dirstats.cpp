#include "paths/dirstats.h"

#include <istream>
#include <new>
#include <ostream>

xml_messagep dirstats::toxml() const {
    xml_messagep e(new (std::nothrow) xml_message(ustring("dirstats")));
    if (!e) return e;
    e->set("numdirs", ustring::format("%d", numdirs));
    e->set("numfiles", ustring::format("%d", numfiles));
    e->set("numbytes", ustring::format("%.0f", numbytes));
    return e;
}

std::ostream& operator<<(std::ostream& os, const dirstats& s) {
    os << s.numdirs << '\n' << std::flush;
    os << s.numfiles << '\n' << std::flush;
    const std::streamsize old = os.precision(17);
    os << s.numbytes << '\n' << std::flush;
    os.precision(old);
    return os;
}

std::istream& operator>>(std::istream& is, dirstats& s) {
    dirstats t;
    if (is >> t.numdirs >> t.numfiles >> t.numbytes) s = t;
    return is;
}
