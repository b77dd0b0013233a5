// snapview_xml: a snapshot-view document, the list of backups (files or directories of earlier
// backups) that a view made of several runs is built from: a "view" element carrying "saveacnt",
// "server" and "savelabel" when they are not empty, and one "file" or "dir" child per entry with
// "acnt", "labelnum", "fullname", "hextime", "internal" and "saveas" in that order, each only
// when set ("internal" always). A plain value used by one thread.
#pragma once

#include <cstdint>

#include "server/xml_message.h"
#include "strings/ustring.h"

class snapview_xml {
public:
    enum entry_kind : int32_t { file_entry = 0, dir_entry = 1 };

    // A view of the account, server and label (each written only when not empty).
    snapview_xml(const ustring& account = ustring(), const ustring& server = ustring(),
                 const ustring& label = ustring());
    // A view read from its text; not valid when the text holds no "view" element.
    static snapview_xml from_text(const ustring& text);

    // Appends an entry. A save-as name with a directory separator is refused with
    // "<10990>Invalid value for saveas '%s', it may not contain dirseps" and nothing is added.
    // True when account, label number (0 or more) and full name were all present.
    bool add_entry(entry_kind kind, const ustring& account, int32_t labelnum, const ustring& hextime,
                   const ustring& fullname, bool internal, const ustring& saveas = ustring());
    // A directory entry (path as account, label number, full name).
    bool add_dir(const ustring& path, int32_t labelnum, const ustring& fullname) {
        return add_entry(dir_entry, path, labelnum, ustring(), fullname, false);
    }

    bool valid() const;
    // The number of entries; -1 when not valid.
    int32_t entry_count() const;
    // The entry at position; false (outputs unchanged) when not valid or out of range.
    bool get_entry(int32_t position, entry_kind& kind, ustring& account, int32_t& labelnum, ustring& hextime,
                   ustring& fullname, bool& internal) const;
    // The document as text, with the separator after each line.
    ustring simage(const char* separator) const;

    const xml_messagep& element() const { return element_; }

    // A stored name component decoded: "_2F" becomes '/', then "_5F" becomes '_'.
    static ustring decode_component(const ustring& text);

private:
    xml_messagep element_;
};
