// Where an element lives below a base folder: the name read from a listing, with the characters
// Windows names may not hold replaced and a drive name flattened to a directory ("c:" -> "C").
// A name from a backup never leads out of a non-empty base: ".", ".." and empty elements (a
// leading or doubled separator) are refused, also for volume-root and virtual elements, which
// skip the character replacement.
#include <cctype>
#include <vector>

#include "diag/debug.h"
#include "paths/direlem.h"

namespace {

ustring sanitize_file_name(const ustring& text) {
    std::string s(text.c_str(), size_t(text.bytelength()));
    for (char& c : s)
        if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
            c = '_';
    return ustring(s);
}

// The name's elements (split at "\" and "/"); false with the reason for an empty, "." or ".."
// element.
bool name_elements(const ustring& name, std::vector<std::string>& out, ustring* err) {
    out.clear();
    const std::string s(name.c_str(), size_t(name.bytelength()));
    size_t at = 0;
    for (;;) {
        const size_t sep = s.find_first_of("\\/", at);
        const std::string piece = s.substr(at, sep == std::string::npos ? std::string::npos : sep - at);
        if (piece.empty() || piece == "." || piece == "..") {
            if (err)
                *err = ustring::format("name '%s' from the backup holds %s element and would leave its folder",
                                       name.c_str(), piece.empty() ? "an empty" : "a '.' or '..'");
            return false;
        }
        out.push_back(piece);
        if (sep == std::string::npos) break;
        at = sep + 1;
    }
    return true;
}

// The elements joined below base; a drive element ("c:") first in the name becomes its upper-case
// letter.
bool join_below(const upath& base, std::vector<std::string> pieces, upath& out, ustring* err) {
    if (!pieces.empty()) {
        std::string& d = pieces.front();
        if (d.size() == 2 && d[1] == ':' && std::isalpha(static_cast<unsigned char>(d[0])))
            d = std::string(1, char(std::toupper(static_cast<unsigned char>(d[0]))));
    }
    upath r = base.join(upath(ustring()));
    for (const std::string& p : pieces) {
        if (!r.push_back(ustring(p), upath::elem_entry)) {
            if (err) *err = ustring::format("element '%s' cannot be placed below '%s'", p.c_str(), base.getstring().c_str());
            return false;
        }
    }
    if (r.numelems() != base.numelems() + int(pieces.size())) {
        if (err) *err = ustring::format("name does not lie below '%s'", base.getstring().c_str());
        return false;
    }
    out = r;
    return true;
}

}  // namespace

bool DIRELEM::calculate_file_path(const upath& base, bool asis, upath& out, ustring* err) {
    const bool tr = (debug::debug_flags_of(debug::current()) & debug::debug_path_trace) != 0;
    if (tr)
        debug::log(debug::current(), "DIRELEM::calculate_file_path(), path='%s', file_name='%s'", base.getstring().c_str(),
               file_name.c_str());
    upath result;
    if (asis) {
        result = base;
    } else if (base.numelems() == 0) {
        if (has_designator(7))
            result = upath(ustring("\\\\") + file_name);
        else if (has_designator(8) || has_designator(9))
            result = upath(ustring("\\\\?\\") + file_name);
        else if (volroot && file_name.last_char() != ':')
            result = upath(ustring("\\\\") + file_name);
        else
            result = upath(file_name);
    } else {
        std::vector<std::string> pieces;
        const ustring newname = (is_virtual() || volroot) ? file_name : sanitize_file_name(file_name);
        if (!name_elements(newname, pieces, err)) {
            debug::error(debug::current(), "DIRELEM::calculate_file_path(): %s", err ? err->c_str() : "refused name");
            return false;
        }
        if (is_virtual()) {
            if (!join_below(base, pieces, result, err)) return false;
        } else if (base.numelems() == 1 && base.isunc()) {
            if (pieces.size() != 1 || !(result = base, result.push_back(newname, upath::elem_unc_share))) {
                QV_ASSERT(false && "ret.push_back(new_filename, upath::elem_unc_share)");
                if (err) *err = ustring::format("share name '%s' refused", newname.c_str());
                return false;
            }
            volroot = 0;
        } else if (base.numelems() == 1 && has_designator(8)) {
            result = upath(ustring("\\\\?\\") + base.getstring());
            volroot = 0;
        } else if ((base.numelems() == 1 || base.numelems() == 2) && has_designator(9)) {
            if (!join_below(base, pieces, result, err)) return false;
            volroot = 0;
        } else {
            if (!join_below(base, pieces, result, err)) return false;
            volroot = 0;
        }
    }
    if (tr) debug::log(debug::current(), "DIRELEM::calculate_file_path(), returning '%s'", result.getstring().c_str());
    out = std::move(result);
    return true;
}
