// pinpid_xml: a plug-in description, a small XML tree that says which program serves a plug-in
// and how (executable, plug-in id and ordinal, version, folders, flags, platform).
//
// The element and attribute names are a fixed vocabulary, each addressed by an enumeration value
// (elem, attr); image gives a value's name ("unassigned" and an internal error out of range),
// value gives a name's value (1, error, when the name is unknown). The name tables are built once,
// on first use, safely from any thread.
//
// A work order's "storage-plugin" section is such a description: a `plugin-description` root with
// a non-empty exe names the program to run and pid-ordinal its ordinal.
//
// The tree is shared, not copied, when the description is made from a holder; a description
// takes no lock of its own. Reading an absent attribute gives 0, false / the default, or empty.
#pragma once

#include <cstdint>

#include "diag/graphable.h"
#include "diag/safemalloc.h"
#include "files/fileref.h"
#include "server/xml_message.h"
#include "strings/ustring.h"

class pinpid_xml : public countptr {
public:
    QV_TAGGED_NEW("pinpid_xml")

    struct elem {
        enum value_t : int32_t { none = 0, error, plugin_description, plugin, end_of_elem_enum };
        static ustring image(int32_t v);
        static int32_t value(const ustring& name);
    };
    struct attr {
        enum value_t : int32_t {
            none = 0, error, interface, exe, usepathexe, scriptexe, scriptsubdir, varsubdir,
            use_clientlogsdir, desc, version, pid, pid_ordinal, testmode, redirect_stdio,
            opens_controlport, opens_pluginport, useuncpath, dtlt, localonly, pluginname, id,
            enabled, flags, flagfile, browsedir, pid_number, pidnum, processortype, osname,
            osversion, appname, logbrowse, fail_if_nowrapup, end_of_attr_enum
        };
        static ustring image(int32_t v);
        static ustring image(const value_t& v) { return image(static_cast<int32_t>(v)); }
        static int32_t value(const ustring& name);
    };

    // Shares the given tree.
    explicit pinpid_xml(const xml_messagep& tree);
    // A new tree parsed from the file's contents.
    explicit pinpid_xml(const fileref& file);
    // A new empty element named after the value (e.g. plugin-description).
    explicit pinpid_xml(elem::value_t root);
    // The file at the Windows path (read_xmlfile; kind names it in the failure message).
    pinpid_xml(const ustring& path, const ustring& kind);

    xml_messagep getxml() const { return xml_; }
    ustring flatten(const char* line_end, bool indenting) const;

    void setstr(attr::value_t a, const ustring& v);
    void setint(attr::value_t a, int32_t v);
    void setbool(attr::value_t a, bool v);  // 1 or 0
    bool hasattr(attr::value_t a) const;
    ustring getstr(attr::value_t a) const;  // entities decoded
    ustring getraw(attr::value_t a) const;  // as stored
    int32_t getint(attr::value_t a) const;
    // Absent or empty: dflt. With dflt true only "no", "false", "0" read false; with dflt false
    // only "yes", "true", "1" read true (any letter case).
    bool getbool(attr::value_t a, bool dflt) const;
    // True when the root is named after kind (any root for none); false without a readable tree.
    bool iselem(elem::value_t kind) const;

    ustring getexe() const { return getstr(attr::exe); }
    ustring getpid() const { return getstr(attr::pid); }
    ustring getversion() const { return getstr(attr::version); }
    ustring getflags() const { return getstr(attr::flags); }
    ustring getprocessortype() const { return getstr(attr::processortype); }
    ustring getosname() const { return getstr(attr::osname); }
    int32_t getpidordinal() const { return getint(attr::pid_ordinal); }
    bool getdtlt(bool dflt) const { return getbool(attr::dtlt, dflt); }
    // Read from the first child of a plugin-description root, else from the root: -1 / empty when
    // there is nothing to read.
    int32_t getid() const;
    ustring getpluginname() const;
    // The base folder (Windows path, backslash separators), or base\varsubdir when that names an
    // existing directory. The subfolder comes from a work order: one that would leave the base
    // (a ".." step, an absolute, drive, UNC or device path, a device name) is refused with a
    // warning and the base answered.
    ustring getvardir(const ustring& base) const;

private:
    xml_messagep source_element() const;

    xml_messagep xml_;
};

using pinpid_xmlp = refcounter<pinpid_xml>;
