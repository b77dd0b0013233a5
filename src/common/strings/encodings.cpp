#include "strings/encodings.h"

#include <sys/stat.h>

#include <string_view>

#include "diag/debug.h"
#include "files/fileref.h"
#include "platform/wincodepage.h"
#include "server/xml_message.h"
#include "strings/codepage.h"
#include "strings/wchar_wrappers.h"

namespace {

struct labelled_codepage {
    const char* label;
    uint32_t id;
};
// The order of the record's attributes.
constexpr labelled_codepage recorded[] = {{"ansi", 0}, {"mac", 2}, {"oem", 1}, {"thread", 3}};

const char* const fs_paths_attr = "fs-paths";
const char* const names_attr = "names";

// The value of a present attribute, read as a decimal integer.
int32_t value_of(const xml_messagep& e, const ustring& name) { return e->getint(name); }

bool has(const xml_messagep& e, const ustring& name) { return e && e->contains(name); }

// A names or paths code page taken from a setting or a stored record. One that decodes other
// bytes to '/', '\' or '.' (EBCDIC, UTF-7) would let a stored name gain a separator or a "..", so
// it is refused with an error and UTF-8 is used instead; so is a value that names no code page.
int32_t checked(int32_t cp, const char* what) {
    if (cp >= 0 && wincodepage::keeps_separators(static_cast<UINT>(cp))) return cp;
    debug::error(debug::current(), "The %s code page %d does not keep path separators; using %d.", what, cp,
                 codepage_utf8);
    return codepage_utf8;
}

}  // namespace

void write_encodings(fileref& file) {
    xml_messagep e(new xml_message(ustring("encodings")));
    for (const labelled_codepage& c : recorded) {
        ustring attr = ustring("codepage-") + c.label;
        e->setuint(attr, c.id);
        ustring name;
        if (codepage_name(c.id, name) && !name.empty()) e->set(attr + "-name", name);
    }
    e->setuint(fs_paths_attr, static_cast<uint32_t>(fspaths_codepage.load()));
    e->setuint(names_attr, static_cast<uint32_t>(names_codepage.load()));
    xml_message::write_element(e.get(), file, true, ustring(), "\n", true);
}

xml_messagep load_encodings(const ustring& spec) {
    if (spec.empty()) return xml_messagep();
    ustring text = spec.trim(2, ' ');
    std::string_view t(text.c_str(), static_cast<size_t>(text.bytelength()));
    if (t.substr(0, 10) == "<encodings") {
        xml_messagep e(new xml_message(text, true, true, false));
        return e->valid ? e : xml_messagep();
    }
    // A path, its parts separated by '\' or '/'.
    ustring path = text.replace_char('\\', '/');
    struct stat st {};
    if (ustat(path, &st) != 0 || !S_ISREG(st.st_mode)) return xml_messagep();
    xml_messagep e = xml_message::read_xmlfile(path, ustring());
    return (e && e->valid) ? e : xml_messagep();
}

bool get_encodings_value(const ustring& spec, const ustring& name, int32_t& value) {
    xml_messagep e = load_encodings(spec);
    if (!has(e, name)) return false;
    value = value_of(e, name);
    return true;
}

void set_backup_encodings(const ustring& spec) {
    xml_messagep e = load_encodings(spec);
    fspaths_codepage = has(e, fs_paths_attr) ? checked(value_of(e, fs_paths_attr), fs_paths_attr) : codepage_utf8;
    names_codepage = has(e, names_attr) ? checked(value_of(e, names_attr), names_attr) : codepage_utf8;
}

void set_restore_encodings(const ustring& spec, const fileref& stored) {
    xml_messagep e = load_encodings(spec);
    fspaths_codepage = checked(has(e, fs_paths_attr) ? value_of(e, fs_paths_attr)
                                                     : read_encodings_codepage(fs_paths_attr, stored),
                               fs_paths_attr);
    names_codepage = checked(has(e, names_attr) ? value_of(e, names_attr) : read_encodings_codepage(names_attr, stored),
                             names_attr);
}

int32_t read_encodings_codepage(const ustring& name, const fileref& stored) {
    if (stored.isnull() || stored.size() == 0) return codepage_utf8;
    xml_messagep e(new xml_message(stored, true));
    if (!e->valid) return codepage_utf8;
    if (e->contains(name)) return value_of(e, name);
    // A record without the attribute falls back on the ANSI entry (0 resolves to this host's
    // ANSI code page in conversions).
    if (e->contains("codepage-ansi")) return value_of(e, "codepage-ansi");
    return codepage_utf8;
}
