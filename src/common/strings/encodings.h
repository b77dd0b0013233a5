// The encodings record of a backup: the XML element "encodings" that a backup stores as
// "encodings.xml" in its ".system_info" directory, and the setting of the two code page settings
// (fspaths_codepage, names_codepage of strings/codepage.h) from the engine's encodings flag value
// or from such a record when a backup or a restore is set up.
//
// The record's attributes, in this order: "codepage-ansi", "codepage-mac", "codepage-oem",
// "codepage-thread" holding the pseudo identifiers 0, 2, 1, 3, each followed by "codepage-<label>-name"
// when this host knows a name for it; then "fs-paths" and "names". Numbers are written "%u" and
// read as decimal integers (0 when empty or not a number).
//
// An encodings setting is either inline XML whose element is "encodings" (blanks around it
// allowed) or the path of a file holding such XML. Nothing here logs or throws: a setting
// that cannot be read gives no element and the defaults.
#pragma once

#include <cstdint>

class fileref;
class ustring;
class xml_messagep;

// Writes one "encodings" element to the file (an open, appendable handle).
void write_encodings(fileref& file);
// The element of a setting; an empty holder when there is none.
xml_messagep load_encodings(const ustring& spec);
// True when the setting's element has the attribute; value receives it.
bool get_encodings_value(const ustring& spec, const ustring& name, int32_t& value);
// Both code pages from the setting's "fs-paths" and "names", else 65001.
void set_backup_encodings(const ustring& spec);
// Each code page from the setting when it has the attribute, else from the stored record.
void set_restore_encodings(const ustring& spec, const fileref& stored);
// The code page a stored record gives for the attribute: its value; without it "codepage-ansi";
// 65001 when the record has neither, or is absent or empty.
int32_t read_encodings_codepage(const ustring& name, const fileref& stored);
