#include "paths/udirelem.h"

#include <vector>

#include "diag/debug.h"
#include "platform/uclock.h"
#include "server/xml_message.h"

udirelem::udirelem(DIRELEMp elem, fileref block, upath base) {
    if (elem.get() != nullptr) DIRELEM::operator=(*elem);
    elem = DIRELEMp();
    if (block.isnull() || block.size() == 0) return;
    if (!pax.parse(block)) {
        debug::log(debug::current(), "udirelem::udirelem() Unable to parse fileref into pax records");
        return;
    }
    if (pax.has(udirelem_records::key_globalflags)) return;

    fileref flat;
    paxrec::get_file(pax.records, udirelem_records::key_flatten, flat);
    if (!flat.isnull() && flat.size() != 0) {
        const upath was_path = path;
        const ustring was_name = file_name;
        const bool was_directory = is_directory();
        uint32_t off = 0;
        if (!initialize(flat, off))
            debug::log(debug::current(), "udirelem::udirelem() Unable to initial udirelem from flattened data");
        else
            flattened = true;
        // The header's own type decides whether data follows it: flattened data that says
        // otherwise does not change it.
        if (was_directory != is_directory()) {
            debug::error(debug::current(), "udirelem::udirelem() flattened data of '%s' disagrees with the header on "
                                           "being a directory; the header holds", was_name.c_str());
            set_directory(was_directory);
        }
        path = was_path;
        if (file_name.empty()) file_name = was_name;
    }

    const bool below = !base.isempty() && base.numelems() != 0;
    if (pax.has(udirelem_records::key_path)) {
        ustring text;
        paxrec::get(pax.records, udirelem_records::key_path, text);
        take_path(text, below ? base : upath());
        if (!patherr.empty() && below) path = base.join(path);
    } else if (below) {
        path = base.join(path);
    }

    ustring objectname;
    if (pax.has(udirelem_records::key_objectname)) paxrec::get(pax.records, udirelem_records::key_objectname, objectname);
    if (!objectname.empty() || flattened) file_name = objectname;
}

void udirelem::take_path(const ustring& text, const upath& base) {
    if (base.isempty() || base.numelems() == 0) {
        path = text.empty() ? upath(ustring(), upath::kind_unix) : upath(text, upath::kind_unix);
        file_name = path.stripdir();
        return;
    }
    std::vector<ustring> elements;
    bool trailing = false;
    if (!udirelem_records::path_elements(text, true, elements, trailing, patherr)) {
        debug::error(debug::current(), "udirelem::udirelem(): %s", patherr.c_str());
        return;
    }
    if (elements.empty()) {  // an empty path record: no elements of its own
        path = base;
        file_name = ustring();
        return;
    }
    ustring joined;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i != 0) joined += "/";
        joined += elements[i];
    }
    if (trailing) joined += "/";
    const upath own(joined, upath::kind_unix);
    upath r = base.join(own);
    // The result must be the base followed by exactly these elements.
    bool below = r.numelems() == base.numelems() + static_cast<int>(elements.size());
    for (int i = 0; below && i < base.numelems(); ++i) below = r.getelement(i) == base.getelement(i);
    for (size_t i = 0; below && i < elements.size(); ++i)
        below = r.getelement(base.numelems() + static_cast<int>(i)) == elements[i];
    if (!below) {
        patherr = ustring::format("pax path '%s' does not lie below '%s': refused", text.c_str(),
                                  base.getstring().c_str());
        debug::error(debug::current(), "udirelem::udirelem(): %s", patherr.c_str());
        return;
    }
    file_name = own.stripdir();
    path = r;
}

udirelem::udirelem(const DIRELEMp& elem) {
    if (elem.get() != nullptr) DIRELEM::operator=(*elem);
    pax.setsize(is_directory() ? 0 : nominalsize);
}

udirelem::udirelem(const ustring& name, uint64_t size) {
    clear();
    pax.setsize(size);
    set_sizes(size);
    base_mtime = static_cast<uint32_t>(uclock::wall() / uclock::ns_per_sec);
    set_ext_times(base_mtime, base_mtime);
    base_attr = 0;
    file_name = name;
    if (kind == 0) kind = 1;
    set_mode_uid_gid(0644, 0, 0);
}

udirelem::udirelem(const udirelem& o) : DIRELEM(o), pax(o.pax), patherr(o.patherr), flattened(o.flattened) {}

udirelem::~udirelem() { pax.records.clear(); }

void udirelem::setsize(uint64_t s, bool record_only) {
    pax.setsize(s);
    if (!record_only) set_sizes(s);
}

void udirelem::flatten() {
    fileref out;
    out.newfilelist_sized(256);
    export_metadata(out);
    paxrec::set_file(pax.records, udirelem_records::key_flatten, out);
}

ustring udirelem::listing_line(const upath& p) {
    ustring line;
    format_listing(line, p, true, nullptr, nullptr, false, true, 0);
    line += pax.listing_suffix();
    return line;
}

ustring udirelem::debug_line() {
    const bool is_file = !is_directory() && !is_virtual() && !is_reparse_point();
    return pax.debug_line(file_name, is_directory(), is_file, getlocation().get_abs_offset());
}

ustring udirelem::xml_text() const {
    xml_messagep x;
    toxml(x, ustring(), true, nullptr, nullptr);
    if (x.get() == nullptr) return ustring("NULL");
    return x->flatten("\n", false);
}
