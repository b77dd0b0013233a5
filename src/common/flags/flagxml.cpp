// Flags from strings, file handles and XML flag documents, and the table written back out as
// flag-file lines or as a flag document.
#include "diag/debug.h"
#include "files/fileref.h"
#include "flags/uflags.h"
#include "server/xml_message.h"

bool uflags::parse_string(const ustring& text, char sep) {
    stringlist parts = text.split_path(sep);
    if (trace_level != 0) {
        // The trace shows the text with the values of secret flags masked.
        stringlist shown;
        for (const ustring& part : parts) shown.append(masked_arg(part, part.first_char() != '-'));
        trace("flags: parsing string '%s'\n", shown.join(sep).c_str());
    }
    if (text.empty()) return false;
    for (const ustring& part : parts) parse_arg(part, ustring(), true);
    if (!arguments.empty()) first_argument = arguments[0];
    return true;
}

bool uflags::parse_fileref(fileref file) {
    trace("flags: parsing fileref\n");
    if (file.isnull()) return false;
    ustring text;
    file.gettext(text);
    // Lines are taken as they stand: no trimming, '#' only at a line's start.
    for (const ustring& line : text.split('\n', true)) parse_arg(line, ustring(), true);
    if (!arguments.empty()) first_argument = arguments[0];
    file.clear();
    return true;
}

bool uflags::parse_xml(const std::vector<xml_messagep>& flags) {
    trace("flags: parsing xml string '\n");
    for (const xml_messagep& el : flags) {
        if (!el) continue;
        if (!el->getname().equal_nocase("flag")) debug::assert_fail("flags[i]->getcommand() == \"flag\"", __FILE__, __LINE__);
        if (!el->contains("name")) {
            print_line(ustring::format("Error in flags %s", el->flatten("", false).c_str()));
            continue;
        }
        ustring name = el->getattr("name");
        ustring text = name.bytelength() >= 2 && name.first_char() != '-' ? "--" + name : name;
        if (el->contains("value")) {
            ustring value = el->getattr("value");
            // A document written by flags_to_xml carries a secret flag's mask, never its value:
            // applying it would replace the secret with stars.
            if (value == flag_secret_mask && may_be_secret(name.trim(0, '-'))) {
                debug::log(debug::current(), "uflags::parse_xml: masked value of %s left unapplied", name.c_str());
                continue;
            }
            text = ustring::format("%s=%s", text.c_str(), value.c_str());
        }
        parse_arg(text, ustring(), true);
    }
    trace("parsexml done");
    return true;
}

bool uflags::parse_xml_file(const ustring& path) {
    trace("flags: parsing xml file %s\n", path.c_str());
    xml_messagep doc = xml_message::read_xmlfile(path, ustring());
    if (!doc) {
        trace("flags:  file not file %s\n", path.c_str());
        return false;
    }
    if (!doc->valid) {
        trace("flags:  mess not valid %s\n", path.c_str());
        return false;
    }
    return parse_xml(doc->children);
}

xml_messagep uflags::flags_to_xml(const ustring& root_name, int pidnum, bool given_only) {
    xml_messagep root(new xml_message(root_name));
    for (baseflag* f : flag_list()) {
        if (given_only && !f->given) continue;
        xml_messagep child(new xml_message(ustring("flag")));
        child->set("name", f->name);
        child->set("value", f->getvalue());
        child->set("pidnum", ustring::format("%d", pidnum));
        root->children.push_back(child);
    }
    return root;
}

void uflags::write_flags(fileref& file) {
    if (file.isnull()) file.newfilelist_sized(0);
    for (baseflag* f : flag_list()) {
        if (f->helpvalue().empty()) continue;
        file.append_string(ustring::format("--%s=%s\n", f->name.c_str(), f->getvalue().c_str()));
    }
}
